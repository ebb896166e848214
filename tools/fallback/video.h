// preview.mp4, encoded by ffmpeg when it is installed: frames piped into its standard input.
#pragma once

#include <functional>
#include <string>

#include "tools/frame/numbers.h"
#include "tools/preview/picture.h"

namespace cli {

// Where a program is: `name` itself when it holds a '/', else the first executable file of
// that name in a folder of PATH; empty when there is none (and always on Windows, where this
// tool starts no programs).
std::string FindProgram(const std::string& name);

struct VideoFormat {
  int32_t width;
  int32_t height;
  FrameRate rate;
};

// Gives the next frame (width x height, RGB) and true, or false after the last.
using VideoFrames = std::function<bool(Picture* frame)>;

// Starts ffmpeg (the program at `ffmpeg`) with an argument vector, no shell, pipes the frames
// into it as raw RGB, and has it write an H.264 MP4 to a temporary name beside `path`, which is
// renamed to `path` when ffmpeg succeeds and removed otherwise. Returns "" on success, else one
// line saying what failed (ffmpeg's exit status and the last line it wrote on standard error).
std::string WriteVideo(const std::string& ffmpeg, const std::string& path,
                       const VideoFormat& format, const VideoFrames& frames);

}  // namespace cli
