#include "tools/app/footage_files.h"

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

#ifndef VEXTREL_HAVE_MEDIA
constexpr const char* PAM_ONLY =
    "this build of vextrel-render (Windows) reads and writes PAM "
    "files only; the Linux build reads and writes stills, image "
    "sequences and videos";
#endif

bool IsStandardInput(const std::string& input) {
  for (const char* name : {"-", "pipe:", "pipe:0", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    if (input == name) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasMediaFiles() {
#ifdef VEXTREL_HAVE_MEDIA
  return true;
#else
  return false;
#endif
}

std::unique_ptr<frame::FrameSource> OpenInput(const std::string& input, frame::FrameSize size,
                                              const frame::DecodeCheck& check) {
  if (frame::IsPatternInput(input)) {
    return preview::OpenPattern(std::string_view(input).substr(frame::PATTERN_PREFIX.size()),
                                size.width, size.height);
  }
  if (IsStandardInput(input)) {
    throw frame::UsageError(
        "--input: \"" + input +
        "\" is standard input, which the tool does not read: it reads a video twice "
        "(once to count its frames), so give the file's name");
  }
  const frame::PathStatus status = frame::Files().status(input);
  if (status.stream) {
    throw frame::UsageError(
        "--input: " + input +
        " is a named pipe, a socket or a character device, not a file; give the "
        "name of a file");
  }
#ifdef VEXTREL_HAVE_MEDIA
  try {
    // A file of that very name is read as it is, before any frame number field is looked for
    // ("take#2.png", "p%04d.png").
    if (!(status.exists && !status.folder) && media::IsStillName(input) &&
        frame::ParseFrameName(input, "--input").hasField) {
      return media::OpenSequence(input, check);
    }
    if (media::IsStillName(input)) {
      return media::OpenStill(input, check);
    }
    return media::OpenVideo(input);
  } catch (const frame::UsageError& error) {
    throw frame::UsageError(frame::StartsWith(error.what(), "--input")
                                ? error.what()
                                : "--input: " + std::string(error.what()));
  }
#else
  (void)check;  // a PAM file's pixels are checked once the file is open
  if (frame::HasExtension(input, ".pam")) {
    return frame::OpenPamStill(input);
  }
  throw frame::UsageError("--input: \"" + input + "\": " + PAM_ONLY + ", and pattern:NAME");
#endif
}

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

OutputKind OutputKindOf(const std::string& out) {
  if (frame::HasExtension(out, ".pam")) {
    return OutputKind::PAM;
  }
#ifdef VEXTREL_HAVE_MEDIA
  return media::IsStillName(out) ? OutputKind::STILL : OutputKind::VIDEO;
#else
  return OutputKind::STILL;
#endif
}

namespace {

// The extensions of the video sink's formats (media::CreateVideoSink).
constexpr const char* WRITTEN_VIDEO_EXTENSIONS[] = {".mp4", ".mov", ".webm", ".mkv"};

}  // namespace

bool IsWrittenVideoName(const std::string& out) {
  for (const char* extension : WRITTEN_VIDEO_EXTENSIONS) {
    if (frame::HasExtension(out, extension)) {
      return true;
    }
  }
  return false;
}

std::string WrittenVideoExtensions() {
  std::string text;
  for (const char* extension : WRITTEN_VIDEO_EXTENSIONS) {
    text += (text.empty() ? "" : ", ") + std::string(extension);
  }
  return text;
}

std::string WrittenStillFormats() {
#ifdef VEXTREL_HAVE_MEDIA
  return media::WritableStillFormats();
#else
  return "PAM";
#endif
}

// A malformed field (two fields, a stray '%') is refused here, saying what is wrong.
bool IsNumberedOutput(const std::string& out) {
  const OutputKind kind = OutputKindOf(out);
  const bool files = kind == OutputKind::PAM || (kind == OutputKind::STILL && HasMediaFiles());
  return files && frame::ParseFrameName(out, "--out").hasField;
}

std::unique_ptr<frame::FrameSink> CreateOutput(const std::string& out,
                                               const frame::SinkFormat& format) {
  const OutputKind kind = OutputKindOf(out);
  if (kind == OutputKind::PAM) {
    return frame::CreatePamSink(out, format);
  }
#ifdef VEXTREL_HAVE_MEDIA
  try {
    return kind == OutputKind::STILL ? media::CreateStillSink(out, format)
                                     : media::CreateVideoSink(out, format);
  } catch (const frame::UsageError& error) {
    throw frame::UsageError(frame::StartsWith(error.what(), "--out")
                                ? error.what()
                                : "--out: " + std::string(error.what()));
  }
#else
  throw frame::UsageError("--out: \"" + out + "\": " + PAM_ONLY + "; use .pam");
#endif
}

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
