// The plain streak drawing: every pixel of the clamped box is visited and every covered pixel is
// composited through the blend pointer. Kept apart from the fast drawing of render/streak.cpp,
// which must produce the same bytes, for the tests and the benchmarks to compare against.
#pragma once

#include "render/streak.h"

// Same parameters and result as DrawStreak8 / DrawStreak16.
void DrawStreakReference8(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                          float headX, float headY, float tailX, float tailY, PF_Pixel colour,
                          PF_EffectWorld* world, BlendFunc<PF_Pixel> blend);
void DrawStreakReference16(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                           float headX, float headY, float tailX, float tailY, PF_Pixel16 colour,
                           PF_EffectWorld* world, BlendFunc<PF_Pixel16> blend);
