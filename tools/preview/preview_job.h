// The preview job: frames of the effect over a background, written into one folder with a
// contact sheet, a poster, an animated preview and a video, all made from the frames as they
// come out of the pipeline.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "tools/frame/footage.h"
#include "tools/frame/numbers.h"
#include "tools/frame/pipeline.h"
#include "tools/frame/progress.h"

namespace preview {

// The frame files' name pattern: frame-%04d, wider when the last frame needs more digits.
std::string FrameFilePattern(int64_t lastFrame, const char* extension);

using SinkFactory = std::function<std::unique_ptr<frame::FrameSink>(
    const std::string& path, const frame::SinkFormat& format)>;

// Where the job's files go.
struct PreviewOutputs {
  SinkFactory stills;                // frames, contact sheet and poster
  std::string stillExtension;        // of those files: ".png", or ".pam" where that is all there is
  SinkFactory video;                 // preview.mp4; null: none written
  frame::ByteWriterFactory writers;  // preview.webp, and what the sinks are given; null: real files
};

// What the job takes from the command line.
struct PreviewSettings {
  std::string outDir;  // --out-dir; empty: a new folder under PreviewJob::parent
  bool overwrite = false;
  frame::FrameRate rate{30, 1};
  int quality = -1;  // -1: the codec's default
};

struct PreviewJob {
  PreviewSettings settings;
  frame::PipelineSettings pipeline;
  std::vector<frame::FramePlan> plan;
  PreviewOutputs outputs;
  std::string parent;  // where the default folder is made ("" is the current folder)
  std::string stamp;   // YYYYMMDD-HHMMSS of the default folder ("" takes the local time now)
};

// The --out-dir rules, asked of the file system in use (file_system.h) before anything is made:
// not a symbolic link, not a file, and without --overwrite not a folder that holds files.
// Throws UsageError.
void CheckPreviewFolder(const PreviewSettings& settings);

// Runs the job over `source`; returns the exit status. Bad input throws UsageError before any
// file is written; a write that fails during the run throws RunError.
int RunPreviewJob(const PreviewJob& job, frame::FrameSource& source, frame::ProgressMeter& meter,
                  std::ostream& out, std::ostream& err);

}  // namespace preview
