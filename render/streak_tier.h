// One instruction-set tier of the fast streak drawing: the rows of a set-up streak drawn with a
// known rule, through the lanes of the tier's vectors where the arithmetic allows. Included by
// exactly one file per tier (streak_sse2.cpp, streak_avx2.cpp, streak_avx512.cpp), each compiled
// with its own instruction-set flags, after the tier's render/isa_*.h; everything here has
// internal linkage, so no tier's code can stand in for another's at link time.
#pragma once

#include <cstdint>

#include "render/column_span.h"
#include "render/depth.h"
#include "render/row_groups.h"
#include "render/streak_rows.h"
#include "render/streak_tiers.h"

namespace {

// Bands at most this many columns wide are drawn through windows of one block of four columns,
// or of two; wider ones LANES columns at a time along each row's run. A window must fit the box.
constexpr double ONE_BLOCK_BAND = 4.0 - 0x1p-10;
constexpr double TWO_BLOCK_BAND = 8.0 - 0x1p-10;

template <typename Isa, typename Depth, StreakRule RULE>
void DrawKnownRows(const StreakRows& s, const typename Depth::Pixel& colour,
                   const PF_EffectWorld& world) {
  using Rows = LaneRows<Isa, Depth, RULE>;
  const ColumnSpan span(s);
  const typename Rows::Composite composite(colour);
  if (span.Kind() != ColumnSpan::Mode::DIRECT || !CoverageBounded(s)) {
    DrawRows<Depth, false>(s, span, world, [&](const Run<typename Depth::Pixel>& run, float ra) {
      DrawColumns<Depth, false>(run, run.lo, run.hi, s.gx, ra, composite);
    });
    return;
  }
  const int32_t boxWidth = s.lastX - s.firstX + 1;
  if (s.lastY < INT32_MAX - Isa::LANES) {
    if (span.Reach() <= ONE_BLOCK_BAND && boxWidth >= 4) {
      Rows::template DrawRowGroups<1>(s, span, world, composite);
      return;
    }
    if (span.Reach() <= TWO_BLOCK_BAND && boxWidth >= 8) {
      Rows::template DrawRowGroups<2>(s, span, world, composite);
      return;
    }
  }
  DrawRows<Depth, true>(s, span, world, [&](const Run<typename Depth::Pixel>& run, float ra) {
    Rows::DrawRunInLanes(run, s.lastX, s.gx, ra, composite);
  });
}

template <typename Isa>
constexpr streak_internal::TierDrawing TIER_DRAWING = {
    DrawKnownRows<Isa, Depth8, StreakRule::OVER>, DrawKnownRows<Isa, Depth8, StreakRule::UNDER>,
    DrawKnownRows<Isa, Depth16, StreakRule::OVER>, DrawKnownRows<Isa, Depth16, StreakRule::UNDER>};

}  // namespace
