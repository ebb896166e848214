// Compositing: exact results of the over rules, the under functions as over with the arguments
// exchanged, and every result again with `out` being the same pixel as `src` or as `dst`.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "render/blend.h"

namespace {

template <typename Pixel>
std::array<uint32_t, 4> Fields(const Pixel& p) {
  return {p.alpha, p.red, p.green, p.blue};
}

template <typename Pixel>
struct OverCase {
  const char* name;
  Pixel upper;
  Pixel lower;
  Pixel expected;  // upper over lower
};

// Runs `blend(src, dst, out)` with a separate out, with out == src and with out == dst.
template <typename Pixel>
void ExpectAllAliasings(BlendFunc<Pixel> blend, const Pixel& src, const Pixel& dst,
                        const Pixel& expected, const char* what) {
  Pixel out{};
  blend(&src, &dst, &out);
  EXPECT_EQ(Fields(out), Fields(expected)) << what << ", separate out";
  Pixel srcAsOut = src;
  blend(&srcAsOut, &dst, &srcAsOut);
  EXPECT_EQ(Fields(srcAsOut), Fields(expected)) << what << ", out is src";
  Pixel dstAsOut = dst;
  blend(&src, &dstAsOut, &dstAsOut);
  EXPECT_EQ(Fields(dstAsOut), Fields(expected)) << what << ", out is dst";
}

// Each case checks over(U, L) and under(L, U), which must give the same pixel.
template <typename Pixel, size_t N>
void CheckOverCases(const OverCase<Pixel> (&cases)[N], BlendFunc<Pixel> over,
                    BlendFunc<Pixel> under) {
  for (const OverCase<Pixel>& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAllAliasings(over, c.upper, c.lower, c.expected, "over(U, L)");
    ExpectAllAliasings(under, c.lower, c.upper, c.expected, "under(L, U)");
  }
}

// Fields in the order alpha, red, green, blue.
TEST(Blend, Over8ExactResults) {
  const OverCase<PF_Pixel> cases[] = {
      {"half-opaque blue over opaque black",
       {128, 200, 220, 255},
       {255, 0, 0, 0},
       {255, 100, 110, 128}},
      // The under example: streak colour (128, 200, 220, 255) behind an image pixel
      // (100, 0, 0, 0).
      {"partly transparent black over the streak colour",
       {100, 0, 0, 0},
       {128, 200, 220, 255},
       {178, 87, 96, 111}},
      {"two faint pixels", {1, 255, 255, 255}, {1, 0, 0, 0}, {2, 127, 127, 127}},
      {"truncating alpha and channel divisions",
       {200, 255, 0, 100},
       {200, 0, 255, 100},
       {244, 209, 45, 100}},
      {"opaque upper hides the lower", {255, 10, 20, 30}, {100, 200, 200, 200}, {255, 10, 20, 30}},
      {"opaque upper over opaque lower", {255, 10, 20, 30}, {255, 1, 2, 3}, {255, 10, 20, 30}},
      {"lower alpha 0 gives the upper", {90, 10, 20, 30}, {0, 40, 50, 60}, {90, 10, 20, 30}},
      {"both alphas 0 give the upper colour", {0, 10, 20, 30}, {0, 40, 50, 60}, {0, 10, 20, 30}},
      {"upper alpha 0 gives the lower", {0, 10, 20, 30}, {77, 40, 50, 60}, {77, 40, 50, 60}},
  };
  CheckOverCases(cases, BlendOver8, BlendUnder8);
}

TEST(Blend, Over16ExactResults) {
  const OverCase<PF_Pixel16> cases[] = {
      // The lower weight ((32768 - 1) * 1) >> 15 rounds down to 0.
      {"lower weight rounds down to 0",
       {1, 32768, 32768, 32768},
       {1, 0, 0, 0},
       {2, 32768, 32768, 32768}},
      // wl = (32765 * 3) >> 15 = 2; channels 3 * 32768 / 5 and 2 * 32768 / 5, truncated.
      {"rounded-down weight and truncated channels",
       {3, 32768, 0, 0},
       {3, 0, 32768, 0},
       {6, 19660, 13107, 0}},
      {"half over full",
       {16384, 32768, 0, 1000},
       {32768, 0, 32768, 1000},
       {32768, 16384, 16384, 1000}},
      {"opaque upper hides the lower",
       {32768, 1000, 2000, 3000},
       {20000, 30000, 30000, 30000},
       {32768, 1000, 2000, 3000}},
      {"opaque image pixel in front of the streak",
       {32768, 9, 9, 9},
       {20000, 1, 2, 3},
       {32768, 9, 9, 9}},
      {"lower alpha 0 gives the upper", {900, 1, 2, 3}, {0, 4, 5, 6}, {900, 1, 2, 3}},
      {"both alphas 0 give the upper colour", {0, 1, 2, 3}, {0, 4, 5, 6}, {0, 1, 2, 3}},
      {"upper alpha 0 gives the lower", {0, 1, 2, 3}, {5, 4, 5, 6}, {5, 4, 5, 6}},
  };
  CheckOverCases(cases, BlendOver16, BlendUnder16);
}

// For every pair of alphas in range: the new alpha stays within [max(Ua, La), full] and each
// channel lies between the two inputs' channels.
template <typename Pixel>
void CheckRanges(BlendFunc<Pixel> over, uint32_t full, uint32_t step) {
  for (uint32_t ua = 0; ua <= full; ua += step) {
    for (uint32_t la = 0; la <= full; la += step) {
      using Channel = decltype(Pixel{}.alpha);
      const Pixel upper{static_cast<Channel>(ua), static_cast<Channel>(full), 0,
                        static_cast<Channel>(full / 3)};
      const Pixel lower{static_cast<Channel>(la), 0, static_cast<Channel>(full),
                        static_cast<Channel>(full / 3)};
      Pixel out{};
      over(&upper, &lower, &out);
      ASSERT_LE(out.alpha, full) << "Ua " << ua << " La " << la;
      ASSERT_GE(out.alpha, std::max(ua, la)) << "Ua " << ua << " La " << la;
      ASSERT_EQ(out.blue, full / 3) << "Ua " << ua << " La " << la;
      ASSERT_LE(out.red, full) << "Ua " << ua << " La " << la;
      ASSERT_LE(out.green, full) << "Ua " << ua << " La " << la;
    }
  }
}

TEST(Blend, ResultsStayInRange) {
  CheckRanges<PF_Pixel>(BlendOver8, 255, 1);
  CheckRanges<PF_Pixel16>(BlendOver16, 32768, 64);
}

}  // namespace
