// Steps 1 to 7 of the streak drawing: what the rows of one streak need, worked out once. Shared
// by the fast drawing's entry, its instruction-set tiers and the plain drawing (render/reference/).
// Internal to render/.
#pragma once

#include <cstdint>

#include "render/streak.h"

namespace streak_internal {

// What the rows of one streak need: opacity, end fades, distance function and clamped box.
// A plain record (no member functions), so that every tier reads the same type.
struct StreakRows {
  float a;   // opacity after the thin-streak rule
  float k;   // fade rate, 1 / ry
  float hy;  // head and tail y in buffer pixels
  float ty;
  float gx;  // d = gx * px + (gy * py + g0)
  float gy;
  float g0;
  int32_t firstX;
  int32_t lastX;
  int32_t firstY;
  int32_t lastY;
};

// Steps 1 to 7: false when the streak draws nothing (after the host's square root, which is
// called once per streak that gets that far).
bool SetUpStreak(const PF_InData* in_data, const RenderScale& scale, float halfWidth, float headX,
                 float headY, float tailX, float tailY, float alpha, const PF_EffectWorld& world,
                 StreakRows* rows);

}  // namespace streak_internal
