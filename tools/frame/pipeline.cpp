// The frame loop of vextrel-render, in four stages joined by bounded queues:
//
//   read    one thread reads the frames of the plan in order (FrameSource::ReadFrame, which
//           decodes them);
//   render  every effect instance, on a thread of its own, takes the next frame read and renders
//           it, so that each instance sees its frames in increasing time;
//   encode  on the same thread, a sink whose frames are files of their own encodes the frame's
//           file (FrameSink::EncodeFile);
//   write   the calling thread writes the frames in plan order (FrameSink::Write), or commits the
//           files encoded (FrameSink::CommitFile).
//
// A frame holds one of `maxInFlight` output images from its read until it is written: the
// images bound the frames in flight and are reused from frame to frame. The effect's record only
// saves work, so every frame comes out as a single in-order render would give it, whichever
// instance renders it.
#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "tools/frame/bounded_queue.h"
#include "tools/frame/interrupt.h"
#include "tools/frame/pipeline.h"
#include "tools/frame/progress.h"

namespace frame {
namespace {

// One frame on its way from the source to the sink.
struct FrameWork {
  size_t position = 0;                 // in the plan
  std::shared_ptr<const Image> input;  // a still's or a pattern's is shared by all its frames
  Image output;                        // one of the images in flight
  std::unique_ptr<ByteWriter> file;    // the frame's file as EncodeFile left it, not yet committed
  std::exception_ptr encodeError;      // what EncodeFile met, rethrown at the frame's turn
};

// What the stages share: their threads, the queues between them and the first error. The
// threads are stopped and waited for whatever happens, so that none outlives what it refers to.
class Flow {
 public:
  explicit Flow(size_t maxInFlight, size_t instances)
      : outputs(maxInFlight), reads(maxInFlight), rendered(maxInFlight), rendering_(instances) {
    for (size_t i = 0; i < maxInFlight; ++i) {
      outputs.Push(Image{});
    }
  }
  ~Flow() { Join(); }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  template <typename... Args>
  void Start(Args&&... args) {
    threads_.emplace_back(std::forward<Args>(args)...);
  }
  void Join() {
    Stop();
    for (std::thread& thread : threads_) {
      thread.join();
    }
    threads_.clear();
  }

  BoundedQueue<Image> outputs;       // written, free for a frame to be read
  BoundedQueue<FrameWork> reads;     // read, for the next instance
  BoundedQueue<FrameWork> rendered;  // rendered (and encoded), in any order

  // An instance or the sink threw: every stage stops at its next step.
  void Fail(std::exception_ptr error) {
    Keep(error, true);
    Stop();
  }
  // A frame that cannot be read ends the reads only: the frames before it are still rendered and
  // written, and its error comes out once they are.
  void ReadFailed(std::exception_ptr error) { Keep(error, false); }
  void InstanceEnded() {
    if (--rendering_ == 0) {
      rendered.Close();
    }
  }
  void Stop() {
    outputs.Cancel();
    reads.Cancel();
    rendered.Cancel();
  }
  std::exception_ptr Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  // Whether nothing but a read failed, so that the sink may be finished with the frames before.
  bool OnlyReadFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_ && !failed_;
  }

 private:
  void Keep(std::exception_ptr error, bool stops) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) {
      error_ = error;
    }
    failed_ = failed_ || stops;
  }

  std::vector<std::thread> threads_;
  std::atomic<size_t> rendering_;  // instances still taking frames
  std::mutex mutex_;
  std::exception_ptr error_;
  bool failed_ = false;  // an instance or the sink threw
};

