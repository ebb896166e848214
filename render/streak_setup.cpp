// Steps 1 to 7 of the streak drawing, taken once per streak by the fast drawing and by the plain
// one (render/reference/streak_reference.cpp).
//
// Arithmetic: single precision throughout (the square root aside), one operation per named float
// so that nothing is reordered, widened or fused (the build also passes -ffp-contract=off).
// Integer conversions truncate toward zero.
#include "render/streak_setup.h"

#include "render/streak_common.h"

namespace streak_internal {

bool SetUpStreak(const PF_InData* in_data, const RenderScale& scale, float halfWidth, float headX,
                 float headY, float tailX, float tailY, float alpha, const PF_EffectWorld& world,
                 StreakRows* rows) {
  // Nothing to draw into, or inputs that no frame produces: return before any host call.
  if (world.width <= 0 || world.height <= 0) {
    return false;
  }
  if (!AllFinite(scale, halfWidth, headX, headY, tailX, tailY)) {
    return false;
  }
  const float sx = scale.scaleXF;
  const float sy = scale.scaleYF;
  const float invSx = scale.invScaleXF;
  const float invSy = scale.invScaleYF;

  // 1. Opacity and thin streaks: below one world unit the width becomes 1 and the opacity
  //    shrinks in proportion. Afterwards w >= 1.
  float a = alpha;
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
    return false;
  }

  // End points in buffer pixels, needed here for the range guard and below for the box.
  const float hx = headX * sx;
  const float txb = tailX * sx;
  const float hy = headY * sy;
  const float ty = tailY * sy;
  if (!WithinBufferRange(hx) || !WithinBufferRange(txb) || !WithinBufferRange(hy) ||
      !WithinBufferRange(ty) || !WithinBufferRange(rx) || !WithinBufferRange(ry)) {
    return false;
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
  //    [-2^30 + 1, 2^30 + 1], so every bound lies within int64 with room to spare. The end
  //    points are finite (the range guard above fails NaN), so plain comparisons give what
  //    fmin and fmax give, up to the sign of a zero, which truncation does not see.
  const int64_t left = static_cast<int64_t>(hx < txb ? hx : txb) - mx;
  const int64_t right = static_cast<int64_t>(hx < txb ? txb : hx) + mx;
  const int64_t top = static_cast<int64_t>(hy < ty ? hy : ty) - my;
  const int64_t bottom = static_cast<int64_t>(hy < ty ? ty : hy) + my;

  // 7. A box wholly outside the image draws nothing; one that overlaps it is clamped into it.
  const int32_t lastColumn = world.width - 1;
  const int32_t lastRow = world.height - 1;
  if (right < 0 || left > lastColumn || bottom < 0 || top > lastRow) {
    return false;
  }
  rows->a = a;
  rows->k = k;
  rows->hy = hy;
  rows->ty = ty;
  rows->gx = gx;
  rows->gy = gy;
  rows->g0 = g0;
  rows->firstX = ClampInto(left, lastColumn);
  rows->lastX = ClampInto(right, lastColumn);
  rows->firstY = ClampInto(top, lastRow);
  rows->lastY = ClampInto(bottom, lastRow);
  return rows->firstY <= rows->lastY && rows->firstX <= rows->lastX;
}

}  // namespace streak_internal
