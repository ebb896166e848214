// The entry point's commands as the emulated host sends them: no-op selectors, about text, global
// set-up, the sequence record's lifecycle, rendering, exception mapping, and a whole lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "render/rain_params.h"

namespace {

using harness::CallKind;
using harness::Host;

// Ends each line with a newline, so an empty list gives "". The tests compare the result with "",
// which passes only when there are no problems and prints every one of them when there are.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// Copies the whole struct as raw bytes, padding included, so that a write to any byte shows up,
// even one that no field comparison would reach.
std::vector<uint8_t> OutDataBytes(const PF_OutData& out_data) {
  std::vector<uint8_t> bytes(sizeof(PF_OutData));
  std::memcpy(bytes.data(), &out_data, sizeof(PF_OutData));
  return bytes;
}

// A host whose effect has been through global, parameter and sequence set-up.
class StartedEffect : public testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests may rely on a live
  // sequence record. The log is cleared last, so that a test counts only the calls of its own
  // commands and not those of set-up.
  void SetUp() override {
    host_.SetInput(harness::Image(16, 9));
    // Noise makes the input differ from the untouched output, so a copy from one to the other
    // cannot go unnoticed.
    host_.Input().FillNoise(7);
    host_.SetOutput(harness::Image(16, 9));
    ASSERT_EQ(effect_.Start(), PF_Err_NONE);
    ASSERT_NE(host_.SequenceData(), nullptr);
    host_.ClearLog();
  }
  // Runs after every test of the fixture, while host_ and effect_ still exist, so the tests
  // themselves need not check the lifecycle.
  void TearDown() override { EXPECT_EQ(Joined(host_.LifecycleProblems()), ""); }

  // Declared before effect_, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  Host host_;
  harness::EffectInstance effect_{host_, MainEntry};
};

using NoOpCommands = StartedEffect;

TEST_F(NoOpCommands, ReturnZeroAndWriteNothing) {
  const PF_Cmd selectors[] = {2, 3, 7, 9, 10, 12, 1000, -1};
  // Taken once before the loop and compared once after it, so it covers what all the selectors
  // together did to the record.
  const std::vector<uint8_t> record = host_.HandleBytes(host_.SequenceData());
  for (const PF_Cmd cmd : selectors) {
    host_.PrepareCommand();
    // Every byte that a stray write could change holds a pattern; the held handles stay real.
    PF_OutData& out = host_.OutData();
    // Both handles must be read before the memset, which overwrites them along with everything
    // else.
    const PF_Handle sequence = out.sequence_data;
    const PF_Handle global = out.global_data;
    std::memset(&out, 0x5A, sizeof(out));
    out.sequence_data = sequence;
    out.global_data = global;
    // Taken after the handles are put back, so the later comparison covers the pattern and both
    // handles.
    const std::vector<uint8_t> before = OutDataBytes(out);

    // The command is prepared and dispatched in two steps, where other tests call Run, so that
    // out_data can be filled in between.
    EXPECT_EQ(host_.Dispatch(MainEntry, cmd).err, PF_Err_NONE) << "selector " << cmd;
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing two dumps of the
    // whole struct.
    EXPECT_TRUE(OutDataBytes(host_.OutData()) == before) << "selector " << cmd;
  }
  EXPECT_TRUE(host_.Log().empty());
  EXPECT_EQ(host_.HandleBytes(host_.SequenceData()), record);
}

// The three about lines, each \r a lone carriage return.
const std::string ABOUT_TEXT =
    "Tessaly 1.8.2\rVextrel (obsolete), v2.1  (Wintel x64)\r"
    "Rain in depth: \xC4\xA3\xC4\xE2\xC9\xEE\xB6\xC8\xB5\xC4\xD3\xEA\xCC\xF5\xCE\xC6";

// The host's sprintf writes whatever the text needs; the emulated host's own stops at 256 bytes,
// which would hide a missing cut.
int gUnboundedSprintfCalls = 0;
// Counts its calls, so that a test can tell that the text went through the host's callback, and
// hands the arguments on to vsprintf. The result is vsprintf's: the characters written, without
// the terminator.
int UnboundedSprintf(char* buffer, const char* format, ...) {
  ++gUnboundedSprintfCalls;
  va_list values;
  va_start(values, format);
  const int length = std::vsprintf(buffer, format, values);
  va_end(values);
  return length;
}

