// Fault-injection sweep over every command: each command runs once cleanly with the call log on;
// then, for every host call that run made (kind and ordinal, taken from the log, so that a new
// call is swept without a change here), the command runs again in a fresh instance with that one
// call failing (a nonzero code; null for the allocator and the lock), and the documented outcome
// is checked: result code, output image, sequence record, message, and that the lifecycle checker
// finds nothing (no handle leaked, every check-out checked in, nothing escaping MainEntry).
//
// Calls that cannot fail (the square root, the text functions, unlock and dispose) are still
// enumerated: the harness ignores a rule for them, and the run must then equal the clean one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "render/rain_params.h"
#include "tests/reference_render.h"
#include "tests/test_entry.h"

namespace {

using harness::CallKind;
using harness::CallRecord;
using harness::Key;

constexpr PF_Err INJECTED_CODE = 0x2A17;  // nonzero, and no code the effect has of its own
constexpr char OUT_OF_MEMORY[] = "Out of memory.. 1:1";

enum class Scene {
  ABOUT,
  GLOBAL_SETUP,
  PARAMS_SETUP,
  SEQUENCE_SETUP,
  SEQUENCE_SETUP_OVER_HELD_RECORD,
  SEQUENCE_RESETUP,
  SEQUENCE_SETDOWN,
  RENDER_FULL8,
  RENDER_FULL16,
  RENDER_CACHED8,
  RENDER_CACHED16,
  RENDER_WITHOUT_RECORD,
};

struct Command {
  const char* name;
  Scene scene;
  PF_Cmd cmd;
};

const Command COMMANDS[] = {
    {"about", Scene::ABOUT, PF_Cmd_ABOUT},
    {"global set-up", Scene::GLOBAL_SETUP, PF_Cmd_GLOBAL_SETUP},
    {"parameter set-up", Scene::PARAMS_SETUP, PF_Cmd_PARAMS_SETUP},
    {"sequence set-up", Scene::SEQUENCE_SETUP, PF_Cmd_SEQUENCE_SETUP},
    {"sequence set-up over a held record", Scene::SEQUENCE_SETUP_OVER_HELD_RECORD,
     PF_Cmd_SEQUENCE_SETUP},
    {"sequence re-set-up", Scene::SEQUENCE_RESETUP, PF_Cmd_SEQUENCE_RESETUP},
    {"sequence set-down", Scene::SEQUENCE_SETDOWN, PF_Cmd_SEQUENCE_SETDOWN},
    {"render 8-bit, full travel path", Scene::RENDER_FULL8, PF_Cmd_RENDER},
    {"render 16-bit, full travel path", Scene::RENDER_FULL16, PF_Cmd_RENDER},
    {"render 8-bit, cached travel path", Scene::RENDER_CACHED8, PF_Cmd_RENDER},
    {"render 16-bit, cached travel path", Scene::RENDER_CACHED16, PF_Cmd_RENDER},
    {"render without a record", Scene::RENDER_WITHOUT_RECORD, PF_Cmd_RENDER},
};

// The render scenes: 40 drops (progress after drops 1, 17 and 33) over a noise layer, animated
// Speed and Angle. Full path at 3.5 steps of 2 (Speed read at 0, 2, 4, and half of it at 8);
// cached path at 8 with the record holding 6.
constexpr int32_t WIDTH = 23;
constexpr int32_t HEIGHT = 15;
constexpr int32_t STEP = 2;
constexpr int32_t FULL_TIME = 7;
constexpr int32_t CACHED_TIME = 8;
constexpr double CACHED_TRAVEL = 458752.0;

std::vector<Key> SliderKeys(int index) {
  switch (index) {
    case PARAM_AMOUNT:
      return {{0, 0x00080000}};
    case PARAM_SPEED:
      return {{0, 0x00010000}, {10, 0x00030000}};
    case PARAM_ANGLE:
      return {{0, 0x000A0000}, {10, -0x00140000}};
    case PARAM_ANGLE_VARIATION:
      return {{0, 0x00140000}};
    case PARAM_DROP_SIZE:
      return {{0, 0x00030000}};
    case PARAM_OPACITY:
      return {{0, 0x0000CCCC}};
    default:  // PARAM_SOURCE_DEPTH
      return {{0, 0x00008000}};
  }
}

bool IsRender(Scene scene) {
  return scene >= Scene::RENDER_FULL8;
}
bool IsDeep(Scene scene) {
  return scene == Scene::RENDER_FULL16 || scene == Scene::RENDER_CACHED16;
}
bool IsCached(Scene scene) {
  return scene == Scene::RENDER_CACHED8 || scene == Scene::RENDER_CACHED16;
}

// What a command left behind.
struct Outcome {
  PF_Err err = PF_Err_NONE;
  std::vector<uint8_t> output;
  std::vector<uint8_t> record;  // the 16 bytes of the held record, empty when none is held
  std::string message;
  PF_OutFlags outFlags = 0;
  int32_t numParams = 0;
  size_t registered = 0;
  size_t liveHandles = 0;
  int32_t suitesOutstanding = 0;
  std::vector<std::string> problems;
  std::vector<CallRecord> calls;  // made during the command
};

// One effect instance brought to the state just before the command.
class Instance {
 public:
  explicit Instance(Scene scene) : effect_(host_, TestEntryPoint()), scene_(scene) {
    harness::Image input(harness::ImageSpec{WIDTH, HEIGHT, IsDeep(scene), 8, false});
    input.FillNoise(4);
    host_.SetInput(std::move(input));
    harness::Image output(harness::ImageSpec{WIDTH, HEIGHT, IsDeep(scene), 0, true});
    output.FillNoise(99);  // a picture that neither a copy nor a render makes
    host_.SetOutput(std::move(output));
    Prepare();
    held_ = host_.SequenceData();
    host_.ClearLog();
    host_.ClearProblems();
  }

