// Step 8 of the fast streak drawing one row at a time: the rows top to bottom, each row's run of
// columns (ColumnSpan) found and prefetched ahead of it, every column of the run tested with the
// plain drawing's single-precision arithmetic. Internal to render/; internal linkage (see
// render/depth.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/column_span.h"
#include "render/streak_common.h"
#include "render/streak_setup.h"

namespace {

using streak_internal::StreakRows;

template <typename Pixel>
inline Pixel* RowAt(const PF_EffectWorld& world, int32_t row) {
  // Rows may run bottom-up (negative rowbytes); the offset is formed in ptrdiff_t so that
  // row * rowbytes cannot overflow.
  char* const rowStart =
      reinterpret_cast<char*>(world.data) + static_cast<std::ptrdiff_t>(row) * world.rowbytes;
  return reinterpret_cast<Pixel*>(rowStart);
}

// What the drawing of one row needs from the rows ahead of it: its base and its run of columns.
template <typename Pixel>
struct Run {
  Pixel* pixels;  // the row's first pixel
  float b;        // row base
  int32_t lo;     // columns lo..hi
  int32_t hi;
};

// Asks for the cache lines of a run before its row is drawn: the output image was just copied
// and is mostly out of the nearer caches, so a row whose pixels are fetched only when it is drawn
// waits for memory. A prefetch never faults and changes no byte.
template <typename Pixel>
inline void PrefetchRun(const Run<Pixel>& run) {
  if (run.lo > run.hi) {
    return;  // an empty run's ends may lie far outside the row
  }
  constexpr std::uintptr_t LINE = 64;
  const auto first = reinterpret_cast<std::uintptr_t>(run.pixels + run.lo) & ~(LINE - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(run.pixels + run.hi + 1);
  for (std::uintptr_t line = first; line < end; line += LINE) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
  }
}

// Whether every coverage value of the streak lies within (-2^31, 2^31), so that the plain
// conversions to int64 and to int32 are defined and their low bits equal TruncToInt64's. It does
// when k >= 0 (then both fades are at most 1 and so is the row factor f, so |ra| = |f a| <= |a|;
// the share 1 - |d| of a pixel that passes lies in (0, 1]) and |a| < 2^31.
inline bool CoverageBounded(const StreakRows& s) {
  constexpr float TWO_TO_31 = 2147483648.0f;
  return s.k >= 0.0f && __builtin_fabsf(s.a) < TWO_TO_31;
}

// Step 8.4 over the columns lo..hi of a run. BOUNDED: the coverage is bounded (CoverageBounded),
// so the plain conversion stands in for TruncToInt64.
template <typename Depth, bool BOUNDED, typename Composite>
inline void DrawColumns(const Run<typename Depth::Pixel>& run, int32_t lo, int32_t hi, float gx,
                        float ra, Composite& composite) {
  using Channel = typename Depth::Channel;
  for (int32_t column = lo; column <= hi; ++column) {
    const float xf = static_cast<float>(column);
    const float xTerm = xf * gx;
    const float d = xTerm + run.b;
    const float d2 = d * d;
    // "d * d >= 1 leaves the pixel alone", written so that a NaN distance is left alone too.
    if (!(d2 < 1.0f)) {
      continue;
    }
    const float ad = __builtin_fabsf(d);
    const float share = 1.0f - ad;
    const float coverage = share * ra;
    // The coverage is the low 8 or 16 bits of the 64-bit truncation: values outside the
    // channel's range (a negative opacity, say) wrap rather than saturate.
    const int64_t whole = BOUNDED ? static_cast<int64_t>(coverage) : TruncToInt64(coverage);
    composite(static_cast<Channel>(static_cast<uint64_t>(whole)), run.pixels + column);
  }
}

// Step 8: rows top to bottom. Row and column numbers are rounded to float (exact below 2^24).
// The runs of the next AHEAD rows are found and prefetched ahead of the row being drawn, and
// each row with a positive row factor goes to drawRun(run, ra).
// FAST: the span is in DIRECT mode (the streaks of every frame); otherwise the span's mode is
// looked up per row.
template <typename Depth, bool FAST, typename DrawRun>
inline void DrawRows(const StreakRows& s, const ColumnSpan& span, const PF_EffectWorld& world,
                     DrawRun&& drawRun) {
  using Pixel = typename Depth::Pixel;
  constexpr int32_t AHEAD = 16;  // a power of 2
  Run<Pixel> ahead[AHEAD];
  auto schedule = [&](int32_t row) {
    Run<Pixel>& run = ahead[row & (AHEAD - 1)];
    run.pixels = RowAt<Pixel>(world, row);
    run.b = RowBase(s, row);
    if constexpr (FAST) {
      span.Direct(run.b, &run.lo, &run.hi);
    } else {
      span.Any(run.b, &run.lo, &run.hi);
    }
    PrefetchRun(run);
  };
  for (int32_t row = s.firstY; row <= s.lastY && row - s.firstY < AHEAD; ++row) {
    schedule(row);
  }
  for (int32_t row = s.firstY; row <= s.lastY; ++row) {
    const Run<Pixel> run = ahead[row & (AHEAD - 1)];
    if (row < s.lastY - (AHEAD - 1)) {
      schedule(row + AHEAD);
    }
    float f = 1.0f;
    if (!RowFactor(static_cast<float>(row), s.hy, s.ty, s.k, &f)) {
      continue;
    }
    const float ra = f * s.a;
    drawRun(run, ra);
  }
}

}  // namespace
