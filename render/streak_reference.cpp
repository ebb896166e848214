// The plain streak drawing: one soft segment from tail to head, composited pixel by pixel.
//
// Every pixel of the clamped box is visited and every covered pixel goes through the blend
// pointer. The fast drawing of streak.cpp must produce the same bytes; this file is what it is
// compared against, so it changes only when the drawing itself changes.
//
// Arithmetic: single precision throughout (the square root aside), one operation per named float
// so that nothing is reordered, widened or fused (the build also passes -ffp-contract=off).
// Integer conversions truncate toward zero.
#include "render/streak_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "render/depth.h"
#include "render/streak_common.h"

namespace {

template <typename Pixel>
Pixel* PixelAt(const PF_EffectWorld& world, int32_t column, int32_t row) {
  // Rows may run bottom-up (negative rowbytes); the offset is formed in ptrdiff_t so that
  // row * rowbytes cannot overflow.
  char* const rowStart =
      reinterpret_cast<char*>(world.data) + static_cast<std::ptrdiff_t>(row) * world.rowbytes;
  return reinterpret_cast<Pixel*>(rowStart) + column;
}

template <typename Depth>
void DrawStreak(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                float headY, float tailX, float tailY, typename Depth::Pixel colour,
                PF_EffectWorld* world, BlendFunc<typename Depth::Pixel> blend) {
  using Pixel = typename Depth::Pixel;
  using Channel = typename Depth::Channel;

  // Nothing to draw into, or inputs that no frame produces: return before any host call.
  if (world->width <= 0 || world->height <= 0) {
    return;
  }
  if (!AllFinite(*scale, halfWidth, headX, headY, tailX, tailY)) {
    return;
  }
  const float sx = scale->scaleXF;
  const float sy = scale->scaleYF;
  const float invSx = scale->invScaleXF;
  const float invSy = scale->invScaleYF;

  // 1. Opacity and thin streaks: below one world unit the width becomes 1 and the opacity
  //    shrinks in proportion. Afterwards w >= 1.
  float a = static_cast<float>(colour.alpha);
  float w = halfWidth;
  if (w < 1.0f) {
    a = a * w;
    w = 1.0f;
  }

  // 2. Half-width in buffer pixels and the fade rate of the ends.
  const float rx = w * sx;
  const float ry = w * sy;
  const float k = 1.0f / ry;

  // 3. Length. The sum is rounded to float, widened exactly to double for the host, and the
  //    host's double result is rounded back to float.
  const float dx = headX - tailX;
  const float dy = headY - tailY;
  const float dy2 = dy * dy;
  const float dx2 = dx * dx;
  const float lengthSquared = dy2 + dx2;
  const double root = in_data->utils->ansi.sqrt(static_cast<double>(lengthSquared));
  const float len = static_cast<float>(root);
  if (len == 0.0f) {
    return;
  }

  // End points in buffer pixels, needed here for the range guard and below for the box.
  const float hx = headX * sx;
  const float txb = tailX * sx;
  const float hy = headY * sy;
  const float ty = tailY * sy;
  if (!WithinBufferRange(hx) || !WithinBufferRange(txb) || !WithinBufferRange(hy) ||
      !WithinBufferRange(ty) || !WithinBufferRange(rx) || !WithinBufferRange(ry)) {
    return;
  }

  // 4. Margins. |rx|, |ry| <= 2^30, so the truncations and the + 1 fit int32; int64 keeps the
  //    box arithmetic below trivially in range.
  const int64_t mx = static_cast<int64_t>(rx) + 1;
  const int64_t my = static_cast<int64_t>(ry) + 1;

  // 5. Distance from the line through head and tail, in half-widths, for buffer pixels. Each
  //    product is rounded on its own before the sum. n >= len > 0 since w >= 1.
  const float n = len * w;
  const float ny = dy / n;
  const float nx = dx / n;
  const float negNy = -ny;
  const float gx = negNy * invSx;
  const float gy = nx * invSy;
  const float g0Head = negNy * headX;
  const float g0Tail = nx * headY;
  const float g0Sum = g0Head + g0Tail;
  const float g0 = -g0Sum;

  // 6. Bounding box. The truncated end points are within +-2^30 and the margins within
  //    [-2^30 + 1, 2^30 + 1], so every bound lies within int64 with room to spare.
  const int64_t left = static_cast<int64_t>(std::fmin(hx, txb)) - mx;
  const int64_t right = static_cast<int64_t>(std::fmax(hx, txb)) + mx;
  const int64_t top = static_cast<int64_t>(std::fmin(hy, ty)) - my;
  const int64_t bottom = static_cast<int64_t>(std::fmax(hy, ty)) + my;

  // 7. A box wholly outside the image draws nothing; one that overlaps it is clamped into it.
  const int32_t lastColumn = world->width - 1;
  const int32_t lastRow = world->height - 1;
  if (right < 0 || left > lastColumn || bottom < 0 || top > lastRow) {
    return;
  }
  const int32_t firstX = ClampInto(left, lastColumn);
  const int32_t lastX = ClampInto(right, lastColumn);
  const int32_t firstY = ClampInto(top, lastRow);
  const int32_t lastY = ClampInto(bottom, lastRow);
  if (firstY > lastY) {
    return;
  }

  // 8. Rows top to bottom. Row and column numbers are rounded to float (exact below 2^24).
  for (int32_t row = firstY; row <= lastY; ++row) {
    const float yf = static_cast<float>(row);
    float f = 1.0f;
    if (!RowFactor(yf, hy, ty, k, &f)) {
      continue;
    }
    const float ra = f * a;
    const float yTerm = yf * gy;
    const float b = yTerm + g0;
    if (firstX > lastX) {
      continue;
    }
    for (int32_t column = firstX; column <= lastX; ++column) {
      const float xf = static_cast<float>(column);
      const float xTerm = xf * gx;
      const float d = xTerm + b;
      const float d2 = d * d;
      // "d * d >= 1 leaves the pixel alone", written so that a NaN distance is left alone too.
      if (!(d2 < 1.0f)) {
        continue;
      }
      const float ad = std::fabs(d);
      const float share = 1.0f - ad;
      const float coverage = share * ra;
      // The coverage is the low 8 or 16 bits of the 64-bit truncation: values outside the
      // channel's range (a negative opacity, say) wrap rather than saturate.
      colour.alpha = static_cast<Channel>(static_cast<uint64_t>(TruncToInt64(coverage)));
      Pixel* const pixel = PixelAt<Pixel>(*world, column, row);
      blend(&colour, pixel, pixel);
    }
  }
}

}  // namespace

void DrawStreakReference8(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                          float headX, float headY, float tailX, float tailY, PF_Pixel colour,
                          PF_EffectWorld* world, BlendFunc<PF_Pixel> blend) {
  DrawStreak<Depth8>(in_data, scale, halfWidth, headX, headY, tailX, tailY, colour, world, blend);
}

void DrawStreakReference16(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                           float headX, float headY, float tailX, float tailY, PF_Pixel16 colour,
                           PF_EffectWorld* world, BlendFunc<PF_Pixel16> blend) {
  DrawStreak<Depth16>(in_data, scale, halfWidth, headX, headY, tailX, tailY, colour, world, blend);
}