  harness::Host& Host() { return host_; }
  PF_Handle Held() const { return held_; }

  Outcome Run(PF_Cmd cmd) {
    Outcome outcome;
    outcome.err = host_.Run(TestEntryPoint(), cmd).err;
    outcome.output = host_.OutputBytes();
    outcome.record = host_.HandleBytes(host_.SequenceData());
    const PF_OutData& out = host_.OutData();
    outcome.message.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
    outcome.outFlags = out.out_flags;
    outcome.numParams = out.num_params;
    outcome.registered = host_.Registered().size();
    outcome.liveHandles = host_.LiveHandleCount();
    outcome.suitesOutstanding = host_.SuitesOutstanding();
    outcome.problems = host_.LifecycleProblems();
    outcome.calls = host_.Log();
    return outcome;
  }

 private:
  void Prepare() {
    switch (scene_) {
      case Scene::ABOUT:
      case Scene::GLOBAL_SETUP:
        return;
      case Scene::PARAMS_SETUP:
        ASSERT_EQ(effect_.GlobalSetup(), PF_Err_NONE);
        return;
      case Scene::SEQUENCE_SETUP:
        ASSERT_EQ(effect_.GlobalSetup(), PF_Err_NONE);
        ASSERT_EQ(effect_.ParamsSetup(), PF_Err_NONE);
        return;
      case Scene::SEQUENCE_SETUP_OVER_HELD_RECORD:
      case Scene::SEQUENCE_SETDOWN:
        ASSERT_EQ(effect_.Start(), PF_Err_NONE);
        return;
      case Scene::SEQUENCE_RESETUP:
        ASSERT_EQ(effect_.Start(), PF_Err_NONE);
        ASSERT_TRUE(effect_.WriteRecord(harness::SequenceRecord{1234, 5.0e9}));
        return;
      default:
        PrepareRender();
        return;
    }
  }

  void PrepareRender() {
    ASSERT_EQ(effect_.Start(), PF_Err_NONE);
    for (int index = PARAM_AMOUNT; index < PARAM_COUNT; ++index) {
      host_.SetKeys(index, SliderKeys(index));
    }
    host_.SetTimeStep(STEP);
    host_.SetTimeScale(30);
    host_.SetTime(IsCached(scene_) ? CACHED_TIME : FULL_TIME);
    if (IsCached(scene_)) {
      ASSERT_TRUE(effect_.WriteRecord(harness::SequenceRecord{CACHED_TIME - STEP, CACHED_TRAVEL}));
    }
    if (scene_ == Scene::RENDER_WITHOUT_RECORD) {
      ASSERT_EQ(effect_.SequenceSetdown(), PF_Err_NONE);
    }
  }

