// fuzz-footage-read: bytes as a video file through the tool's decoding glue: media::OpenVideo,
// then ReadFrame for every frame at depth 8 and 16 alternately.
//
// FFmpeg reads the input from a real file, as the tool does: OpenVideo opens the file twice (the
// frame count reads every packet on a second handle) and goes through FFmpeg's file protocol and
// probing by name and content, all of which an in-memory AVIOContext would bypass. The file lives
// in a private folder (mkdtemp) that the fuzzer makes once and removes at exit; each input
// rewrites it. The first byte picks its extension, so that probing starts from each container.
//
// Bounds: frames of at most 256 x 256 pixels in every decoder (VideoLimits::maxPixels: FFmpeg
// refuses a larger frame before allocating it), one decoding thread, at most 32 frames read, and
// inputs of the corpus's size (libFuzzer's default -max_len, about 12 KB). Every allocation of
// FFmpeg's is held to 64 MB (av_max_alloc): its demuxers size tables by the counts a header
// announces (an MP4 of 2 KB asked for 1.6 GB), which the tool would only reserve, not fill, and
// which this bound makes an error. So one input takes well under a second and at most a few
// hundred MB.
//
// Checks, beyond the sanitizers: the outcome is a source whose frames have the announced size and
// depth, or a UsageError (when opening) or RunError (a frame that cannot be decoded); any other
// exception escapes and is a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

#include "fuzz/fuzz_input.h"
#include "tools/frame/errors.h"
#include "tools/media/media.h"

namespace {

constexpr int64_t MAX_PIXELS = 256 * 256;
constexpr int64_t MAX_FRAMES = 32;
constexpr size_t MAX_LIBRARY_ALLOCATION = size_t{64} << 20;

constexpr const char* EXTENSIONS[] = {".mp4", ".mov", ".mkv", ".webm", ".avi", ".nut", ".mxf", ""};

struct Scratch {
  std::string folder;
  Scratch() {
    char name[] = "/tmp/fuzz-footage-read.XXXXXX";
    if (mkdtemp(name) == nullptr) {
      fuzz::Fail("cannot make the scratch folder");
    }
    folder = name;
  }
  ~Scratch() {
    for (const char* extension : EXTENSIONS) {
      std::remove((folder + "/clip" + extension).c_str());
    }
    rmdir(folder.c_str());
  }
};

std::string WriteClip(const uint8_t* data, size_t size, const char* extension) {
  static Scratch scratch;
  const std::string path = scratch.folder + "/clip" + extension;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    fuzz::Fail("cannot write the clip");
  }
  return path;
}

void ReadEveryFrame(frame::FrameSource& source) {
  const frame::FootageInfo& info = source.Info();
  if (info.width < 1 || info.height < 1 || int64_t{info.width} * info.height > MAX_PIXELS ||
      info.frameCount < 1) {
    fuzz::Fail("a video opened with a size or frame count outside the bound");
  }
  const int64_t frames = std::min(info.frameCount, MAX_FRAMES);
  for (int64_t index = 0; index < frames; ++index) {
    const int depth = index % 2 == 0 ? 8 : 16;
    frame::Image image = source.ReadFrame(index, depth);
    if (image.width != info.width || image.height != info.height || image.depth != depth) {
      fuzz::Fail("a frame of another size or depth than announced");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  static const bool BOUNDED = (av_max_alloc(MAX_LIBRARY_ALLOCATION), true);
  (void)BOUNDED;
  const char* extension = EXTENSIONS[data[0] % (sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]))];
  const std::string path = WriteClip(data + 1, size - 1, extension);
  media::VideoLimits limits;
  limits.maxPixels = MAX_PIXELS;
  limits.threads = 1;
  try {
    std::unique_ptr<frame::FrameSource> source = media::OpenVideo(path, limits);
    ReadEveryFrame(*source);
  } catch (const frame::UsageError&) {
    // refused when opened
  } catch (const frame::RunError&) {
    // a frame that cannot be decoded
  }
  return 0;
}
