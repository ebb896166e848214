// Step 8 of the fast streak drawing in the lanes of a vector, written once over the instruction
// set (render/isa_*.h: LANES = 4, 8 or 16 lanes, as many blocks of four pixels per vector as
// LANES / 4). Every lane computes exactly what the one-row, one-column drawing computes for its
// row or column (the same single- and double-precision operations, each rounded as the scalar
// instruction rounds it), so the pixels that pass d * d < 1 and their coverage are the plain
// drawing's.
//
// - DrawRowGroups, for bands a few columns wide: the row factors, the row bases and the runs
//   (ColumnSpan::Direct) of LANES rows at a time, one row per lane; then each row's run through a
//   window of GROUPS blocks that lies inside the box and holds the whole run, the windows of
//   LANES / 4 rows in one vector. The columns of a window that pass are exactly those of the run
//   that pass (the run holds every passing column), and the others are written back unchanged.
//   A row whose run is wider than its window (which the band's reach rules out, but the code does
//   not rely on it) is drawn column by column.
// - DrawRunInLanes, for wider bands: one row's run LANES columns at a time.
// A block never reaches past the box's last column: the blocks of a vector that would are read
// from and written to a scratch block instead, with no lane passing, and what remains of a run
// is drawn column by column.
//
// Internal to render/; internal linkage (see render/depth.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "render/column_span.h"
#include "render/lane_composite.h"
#include "render/streak_rows.h"

namespace {

// The drawing of one streak's rows with one instruction set and one known rule.
template <typename Isa, typename Depth, StreakRule RULE>
struct LaneRows {
  using F = typename Isa::F;
  using I = typename Isa::I;
  using M = typename Isa::M;
  using Pixel = typename Depth::Pixel;
  using Composite = LaneComposite<Isa, Depth, RULE>;
  static constexpr int LANES = Isa::LANES;
  static constexpr int BLOCKS = LANES / 4;
  static constexpr int ALL_LANES = (1 << LANES) - 1;
  // Rows between the prefetch of a window and its drawing.
  static constexpr int32_t AHEAD_ROWS = 16;

  // One row's run, LANES columns at a time from run.lo, what remains column by column.
  static void DrawRunInLanes(const Run<Pixel>& run, int32_t lastX, float gx, float ra,
                             const Composite& composite) {
    const F gxLanes = Isa::SetF(gx);
    const F bLanes = Isa::SetF(run.b);
    const F raLanes = Isa::SetF(ra);
    const F one = Isa::SetF(1.0f);
    const I iota = Isa::Iota();
    Pixel scratch[4] = {};
    int32_t column = run.lo;
    while (column <= run.hi) {
      // The blocks that lie wholly inside the box; at least one, or the rest is drawn one by one.
      const int32_t boxBlocks = (lastX - column + 1) / 4;
      if (boxBlocks <= 0) {
        break;
      }
      const int blocks = boxBlocks < BLOCKS ? static_cast<int>(boxBlocks) : BLOCKS;
      const int32_t last = run.hi < column + 4 * blocks - 1 ? run.hi : column + 4 * blocks - 1;
      const I columns = Isa::AddI(Isa::SetI(column), iota);
      const F d = Isa::Add(Isa::Mul(Isa::ToFloat(columns), gxLanes), bLanes);
      const M pass =
          Isa::And(Isa::Lt(Isa::Mul(d, d), one), Isa::IntGt(Isa::SetI(last + 1), columns));
      const int passBits = Isa::Bits(pass);
      if (passBits != 0) {
        char* pointers[BLOCKS];
        for (int block = 0; block < BLOCKS; ++block) {
          pointers[block] =
              reinterpret_cast<char*>(block < blocks ? run.pixels + column + 4 * block : scratch);
        }
        const I coverage = Isa::Truncate(Isa::Mul(Isa::Sub(one, Isa::Abs(d)), raLanes));
        composite.Blocks(coverage, pass, passBits, pointers);
      }
      column += 4 * blocks;
    }
    DrawColumns<Depth, true>(run, column, run.hi, gx, ra, composite);
  }

