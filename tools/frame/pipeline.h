// The frame pipeline: a source thread reads the footage's frames in order, effect instances
// render them (several at once with --jobs, each taking the next frame read, so that every
// instance sees its frames in increasing time), and the sink receives them in order on the
// calling thread. The effect's record only saves work, so every frame comes out as a single
// in-order render would give it, whichever instance renders it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/frame/effect_run.h"
#include "tools/frame/footage.h"
#include "tools/frame/numbers.h"

namespace cli {

class ProgressMeter;

// One frame to render: the footage's frame it is made from, the number an output pattern
// receives, and its current_time.
struct FramePlan {
  int64_t index;
  int64_t number;
  int32_t time;
};

// Frames k = first..last, each with index and number k, at current_time k x timeStep (the
// caller has checked that every time fits 32 bits).
std::vector<FramePlan> PlanFrames(FrameRange range, int32_t timeStep);

// What the instances reported, merged in frame order.
struct PipelineReport {
  std::vector<std::string> failures;  // "sequence set-up returned 4 (...)", one per line
  PF_Err firstError = PF_Err_NONE;    // the first nonzero result in that order
  std::vector<std::string> hostProblems;
  std::optional<RecordSetting> lastRecord;  // the record after the last frame
  int64_t written = 0;                      // frames the sink received, from the first on
  int interruptSignal = 0;                  // the signal that came during the run, or 0
};

struct PipelineSettings {
  EffectSettings effect;  // `record` applies to the first instance only
  int jobs = 1;
  int depth = 8;                   // of the frames read and rendered
  bool numberedFrames = true;      // failures name "frame K (time T)" rather than "time T"
  size_t maxInFlight = 0;          // frames read but not yet written; 0: twice the jobs
  ProgressMeter* meter = nullptr;  // fed with every progress call and every rendered frame
};

// Runs the plan: every frame read, rendered and given to the sink in order, then the sink
// finished. An interrupt (InterruptSignal) stops the reading; the frames already read are
// rendered and written and the sink is finished with them (not finished when there are none). A
// frame that the source cannot read ends the reading the same way, and its exception is rethrown
// after the sink is finished with the frames before it (not finished when there are none, so that
// no empty video is made). An exception from an instance or the sink stops everything and is
// rethrown; the sink is then not finished.
PipelineReport RunPipeline(const PipelineSettings& settings, FrameSource& source,
                           const std::vector<FramePlan>& plan, FrameSink& sink);

// Prints the failures and the host's problems, one line each on `err`; 1 when there were any,
// else 0.
int PrintReport(const PipelineReport& report, std::ostream& err);

// Bytes that one frame in flight takes (its input and output images, and an instance's worlds).
uint64_t BytesPerFrameInFlight(int32_t width, int32_t height, int depth);

// The instances --jobs means by default: the processor cores, at most as many as keep the frames
// in flight (two per instance) within half of the available memory, and at least one.
int DefaultJobsFor(int32_t width, int32_t height, int depth);

// The memory available to this process now, in bytes (0 when it cannot be learnt).
uint64_t AvailableMemory();

}  // namespace cli
