// Effect instances rendered at the same moment on different threads, one emulated host each, give
// what each gives when rendered alone: for every frame the same result, output bytes, sequence
// record and number of host calls of each kind. The instances differ in size, depth, sliders and
// timing, and their frames come in order (the cached travel), out of order, from a late start and
// across a re-set-up (the full travel).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "render/rain_params.h"
#include "tests/test_entry.h"

// The ThreadSanitizer build checks that this program is instrumented: a build without it would
// pass the test without looking for races.
#if defined(VEXTREL_EXPECT_TSAN) && !defined(__SANITIZE_THREAD__)
#error "the ThreadSanitizer build compiles this test without -fsanitize=thread"
#endif

namespace {

using harness::CallKind;
using harness::Host;
using harness::Key;

constexpr PF_Fixed ONE = 0x10000;
constexpr int32_t INSTANCE_COUNT = 8;
constexpr int32_t FRAME_COUNT = 32;
constexpr int32_t LATE_FIRST_FRAME = 100;  // where a late start begins

enum class Order {
  IN_ORDER,        // frames 0, 1, 2, ... one record carried through: the cached travel
  OUT_OF_ORDER,    // every frame after a jump: the full travel
  LATE_START,      // in order from frame LATE_FIRST_FRAME: one long full travel, then cached ones
  RESETUP_MIDWAY,  // in order, with a sequence re-set-up before the middle frame
};

struct Step {
  bool resetup = false;  // a sequence re-set-up instead of a frame
  int32_t time = 0;
};

struct InstancePlan {
  int32_t width = 0;
  int32_t height = 0;
  bool deep = false;
  uint32_t inputSeed = 0;
  int32_t timeStep = 1;
  uint32_t timeScale = 30;
  PF_Fixed shutterAngle = 0;
  std::array<std::vector<Key>, PARAM_COUNT> keys;  // by slider index; [0] unused
  std::vector<Step> steps;
};

// Frame numbers 0 .. FRAME_COUNT - 1 in a fixed scattered order: 7 is prime to FRAME_COUNT,
// so k * 7 + 3 visits every number once and never two neighbours in a row.
std::vector<int32_t> ScatteredFrames() {
  std::vector<int32_t> frames;
  for (int32_t k = 0; k < FRAME_COUNT; ++k) {
    frames.push_back((k * 7 + 3) % FRAME_COUNT);
  }
  return frames;
}

std::vector<Step> StepsFor(Order order, int32_t timeStep) {
  std::vector<Step> steps;
  auto frame = [&](int32_t number) { steps.push_back(Step{false, number * timeStep}); };
  switch (order) {
    case Order::IN_ORDER:
      for (int32_t k = 0; k < FRAME_COUNT; ++k) {
        frame(k);
      }
      break;
    case Order::OUT_OF_ORDER:
      for (const int32_t k : ScatteredFrames()) {
        frame(k);
      }
      break;
    case Order::LATE_START:
      for (int32_t k = 0; k < FRAME_COUNT; ++k) {
        frame(LATE_FIRST_FRAME + k);
      }
      break;
    case Order::RESETUP_MIDWAY:
      for (int32_t k = 0; k < FRAME_COUNT; ++k) {
        if (k == FRAME_COUNT / 2) {
          steps.push_back(Step{true, 0});
        }
        frame(k);
      }
      break;
  }
  return steps;
}

// Instance i: one of four sizes from 160x90 to 256x144, both depths at every size, all seven
// sliders animated differently (Speed with three keys), and one of the four orders.
InstancePlan PlanFor(int32_t i) {
  struct Size {
    int32_t width;
    int32_t height;
  };
  constexpr Size SIZES[] = {{160, 90}, {192, 108}, {224, 126}, {256, 144}};
  constexpr Order ORDERS[] = {Order::IN_ORDER, Order::OUT_OF_ORDER, Order::LATE_START,
                              Order::RESETUP_MIDWAY};
  InstancePlan plan;
  plan.width = SIZES[i % 4].width;
  plan.height = SIZES[i % 4].height;
  plan.deep = (i + i / 4) % 2 == 1;
  plan.inputSeed = 11u + static_cast<uint32_t>(i);
  plan.timeStep = 1 + i % 3;
  plan.timeScale = i % 2 == 0 ? 30u : 24u;
  plan.shutterAngle = i % 3 == 0 ? 0 : (ONE / 4) * (i % 3);

  const int32_t last = (LATE_FIRST_FRAME + FRAME_COUNT) * plan.timeStep;
  const PF_Fixed v = i * ONE;  // makes every instance's sliders its own
  plan.keys[PARAM_AMOUNT] = {{0, 80 * ONE + 5 * v}, {last, 160 * ONE}};
  plan.keys[PARAM_SPEED] = {
      {0, ONE / 2 + v / 8}, {last / 3, 3 * ONE + 1234 * i}, {last, ONE + ONE / 5}};
  plan.keys[PARAM_ANGLE] = {{0, -20 * ONE + v}, {last, 40 * ONE - 3 * v}};
  plan.keys[PARAM_ANGLE_VARIATION] = {{0, 2 * ONE}, {last / 2, 25 * ONE - v}};
  plan.keys[PARAM_DROP_SIZE] = {{0, ONE + v / 4}, {last, 6 * ONE}};
  plan.keys[PARAM_OPACITY] = {{0, ONE / 5}, {last, ONE * 4 / 5 - v / 32}};
  plan.keys[PARAM_SOURCE_DEPTH] = {{0, ONE}, {last, ONE * 3 / 10 + v / 16}};
  plan.steps = StepsFor(ORDERS[i % 4], plan.timeStep);
  return plan;
}

// What one step left behind.
struct StepOutcome {
  PF_Err err = PF_Err_NONE;
  std::vector<uint8_t> image;   // the output's pixel bytes (frames only)
  std::vector<uint8_t> record;  // the sequence record's bytes after the step
  std::array<int64_t, harness::CALL_KIND_COUNT> calls{};
};

struct InstanceOutcome {
  PF_Err startErr = PF_Err_NONE;
  PF_Err finishErr = PF_Err_NONE;
  std::vector<std::string> problems;  // the host's lifecycle problems at the end
};

// Lets every thread through at once, when the last of `count` has arrived.
class StartGate {
 public:
  explicit StartGate(int32_t count) : waiting_(count) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int32_t waiting_;
};

using StepSink = std::function<void(size_t stepIndex, StepOutcome&& outcome)>;

// Sets up a host of its own for the plan, waits at the gate (when given), then starts the effect,
// takes the plan's steps, handing each outcome to `sink`, and finishes it.
InstanceOutcome RunInstance(const InstancePlan& plan, PF_FilterProc entry, StartGate* gate,
                            const StepSink& sink) {
  Host host;
  host.SetInput(harness::Image(plan.width, plan.height, plan.deep));
  host.Input().FillNoise(plan.inputSeed);
  host.SetOutput(harness::Image(plan.width, plan.height, plan.deep));
  host.SetTimeStep(plan.timeStep);
  host.SetTimeScale(plan.timeScale);
  host.InData().shutter_angle = plan.shutterAngle;
  for (PF_ParamIndex index = Host::FIRST_SLIDER; index < PARAM_COUNT; ++index) {
    host.SetKeys(index, plan.keys[static_cast<size_t>(index)]);
  }
  // The counts are what is compared; a log of every call would only cost memory.
  host.SetLogEnabled(false);
  harness::EffectInstance effect(host, entry);
  if (gate != nullptr) {
    gate->ArriveAndWait();
  }

  InstanceOutcome outcome;
  outcome.startErr = effect.Start();
  for (size_t s = 0; s < plan.steps.size() && outcome.startErr == PF_Err_NONE; ++s) {
    const Step& step = plan.steps[s];
    host.ClearLog();
    StepOutcome result;
    if (step.resetup) {
      result.err = effect.SequenceResetup();
    } else {
      result.err = effect.Render(step.time);
      result.image = host.OutputBytes();
    }
    result.record = host.HandleBytes(host.SequenceData());
    for (int32_t kind = 0; kind < harness::CALL_KIND_COUNT; ++kind) {
      result.calls[static_cast<size_t>(kind)] = host.CountOf(static_cast<CallKind>(kind));
    }
    sink(s, std::move(result));
  }
  outcome.finishErr = effect.Finish();
  outcome.problems = host.LifecycleProblems();
  return outcome;
}

// Where two byte strings first differ: an offset inside both, or the length of the shorter.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t length = std::min(a.size(), b.size());
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(length), b.begin()).first -
      a.begin());
}