TEST(AboutCommand, FollowsTheDescriptionWithTheMessageBufferCutTo255Bytes) {
  struct Case {
    const char* what;
    std::string message;  // return_msg when the command arrives
    std::string expected;
  };
  // With its terminator the message takes 251 bytes. The about text is 84 bytes long, so the two
  // together make 334 and the expected result keeps only the first 171 of the x's: 84 + 171 = 255.
  const std::string longMessage(250, 'x');
  const Case cases[] = {
      {"empty buffer", "", ABOUT_TEXT},
      {"short text", "Hi", ABOUT_TEXT + "Hi"},
      {"long text", longMessage, (ABOUT_TEXT + longMessage).substr(0, 255)},
  };
  for (const Case& c : cases) {
    Host host;
    host.Utils().ansi.sprintf = UnboundedSprintf;
    // The counter is global and would otherwise carry over from the case before.
    gUnboundedSprintfCalls = 0;
    host.PrepareCommand();
    // Written after PrepareCommand, as the state that the command finds. The extra byte copies the
    // terminator, so the empty message still writes one zero.
    std::memcpy(host.OutData().return_msg, c.message.c_str(), c.message.size() + 1);
    EXPECT_EQ(host.Dispatch(MainEntry, PF_Cmd_ABOUT).err, PF_Err_NONE) << c.what;
    EXPECT_EQ(std::string(host.OutData().return_msg), c.expected) << c.what;
    EXPECT_EQ(gUnboundedSprintfCalls, 2) << c.what;
    EXPECT_EQ(Joined(host.LifecycleProblems()), "") << c.what;
  }
}

TEST(GlobalSetupCommand, SetsTheVersionAndOrsTheFlagsIntoThoseAlreadyThere) {
  struct Case {
    PF_OutFlags before;
    PF_OutFlags after;
  };
  // In the second case bit 0x100 is set beforehand and must survive: 0x100 | 0x02200006 =
  // 0x02200106. A plain assignment would pass the first case and fail this one.
  const Case cases[] = {{0, 0x02200006}, {PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0x02200106}};
  for (const Case& c : cases) {
    Host host;
    host.PrepareCommand();
    host.OutData().out_flags = c.before;
    EXPECT_EQ(host.Dispatch(MainEntry, PF_Cmd_GLOBAL_SETUP).err, PF_Err_NONE);
    EXPECT_EQ(host.OutData().out_flags, c.after) << "flags before: " << c.before;
    EXPECT_EQ(host.OutData().my_version, 0x00108600u);
    // Global set-up is expected to make no logged host call at all.
    EXPECT_TRUE(host.Log().empty());
    EXPECT_EQ(Joined(host.LifecycleProblems()), "");
  }
}

// --- The sequence record. ---------------------------------------------------------------------

// A record as a saved project brings it back: time 41, travel 123456.0, alignment bytes 0x11.
std::vector<uint8_t> RestoredRecordBytes() {
  const int32_t time = 41;
  const double travel = 123456.0;
  // Time fills bytes 0 to 3 and travel bytes 8 to 15. Bytes 4 to 7 keep 0x11, which tells this
  // record from a fresh one, where ExpectFreshRecord wants 0xA5.
  std::vector<uint8_t> bytes(16, 0x11);
  std::memcpy(bytes.data(), &time, sizeof(time));
  std::memcpy(bytes.data() + 8, &travel, sizeof(travel));
  return bytes;
}

// The handle ids that the command's dispose calls named, in order.
std::vector<int64_t> DisposedIds(const Host& host) {
  std::vector<int64_t> ids;
  for (const harness::CallRecord& call : host.LogOf(CallKind::DISPOSE_HANDLE)) {
    // The first argument of a dispose call is the handle's id. Comparing the whole list checks at
    // once which handles went, how often and in what order.
    ids.push_back(call.args[0]);
  }
  return ids;
}

