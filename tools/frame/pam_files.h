// PAM files as a frame source and a frame sink: exact copies of the host's pixel buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/frame/footage.h"

namespace frame {

// One PAM still (DEPTH 4, RGB_ALPHA, MAXVAL 255 or 32768, read by DecodePam): 8 bits per
// channel at MAXVAL 255, 16 at 32768. ReadFrame at the other depth is a UsageError naming the
// file. Throws UsageError for a missing, unreadable or malformed file.
std::unique_ptr<FrameSource> OpenPamStill(const std::string& path);

// Writes each frame as a PAM file through SinkFormat::writers: `pattern` holds a frame-number
// field (%d, %04d) that receives each frame's number, or is one name for one frame.
std::unique_ptr<FrameSink> CreatePamSink(const std::string& pattern, const SinkFormat& format);

// A source that yields one image for every frame: a still held (with the remarks of the source
// it was read from), or a pattern.
std::unique_ptr<FrameSource> HoldImage(Image image, FootageInfo info,
                                       std::vector<std::string> remarks = {});

}  // namespace frame
