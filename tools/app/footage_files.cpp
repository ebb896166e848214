/*
 * Chooses a reader or writer of frames from the spelling of a name, and refuses names that this
 * build cannot serve. VEXTREL_HAVE_MEDIA decides at compile time between the media library and the
 * PAM-only branches, so each function has the same signature in both builds. OutputStageOf sorts
 * output names for the other output functions. It accepts any name, so CheckOutputFormat should
 * run before work starts if a bad video name is to be refused early; in a PAM-only build the
 * refusal comes from CreateOutput.
 */
#include "tools/app/footage_files.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "tools/frame/errors.h"
#include "tools/frame/file_system.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/names.h"
#include "tools/frame/pam_files.h"
#include "tools/preview/patterns.h"
#ifdef VEXTREL_HAVE_MEDIA
#include "tools/media/media.h"
#endif

namespace app {
namespace {

#ifdef VEXTREL_HAVE_MEDIA
// What `open` makes, its UsageError naming `option` where the media library's does not.
template <typename Open>
auto NamingOption(const char* option, Open open) {
  // Only a UsageError is reworded; other exceptions pass through. "x: bad" becomes "--input: x:
  // bad", while a message that already starts with the option is kept, so the option is not named
  // twice.
  try {
    return open();
  } catch (const frame::UsageError& error) {
    throw frame::UsageError(frame::StartsWith(error.what(), option)
                                ? error.what()
                                : option + std::string(": ") + error.what());
  }
}
#else
// A clause without a full stop, because callers put the refused name before it and some add advice
// after it.
constexpr const char* PAM_ONLY =
    "this build of vextrel-render (Windows) reads and writes PAM "
    "files only; the Linux build reads and writes stills, image "
    "sequences and videos";
#endif

// Compares whole spellings only, so a real file called "-" can still be given as "./-".
bool IsStandardInput(const std::string& input) {
  constexpr std::string_view NAMES[] = {"-",          "pipe:",     "pipe:0",
                                        "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
  return std::find(std::begin(NAMES), std::end(NAMES), input) != std::end(NAMES);
}

}  // namespace

// Gives the compile-time choice as a value, so that callers can branch on it without the macro.
bool HasMediaFiles() {
#ifdef VEXTREL_HAVE_MEDIA
  return true;
#else
  return false;
#endif
}

// Patterns come first because they need no file, and they alone use `size`. The standard input
// names are tested before the path's status, so that they get the message about reading twice
// rather than the one about devices.
std::unique_ptr<frame::FrameSource> OpenInput(const std::string& input, frame::FrameSize size,
                                              const frame::DecodeCheck& check) {
  if (frame::IsPatternInput(input)) {
    return preview::OpenPattern(std::string_view(input).substr(frame::PATTERN_PREFIX.size()),
                                size.width, size.height);
  }
  if (IsStandardInput(input)) {
    frame::FailValue("--input", input,
                     "is standard input, which the tool does not read: it reads a video twice "
                     "(once to count its frames), so give the file's name");
  }
  const frame::PathStatus status = frame::Files().status(input);
  // Tested before anything is opened, since opening a named pipe can block until a writer appears.
  if (status.stream) {
    throw frame::UsageError(
        "--input: " + input +
        " is a named pipe, a socket or a character device, not a file; give the "
        "name of a file");
  }
#ifdef VEXTREL_HAVE_MEDIA
  return NamingOption("--input", [&]() -> std::unique_ptr<frame::FrameSource> {
    // A file of that very name is read as it is, before any frame number field is looked for
    // ("take#2.png", "p%04d.png").
    if (!(status.exists && !status.folder) && media::IsStillName(input) &&
        frame::ParseFrameName(input, "--input").hasField) {
      // Reached only when no file has this exact name; a folder of that name does not count.
      // Because the tests short-circuit, an existing still's name is never parsed for a field, so
      // a stray '%' in it does no harm.
      return media::OpenSequence(input, check);
    }
    if (media::IsStillName(input)) {
      return media::OpenStill(input, check);
    }
    // Every name that is not a still is tried as a video. `check` is not passed on, so a caller
    // that limits memory must test a video's size itself.
    return media::OpenVideo(input);
  });
#else
  (void)check;  // a PAM file's pixels are checked once the file is open
  if (frame::HasExtension(input, ".pam")) {
    return frame::OpenPamStill(input);
  }
  throw frame::UsageError("--input: \"" + input + "\": " + PAM_ONLY + ", and pattern:NAME");
#endif
}

// Takes ownership of `source` in both builds: the caller's pointer is given up even when this
// throws.
std::unique_ptr<frame::FrameSource> ResampleInput(std::unique_ptr<frame::FrameSource> source,
                                                  int32_t width, int32_t height) {
#ifdef VEXTREL_HAVE_MEDIA
  return media::ResampleSource(std::move(source), width, height);
#else
  (void)source;
  (void)width;
  (void)height;
  throw frame::UsageError(
      std::string("--downsample: resampling a file input needs the media library; ") + PAM_ONLY);
#endif
}

// Looks at the name alone, not at the disk. With the media library, whatever is neither PAM nor a
// still counts as VIDEO, even "rain" or a folder; without it, "rain.mp4" counts as STILL.
frame::OutputStage OutputStageOf(const std::string& out) {
  if (frame::HasExtension(out, ".pam")) {
    return frame::OutputStage::PAM;
  }
#ifdef VEXTREL_HAVE_MEDIA
  return media::IsStillName(out) ? frame::OutputStage::STILL : frame::OutputStage::VIDEO;
#else
  return frame::OutputStage::STILL;
#endif
}

void CheckOutputFormat(const std::string& out) {
#ifdef VEXTREL_HAVE_MEDIA
  // The extensions of the video sink's formats (media::CreateVideoSink).
  std::string videos;
  bool written = false;
  // Tests the name and builds the list for the messages in one pass, so the two cannot disagree.
  for (const char* extension : {".mp4", ".mov", ".webm", ".mkv"}) {
    written = written || frame::HasExtension(out, extension);
    videos += (videos.empty() ? "" : ", ") + std::string(extension);
  }
  if (OutputStageOf(out) != frame::OutputStage::VIDEO || written) {
    return;
  }
  const std::string formats =
      "--out names a still (" + media::WritableStillFormats() + ") or a video (" + videos + ")";
  const std::filesystem::path path = std::filesystem::u8path(out);
  // A trailing slash, "." and ".." count as folders whether or not they exist. `out` must not be
  // empty, since back() reads its last character.
  if (frame::Files().isFolder(out) || out.back() == '/' || path.filename() == "." ||
      path.filename() == "..") {
    frame::FailValue("--out", out,
                     "is a folder; " + formats + ", such as rain.png, rain-%04d.png or rain.mp4");
  }
  // A leading dot does not begin an extension, so "rain" and ".mp4" are both reported as having
  // none, while "rain.avi" goes on to the last message with ".avi".
  const std::string extension = path.extension().u8string();
  if (extension.empty()) {
    frame::FailValue("--out", out, "has no extension to choose the format by; " + formats);
  }
  throw frame::UsageError("--out: \"" + out + "\": " + extension +
                          " is not a format that vextrel-render writes; " + formats);
#else
  (void)out;  // every name that is not a PAM file is refused when the sink is made
#endif
}

// A malformed field (two fields, a stray '%') is refused here, saying what is wrong.
bool IsNumberedOutput(const std::string& out) {
  const frame::OutputStage stage = OutputStageOf(out);
  // Without the media library STILL covers every name that is not PAM, so HasMediaFiles() keeps
  // "rain-%04d.png" from counting as numbered there.
  const bool files =
      stage == frame::OutputStage::PAM || (stage == frame::OutputStage::STILL && HasMediaFiles());
  // A video name is not parsed at all, so a '%' in it is not refused here.
  return files && frame::ParseFrameName(out, "--out").hasField;
}

std::unique_ptr<frame::FrameSink> CreateOutput(const std::string& out,
                                               const frame::SinkFormat& format) {
  const frame::OutputStage stage = OutputStageOf(out);
  // PAM is handled before the build matters, as both builds write it.
  if (stage == frame::OutputStage::PAM) {
    return frame::CreatePamSink(out, format);
  }
#ifdef VEXTREL_HAVE_MEDIA
  return NamingOption("--out", [&] {
    return stage == frame::OutputStage::STILL ? media::CreateStillSink(out, format)
                                              : media::CreateVideoSink(out, format);
  });
#else
  throw frame::UsageError("--out: \"" + out + "\": " + PAM_ONLY + "; use .pam");
#endif
}

// The format written must match PreviewStillExtension: PNG goes with the media library and PAM
// with the other build, so change the two together.
std::unique_ptr<frame::FrameSink> CreatePreviewStill(const std::string& path,
                                                     const frame::SinkFormat& format) {
#ifdef VEXTREL_HAVE_MEDIA
  return media::CreateStillSink(path, format);
#else
  return frame::CreatePamSink(path, format);
#endif
}

const char* PreviewStillExtension() {
  return HasMediaFiles() ? ".png" : ".pam";
}

// Throws as soon as it is called in a PAM-only build, before any frame is written.
std::unique_ptr<frame::FrameSink> CreatePreviewVideo(const std::string& path,
                                                     const frame::SinkFormat& format) {
#ifdef VEXTREL_HAVE_MEDIA
  return media::CreateVideoSink(path, format);
#else
  (void)path;
  (void)format;
  throw frame::UsageError(PAM_ONLY);
#endif
}

}  // namespace app