  // The first AHEAD_ROWS rows of a streak at their runs, which no row before them prefetches.
  static void PrefetchFirstRows(const StreakRows& s, const ColumnSpan& span,
                                const PF_EffectWorld& world) {
    for (int32_t row = s.firstY; row <= s.lastY && row - s.firstY < AHEAD_ROWS; ++row) {
      int32_t lo = 0;
      int32_t hi = 0;
      span.Direct(RowBase(s, row), &lo, &hi);
      __builtin_prefetch(RowAt<Pixel>(world, row) + (lo < s.lastX ? lo : s.lastX), 1);
    }
  }

  // Needs a box at least 4 * GROUPS columns wide and s.lastY < INT32_MAX - LANES, so that the
  // rows of a group do not wrap.
  template <int GROUPS>
  static void DrawRowGroups(const StreakRows& s, const ColumnSpan& span,
                            const PF_EffectWorld& world, const Composite& composite) {
    constexpr int32_t WINDOW = 4 * GROUPS;
    const F one = Isa::SetF(1.0f);
    const F zero = Isa::SetF(0.0f);
    const F hy = Isa::SetF(s.hy);
    const F ty = Isa::SetF(s.ty);
    const F k = Isa::SetF(s.k);
    const F a = Isa::SetF(s.a);
    const F gx = Isa::SetF(s.gx);
    const F gy = Isa::SetF(s.gy);
    const F g0 = Isa::SetF(s.g0);
    const I iota = Isa::Iota();
    const F columnSteps = Isa::ToFloat(Isa::AndI(iota, Isa::SetI(3)));  // 0 1 2 3 per block
    const I firstX = Isa::SetI(s.firstX);
    const I lastX = Isa::SetI(s.lastX);
    const I lastY = Isa::SetI(s.lastY);
    const I widest = Isa::SetI(WINDOW - 1);
    // The rightmost window's first column; the box is at least WINDOW columns wide.
    const I lastWindow = Isa::SetI(s.lastX - (WINDOW - 1));
    const std::ptrdiff_t rowBytes = world.rowbytes;
    const auto aheadBytes = static_cast<std::uintptr_t>(AHEAD_ROWS * rowBytes);
    Pixel scratch[WINDOW] = {};
    PrefetchFirstRows(s, span, world);
    for (int32_t row0 = s.firstY; row0 <= s.lastY; row0 += LANES) {
      const I rows = Isa::AddI(Isa::SetI(row0), iota);
      const F yf = Isa::ToFloat(rows);
      // RowFactor in every lane: a row is dropped where a fade that applies is not positive.
      const M below = Isa::Gt(yf, hy);
      const F headFactor = Isa::Sub(one, Isa::Mul(Isa::Sub(yf, hy), k));
      F f = Isa::Select(below, headFactor, one);
      M drop = Isa::And(below, Isa::Le(headFactor, zero));
      const M above = Isa::Gt(ty, yf);
      const F withTail = Isa::Mul(f, Isa::Sub(one, Isa::Mul(Isa::Sub(ty, yf), k)));
      f = Isa::Select(above, withTail, f);
      drop = Isa::Or(drop, Isa::And(above, Isa::Le(withTail, zero)));
      const M dropped = Isa::Or(drop, Isa::IntGt(rows, lastY));
      if (Isa::Bits(dropped) == ALL_LANES) {
        continue;
      }
      const F ra = Isa::Mul(f, a);
      const F b = Isa::Add(Isa::Mul(yf, gy), g0);
      const I lo =
          Isa::MaxI(Isa::RunStarts(b, span.LowTerm(), span.InverseGx(), span.Slack()), firstX);
      const I hi =
          Isa::MinI(Isa::RunEnds(b, span.HighTerm(), span.InverseGx(), span.Slack()), lastX);
      const int drawn = ~Isa::Bits(Isa::Or(dropped, Isa::IntGt(lo, hi))) & ALL_LANES;
      if (drawn == 0) {
        continue;
      }
      const int wide = Isa::Bits(Isa::IntGt(Isa::SubI(hi, lo), widest));
      // Each window starts at its run, or as far right as the box allows; columns are below
      // 2^24, so their conversion to float is exact.
      const I windows = Isa::MinI(lo, lastWindow);
      const F windowXf = Isa::ToFloat(windows);
      Lanes lanes;
      Isa::Store(lanes.starts, windows);
      if ((drawn & wide) != 0) {  // what the rows drawn column by column need
        Isa::Store(lanes.los, lo);
        Isa::Store(lanes.his, hi);
        Isa::StoreF(lanes.bases, b);
        Isa::StoreF(lanes.opacities, ra);
      }
      char* const firstRow = reinterpret_cast<char*>(RowAt<Pixel>(world, row0));
      // The windows of BLOCKS rows per vector, four vectors per group of rows.
      auto drawSet = [&](auto setTag) {
        constexpr int FIRST = decltype(setTag)::value * BLOCKS;
        const int setBits = (drawn >> FIRST) & ((1 << BLOCKS) - 1);
        if (setBits == 0) {
          return;
        }
        const int windowBits = setBits & ~(wide >> FIRST);
        // WHOLE: every row of the set is drawn through its window, so no lane is masked off.
        auto drawWindows = [&](auto wholeTag) {
          constexpr bool WHOLE = decltype(wholeTag)::value;
          char* pointers[GROUPS][BLOCKS];
#pragma GCC unroll 4
          for (int block = 0; block < BLOCKS; ++block) {
            char* window = reinterpret_cast<char*>(scratch);
            if (WHOLE || ((windowBits >> block) & 1) != 0) {
              const int lane = FIRST + block;
              window = reinterpret_cast<char*>(
                  reinterpret_cast<Pixel*>(firstRow + lane * rowBytes) + lanes.starts[lane]);
              // The row AHEAD_ROWS further down, at this window. A prefetch never faults, even
              // past the image.
              __builtin_prefetch(reinterpret_cast<const void*>(
                                     reinterpret_cast<std::uintptr_t>(window) + aheadBytes),
                                 1);
            }
#pragma GCC unroll 2
            for (int group = 0; group < GROUPS; ++group) {
              pointers[group][block] = window + group * 4 * static_cast<int>(sizeof(Pixel));
            }
          }
          F xf = Isa::Add(Isa::template SpreadRows<FIRST>(windowXf), columnSteps);
          const F bSet = Isa::template SpreadRows<FIRST>(b);
          const F raSet = Isa::template SpreadRows<FIRST>(ra);
#pragma GCC unroll 2
          for (int group = 0; group < GROUPS; ++group) {
            const F d = Isa::Add(Isa::Mul(xf, gx), bSet);
            M pass = Isa::Lt(Isa::Mul(d, d), one);
            if constexpr (!WHOLE) {
              pass = Isa::And(pass, Isa::BlockMask(windowBits));
            }
            const int passBits = Isa::Bits(pass);
            if (passBits != 0) {
              const I coverage = Isa::Truncate(Isa::Mul(Isa::Sub(one, Isa::Abs(d)), raSet));
              composite.Blocks(coverage, pass, passBits, pointers[group]);
            }
            xf = Isa::Add(xf, Isa::SetF(4.0f));
          }
        };
        if (windowBits == (1 << BLOCKS) - 1) {
          drawWindows(std::true_type{});
        } else if (windowBits != 0) {
          drawWindows(std::false_type{});
        }
        const int wideBits = setBits & (wide >> FIRST);
        for (int block = 0; wideBits != 0 && block < BLOCKS; ++block) {
          if ((wideBits >> block) & 1) {
            const int lane = FIRST + block;
            auto* const pixels = reinterpret_cast<Pixel*>(firstRow + lane * rowBytes);
            const Run<Pixel> run{pixels, lanes.bases[lane], lanes.los[lane], lanes.his[lane]};
            DrawColumns<Depth, true>(run, run.lo, run.hi, s.gx, lanes.opacities[lane], composite);
          }
        }
      };
      ForEachSet(drawSet, std::make_integer_sequence<int, 4>{});
    }
  }

 private:
  // What the windows of a group of rows need, lane by lane.
  struct Lanes {
    alignas(64) int32_t starts[LANES];
    alignas(64) int32_t los[LANES];
    alignas(64) int32_t his[LANES];
    alignas(64) float bases[LANES];
    alignas(64) float opacities[LANES];
  };

  template <typename Fn, int... SETS>
  static void ForEachSet(Fn& fn, std::integer_sequence<int, SETS...> /*sets*/) {
    (fn(std::integral_constant<int, SETS>{}), ...);
  }
};

}  // namespace