  harness::Host host_;
  harness::EffectInstance effect_;
  Scene scene_;
  PF_Handle held_ = nullptr;
};

// The frame with drops 1 to `drops` drawn, by the plain reference.
std::vector<uint8_t> ReferenceFrame(Scene scene, const std::vector<uint8_t>& input, int32_t drops) {
  reference::FrameInputs in;
  in.width = WIDTH;
  in.height = HEIGHT;
  in.deep = IsDeep(scene);
  in.input = input;
  in.sliderAt = [](int index, int32_t time) {
    return harness::InterpolateKeys(SliderKeys(index), time, 0);
  };
  in.currentTime = IsCached(scene) ? CACHED_TIME : FULL_TIME;
  in.timeStep = STEP;
  in.localTimeStep = STEP;
  in.timeScale = 30;
  if (IsCached(scene)) {
    in.recordTime = CACHED_TIME - STEP;
    in.recordTravel = CACHED_TRAVEL;
  }
  in.progressStopAt = drops;
  in.progressCode = INJECTED_CODE;
  return reference::RenderFrame(in).output;
}

// The documented outcome of a failing call; `same` marks outcomes that equal the clean run.
struct Expected {
  std::string role;
  PF_Err err = INJECTED_CODE;
  enum class Image { UNTOUCHED, COPY_OF_INPUT, CLEAN, DROPS_UP_TO } image = Image::UNTOUCHED;
  int32_t drops = 0;
  enum class Record { UNTOUCHED, CLEAN, NONE } record = Record::UNTOUCHED;
  bool outOfMemoryMessage = false;
  size_t registered = 0;
};

bool IsEarlierAngle(const CallRecord& call) {
  return call.args[0] == PARAM_ANGLE || call.args[0] == PARAM_ANGLE_VARIATION;
}

Expected ExpectedFor(const Command& command, const CallRecord& call) {
  Expected e;
  e.role = std::string(harness::CallKindName(call.kind)) + " #" + std::to_string(call.ordinal);
  if (command.cmd == PF_Cmd_PARAMS_SETUP && call.kind == CallKind::ADD_PARAM) {
    e.role += " (registration of slider " + std::to_string(call.ordinal) + ")";
    e.registered = size_t(call.ordinal - 1);
    return e;
  }
  if (call.kind == CallKind::NEW_HANDLE || call.kind == CallKind::LOCK_HANDLE) {
    e.role += call.kind == CallKind::NEW_HANDLE ? " (allocation of the record)" : " (its lock)";
    e.err = PF_Err_OUT_OF_MEMORY;
    e.outOfMemoryMessage = true;
    e.record = Expected::Record::NONE;
    return e;
  }
  if (command.cmd != PF_Cmd_RENDER) {
    return e;
  }
  switch (call.kind) {
    case CallKind::COPY:
      e.role += " (copy of the input)";
      break;
    case CallKind::CHECKOUT_PARAM:
      e.role += IsEarlierAngle(call) ? " (earlier angle)" : " (Speed in the travel sum)";
      e.image = Expected::Image::COPY_OF_INPUT;
      break;
    case CallKind::CHECKIN_PARAM:
      if (IsEarlierAngle(call)) {  // its result is not examined
        e.role += " (earlier angle, result ignored)";
        e.err = PF_Err_NONE;
        e.image = Expected::Image::CLEAN;
        e.record = Expected::Record::CLEAN;
      } else {
        e.role += " (Speed in the travel sum)";
        e.image = Expected::Image::COPY_OF_INPUT;
      }
      break;
    case CallKind::PROGRESS:
      e.role += " (after drop " + std::to_string(call.args[0]) + ")";
      e.image = Expected::Image::DROPS_UP_TO;
      e.drops = int32_t(call.args[0]);
      e.record = Expected::Record::CLEAN;
      break;
    default:
      break;
  }
  return e;
}

// Empty when the outcome is as expected, else one line per difference.
std::string Check(const Command& command, Instance& instance, const Outcome& clean,
                  const Outcome& before, const Outcome& got, const Expected& e,
                  const std::vector<uint8_t>& input) {
  std::string problems;
  auto expect = [&problems](bool ok, const std::string& what) {
    if (!ok) {
      problems += "  " + what + "\n";
    }
  };
  expect(got.err == e.err,
         "result " + std::to_string(got.err) + ", expected " + std::to_string(e.err));
  for (const std::string& line : got.problems) {
    expect(false, "lifecycle: " + line);
  }
  expect(got.suitesOutstanding == 0, "suites left acquired");
  switch (e.image) {
    case Expected::Image::UNTOUCHED:
      expect(got.output == before.output, "output image written");
      break;
    case Expected::Image::COPY_OF_INPUT:
      expect(got.output == input, "output is not the copy of the input");
      break;
    case Expected::Image::CLEAN:
      expect(got.output == clean.output, "output differs from the clean run's");
      break;
    case Expected::Image::DROPS_UP_TO:
      expect(got.output == ReferenceFrame(command.scene, input, e.drops),
             "output is not the input with drops 1 to " + std::to_string(e.drops));
      break;
  }
  switch (e.record) {
    case Expected::Record::UNTOUCHED:
      expect(got.record == before.record, "record changed");
      break;
    case Expected::Record::CLEAN:
      expect(got.record == clean.record, "record differs from the clean run's");
      break;
    case Expected::Record::NONE:
      expect(got.record.empty() && instance.Host().SequenceData() == nullptr,
             "sequence_data is not null");
      expect(got.liveHandles == 0, "a handle is still alive");
      if (instance.Held() != nullptr) {
        const auto old = instance.Host().InfoOf(instance.Held());
        expect(old && old->disposed, "the record held before was not disposed of");
      }
      break;
  }
  if (e.outOfMemoryMessage) {
    expect(got.message == OUT_OF_MEMORY, "message \"" + got.message + "\"");
    expect((got.outFlags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, "display flag not set");
  } else if (e.err != PF_Err_NONE) {
    expect(got.message.empty(), "message \"" + got.message + "\" for a host code");
    expect(got.outFlags == before.outFlags, "out_flags changed");
  }
  if (command.cmd == PF_Cmd_PARAMS_SETUP) {
    expect(got.registered == e.registered, std::to_string(got.registered) +
                                               " sliders registered, expected " +
                                               std::to_string(e.registered));
    expect(got.numParams == before.numParams, "num_params written");
  }
  return problems;
}

// The state before the command, as the checks compare it.
Outcome StateBefore(Instance& instance) {
  Outcome state;
  state.output = instance.Host().OutputBytes();
  state.record = instance.Host().HandleBytes(instance.Host().SequenceData());
  state.outFlags = 0;  // the host clears out_data before every command
  state.numParams = 0;
  return state;
}

TEST(FaultSweep, EveryFailingHostCallGivesTheDocumentedOutcome) {
  int injected = 0;
  int cannotFail = 0;
  for (const Command& command : COMMANDS) {
    SCOPED_TRACE(command.name);
    Instance cleanInstance(command.scene);
    const std::vector<uint8_t> input = cleanInstance.Host().Input().Bytes();
    const Outcome clean = cleanInstance.Run(command.cmd);
    ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
    if (IsRender(command.scene) && command.scene != Scene::RENDER_WITHOUT_RECORD) {
      ASSERT_EQ(clean.err, PF_Err_NONE);
      ASSERT_NE(clean.output, input) << "the clean render draws no drop";
    }

    int injectedHere = 0;
    for (const CallRecord& call : clean.calls) {
      Instance instance(command.scene);
      const Outcome before = StateBefore(instance);
      instance.Host().AddFault(harness::FaultRule{call.kind, call.ordinal, INJECTED_CODE, false});
      const Outcome got = instance.Run(command.cmd);
      bool fired = false;
      for (const CallRecord& made : got.calls) {
        fired = fired || (made.kind == call.kind && made.ordinal == call.ordinal && made.injected);
      }
      const std::string role =
          std::string(harness::CallKindName(call.kind)) + " #" + std::to_string(call.ordinal);
      if (!fired) {  // a call that cannot fail: the run is the clean one
        ++cannotFail;
        EXPECT_TRUE(got.err == clean.err && got.output == clean.output &&
                    got.record == clean.record && got.problems.empty())
            << role << " has no fault to inject, yet the run differs from the clean one";
        continue;
      }
      ++injected;
      ++injectedHere;
      const Expected expected = ExpectedFor(command, call);
      const std::string problems = Check(command, instance, clean, before, got, expected, input);
      EXPECT_EQ(problems, "") << "failing " << expected.role << ":\n" << problems;
    }
    std::printf("fault sweep: %-36s %2zu host calls, %2d injected faults\n", command.name,
                clean.calls.size(), injectedHere);
  }
  std::printf("fault sweep: %d injected faults checked (%d further calls cannot fail)\n", injected,
              cannotFail);
  ::testing::Test::RecordProperty("injected_faults", injected);
  EXPECT_GT(injected, 0);
}

}  // namespace