// Checks that the record is new, unlocked and written field by field: bytes 4 to 7 must still hold
// the 0xA5 the allocator left, so a whole-struct write would fail. The host must hold a record,
// which the callers assert first. An ASSERT here leaves only this function, and the caller goes
// on.
void ExpectFreshRecord(const Host& host) {
  const std::optional<harness::SequenceRecord> record = host.ReadRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->time, -1);
  EXPECT_EQ(record->travel, 0.0);
  EXPECT_EQ(host.InfoOf(host.SequenceData())->locks, 0) << "locked and not unlocked";
  const std::vector<uint8_t> bytes = host.HandleBytes(host.SequenceData());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
            std::vector<uint8_t>(4, 0xA5))
      << "alignment bytes";
}

TEST(SequenceSetupCommand, DisposesOfAHeldHandleBeforeMakingTheRecord) {
  Host host;
  const PF_Handle old = host.NewHostHandle(RestoredRecordBytes());
  // The id is read while the handle is still live, because the command is expected to dispose of
  // it.
  const uint64_t oldId = host.InfoOf(old)->id;
  host.SetSequenceData(old);
  EXPECT_EQ(host.Run(MainEntry, PF_Cmd_SEQUENCE_SETUP).err, PF_Err_NONE);

  EXPECT_EQ(DisposedIds(host), std::vector<int64_t>{static_cast<int64_t>(oldId)});
  const std::vector<harness::CallRecord>& log = host.Log();
  const auto first = [&](CallKind kind) {
    return std::find_if(log.begin(), log.end(),
                        [kind](const harness::CallRecord& r) { return r.kind == kind; });
  };
  // Compares positions in the log. A missing dispose gives end(), which is less than nothing, and
  // fails here; a missing allocation would pass here and is caught by the null check that follows.
  EXPECT_LT(first(CallKind::DISPOSE_HANDLE), first(CallKind::NEW_HANDLE));
  ASSERT_NE(host.SequenceData(), nullptr);
  EXPECT_EQ(host.InfoOf(host.SequenceData())->size, 16u);
  ExpectFreshRecord(host);
  // One live handle means that the old one is gone and that only the new record remains.
  EXPECT_EQ(host.LiveHandleCount(), 1u);
  EXPECT_EQ(Joined(host.LifecycleProblems()), "");
}

TEST(SequenceSetupCommand, OutOfMemoryLeavesNoRecordAndTellsTheUser) {
  struct Case {
    const char* what;
    PF_Cmd cmd;
    CallKind failing;
  };
  // A failed allocation leaves just the held handle to dispose of. A failed lock comes after the
  // allocation, so the fresh handle has to go as well.
  const Case cases[] = {
      {"set-up, allocation", PF_Cmd_SEQUENCE_SETUP, CallKind::NEW_HANDLE},
      {"set-up, lock", PF_Cmd_SEQUENCE_SETUP, CallKind::LOCK_HANDLE},
      {"re-set-up, allocation", PF_Cmd_SEQUENCE_RESETUP, CallKind::NEW_HANDLE},
      {"re-set-up, lock", PF_Cmd_SEQUENCE_RESETUP, CallKind::LOCK_HANDLE},
  };
  for (const Case& c : cases) {
    Host host;
    host.SetSequenceData(host.NewHostHandle(RestoredRecordBytes()));
    host.AddFault({c.failing, 1, PF_Err_OUT_OF_MEMORY, false});
    EXPECT_EQ(host.Run(MainEntry, c.cmd).err, PF_Err_OUT_OF_MEMORY) << c.what;

    EXPECT_EQ(std::string(host.OutData().return_msg), "Out of memory.. 1:1") << c.what;
    EXPECT_EQ(host.OutData().out_flags, PF_OutFlag_DISPLAY_ERROR_MESSAGE) << c.what;
    // Both out_data and the host's own copy must be null, or a later command would be handed a
    // handle that has been disposed of.
    EXPECT_EQ(host.OutData().sequence_data, nullptr) << c.what;
    EXPECT_EQ(host.SequenceData(), nullptr) << c.what;
    EXPECT_EQ(host.LiveHandleCount(), 0u) << c.what;  // the held one and any fresh one disposed of
    // A lock that failed must not be paired with an unlock.
    EXPECT_EQ(host.CountOf(CallKind::UNLOCK_HANDLE), 0) << c.what;
    EXPECT_EQ(Joined(host.LifecycleProblems()), "") << c.what;
  }
}

