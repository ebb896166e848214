// Frames written to files by several sinks at once: encoding a PNG or an EXR costs more than
// rendering the frame, so the files of a sequence are made on threads of their own while the
// pipeline hands the frames over in order.
#pragma once

#include <functional>
#include <memory>

#include "tools/frame/footage.h"

namespace cli {

struct FanOutSettings {
  int sinks = 1;      // each on a thread of its own; frame i goes to sink i % sinks
  size_t queued = 2;  // frames waiting for each sink, at most
  // Removes the file of a frame written after one that failed, so that the frames kept run
  // from the first without a gap.
  std::function<void(int64_t number)> removeFrame;
};

// A sink that hands each frame to one of `settings.sinks` sinks made by `make` (each receives
// its frames in increasing order, on one thread). A write that fails is rethrown by a later
// Write or by Finish, once the frames after it are removed.
std::unique_ptr<FrameSink> FanOut(const std::function<std::unique_ptr<FrameSink>()>& make,
                                  FanOutSettings settings);

}  // namespace cli
