// fuzz-image-read: bytes decoded as one still format through the tool's readers, OpenImageIO's
// calls included. The first byte picks the format (modulo 6): Netpbm (PAM, PPM, PGM and the
// bitmaps that go to OpenImageIO), PNG, JPEG, TIFF, OpenEXR, DPX; the rest are the file's bytes.
// Each library reader is created for its format by name on an in-memory I/O proxy
// (DecodeWithLibrary), the way the tool reads a still after loading its bytes, so no file is
// touched and no other reader is tried.
//
// Bounds: at most 2^20 pixels in the data window and in the display window (StillLimits), at
// most 8 channels and 64 MB of pixel data in OpenImageIO's limits; so the buffers we allocate
// stay under 2^20 x 8 x 4 bytes (32 MB) plus twice 16 MB of RGBA floats (at the read size and
// in the frame). Run with -malloc_limit_mb=256
// -rss_limit_mb=1024 and -max_len=4096: an input that allocates more, or takes over a second or
// so, is a finding.
//
// Checks, beyond the sanitizers: the outcome is an image or a UsageError (any other exception
// escapes and is a crash); an image has sides of 1 and up within the bound, and RGBA samples for
// every pixel of its kind.
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/frame/errors.h"
#include "tools/media/still_io.h"
#include "tools/media/still_pnm.h"

namespace {

constexpr int64_t MAX_PIXELS = int64_t{1} << 20;

struct FuzzFormat {
  const char* library;  // "" for our Netpbm reader
  const char* label;
  const char* path;  // the name in messages; never opened
};

constexpr FuzzFormat FORMATS[] = {
    {"", "Netpbm", "fuzz.pam"},   {"png", "PNG", "fuzz.png"},         {"jpeg", "JPEG", "fuzz.jpg"},
    {"tiff", "TIFF", "fuzz.tif"}, {"openexr", "OpenEXR", "fuzz.exr"}, {"dpx", "DPX", "fuzz.dpx"},
};

void ConfigureOnce() {
  static bool configured = [] {
    media::ConfigureImageLibrary();
    OIIO::attribute("limits:channels", 8);
    OIIO::attribute("limits:imagesize_MB", 64);
    OIIO::attribute("threads", 1);
    return true;
  }();
  (void)configured;
}

void CheckImage(const media::DecodedStill& still) {
  const media::DecodedImage& pixels = still.pixels;
  if (pixels.width < 1 || pixels.height < 1 || int64_t{pixels.width} * pixels.height > MAX_PIXELS) {
    fuzz::Fail("an image outside the bound");
  }
  if (still.info.width != pixels.width || still.info.height != pixels.height) {
    fuzz::Fail("the footage info and the pixels differ in size");
  }
  const size_t samples =
      static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 4u;
  const size_t held =
      pixels.kind == media::SampleKind::FLOAT ? pixels.floats.size() : pixels.integers.size();
  if (held != samples) {
    fuzz::Fail("not four samples for every pixel");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  ConfigureOnce();
  const FuzzFormat& format = FORMATS[data[0] % (sizeof(FORMATS) / sizeof(FORMATS[0]))];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  media::StillLimits limits;
  limits.maxPixels = MAX_PIXELS;
  try {
    media::DecodedStill still =
        format.library[0] == '\0'
            ? media::DecodeNetpbm(bytes, format.path, limits)
            : media::DecodeWithLibrary(bytes, format.library, format.label, format.path, limits);
    CheckImage(still);
  } catch (const frame::UsageError&) {
    // a clear refusal
  }
  return 0;
}
