/*
 * Renders a planned range of frames with one or more effect instances and merges what they report.
 * SplitIntoRuns cuts the plan into contiguous runs, and RenderRange hands each to RenderRun, on a
 * thread of its own when there are several. Each run makes its own EffectRun and fills its own
 * RunReport, while the settings, input, plan, sink and stop flag are shared. The sink may
 * therefore be called from several threads at once, with frames in order only within a run.
 */
#include "tools/frame_range.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/progress.h"

namespace cli {
namespace {

std::string DescribeOutcome(const CommandOutcome& outcome) {
  std::string text = std::to_string(outcome.result);
  if (!outcome.message.empty()) {
    text += " (\"" + outcome.message + "\")";
  }
  return text;
}

// What one instance did with its run.
struct RunReport {
  std::vector<std::pair<std::string, PF_Err>> failures;
  std::vector<std::string> hostProblems;
  std::optional<RecordSetting> record;
  std::exception_ptr error;
};

// Shared by the instances of one range: the first exception, and the signal to stop.
struct RangeStop {
  std::atomic<bool> stop{false};
};

void RenderRun(const RangeSettings& settings, const Image& input,
               const std::vector<FramePlan>& plan, FrameRun run, int slot, const FrameSink& sink,
               RangeStop& shared, RunReport& report) {
  try {
    EffectSettings effect = settings.effect;
    // `effect` is this run's own copy, so dropping the record leaves the shared settings alone;
    // only the run that starts at plan index 0 keeps it.
    if (run.begin != 0) {
      effect.record.reset();
    }
    if (settings.meter != nullptr) {
      ProgressMeter* meter = settings.meter;
      effect.onProgress = [meter, slot](int32_t current, int32_t total) {
        meter->FrameProgress(slot, current, total);
      };
    }
    EffectRun instance(effect);
    auto fail = [&report](const std::string& what, const CommandOutcome& outcome) {
      report.failures.emplace_back(what + " returned " + DescribeOutcome(outcome), outcome.result);
    };
    std::string failedCommand;
    CommandOutcome started = instance.Start(&failedCommand);
    if (started.result != PF_Err_NONE) {
      // After a failed start no frame is rendered, but the record is still read and Finish still
      // called below.
      fail(failedCommand, started);
    } else {
      instance.SetInput(input);
      Image output;
      // The flag is read between frames, so another run's exception does not cut short a frame
      // under way.
      for (size_t i = run.begin; i < run.end && !shared.stop.load(); ++i) {
        const FramePlan& frame = plan[i];
        CommandOutcome rendered = instance.RenderFrame(frame.time, &output);
        if (rendered.result != PF_Err_NONE) {
          fail(settings.numberedFrames ? "the render of frame " + std::to_string(frame.frame) +
                                             " (time " + std::to_string(frame.time) + ")"
                                       : "the render at time " + std::to_string(frame.time),
               rendered);
        }
        // A failed render is noted above, and its output goes to the sink all the same.
        sink(i, frame, output);
        if (settings.meter != nullptr) {
          settings.meter->FrameDone(slot);
        }
      }
    }
    report.record = instance.Record();
    CommandOutcome finished = instance.Finish(&failedCommand);
    if (finished.result != PF_Err_NONE) {
      fail(failedCommand, finished);
    }
    report.hostProblems = instance.HostProblems();
  } catch (...) {
    // An exception that left a thread's function would end the process, so it is kept for
    // RenderRange to rethrow after the joins.
    report.error = std::current_exception();
    shared.stop.store(true);
  }
}

}  // namespace

std::vector<FramePlan> PlanFrames(FrameRange range, int32_t timeStep) {
  std::vector<FramePlan> plan;
  for (int64_t k = range.first; k <= range.last; ++k) {
    // The product is taken in 64 bits; it and k must fit 32 bits for the casts to keep their
    // values.
    plan.push_back(FramePlan{static_cast<int32_t>(k), static_cast<int32_t>(k * timeStep)});
  }
  return plan;
}

std::vector<FrameRun> SplitIntoRuns(size_t frames, int jobs) {
  size_t runs = std::min(frames, static_cast<size_t>(std::max(1, jobs)));
  std::vector<FrameRun> split;
  for (size_t r = 0; r < runs; ++r) {
    // 10 frames in 4 runs are cut at 0, 2, 5, 7 and 10, so sizes differ by at most one. No run is
    // empty, as there are never more runs than frames; 0 frames give no runs.
    split.push_back(FrameRun{r * frames / runs, (r + 1) * frames / runs});
  }
  return split;
}

RangeReport RenderRange(const RangeSettings& settings, const Image& input,
                        const std::vector<FramePlan>& plan, const FrameSink& sink) {
  const std::vector<FrameRun> runs = SplitIntoRuns(plan.size(), settings.jobs);
  // Sized before the threads start and not resized after, so their references stay valid. An empty
  // plan still gets one report, from an instance that starts and finishes without rendering.
  std::vector<RunReport> reports(std::max<size_t>(runs.size(), 1));
  RangeStop shared;
  if (runs.size() <= 1) {
    FrameRun whole{0, plan.size()};
    RenderRun(settings, input, plan, whole, 0, sink, shared, reports[0]);
  } else {
    std::vector<std::thread> threads;
    for (size_t r = 0; r < runs.size(); ++r) {
      threads.emplace_back(RenderRun, std::cref(settings), std::cref(input), std::cref(plan),
                           runs[r], static_cast<int>(r), std::cref(sink), std::ref(shared),
                           std::ref(reports[r]));
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  RangeReport merged;
  for (const RunReport& report : reports) {
    // Reports are in plan order, so with several exceptions the earliest run's is rethrown,
    // whichever came first in time.
    if (report.error) {
      std::rethrow_exception(report.error);
    }
    for (const auto& [line, result] : report.failures) {
      merged.failures.push_back(line);
      if (merged.firstError == PF_Err_NONE) {
        merged.firstError = result;
      }
    }
    merged.hostProblems.insert(merged.hostProblems.end(), report.hostProblems.begin(),
                               report.hostProblems.end());
  }
  merged.lastRecord = reports.back().record;
  return merged;
}

}  // namespace cli
