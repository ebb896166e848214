// The frame loop of vextrel-render (pipeline.cpp, which describes its stages, read to write) and
// what a run takes in memory (memory_plan.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/frame/effect_run.h"
#include "tools/frame/footage.h"
#include "tools/frame/numbers.h"

namespace frame {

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

// Where the frames of a run end, for the memory that writing them takes.
enum class OutputStage { PAM, STILL, VIDEO, PREVIEW };

// The frames of a run as they take memory: decoded at the source's size, resampled to the
// rendered size, rendered in two worlds per instance, written by the output's stage.
struct FrameMemory {
  int32_t sourceWidth = 0;  // as decoded
  int32_t sourceHeight = 0;
  int32_t width = 0;  // as rendered
  int32_t height = 0;
  int depth = 8;
  uint64_t decodeBytes = 0;  // the decoder's own buffers for one frame (a still's file bytes too)
  bool resampled = false;
  OutputStage output = OutputStage::PAM;
};

// The bytes that a run of `frame` takes with `jobs` instances (each encoding the files of its
// frames) and `inFlight` frames read but not yet written; with `addressSpace`, the address space
// that each thread reserves as well (stack and allocator arena).
uint64_t RunMemoryBytes(const FrameMemory& frame, int jobs, size_t inFlight, bool addressSpace);

// The memory this process may still take, and what bounds it: "MemAvailable" of /proc/meminfo,
// or the lower of the address-space limit (RLIMIT_AS), the data limit (RLIMIT_DATA) and a control
// group's memory.max, less what the process already takes of each. 0 bytes when it cannot be
// learnt.
struct MemoryBudget {
  uint64_t bytes = 0;
  std::string bound;  // "MemAvailable", "RLIMIT_AS", "RLIMIT_DATA", "the cgroup's memory.max"
  bool addressSpace = false;  // bound by RLIMIT_AS, which counts reserved address space
};
MemoryBudget AvailableMemoryBudget();

// "21.8 GiB", "512.0 MiB", "900 bytes".
std::string FormatBytes(uint64_t bytes);

// Throws UsageError "WHAT: one frame of WxH needs N of memory; M is available (BOUND)" when one
// frame, with one instance and one frame in flight, does not fit in `budget`; a budget of 0
// bytes (unknown) lets every frame through.
void CheckOneFrameFits(const FrameMemory& frame, const MemoryBudget& budget,
                       const std::string& what);

// The instances --jobs means by default: the processor cores, at most as many as keep the run
// (two frames in flight per instance) within half of the budget, and at least one.
int DefaultJobsFor(const FrameMemory& frame, const MemoryBudget& budget);

// The most instances, up to `jobs`, whose run fits in the whole budget (at least one).
int JobsThatFit(const FrameMemory& frame, const MemoryBudget& budget, int jobs);

}  // namespace frame
