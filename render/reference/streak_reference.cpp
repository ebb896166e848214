// The plain streak drawing: one soft segment from tail to head, composited pixel by pixel.
//
// Every pixel of the clamped box is visited and every covered pixel goes through the blend
// pointer. The fast drawing of render/streak.cpp must produce the same bytes; this file is what it
// is compared against, so it changes only when the drawing itself changes.
//
// What it shares with the fast drawing, and why it still checks it: the set-up of steps 1 to 7
// (render/streak_setup.h: opacity, fade rate, distance function and clamped box, with the host's
// square root and the guards) and the row factor of the end fades (render/streak_common.h). Those
// are computed once per streak or row, in the same operations and order in both drawings, and
// they are checked on their own by the randomized equivalence test, whose streaks and frames
// (tests/reference_render.h) share nothing with render/. What makes the fast drawing fast is all
// in step 8, the rows: which columns each row visits, the lanes of every instruction-set tier,
// the inlined compositing, the order of the rows. This file writes step 8 out plainly, over every
// column of the box, so every one of those is checked against it pixel by pixel.
//
// Arithmetic: single precision throughout, one operation per named float so that nothing is
// reordered, widened or fused (the build also passes -ffp-contract=off). Integer conversions
// truncate toward zero.
#include "render/reference/streak_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "render/depth.h"
#include "render/streak_common.h"
#include "render/streak_setup.h"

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

  // Steps 1 to 7: nothing to draw when the set-up says so.
  streak_internal::StreakRows rows{};
  if (!streak_internal::SetUpStreak(in_data, *scale, halfWidth, headX, headY, tailX, tailY,
                                    static_cast<float>(colour.alpha), *world, &rows)) {
    return;
  }
  // 8. Rows top to bottom. Row and column numbers are rounded to float (exact below 2^24).
  for (int32_t row = rows.firstY; row <= rows.lastY; ++row) {
    const float yf = static_cast<float>(row);
    float f = 1.0f;
    if (!RowFactor(yf, rows.hy, rows.ty, rows.k, &f)) {
      continue;
    }
    const float ra = f * rows.a;
    const float yTerm = yf * rows.gy;
    const float b = yTerm + rows.g0;
    for (int32_t column = rows.firstX; column <= rows.lastX; ++column) {
      const float xf = static_cast<float>(column);
      const float xTerm = xf * rows.gx;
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