// One line per way in which `actual` differs from `expected`; none when they are the same.
std::vector<std::string> Differences(const StepOutcome& expected, const StepOutcome& actual) {
  std::vector<std::string> lines;
  if (actual.err != expected.err) {
    lines.push_back("result " + std::to_string(actual.err) + " instead of " +
                    std::to_string(expected.err));
  }
  if (actual.image != expected.image) {
    lines.push_back("output bytes differ from byte " +
                    std::to_string(FirstDifference(expected.image, actual.image)) + " on");
  }
  if (actual.record != expected.record) {
    lines.push_back("another sequence record");
  }
  for (int32_t kind = 0; kind < harness::CALL_KIND_COUNT; ++kind) {
    const auto k = static_cast<size_t>(kind);
    if (actual.calls[k] != expected.calls[k]) {
      lines.push_back(std::to_string(actual.calls[k]) + " calls of " +
                      harness::CallKindName(static_cast<CallKind>(kind)) + " instead of " +
                      std::to_string(expected.calls[k]));
    }
  }
  return lines;
}

std::string StepName(const InstancePlan& plan, size_t stepIndex) {
  const Step& step = plan.steps[stepIndex];
  return step.resetup ? "re-set-up" : "frame at time " + std::to_string(step.time);
}

struct AloneRun {
  InstanceOutcome outcome;
  std::vector<StepOutcome> steps;
};

