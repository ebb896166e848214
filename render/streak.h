// Rasterisation of one soft, anti-aliased rain streak into an 8- or 16-bit image.
#pragma once

#include "host/host.h"
#include "render/blend.h"

// Scale factors between world units (full-resolution, square-pixel frame coordinates) and
// output-buffer pixels. Built once per render; the streak drawing reads the float fields.
struct RenderScale {
  double invScaleX;  // 1 / sx
  double invScaleY;  // 1 / sy
  float scaleXF;     // sx rounded to single precision
  float scaleYF;     // sy rounded to single precision
  float invScaleXF;  // invScaleX rounded to single precision (not 1 / scaleXF)
  float invScaleYF;  // invScaleY rounded to single precision
};

// Draws the streak from tail to head (world units) with the given half-width, compositing
// every covered pixel of world with blend(colour with coverage as alpha, pixel, pixel).
// BlendOver8/16 and BlendUnder8/16 are drawn as DrawRuleStreak draws them; any other function
// is called once per covered pixel, rows top to bottom, columns left to right.
void DrawStreak8(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                 float headY, float tailX, float tailY, PF_Pixel colour, PF_EffectWorld* world,
                 BlendFunc<PF_Pixel> blend);
void DrawStreak16(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                  float headY, float tailX, float tailY, PF_Pixel16 colour, PF_EffectWorld* world,
                  BlendFunc<PF_Pixel16> blend);

// The two compositing rules of a drop: the streak over the image (BlendOver8/16) or the image
// over the streak (BlendUnder8/16).
enum class StreakRule { OVER, UNDER };

// DrawStreak8/16 with the rule's compositing function, drawn with the fastest instruction set
// of the processor. Depth is Depth8 or Depth16 (render/depth.h).
template <typename Depth>
void DrawRuleStreak(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                    float headX, float headY, float tailX, float tailY,
                    typename Depth::Pixel colour, PF_EffectWorld* world, StreakRule rule);
