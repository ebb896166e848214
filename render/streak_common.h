// What the fast and the plain streak drawing share: the pixel traits and the guards and
// conversions that keep every integer in range. Internal to render/.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/streak.h"

namespace streak_internal {

// The pixel types a streak can be drawn into. Coverage is stored in `alpha`, a Channel.
struct Streak8Traits {
  using Pixel = PF_Pixel;
  using Channel = uint8_t;
};
struct Streak16Traits {
  using Pixel = PF_Pixel16;
  using Channel = uint16_t;
};

// A streak whose end points or half-widths in buffer pixels exceed this magnitude is not drawn:
// the guard keeps the margins and box bounds far inside the range of the integers they go into.
constexpr float kMaxBufferCoordinate = 1073741824.0f;  // 2^30

inline bool WithinBufferRange(float v) {
  // Written so that NaN fails as well.
  return std::fabs(v) <= kMaxBufferCoordinate;
}

// float -> int64 toward zero. The conversion is exact for every value in [-2^63, 2^63); values
// outside that range (and NaN), which the C++ conversion leaves undefined, give INT64_MIN, the
// x86-64 truncating conversion's "integer indefinite" result, whose low 8 and 16 bits are 0.
// Only a negative half-width of huge magnitude, or a vertical scale that is negative or -0 (which
// turns the end fades into growth), reaches them.
inline int64_t TruncToInt64(float v) {
  constexpr float kTwoTo63 = 9223372036854775808.0f;  // exactly representable
  if (v >= -kTwoTo63 && v < kTwoTo63) {
    return static_cast<int64_t>(v);
  }
  return INT64_MIN;
}

inline bool AllFinite(const RenderScale& scale, float halfWidth, float headX, float headY,
                      float tailX, float tailY) {
  const float values[] = {halfWidth,       headX,         headY,         tailX,
                          tailY,           scale.scaleXF, scale.scaleYF, scale.invScaleXF,
                          scale.invScaleYF};
  for (float v : values) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

inline int32_t ClampInto(int64_t v, int32_t last) {
  if (v < 0) {
    return 0;
  }
  if (v > last) {
    return last;
  }
  return static_cast<int32_t>(v);
}

// Whether the fast drawing may use AVX2 where the processor has it (it may, unless turned off):
// the tests turn it off to check the SSE2 drawing on the same machine.
void AllowAvx2(bool allowed);

}  // namespace streak_internal