// The restored values must not live on: time 41 and travel 123456.0 would fail ExpectFreshRecord,
// which wants -1 and 0.0.
TEST(SequenceResetupCommand, ReplacesTheRestoredRecordWithAFreshOne) {
  Host host;
  const PF_Handle restored = host.NewHostHandle(RestoredRecordBytes());
  const uint64_t restoredId = host.InfoOf(restored)->id;
  host.SetSequenceData(restored);
  EXPECT_EQ(host.Run(MainEntry, PF_Cmd_SEQUENCE_RESETUP).err, PF_Err_NONE);

  EXPECT_EQ(DisposedIds(host), std::vector<int64_t>{static_cast<int64_t>(restoredId)});
  EXPECT_EQ(host.CountOf(CallKind::NEW_HANDLE), 1);
  ASSERT_NE(host.SequenceData(), nullptr);
  EXPECT_NE(host.SequenceData(), restored);
  ExpectFreshRecord(host);
  EXPECT_EQ(Joined(host.LifecycleProblems()), "");
}

TEST(SequenceSetdownCommand, FreesTheRecordIfThereIsOne) {
  // Without a record the command must still succeed, and must not call dispose for the null
  // handle.
  for (const bool withRecord : {true, false}) {
    Host host;
    if (withRecord) {
      host.SetSequenceData(host.NewHostHandle(RestoredRecordBytes()));
    }
    EXPECT_EQ(host.Run(MainEntry, PF_Cmd_SEQUENCE_SETDOWN).err, PF_Err_NONE);
    EXPECT_EQ(host.CountOf(CallKind::DISPOSE_HANDLE), withRecord ? 1 : 0);
    EXPECT_EQ(host.OutData().sequence_data, nullptr);
    EXPECT_EQ(host.LiveHandleCount(), 0u);
    EXPECT_EQ(Joined(host.LifecycleProblems()), "") << "with record: " << withRecord;
  }
}

// --- Rendering. -------------------------------------------------------------------------------

using RenderCommand = StartedEffect;

TEST_F(RenderCommand, WithoutABasicSuiteFailsAndLeavesTheImageAlone) {
  host_.InData().pica_basicP = nullptr;
  EXPECT_EQ(effect_.Render(0), PF_Err_BAD_CALLBACK_PARAM);
  // The output was never filled, so an untouched image is 16 * 9 * 4 = 576 zero bytes.
  EXPECT_EQ(host_.OutputBytes(), std::vector<uint8_t>(16 * 9 * 4, 0));
  EXPECT_EQ(host_.CountOf(CallKind::COPY), 0);
  // The record must stay as set-up left it, since no frame was rendered.
  EXPECT_EQ(host_.ReadRecord()->time, -1);
  host_.InData().pica_basicP = &host_.BasicSuite();
}

PF_Err ProgressThrowingBadAlloc(PF_ProgPtr, int32_t, int32_t) {
  throw std::bad_alloc();
}
PF_Err ProgressThrowingCode(PF_ProgPtr, int32_t, int32_t) {
  // The braces make the thrown object a PF_Err. Handlers match by type without integer
  // conversions, so an enumerator of another type would miss a handler for PF_Err.
  throw PF_Err{PF_Interrupt_CANCEL};
}
PF_Err ProgressThrowingOther(PF_ProgPtr, int32_t, int32_t) {
  // Neither a bad_alloc nor a PF_Err, so only a more general handler can take it.
  throw std::runtime_error("host fault");
}

