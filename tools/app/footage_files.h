// Footage chosen by name: the source that --input names and the sink that --out names, from the
// media library where the build has it, else PAM files and patterns only.
#pragma once

#include <memory>
#include <string>

#include "tools/frame/footage.h"
#include "tools/frame/numbers.h"
#include "tools/frame/pipeline.h"

namespace app {

// Whether this build reads and writes more than PAM files (false on Windows).
bool HasMediaFiles();

// pattern:NAME drawn at `size`, or a still, an image sequence or a video by its name. Throws
// UsageError naming --input. `check` is asked before a still's pixels are decoded.
std::unique_ptr<frame::FrameSource> OpenInput(
    const std::string& input, frame::FrameSize size,
    const frame::DecodeCheck& check = frame::DecodeCheck());

// The frames of `source` resampled to width x height.
std::unique_ptr<frame::FrameSource> ResampleInput(std::unique_ptr<frame::FrameSource> source,
                                                  int32_t width, int32_t height);

// What --out names, by its name: PAM files, stills or a video.
frame::OutputStage OutputStageOf(const std::string& out);

// Refuses a name that would be taken for a video but names no format written (a folder, a name
// without an extension, an extension of no format written), naming the formats that are.
void CheckOutputFormat(const std::string& out);

// Whether --out holds a frame-number field (%04d, ####) for a sequence of files.
bool IsNumberedOutput(const std::string& out);

// The sink for --out; UsageError naming the supported formats when the name is none of them.
std::unique_ptr<frame::FrameSink> CreateOutput(const std::string& out,
                                               const frame::SinkFormat& format);

// The sink of the preview job's stills (frames, contact sheet, poster), and their extension.
std::unique_ptr<frame::FrameSink> CreatePreviewStill(const std::string& path,
                                                     const frame::SinkFormat& format);
const char* PreviewStillExtension();

// The sink of preview.mp4; UsageError where the build writes no video.
std::unique_ptr<frame::FrameSink> CreatePreviewVideo(const std::string& path,
                                                     const frame::SinkFormat& format);

}  // namespace app
