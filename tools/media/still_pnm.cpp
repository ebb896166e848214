/*
 * Decodes a Netpbm file held in memory into RGBA samples. Bitmaps are handed to OpenImageIO at
 * once; for the rest the header is read first, then the caller's check is asked, and only then are
 * the samples read. A PAM that already holds host samples passes its values on unchanged, while
 * the others are scaled to the 8-bit or 16-bit range and expanded to four channels.
 */
#include "tools/media/still_pnm.h"

#include <algorithm>

#include "tools/frame/errors.h"
#include "tools/frame/pam_io.h"

namespace media {
namespace {

constexpr const char* LABEL = "Netpbm";

// The fewest bits that hold `maxValue`, kept within 8 to 16: 255 gives 8, 256 gives 9 and 1023
// gives 10.
int BitsOf(uint32_t maxValue) {
  int bits = 8;
  while (bits < 16 && (1u << bits) <= maxValue) {
    ++bits;
  }
  return bits;
}

}  // namespace

DecodedStill DecodeNetpbm(const std::vector<uint8_t>& bytes, const std::string& path,
                          const StillLimits& limits) {
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '1' || bytes[1] == '4')) {
    return DecodeWithLibrary(bytes, "pnm", "PBM", path, limits);
  }
  // FailUnreadable throws, so the reader does not get control back after reporting a problem.
  const frame::NetpbmFail fail = [&path](const std::string& problem) {
    FailUnreadable(path, LABEL, problem);
  };
  const frame::NetpbmHeader header = frame::ReadNetpbmHeader(bytes, path, fail);
  auto width = static_cast<int32_t>(header.width);
  auto height = static_cast<int32_t>(header.height);
  if (limits.check) {
    // The samples as read and placed as RGBA (counted at 32 bits each read, 16 more than taken).
    const uint64_t pixels = uint64_t{header.width} * header.height;
    limits.check(width, height, BitsOf(header.maxval),
                 bytes.size() + pixels * header.channels * 4u + pixels * 8u);
  }
  std::vector<uint16_t> samples = frame::ReadNetpbmSamples(bytes, header, fail);
  if (header.kind == '7' && header.tupleType == "RGB_ALPHA" && header.channels == 4 &&
      (header.maxval == 255 || header.maxval == 32768)) {
    int depth = header.maxval == 255 ? 8 : 16;
    DecodedStill still = StillOf(path, width, height, depth, true);
    // The samples are moved in unscaled. At MAXVAL 32768 the general path below would stretch them
    // to 65535 and label them UINT16.
    still.pixels.kind = depth == 8 ? SampleKind::UINT8 : SampleKind::HOST16;
    still.pixels.integers = std::move(samples);
    return still;
  }
  bool hasAlpha = header.channels == 2 || header.channels == 4;
  DecodedStill still = StillOf(path, width, height, BitsOf(header.maxval), hasAlpha);
  still.pixels.kind = header.maxval <= 255 ? SampleKind::UINT8 : SampleKind::UINT16;
  uint16_t full = header.maxval <= 255 ? 255 : 65535;
  size_t pixels = size_t{header.width} * header.height;
  std::vector<uint16_t>& rgba = still.pixels.integers;
  rgba.resize(pixels * 4u);
  size_t channels = header.channels;
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t* source = samples.data() + i * channels;
    // One or two channels mean grey, whose first sample fills R, G and B; with two, the second is
    // alpha. Example: (100, 50) at MAXVAL 100 becomes 255, 255, 255, 128.
    bool grey = channels < 3;
    for (size_t c = 0; c < 3; ++c) {
      rgba[4 * i + c] = ScaleToLibraryRange(source[grey ? 0 : c], header.maxval);
    }
    rgba[4 * i + 3] = hasAlpha ? ScaleToLibraryRange(source[channels - 1], header.maxval) : full;
  }
  return still;
}

}  // namespace media