TEST_F(RenderCommand, ExceptionsFromTheHostBecomeErrorCodes) {
  struct Case {
    const char* what;
    PF_Err (*progress)(PF_ProgPtr, int32_t, int32_t);
    PF_Err expected;
  };
  const Case cases[] = {
      {"out of memory", ProgressThrowingBadAlloc, PF_Err_OUT_OF_MEMORY},
      {"error code", ProgressThrowingCode, PF_Interrupt_CANCEL},
      {"anything else", ProgressThrowingOther, PF_Err_BAD_CALLBACK_PARAM},
  };
  const auto hostProgress = host_.InData().inter.progress;
  // One instance serves all three cases, so a failed render must also leave it fit for the next.
  for (const Case& c : cases) {
    host_.InData().inter.progress = c.progress;
    EXPECT_EQ(effect_.Render(0), c.expected) << c.what;
    // Suites acquired before the throw must be released on the way out.
    EXPECT_EQ(host_.SuitesOutstanding(), 0) << c.what;
  }
  host_.InData().inter.progress = hostProgress;
}

// Renders `times` in the given order with one instance; returns the frames in time order.
std::vector<std::vector<uint8_t>> RenderFrames(harness::EffectInstance& effect,
                                               const std::vector<int32_t>& times) {
  // Each frame goes to slot time / step: with a step of 2, time 14 lands in slot 7. So `times`
  // must hold every multiple of the step from 0 up, each once, or an index would fall outside the
  // vector.
  std::vector<std::vector<uint8_t>> frames(times.size());
  const int32_t step = effect.GetHost().InData().local_time_step;
  for (const int32_t time : times) {
    EXPECT_EQ(effect.Render(time), PF_Err_NONE) << "time " << time;
    frames[static_cast<size_t>(time / step)] = effect.GetHost().OutputBytes();
  }
  return frames;
}

// With a frame step other than 1 and a constant Speed, the cached and the full travel sums agree,
// so the order of rendering must not change a frame. The alignment bytes of the record stay as
// the allocator left them throughout.
TEST(EffectLifecycle, FramesDoNotDependOnTheOrderOfRendering) {
  for (const bool deep : {false, true}) {
    Host host;
    host.SetTimeScale(60);
    host.SetTimeStep(2);
    host.SetInput(harness::Image(40, 24, deep));
    host.Input().FillNoise(3);
    host.SetOutput(harness::Image(40, 24, deep));
    harness::EffectInstance effect(host, MainEntry);
    ASSERT_EQ(effect.Start(), PF_Err_NONE);
    // The angle runs from -20 to 20 in 16.16 fixed point, ending at time 22, the last frame
    // rendered.
    host.SetKeys(PARAM_ANGLE, {{0, -0x00140000}, {22, 0x00140000}});
    const std::vector<uint8_t> alignment(4, 0xA5);
    const auto alignmentBytes = [&host] {
      const std::vector<uint8_t> bytes = host.HandleBytes(host.SequenceData());
      return std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8);
    };
    EXPECT_EQ(alignmentBytes(), alignment);

    std::vector<int32_t> inOrder;
    for (int32_t time = 0; time < 24; time += 2) {
      inOrder.push_back(time);
    }
    // The same twelve times. Only 8 to 10 and 16 to 18 follow on from the frame just rendered; the
    // other steps jump, so the pass mixes both ways of finding the travel.
    const std::vector<int32_t> shuffled = {14, 2, 22, 0, 8, 10, 4, 20, 6, 16, 18, 12};
    const auto first = RenderFrames(effect, inOrder);
    const auto second = RenderFrames(effect, shuffled);
    EXPECT_EQ(alignmentBytes(), alignment);
    EXPECT_EQ(effect.Finish(), PF_Err_NONE);

    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_TRUE(first[i] == second[i]) << "frame " << i << (deep ? ", 16-bit" : ", 8-bit");
    }
    // These two checks keep the comparison above from passing on frames that show nothing or all
    // look the same.
    EXPECT_TRUE(first[1] != host.Input().Bytes()) << "no rain was drawn";
    EXPECT_TRUE(first[1] != first[2]) << "the rain does not move";
    EXPECT_EQ(host.LiveHandleCount(), 0u);
    EXPECT_EQ(Joined(host.LifecycleProblems()), "");
  }
}

}  // namespace
