// A range of frames rendered by one or more effect instances at once, each instance taking a
// contiguous run of the frames in order, as a host rendering on several machines would. The
// effect's record never changes the picture, so every frame comes out as a single in-order
// render would give it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/frame/numbers.h"
#include "tools/effect_run.h"
#include "tools/frame/image.h"

namespace cli {

class ProgressMeter;

// One frame to render: its number (for file names and labels) and its current_time.
struct FramePlan {
  int32_t frame;
  int32_t time;
};

// Frames first..last, frame k at time k x timeStep (the caller has checked that every time fits).
std::vector<FramePlan> PlanFrames(FrameRange range, int32_t timeStep);

// The runs that `jobs` instances take of `frames` frames: [begin, end) of each, contiguous, in
// order, their lengths differing by at most one; never more runs than frames.
struct FrameRun {
  size_t begin;
  size_t end;
};
std::vector<FrameRun> SplitIntoRuns(size_t frames, int jobs);

// What the instances reported, merged in frame order.
struct RangeReport {
  std::vector<std::string> failures;  // "sequence set-up returned 4 (...)", one per line
  PF_Err firstError = PF_Err_NONE;    // the first nonzero result in that order
  std::vector<std::string> hostProblems;
  std::optional<RecordSetting> lastRecord;  // the record after the last frame
};

// Receives each rendered frame on the thread that rendered it: its position in the plan, the
// plan entry and the output world as the effect left it. May throw; the first exception stops
// every instance at its next frame and is rethrown by RenderRange.
using FrameSink = std::function<void(size_t index, const FramePlan& frame, const Image& output)>;

struct RangeSettings {
  EffectSettings effect;  // `record` applies to the first instance only
  int jobs = 1;
  bool numberedFrames = true;      // failures name "frame K (time T)" rather than "time T"
  ProgressMeter* meter = nullptr;  // fed with every progress call and every finished frame
};

RangeReport RenderRange(const RangeSettings& settings, const Image& input,
                        const std::vector<FramePlan>& plan, const FrameSink& sink);

}  // namespace cli
