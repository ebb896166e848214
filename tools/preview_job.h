// The preview job: frames of the effect over a background, written into one folder with a
// contact sheet, an animated preview and, when ffmpeg is installed, a video.
#pragma once

#include <ostream>

#include "host/host.h"
#include "tools/cli_options.h"
#include "tools/effect_run.h"
#include "tools/render_cli.h"

namespace cli {

// The names of the files in the folder.
constexpr const char* CONTACT_SHEET_NAME = "contact-sheet.png";
// The middle frame at the animation's size over the checkerboard: a still to show around.
constexpr const char* POSTER_NAME = "poster.png";
constexpr const char* ANIMATION_NAME = "preview.webp";
constexpr const char* VIDEO_NAME = "preview.mp4";

// The default folder's name for a time stamp: "vextrel-preview-" + stamp, then "-2", "-3", ...
// for the `attempt`-th try when the earlier names exist.
std::string PreviewFolderName(const std::string& stamp, int attempt);

// The frame files' name pattern: frame-%04d, wider when the last frame needs more digits.
std::string FrameFilePattern(int32_t lastFrame, const char* extension);

// Runs the job that `options` (action PREVIEW) describe; returns the exit status. Bad input
// throws UsageError before any file is written.
int RunPreviewJob(const RenderOptions& options, const EffectSettings& effect, const CliHooks& hooks,
                  std::ostream& out, std::ostream& err);

}  // namespace cli