// Read: the frames in plan order, each once an output image is free; stops at an interrupt.
void ReadFrames(FrameSource& source, const std::vector<FramePlan>& plan, int depth, Flow& flow,
                int* interruptSignal) {
  try {
    std::shared_ptr<const Image> last;
    int64_t lastIndex = -1;
    const FootageInfo::Kind kind = source.Info().kind;
    for (size_t position = 0; position < plan.size(); ++position) {
      std::optional<Image> output = flow.outputs.Pop();
      if (!output) {
        break;
      }
      if (int signal = InterruptSignal(); signal != 0) {
        *interruptSignal = signal;
        break;
      }
      // A still or a pattern yields one image for every frame: read once, shared.
      if (!last || plan[position].index != lastIndex || kind == FootageInfo::SEQUENCE ||
          kind == FootageInfo::VIDEO) {
        last = std::make_shared<const Image>(source.ReadFrame(plan[position].index, depth));
        lastIndex = plan[position].index;
      }
      if (!flow.reads.Push(FrameWork{position, last, std::move(*output), nullptr, nullptr})) {
        break;
      }
    }
  } catch (...) {
    flow.ReadFailed(std::current_exception());
  }
  flow.reads.Close();
}

// A failure, placed among the others by where it happened: set-up before the frames, set-down
// after them, each render at its frame.
struct Failure {
  int64_t position;
  std::string line;
  PF_Err result;
};

struct InstanceReport {
  std::vector<Failure> failures;
  std::vector<std::string> hostProblems;
  std::optional<RecordSetting> record;
  int64_t lastPosition = -1;
};

// Render and encode, for one instance: set-up, the frames it takes, set-down.
void RenderFrames(const PipelineSettings& settings, const std::vector<FramePlan>& plan,
                  const FrameSink& sink, int instance, Flow& flow, InstanceReport& report) {
  try {
    EffectSettings effect = settings.effect;
    if (instance != 0) {
      effect.record.reset();
    }
    if (settings.meter != nullptr) {
      ProgressMeter* meter = settings.meter;
      effect.onProgress = [meter, instance](int32_t current, int32_t total) {
        meter->FrameProgress(instance, current, total);
      };
    }
    EffectRun run(effect);
    auto fail = [&](int64_t position, const std::string& what, const CommandOutcome& outcome) {
      const std::string shown = outcome.message.empty() ? "" : " (\"" + outcome.message + "\")";
      report.failures.push_back(Failure{
          position, what + " returned " + std::to_string(outcome.result) + shown, outcome.result});
    };
    std::string failedCommand;
    CommandOutcome started = run.Start(&failedCommand);
    if (started.result != PF_Err_NONE) {
      fail(-1, failedCommand, started);
    } else {
      const Image* inputSet = nullptr;
      while (std::optional<FrameWork> work = flow.reads.Pop()) {
        if (work->input.get() != inputSet) {
          run.SetInput(work->input);
          inputSet = work->input.get();
        }
        const FramePlan& frame = plan[work->position];
        CommandOutcome rendered = run.RenderFrame(frame.time, &work->output);
        if (rendered.result != PF_Err_NONE) {
          fail(static_cast<int64_t>(work->position),
               settings.numberedFrames ? "the render of frame " + std::to_string(frame.number) +
                                             " (time " + std::to_string(frame.time) + ")"
                                       : "the render at time " + std::to_string(frame.time),
               rendered);
        }
        report.lastPosition = static_cast<int64_t>(work->position);
        if (settings.meter != nullptr) {
          settings.meter->FrameDone(instance);
        }
        // Encode: the frame's file, or what stopped it (which waits for the frame's turn to be
        // written).
        try {
          work->file =
              sink.EncodeFile(static_cast<int64_t>(work->position), frame.number, work->output);
        } catch (...) {
          work->encodeError = std::current_exception();
        }
        if (!flow.rendered.Push(std::move(*work))) {
          break;
        }
      }
    }
    report.record = run.Record();
    CommandOutcome finished = run.Finish(&failedCommand);
    if (finished.result != PF_Err_NONE) {
      fail(static_cast<int64_t>(plan.size()), failedCommand, finished);
    }
    report.hostProblems = run.HostProblems();
  } catch (...) {
    flow.Fail(std::current_exception());
  }
  flow.InstanceEnded();
}