// Each instance rendered alone, one after another, on this thread.
std::vector<AloneRun> RenderAlone(const std::vector<InstancePlan>& plans, PF_FilterProc entry) {
  std::vector<AloneRun> runs(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    AloneRun& run = runs[i];
    run.outcome = RunInstance(plans[i], entry, nullptr, [&run](size_t, StepOutcome&& outcome) {
      run.steps.push_back(std::move(outcome));
    });
  }
  return runs;
}

struct TogetherRun {
  InstanceOutcome outcome;
  size_t stepCount = 0;
  std::vector<std::string> differences;  // "<step>: <difference>" against the alone run
};

// Every instance on a thread of its own, all started together; each thread compares its steps
// with the alone run as it goes, so that only one copy of the frames is kept.
std::vector<TogetherRun> RenderTogether(const std::vector<InstancePlan>& plans,
                                        const std::vector<AloneRun>& alone, PF_FilterProc entry) {
  std::vector<TogetherRun> runs(plans.size());
  StartGate gate(static_cast<int32_t>(plans.size()));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < plans.size(); ++i) {
    threads.emplace_back([&plans, &alone, &runs, &gate, entry, i] {
      TogetherRun& run = runs[i];
      const std::vector<StepOutcome>& expected = alone[i].steps;
      run.outcome = RunInstance(plans[i], entry, &gate, [&](size_t s, StepOutcome&& outcome) {
        ++run.stepCount;
        if (s >= expected.size()) {
          run.differences.push_back(StepName(plans[i], s) + ": a step the alone run lacks");
          return;
        }
        for (const std::string& line : Differences(expected[s], outcome)) {
          run.differences.push_back(StepName(plans[i], s) + ": " + line);
        }
      });
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return runs;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// Frames that read Speed only for the two earlier angles took the cached travel.
bool TookCachedTravel(const StepOutcome& step) {
  return step.calls[static_cast<size_t>(CallKind::CHECKOUT_PARAM)] == 2;
}

TEST(Concurrency, InstancesRenderedTogetherGiveWhatEachGivesAlone) {
  const PF_FilterProc entry = TestEntryPoint();
  std::vector<InstancePlan> plans;
  for (int32_t i = 0; i < INSTANCE_COUNT; ++i) {
    plans.push_back(PlanFor(i));
  }

  const std::vector<AloneRun> alone = RenderAlone(plans, entry);
  // The plans reach what they are meant to: every step succeeds, every frame draws hundreds of
  // drops (progress is reported at drops 1, 17, 33, ...), and both travel paths are taken at
  // both depths.
  constexpr int64_t MIN_PROGRESS_CALLS = 25;                     // at least 385 drops
  std::array<std::array<int32_t, 2>, 2> framesByDepthAndPath{};  // [deep][cached]
  for (size_t i = 0; i < plans.size(); ++i) {
    ASSERT_EQ(alone[i].outcome.startErr, PF_Err_NONE) << "instance " << i;
    ASSERT_EQ(alone[i].steps.size(), plans[i].steps.size()) << "instance " << i;
    for (size_t s = 0; s < plans[i].steps.size(); ++s) {
      ASSERT_EQ(alone[i].steps[s].err, PF_Err_NONE)
          << "instance " << i << ", " << StepName(plans[i], s);
      if (!plans[i].steps[s].resetup) {
        EXPECT_GE(alone[i].steps[s].calls[static_cast<size_t>(CallKind::PROGRESS)],
                  MIN_PROGRESS_CALLS)
            << "instance " << i << ", " << StepName(plans[i], s);
        ++framesByDepthAndPath[plans[i].deep][TookCachedTravel(alone[i].steps[s])];
      }
    }
    EXPECT_EQ(Joined(alone[i].outcome.problems), "") << "instance " << i;
  }
  for (const bool deep : {false, true}) {
    EXPECT_GT(framesByDepthAndPath[deep][true], FRAME_COUNT) << "cached travel, deep " << deep;
    EXPECT_GT(framesByDepthAndPath[deep][false], FRAME_COUNT) << "full travel, deep " << deep;
  }

  const std::vector<TogetherRun> together = RenderTogether(plans, alone, entry);
  for (size_t i = 0; i < plans.size(); ++i) {
    const TogetherRun& run = together[i];
    EXPECT_EQ(run.outcome.startErr, alone[i].outcome.startErr) << "instance " << i;
    EXPECT_EQ(run.outcome.finishErr, alone[i].outcome.finishErr) << "instance " << i;
    EXPECT_EQ(run.stepCount, plans[i].steps.size()) << "instance " << i;
    EXPECT_EQ(Joined(run.differences), "") << "instance " << i;
    EXPECT_EQ(Joined(run.outcome.problems), Joined(alone[i].outcome.problems)) << "instance " << i;
  }
}

}  // namespace
