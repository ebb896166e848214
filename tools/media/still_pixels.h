// The rules that turn a still file's samples into the host's ranges and back (written down in
// docs/footage-pixels.md). Colour is straight throughout; premultiplied sources are divided by
// their alpha before these rules apply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/frame/image.h"

namespace media {

// How the samples of a decoded still are held. UINT8 and UINT16 are the values of an 8- or
// 16-bit file (0..255, 0..65535); HOST16 are host samples at depth 16 (0..32768, from our exact
// PAM reader; an exact PAM at MAXVAL 255 is UINT8, which is the same as host depth 8); FLOAT
// values are straight colour and alpha with 0 and 1 as black and full.
enum class SampleKind { UINT8, UINT16, HOST16, FLOAT };

// A still expanded to R, G, B, A per pixel (grey replicated, a missing alpha full).
struct DecodedImage {
  int32_t width = 0;
  int32_t height = 0;
  SampleKind kind = SampleKind::UINT8;
  std::vector<uint16_t> integers;  // for the integer kinds
  std::vector<float> floats;       // for FLOAT
};

// One sample of each kind at `depth` (8 or 16):
//   8-bit v:  depth 8 v,                      depth 16 (v x 32768 + 127) / 255
//   16-bit v: depth 8 (v x 255 + 32767) / 65535, depth 16 (v x 32768 + 32767) / 65535
//   host depth-16 s: depth 8 (s x 255 + 16384) / 32768, depth 16 s
//   float x: clamped to [0, 1] (NaN as 0), then round(x x 255) or round(x x 32768), ties up.
uint16_t Sample8ToDepth(uint32_t value, int depth);
uint16_t Sample16ToDepth(uint32_t value, int depth);
uint16_t Host16ToDepth(uint32_t sample, int depth);
uint16_t FloatToDepth(float value, int depth);

// The inverses used on writing: a host sample s at depth 16 as a 16-bit file value is
// frame::DeepToWide(s), which the 16-bit rule above turns back into s; and any host sample as a
// float, s / 255 or s / 32768:
float HostToFloat(uint32_t sample, int depth);

// An n-bit file value (MAXVAL `maxValue`) as the 8-bit (MAXVAL up to 255) or 16-bit value of the
// same level, rounded to nearest: (v x 255 + M / 2) / M or (v x 65535 + M / 2) / M.
uint16_t ScaleToLibraryRange(uint32_t value, uint32_t maxValue);

// The image as premultiplied float RGBA: alpha s_a / full, colour c x s_a / full^2, computed in
// double and rounded to float (full is 255 or 32768).
std::vector<float> PremultipliedFloats(const frame::Image& image);

// Premultiplied float RGBA made straight in place: colour divided by alpha where alpha > 0 (one
// float division), left as stored where alpha <= 0.
void Unpremultiply(std::vector<float>& rgba);

// The float samples of a still that the conversion clamps into [0, 1] (NaN and infinities
// included) and the range of the values seen (NaN aside), gathered over the frames read.
struct ClampTally {
  int64_t clamped = 0;
  int64_t nan = 0;
  float smallest = 0.0f;
  float largest = 0.0f;
  bool any = false;  // a value was seen

  void Add(const ClampTally& other);
};

// The tally of a decoded still's float samples (empty for the integer kinds).
ClampTally TallyClamped(const DecodedImage& decoded);

// A source's remarks: "PATH: N samples outside [0, 1] were clamped ...", or none when none was.
std::vector<std::string> ClampRemarks(const std::string& path, const ClampTally& tally);

// The decoded still at `depth`.
frame::Image ConvertToDepth(const DecodedImage& decoded, int depth);

}  // namespace media