// Write: the frames in plan order as they come; the number written. Stops when a frame will
// never come.
int64_t WriteFrames(const std::vector<FramePlan>& plan, FrameSink& sink, Flow& flow) {
  int64_t written = 0;
  try {
    std::map<size_t, FrameWork> early;  // rendered before the frames ahead of them
    for (size_t position = 0; position < plan.size(); ++position) {
      while (early.count(position) == 0) {
        std::optional<FrameWork> work = flow.rendered.Pop();
        if (!work) {
          return written;
        }
        early.emplace(work->position, std::move(*work));
      }
      FrameWork work = std::move(early.extract(position).mapped());
      if (work.encodeError) {
        std::rethrow_exception(work.encodeError);
      }
      const auto index = static_cast<int64_t>(position);
      if (work.file) {
        sink.CommitFile(index, plan[position].number, work.output, std::move(work.file));
      } else {
        sink.Write(index, plan[position].number, work.output);
      }
      ++written;
      flow.outputs.Push(std::move(work.output));
    }
  } catch (...) {
    flow.Fail(std::current_exception());
  }
  return written;
}

PipelineReport Merge(std::vector<InstanceReport>& reports) {
  PipelineReport merged;
  std::vector<Failure> failures;
  for (InstanceReport& report : reports) {
    failures.insert(failures.end(), report.failures.begin(), report.failures.end());
    merged.hostProblems.insert(merged.hostProblems.end(), report.hostProblems.begin(),
                               report.hostProblems.end());
  }
  // Stable: at one position, the failures stay in instance order.
  std::stable_sort(failures.begin(), failures.end(),
                   [](const Failure& a, const Failure& b) { return a.position < b.position; });
  for (const Failure& failure : failures) {
    merged.failures.push_back(failure.line);
    if (merged.firstError == PF_Err_NONE) {
      merged.firstError = failure.result;
    }
  }
  // The record of the instance that rendered the last frame, as it left it.
  merged.lastRecord = std::max_element(reports.begin(), reports.end(),
                                       [](const InstanceReport& a, const InstanceReport& b) {
                                         return a.lastPosition < b.lastPosition;
                                       })
                          ->record;
  return merged;
}

}  // namespace

std::vector<FramePlan> PlanFrames(FrameRange range, int32_t timeStep) {
  std::vector<FramePlan> plan;
  for (int64_t k = range.first; k <= range.last; ++k) {
    plan.push_back(FramePlan{k, k, static_cast<int32_t>(k * timeStep)});
  }
  return plan;
}

PipelineReport RunPipeline(const PipelineSettings& settings, FrameSource& source,
                           const std::vector<FramePlan>& plan, FrameSink& sink) {
  const size_t instances =
      std::max<size_t>(1, std::min(plan.size(), static_cast<size_t>(std::max(1, settings.jobs))));
  std::vector<InstanceReport> reports(instances);
  int interruptSignal = 0;
  // Declared after what its threads write into, so that it joins them before those go.
  Flow flow(settings.maxInFlight != 0 ? settings.maxInFlight : 2 * instances, instances);
  flow.Start(ReadFrames, std::ref(source), std::cref(plan), settings.depth, std::ref(flow),
             &interruptSignal);
  for (size_t i = 0; i < instances; ++i) {
    flow.Start(RenderFrames, std::cref(settings), std::cref(plan), std::cref(sink),
               static_cast<int>(i), std::ref(flow), std::ref(reports[i]));
  }
  const int64_t written = WriteFrames(plan, sink, flow);
  flow.Join();
  if (std::exception_ptr error = flow.Error()) {
    if (flow.OnlyReadFailed() && written > 0) {
      sink.Finish();  // the frames before the one that could not be read, complete
    }
    std::rethrow_exception(error);
  }
  if (written > 0) {
    sink.Finish();  // a stop before the first frame leaves no output (no video without frames)
  }
  PipelineReport report = Merge(reports);
  report.written = written;
  // A signal after the last frame was read still stops the run: the caller skips what follows.
  report.interruptSignal = interruptSignal != 0 ? interruptSignal : InterruptSignal();
  return report;
}

int PrintReport(const PipelineReport& report, std::ostream& err) {
  for (const std::string& failure : report.failures) {
    err << "vextrel-render: " << failure << "\n";
  }
  for (const std::string& problem : report.hostProblems) {
    err << "vextrel-render: host check: " << problem << "\n";
  }
  return report.firstError == PF_Err_NONE && report.failures.empty() && report.hostProblems.empty()
             ? 0
             : 1;
}

}  // namespace frame
