// What the plain and the fast streak drawing share: the guards and conversions that keep every
// integer in range, and the row factor of the end fades. Internal to render/; every function has
// internal linkage (see render/depth.h).
#pragma once

#include <cstdint>

#include "render/streak.h"

namespace {

// A streak whose end points or half-widths in buffer pixels exceed this magnitude is not drawn:
// the guard keeps the margins and box bounds far inside the range of the integers they go into.
constexpr float MAX_BUFFER_COORDINATE = 1073741824.0f;  // 2^30

inline bool WithinBufferRange(float v) {
  // Written so that NaN fails as well.
  return __builtin_fabsf(v) <= MAX_BUFFER_COORDINATE;
}

// float -> int64 toward zero. The conversion is exact for every value in [-2^63, 2^63); values
// outside that range (and NaN), which the C++ conversion leaves undefined, give INT64_MIN, the
// x86-64 truncating conversion's "integer indefinite" result, whose low 8 and 16 bits are 0.
// Only a negative half-width of huge magnitude, or a vertical scale that is negative or -0 (which
// turns the end fades into growth), reaches them.
inline int64_t TruncToInt64(float v) {
  constexpr float TWO_TO_63 = 9223372036854775808.0f;  // exactly representable
  if (v >= -TWO_TO_63 && v < TWO_TO_63) {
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
    if (!__builtin_isfinite(v)) {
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

// The row factor of the end fades for the row at yf (head at hy, tail at ty, fade rate k):
// false when a fade that applies is not positive (the row draws nothing), else *f is the
// product of the fades that apply (1 for a row between head and tail).
inline bool RowFactor(float yf, float hy, float ty, float k, float* f) {
  float factor = 1.0f;
  if (yf > hy) {  // below the head
    const float below = yf - hy;
    const float fade = below * k;
    factor = 1.0f - fade;
    if (factor <= 0.0f) {
      return false;
    }
  }
  if (ty > yf) {  // above the tail
    const float above = ty - yf;
    const float fade = above * k;
    const float tailFactor = 1.0f - fade;
    factor = factor * tailFactor;
    if (factor <= 0.0f) {
      return false;
    }
  }
  *f = factor;
  return true;
}

}  // namespace
