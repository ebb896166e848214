// PAM files as a frame source, and frames written as files of their own (PAM or any encoding).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/frame/footage.h"

namespace frame {

// One PAM still (DEPTH 4, RGB_ALPHA, MAXVAL 255 or 32768, read by DecodePam): 8 bits per
// channel at MAXVAL 255, 16 at 32768. ReadFrame at the other depth is a UsageError naming the
// file. Throws UsageError for a missing, unreadable or malformed file.
std::unique_ptr<FrameSource> OpenPamStill(const std::string& path);

// Writes each frame as a file of its own through SinkFormat::writers, its bytes written by
// `encode`: `pattern` holds a frame-number field (%d, %04d) that receives each frame's number, or
// is one name for one frame (a second frame is a RunError).
using FileEncoder = std::function<void(const Image& frame, ByteWriter& writer)>;
std::unique_ptr<FrameSink> CreateFileSink(const std::string& pattern, const SinkFormat& format,
                                          FileEncoder encode);

// A file sink that writes PAM files (EncodePam).
std::unique_ptr<FrameSink> CreatePamSink(const std::string& pattern, const SinkFormat& format);

// A source that yields one image for every frame: a still held (with the remarks of the source
// it was read from), or a pattern.
std::unique_ptr<FrameSource> HoldImage(Image image, FootageInfo info,
                                       std::vector<std::string> remarks = {});

}  // namespace frame
