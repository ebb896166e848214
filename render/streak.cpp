// Streak rasterisation: one soft segment from tail to head, composited pixel by pixel.
//
// The bytes are those of the plain drawing (render/reference/: every pixel of the clamped box
// visited, every covered pixel composited through the blend pointer); this version gets there
// with less work:
// - per row, only a narrow run of columns is visited (render/column_span.h), and every column in
//   it is tested with the plain drawing's single-precision arithmetic;
// - the two known rules are inlined (render/composite.h) and drawn in the lanes of the widest
//   instruction set the processor has (render/streak_tier.h, one file per tier); any other
//   compositing function is called per pixel, in the plain order;
// - the cache lines of the rows ahead are prefetched;
// - everything fixed for the streak is computed once, before the rows (render/streak_setup.h).
// Every pixel is still composited at most once per streak; with a known rule, pixels of different
// rows or columns may be composited in another order than the plain drawing's, which the rule
// cannot tell. Nothing is allocated.
#include "render/streak.h"

#include "render/column_span.h"
#include "render/composite.h"
#include "render/depth.h"
#include "render/streak_rows.h"
#include "render/streak_setup.h"
#include "render/streak_tiers.h"

namespace {

using streak_internal::TierDrawing;
using streak_internal::TierRowsFunc;

// The rows of a streak through the caller's function, one covered pixel after the other.
template <typename Depth>
void DrawCalledRows(const StreakRows& s, const typename Depth::Pixel& colour,
                    const PF_EffectWorld& world, BlendFunc<typename Depth::Pixel> blend) {
  using Pixel = typename Depth::Pixel;
  const ColumnSpan span(s);
  CallBlend<Depth> composite{colour, blend};
  if (span.Kind() == ColumnSpan::Mode::DIRECT && CoverageBounded(s)) {
    DrawRows<Depth, true>(s, span, world, [&](const Run<Pixel>& run, float ra) {
      DrawColumns<Depth, true>(run, run.lo, run.hi, s.gx, ra, composite);
    });
  } else {
    DrawRows<Depth, false>(s, span, world, [&](const Run<Pixel>& run, float ra) {
      DrawColumns<Depth, false>(run, run.lo, run.hi, s.gx, ra, composite);
    });
  }
}

template <typename Pixel>
struct Known;
template <>
struct Known<PF_Pixel> {
  static constexpr BlendFunc<PF_Pixel> OVER = BlendOver8;
  static constexpr BlendFunc<PF_Pixel> UNDER = BlendUnder8;
  static TierRowsFunc<PF_Pixel> Rows(const TierDrawing& d, StreakRule rule) {
    return rule == StreakRule::OVER ? d.over8 : d.under8;
  }
};
template <>
struct Known<PF_Pixel16> {
  static constexpr BlendFunc<PF_Pixel16> OVER = BlendOver16;
  static constexpr BlendFunc<PF_Pixel16> UNDER = BlendUnder16;
  static TierRowsFunc<PF_Pixel16> Rows(const TierDrawing& d, StreakRule rule) {
    return rule == StreakRule::OVER ? d.over16 : d.under16;
  }
};

template <typename Depth>
void DrawStreakThrough(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                       float headX, float headY, float tailX, float tailY,
                       typename Depth::Pixel colour, PF_EffectWorld* world,
                       BlendFunc<typename Depth::Pixel> blend) {
  using K = Known<typename Depth::Pixel>;
  if (blend == K::OVER || blend == K::UNDER) {
    DrawRuleStreak<Depth>(in_data, scale, halfWidth, headX, headY, tailX, tailY, colour, world,
                          blend == K::OVER ? StreakRule::OVER : StreakRule::UNDER);
    return;
  }
  StreakRows rows{};
  if (streak_internal::SetUpStreak(in_data, *scale, halfWidth, headX, headY, tailX, tailY,
                                   static_cast<float>(colour.alpha), *world, &rows)) {
    DrawCalledRows<Depth>(rows, colour, *world, blend);
  }
}

}  // namespace

template <typename Depth>
void streak_internal::DrawRuleStreakWith(const TierDrawing& drawing, const PF_InData* in_data,
                                         const RenderScale* scale, float halfWidth, float headX,
                                         float headY, float tailX, float tailY,
                                         typename Depth::Pixel colour, PF_EffectWorld* world,
                                         StreakRule rule) {
  StreakRows rows{};
  if (SetUpStreak(in_data, *scale, halfWidth, headX, headY, tailX, tailY,
                  static_cast<float>(colour.alpha), *world, &rows)) {
    Known<typename Depth::Pixel>::Rows(drawing, rule)(rows, colour, *world);
  }
}

template <typename Depth>
void DrawRuleStreak(const PF_InData* in_data, const RenderScale* scale, float halfWidth,
                    float headX, float headY, float tailX, float tailY,
                    typename Depth::Pixel colour, PF_EffectWorld* world, StreakRule rule) {
  static const TierDrawing& drawing = streak_internal::DrawingOf(streak_internal::ActiveTier());
  streak_internal::DrawRuleStreakWith<Depth>(drawing, in_data, scale, halfWidth, headX, headY,
                                             tailX, tailY, colour, world, rule);
}

template void streak_internal::DrawRuleStreakWith<Depth8>(const TierDrawing&, const PF_InData*,
                                                          const RenderScale*, float, float, float,
                                                          float, float, PF_Pixel, PF_EffectWorld*,
                                                          StreakRule);
template void streak_internal::DrawRuleStreakWith<Depth16>(const TierDrawing&, const PF_InData*,
                                                           const RenderScale*, float, float, float,
                                                           float, float, PF_Pixel16,
                                                           PF_EffectWorld*, StreakRule);
template void DrawRuleStreak<Depth8>(const PF_InData*, const RenderScale*, float, float, float,
                                     float, float, PF_Pixel, PF_EffectWorld*, StreakRule);
template void DrawRuleStreak<Depth16>(const PF_InData*, const RenderScale*, float, float, float,
                                      float, float, PF_Pixel16, PF_EffectWorld*, StreakRule);

void DrawStreak8(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                 float headY, float tailX, float tailY, PF_Pixel colour, PF_EffectWorld* world,
                 BlendFunc<PF_Pixel> blend) {
  DrawStreakThrough<Depth8>(in_data, scale, halfWidth, headX, headY, tailX, tailY, colour, world,
                            blend);
}

void DrawStreak16(const PF_InData* in_data, const RenderScale* scale, float halfWidth, float headX,
                  float headY, float tailX, float tailY, PF_Pixel16 colour, PF_EffectWorld* world,
                  BlendFunc<PF_Pixel16> blend) {
  DrawStreakThrough<Depth16>(in_data, scale, halfWidth, headX, headY, tailX, tailY, colour, world,
                             blend);
}
