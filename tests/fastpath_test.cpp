// The fast streak drawing against what it replaces: the reciprocals that stand in for divisions,
// the inlined compositing against the four compositing functions, and the drawing of every
// instruction-set tier the processor has against the plain drawing (DrawStreakReference8/16),
// call for call and byte for byte; and the choice of the tier.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "render/blend.h"
#include "render/composite.h"
#include "render/depth.h"
#include "render/isa_portable.h"
#include "render/lane_composite.h"
#include "render/reference/streak_reference.h"
#include "render/streak.h"
#include "render/streak_tiers.h"
#if defined(VEXTREL_HAVE_SSE2)
#include "render/isa_sse2.h"
#elif defined(VEXTREL_HAVE_NEON)
#include "render/isa_neon.h"
#endif
#if defined(VEXTREL_AVX512_EMULATION)
#include "tests/emulation/avx512_emulation.h"
#endif

namespace streak_internal {

// The tier as the test listings show it.
void PrintTo(Tier tier, std::ostream* os) {
  const char* const names[] = {"portable", "SSE2", "AVX2", "AVX-512", "NEON"};
  *os << names[static_cast<int>(tier)];
}

}  // namespace streak_internal

namespace {

// ---------------------------------------------------------------------------------------------
// Reciprocals. (n * m) >> shift is non-decreasing in n, so it equals floor(n / d) for every n
// when it does at both ends of every quotient's block of numerators, q * d and q * d + d - 1.

template <typename Quotient>
bool ExactAtBlockEnds(uint32_t d, uint32_t q, uint64_t m) {
  const uint32_t first = q * d;
  if (Quotient::Divide(first, m) != q) {
    return false;
  }
  // The top quotient's block holds only q * d: larger numerators do not occur.
  return q == Quotient::MAX_QUOTIENT || Quotient::Divide(first + d - 1, m) == q;
}

using Quotient8 = QuotientOf<Depth8>;
using Quotient16 = QuotientOf<Depth16>;
static_assert(Quotient8::SHIFT == 40 && Quotient16::SHIFT == 45);

TEST(FastPathQuotient, EightBitReciprocalIsExactForEveryNumeratorOfEveryDivisor) {
  for (uint32_t d = 1; d <= Quotient8::MAX_DIVISOR; ++d) {
    const uint64_t m = Quotient8::Reciprocal(d);
    for (uint32_t q = 0; q <= Quotient8::MAX_QUOTIENT; ++q) {
      ASSERT_TRUE(ExactAtBlockEnds<Quotient8>(d, q, m)) << "d " << d << " q " << q;
    }
  }
}

TEST(FastPathQuotient, SixteenBitReciprocalIsExactAtEveryDivisorsExtremes) {
  // The error term of quotient q is (q + 1) e with e = m d - 2^45 fixed per divisor, so the top
  // blocks are the worst; the bottom ones are checked as well, for every divisor.
  for (uint32_t d = 1; d <= Quotient16::MAX_DIVISOR; ++d) {
    const uint64_t m = Quotient16::Reciprocal(d);
    for (uint32_t q : {0u, 1u, 2u, 32766u, 32767u, 32768u}) {
      ASSERT_TRUE(ExactAtBlockEnds<Quotient16>(d, q, m)) << "d " << d << " q " << q;
    }
  }
  // Every numerator of the smallest divisors, and of the top blocks of the largest.
  for (uint32_t d : {1u, 2u, 3u, 32767u, 32768u}) {
    const uint64_t m = Quotient16::Reciprocal(d);
    const uint32_t first = d <= 3 ? 0u : 32766u * d;
    for (uint32_t n = first; n <= 32768u * d; ++n) {
      ASSERT_EQ(Quotient16::Divide(n, m), n / d) << "d " << d << " n " << n;
    }
  }
}

TEST(FastPathQuotient, DivideBy255IsExactUpTo65535) {
  for (uint32_t x = 0; x <= 65535u; ++x) {
    ASSERT_EQ(DivideBy255(x), x / 255u) << x;
  }
}

// The lane forms over the four-lane instruction sets: the portable one everywhere, SSE2 where
// the build has the SSE2 tier, NEON on aarch64. The wider tiers instantiate the same code, and
// their drawing is checked against the plain drawing below.
template <typename Isa>
class FastPathLanes : public ::testing::Test {};
#if defined(VEXTREL_HAVE_SSE2)
using NativeLanes = Sse2;
#elif defined(VEXTREL_HAVE_NEON)
using NativeLanes = Neon;
#else
using NativeLanes = Portable;
#endif
using LaneIsas =
    std::conditional_t<std::is_same_v<NativeLanes, Portable>, ::testing::Types<Portable>,
                       ::testing::Types<Portable, NativeLanes>>;
struct LaneIsaNames {
  template <typename Isa>
  static std::string GetName(int /*index*/) {
#if defined(VEXTREL_HAVE_NEON)
    return std::is_same_v<Isa, Portable> ? "Portable" : "Neon";
#else
    return std::is_same_v<Isa, Portable> ? "Portable" : "Sse2";
#endif
  }
};
TYPED_TEST_SUITE(FastPathLanes, LaneIsas, LaneIsaNames);

// Four 32-bit lanes of the values.
template <typename Isa>
typename Isa::I LanesOf(const uint32_t values[4]) {
  const int32_t lanes[4] = {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
                            static_cast<int32_t>(values[2]), static_cast<int32_t>(values[3])};
  return Isa::LoadI(lanes);
}

// floor(n / d) through LaneQuotient16, four (n, d) pairs at once.
template <typename Isa>
void ExpectLaneQuotients(const uint32_t n[4], const uint32_t d[4]) {
  const typename Isa::I numerators = LanesOf<Isa>(n);
  const typename Isa::I divisors = LanesOf<Isa>(d);
  alignas(16) int32_t quotients[4];
  Isa::Store(quotients, LaneQuotient16<Isa>(numerators, divisors, LaneReciprocal16<Isa>(divisors)));
  for (int lane = 0; lane < 4; ++lane) {
    ASSERT_EQ(static_cast<uint32_t>(quotients[lane]), n[lane] / d[lane])
        << "n " << n[lane] << " d " << d[lane];
  }
}

// The estimate trunc(fl(fl(n) fl(1 / d))) does not decrease with n, so a corrected quotient that
// is right at both ends of a block of numerators q d .. q d + d - 1 had an estimate within 1 of q
// there, and so everywhere between: the block ends decide a block.
TYPED_TEST(FastPathLanes, SixteenBitLaneQuotientIsExactAtEveryDivisorsExtremes) {
  constexpr uint32_t FULL = Depth16::FULL;
  // Each divisor's lowest and highest blocks (where the estimate's error is largest), four
  // divisors per call.
  for (uint32_t d0 = 1; d0 <= FULL; d0 += 4) {
    const uint32_t d[4] = {d0, d0 + 1, d0 + 2, d0 + 3};
    for (uint32_t q : {0u, 1u, 2u, FULL - 2, FULL - 1, FULL}) {
      uint32_t first[4];
      uint32_t last[4];
      for (int lane = 0; lane < 4; ++lane) {
        first[lane] = q * d[lane];
        // The top quotient's block holds only q d: larger numerators do not occur.
        last[lane] = q == FULL ? first[lane] : first[lane] + d[lane] - 1;
      }
      ExpectLaneQuotients<TypeParam>(first, d);
      ExpectLaneQuotients<TypeParam>(last, d);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
    }
  }
  // Every block of the extreme divisors and of divisors between, two blocks per call.
  for (uint32_t divisor : {1u, 2u, 3u, 255u, 256u, 4099u, 16383u, 16385u, 32767u, 32768u}) {
    const uint32_t d[4] = {divisor, divisor, divisor, divisor};
    auto lastOf = [&](uint32_t q) { return q == FULL ? q * divisor : q * divisor + divisor - 1; };
    for (uint32_t q = 0; q <= FULL; q += 2) {
      const uint32_t next = q < FULL ? q + 1 : q;
      const uint32_t n[4] = {q * divisor, lastOf(q), next * divisor, lastOf(next)};
      ExpectLaneQuotients<TypeParam>(n, d);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
    }
  }
  // Random pairs.
  std::mt19937 random(16);
  for (int i = 0; i < 1000000; ++i) {
    uint32_t n[4];
    uint32_t d[4];
    for (int lane = 0; lane < 4; ++lane) {
      d[lane] = 1 + static_cast<uint32_t>(random()) % FULL;
      n[lane] = static_cast<uint32_t>(random()) % (FULL * d[lane] + 1);
    }
    ExpectLaneQuotients<TypeParam>(n, d);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Inlined compositing: Composite*(colour, c, p) leaves what Blend*(&U, p, p) leaves, U being the
// colour with alpha c.

template <typename Pixel>
bool SameBytes(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Pixel>
std::string Describe(const Pixel& p) {
  return "(" + std::to_string(p.alpha) + ", " + std::to_string(p.red) + ", " +
         std::to_string(p.green) + ", " + std::to_string(p.blue) + ")";
}

TEST(FastPathCompositing, EightBitMatchesTheBlendFunctionsForEveryAlphaPair) {
  // Colour triples: the extremes, the drop colour, and channels that differ from each other.
  const PF_Pixel colours[] = {
      {0, 0, 0, 0}, {0, 255, 255, 255}, {0, 200, 220, 255}, {0, 1, 128, 254}, {0, 77, 3, 190}};
  const PF_Pixel images[] = {
      {0, 0, 0, 0}, {0, 255, 255, 255}, {0, 254, 1, 127}, {0, 10, 20, 30}, {0, 250, 128, 2}};
  for (const PF_Pixel& colour : colours) {
    const StreakColour<Depth8> streak = MakeStreakColour<Depth8>(colour);
    for (const PF_Pixel& image : images) {
      for (uint32_t c = 0; c <= 255u; ++c) {
        for (uint32_t la = 0; la <= 255u; ++la) {
          PF_Pixel u = colour;
          u.alpha = static_cast<uint8_t>(c);
          PF_Pixel over = image;
          over.alpha = static_cast<uint8_t>(la);
          PF_Pixel under = over;
          PF_Pixel expectedOver = over;
          PF_Pixel expectedUnder = over;
          BlendOver8(&u, &expectedOver, &expectedOver);
          BlendUnder8(&u, &expectedUnder, &expectedUnder);
          CompositeOver<Depth8>(streak, c, &over);
          CompositeUnder<Depth8>(streak, c, &under);
          ASSERT_TRUE(SameBytes(over, expectedOver))
              << "over: U " << Describe(u) << " P " << Describe(image) << " La " << la;
          ASSERT_TRUE(SameBytes(under, expectedUnder))
              << "under: U " << Describe(u) << " P " << Describe(image) << " La " << la;
        }
      }
    }
  }
}

TEST(FastPathCompositing, SixteenBitMatchesTheBlendFunctionsInAndBeyondTheRange) {
  // Alphas and coverages: the edges of every branch (0, 1, full - 1, full, full + 1, 65535)
  // and a stride through the rest; channels within and beyond full.
  std::vector<uint32_t> alphas = {0, 1, 2, 32767, 32768, 32769, 65534, 65535};
  for (uint32_t v = 3; v < 65535u; v += 1021u) {
    alphas.push_back(v);
  }
  const PF_Pixel16 colours[] = {{0, 0, 0, 0},
                                {0, 32768, 32768, 32768},
                                {0, 25700, 28270, 32768},
                                {0, 1, 16384, 32767},
                                {0, 32769, 0, 65535}};
  const PF_Pixel16 images[] = {{0, 0, 0, 0},
                               {0, 32768, 32768, 32768},
                               {0, 32767, 1, 12345},
                               {0, 40000, 2, 32768},
                               {0, 65535, 65535, 65535}};
  for (const PF_Pixel16& colour : colours) {
    const StreakColour<Depth16> streak = MakeStreakColour<Depth16>(colour);
    for (const PF_Pixel16& image : images) {
      for (uint32_t c : alphas) {
        for (uint32_t la : alphas) {
          PF_Pixel16 u = colour;
          u.alpha = static_cast<uint16_t>(c);
          PF_Pixel16 over = image;
          over.alpha = static_cast<uint16_t>(la);
          PF_Pixel16 under = over;
          PF_Pixel16 expectedOver = over;
          PF_Pixel16 expectedUnder = over;
          BlendOver16(&u, &expectedOver, &expectedOver);
          BlendUnder16(&u, &expectedUnder, &expectedUnder);
          CompositeOver<Depth16>(streak, c, &over);
          CompositeUnder<Depth16>(streak, c, &under);
          ASSERT_TRUE(SameBytes(over, expectedOver))
              << "over: U " << Describe(u) << " P " << Describe(image) << " La " << la;
          ASSERT_TRUE(SameBytes(under, expectedUnder))
              << "under: U " << Describe(u) << " P " << Describe(image) << " La " << la;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The lane forms of the compositing rules.

// One block of four pixels through the lanes: coverage per lane, the lanes of passBits.
template <typename Isa, typename Depth, StreakRule RULE>
void CompositeBlock(const LaneComposite<Isa, Depth, RULE>& lanes, const uint32_t coverage[4],
                    int passBits, typename Depth::Pixel* pixels) {
  const uint32_t passLanes[4] = {passBits & 1u, (passBits >> 1) & 1u, (passBits >> 2) & 1u,
                                 (passBits >> 3) & 1u};
  const typename Isa::M pass = Isa::IntEq(LanesOf<Isa>(passLanes), Isa::SetI(1));
  char* blocks[1] = {reinterpret_cast<char*>(pixels)};
  lanes.Blocks(LanesOf<Isa>(coverage), pass, passBits, blocks);
}

TYPED_TEST(FastPathLanes, OpaqueMixInLanesMatchesItsScalarFormForEveryChannelValue) {
  // The three colour lanes carry three (Uc, Lc) pairs per pixel, four coverages per block.
  for (uint32_t c = 0; c <= 255u; ++c) {
    const uint32_t coverage[4] = {c, 255u - c, c / 2u, c ^ 0x55u};
    for (uint32_t u = 0; u <= 255u; ++u) {
      const PF_Pixel colour{0, static_cast<uint8_t>(u), static_cast<uint8_t>(255u - u),
                            static_cast<uint8_t>(u ^ 0x5Au)};
      const LaneComposite<TypeParam, Depth8, StreakRule::OVER> lanes(colour);
      for (uint32_t l = 0; l <= 255u; l += 3) {
        PF_Pixel fast[4];
        PF_Pixel plain[4];
        for (int lane = 0; lane < 4; ++lane) {
          fast[lane] = PF_Pixel{255, static_cast<uint8_t>(l), static_cast<uint8_t>(l + 1u),
                                static_cast<uint8_t>(l + 2u + static_cast<uint32_t>(lane))};
          plain[lane] = fast[lane];
          MixOverOpaque<Depth8>(colour, coverage[lane], &plain[lane]);
        }
        CompositeBlock(lanes, coverage, 0xF, fast);
        for (int lane = 0; lane < 4; ++lane) {
          ASSERT_TRUE(SameBytes(fast[lane], plain[lane]))
              << "c " << coverage[lane] << " U " << Describe(colour) << " L "
              << Describe(plain[lane]);
        }
      }
    }
  }
  // 16-bit: every coverage up to full, channels at the extremes and through the range.
  const uint16_t channels[] = {0, 1, 2, 255, 256, 12345, 32767, 32768, 32769, 50000, 65535};
  for (uint32_t c = 0; c <= 32768u; ++c) {
    const uint32_t coverage[4] = {c, 32768u - c, c / 2u, (c * 7u) % 32769u};
    for (uint16_t u : channels) {
      const PF_Pixel16 colour{0, u, static_cast<uint16_t>(65535u - u),
                              static_cast<uint16_t>(u / 2u)};
      const LaneComposite<TypeParam, Depth16, StreakRule::OVER> lanes(colour);
      for (uint16_t l : channels) {
        PF_Pixel16 fast[4];
        PF_Pixel16 plain[4];
        for (int lane = 0; lane < 4; ++lane) {
          fast[lane] =
              PF_Pixel16{32768, l, static_cast<uint16_t>(l / 3u), static_cast<uint16_t>(~l + lane)};
          plain[lane] = fast[lane];
          MixOverOpaque<Depth16>(colour, coverage[lane], &plain[lane]);
        }
        CompositeBlock(lanes, coverage, 0xF, fast);
        for (int lane = 0; lane < 4; ++lane) {
          ASSERT_TRUE(SameBytes(fast[lane], plain[lane]))
              << "c " << coverage[lane] << " U " << Describe(colour) << " L "
              << Describe(plain[lane]);
        }
      }
    }
  }
}

// The 16-bit rule in lanes, for every coverage, against alphas at the edges of the rule and
// through the range, with channels within full (beyond it, the lanes go one by one).
template <typename Isa, StreakRule RULE>
void ExpectSixteenBitRuleMatchesOnePixelForEveryCoverage() {
  constexpr uint32_t FULL = Depth16::FULL;
  std::vector<uint32_t> alphas = {0, 1, 2, 16383, 16384, 16385, 32766, 32767, 32768};
  for (uint32_t v = 3; v < FULL; v += 2053u) {
    alphas.push_back(v);
  }
  const PF_Pixel16 colours[] = {{0, 25700, 28270, 32768}, {0, 0, 1, 32767}};
  const uint16_t reds[4] = {0, 32768, 1, 32767};
  for (const PF_Pixel16& colour : colours) {
    const LaneComposite<Isa, Depth16, RULE> lanes(colour);
    for (uint32_t c = 0; c <= FULL; ++c) {
      const uint32_t coverage[4] = {c, FULL - c, c / 2u, (c * 7u) % (FULL + 1)};
      for (size_t a = 0; a < alphas.size(); ++a) {
        PF_Pixel16 block[4];
        PF_Pixel16 expected[4];
        for (int lane = 0; lane < 4; ++lane) {
          // Each lane its own alpha of the list: every lane meets every alpha with every c.
          const uint32_t alpha = alphas[(a + 5u * static_cast<size_t>(lane)) % alphas.size()];
          block[lane] = PF_Pixel16{static_cast<uint16_t>(alpha), reds[lane],
                                   static_cast<uint16_t>((alpha * 5u + c) % (FULL + 1)),
                                   static_cast<uint16_t>((c * 3u + alpha) % (FULL + 1))};
          expected[lane] = block[lane];
          Composite<Depth16, RULE>(lanes.scalar.colour, coverage[lane], &expected[lane]);
        }
        const PF_Pixel16 before[4] = {block[0], block[1], block[2], block[3]};
        CompositeBlock(lanes, coverage, 0xF, block);
        for (int lane = 0; lane < 4; ++lane) {
          ASSERT_TRUE(SameBytes(block[lane], expected[lane]))
              << (RULE == StreakRule::OVER ? "over" : "under") << ": colour " << Describe(colour)
              << " pixel " << Describe(before[lane]) << " coverage " << coverage[lane];
        }
      }
    }
  }
}

TYPED_TEST(FastPathLanes, SixteenBitRuleInLanesMatchesOnePixelForEveryCoverage) {
  ExpectSixteenBitRuleMatchesOnePixelForEveryCoverage<TypeParam, StreakRule::OVER>();
  ExpectSixteenBitRuleMatchesOnePixelForEveryCoverage<TypeParam, StreakRule::UNDER>();
}

// Four neighbouring pixels at once against the one-pixel functions lane by lane: random pixels
// whose alphas hit every branch, random coverage (beyond the 16-bit full value too) and random
// pass masks; the pixels of the lanes that do not pass must come back unchanged. WithinFull:
// every value at most full, so that 16-bit blocks take the rule in lanes.
template <typename Isa, typename Depth, StreakRule RULE, bool WithinFull = false>
void ExpectLanesMatchOnePixel() {
  using Pixel = typename Depth::Pixel;
  using Channel = typename Depth::Channel;
  constexpr uint32_t FULL = Depth::FULL;
  constexpr uint32_t CHANNEL_MASK = sizeof(Channel) == 1 ? 0xFFu : 0xFFFFu;
  std::mt19937 random(7);
  auto next = [&] { return static_cast<uint32_t>(random()); };
  auto field = [&](uint32_t pick) {
    // 0, full, just beyond full (16-bit) or 1, or anything the field can hold (or up to full).
    switch (pick % 4) {
      case 0:
        return 0u;
      case 1:
        return FULL;
      case 2:
        return WithinFull ? 1u : (FULL + 1) & CHANNEL_MASK;
      default:
        return WithinFull ? next() % (FULL + 1) : next() & CHANNEL_MASK;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    Pixel colour{};
    colour.red = static_cast<Channel>(field(next()));
    colour.green = static_cast<Channel>(field(next()));
    colour.blue = static_cast<Channel>(field(next()));
    const LaneComposite<Isa, Depth, RULE> lanes(colour);
    Pixel pixels[4];
    uint32_t coverage[4];
    const uint32_t allOpaque = next() % 2;
    for (int lane = 0; lane < 4; ++lane) {
      pixels[lane].alpha = static_cast<Channel>(allOpaque ? FULL : field(next()));
      pixels[lane].red = static_cast<Channel>(field(next()));
      pixels[lane].green = static_cast<Channel>(field(next()));
      pixels[lane].blue = static_cast<Channel>(field(next()));
      coverage[lane] = next() % 3 == 0 ? field(next()) : next() % (FULL + 1);
    }
    const int passBits = static_cast<int>(next() % 16);
    Pixel expected[4];
    std::memcpy(expected, pixels, sizeof pixels);
    for (int lane = 0; lane < 4; ++lane) {
      if ((passBits >> lane) & 1) {
        Composite<Depth, RULE>(lanes.scalar.colour, coverage[lane] & CHANNEL_MASK, &expected[lane]);
      }
    }
    Pixel block[4];
    std::memcpy(block, pixels, sizeof pixels);
    CompositeBlock(lanes, coverage, passBits, block);
    for (int lane = 0; lane < 4; ++lane) {
      ASSERT_TRUE(SameBytes(block[lane], expected[lane]))
          << "lane " << lane << ": colour " << Describe(colour) << " pixel "
          << Describe(pixels[lane]) << " coverage " << coverage[lane] << " pass " << passBits;
    }
  }
}

TYPED_TEST(FastPathLanes, FourPixelsAtOnceMatchOnePixelAtATime) {
  ExpectLanesMatchOnePixel<TypeParam, Depth8, StreakRule::OVER>();
  ExpectLanesMatchOnePixel<TypeParam, Depth8, StreakRule::UNDER>();
  ExpectLanesMatchOnePixel<TypeParam, Depth16, StreakRule::OVER>();
  ExpectLanesMatchOnePixel<TypeParam, Depth16, StreakRule::UNDER>();
  ExpectLanesMatchOnePixel<TypeParam, Depth16, StreakRule::OVER, true>();
  ExpectLanesMatchOnePixel<TypeParam, Depth16, StreakRule::UNDER, true>();
}

// ---------------------------------------------------------------------------------------------
// The drawing: the fast DrawStreak8/16 against DrawStreakReference8/16.

double HostSqrt(double v) {
  return std::sqrt(v);
}

struct SqrtHost {
  PF_UtilCallbacks utils{};
  PF_InData in_data{};
  SqrtHost() {
    utils.ansi.sqrt = HostSqrt;
    in_data.utils = &utils;
  }
};

// Every call of a compositing function: the pixel's position and the coverage it carried.
struct Call {
  std::ptrdiff_t offset;  // bytes from the image's first row
  uint32_t coverage;
  bool operator==(const Call& other) const {
    return offset == other.offset && coverage == other.coverage;
  }
};
std::vector<Call> gCalls;
const void* gOrigin = nullptr;

template <typename Pixel, BlendFunc<Pixel> Blend>
void Recording(const Pixel* src, const Pixel* dst, Pixel* out) {
  gCalls.push_back(
      Call{reinterpret_cast<const char*>(dst) - static_cast<const char*>(gOrigin), src->alpha});
  Blend(src, dst, out);
}

// An image in a buffer with padded rows, optionally bottom-up.
template <typename Pixel>
struct Canvas {
  Canvas(int32_t width, int32_t height, bool bottomUp, uint32_t seed, int alphaKind)
      : pitch(width + 3), memory(static_cast<size_t>(pitch) * static_cast<size_t>(height)) {
    std::mt19937 random(seed);
    for (Pixel& p : memory) {
      const auto bits = static_cast<uint32_t>(random());
      const uint32_t full = sizeof(Pixel) == 4 ? 255u : 32768u;
      const auto channel = [&](int shift) {
        return static_cast<decltype(p.red)>(((bits >> shift) & 0xFFu) * full / 255u);
      };
      p.red = channel(0);
      p.green = channel(8);
      p.blue = channel(16);
      // 0: opaque, 1: transparent, 2: half, 3: any of 0, full, or a value between.
      const uint32_t pick = bits >> 24;
      const uint32_t alpha = alphaKind == 0   ? full
                             : alphaKind == 1 ? 0u
                             : alphaKind == 2 ? full / 2u
                                              : (pick < 64    ? 0u
                                                 : pick < 128 ? full
                                                              : pick % full);
      p.alpha = static_cast<decltype(p.alpha)>(alpha);
    }
    world.width = width;
    world.height = height;
    const auto rowBytes = static_cast<int32_t>(static_cast<size_t>(pitch) * sizeof(Pixel));
    Pixel* first = memory.data() + (bottomUp ? static_cast<size_t>(pitch) * (height - 1) : 0);
    world.data = reinterpret_cast<PF_PixelPtr>(first);
    world.rowbytes = bottomUp ? -rowBytes : rowBytes;
  }
  int32_t pitch;
  std::vector<Pixel> memory;
  PF_EffectWorld world{};
};

struct StreakCase {
  float halfWidth;
  float headX;
  float headY;
  float tailX;
  float tailY;
  uint16_t alpha;
  float scaleX;  // buffer pixels per world unit; the reciprocals are taken in double
  float scaleY;
  int32_t width;
  int32_t height;
};

std::string Literal(const StreakCase& c) {
  char text[256];
  std::snprintf(text, sizeof text, "{%a, %a, %a, %a, %a, %u, %a, %a, %" PRId32 ", %" PRId32 "}",
                static_cast<double>(c.halfWidth), static_cast<double>(c.headX),
                static_cast<double>(c.headY), static_cast<double>(c.tailX),
                static_cast<double>(c.tailY), c.alpha, static_cast<double>(c.scaleX),
                static_cast<double>(c.scaleY), c.width, c.height);
  return text;
}

RenderScale ScaleOf(const StreakCase& c) {
  RenderScale scale{};
  scale.invScaleX = 1.0 / static_cast<double>(c.scaleX);
  scale.invScaleY = 1.0 / static_cast<double>(c.scaleY);
  scale.scaleXF = c.scaleX;
  scale.scaleYF = c.scaleY;
  scale.invScaleXF = static_cast<float>(scale.invScaleX);
  scale.invScaleYF = static_cast<float>(scale.invScaleY);
  return scale;
}

template <typename Pixel>
using DrawFunc = void (*)(const PF_InData*, const RenderScale*, float, float, float, float, float,
                          Pixel, PF_EffectWorld*, BlendFunc<Pixel>);

template <typename Pixel>
struct Drawings;
template <>
struct Drawings<PF_Pixel> {
  static constexpr DrawFunc<PF_Pixel> FAST = DrawStreak8;
  static constexpr DrawFunc<PF_Pixel> PLAIN = DrawStreakReference8;
  static constexpr BlendFunc<PF_Pixel> OVER = BlendOver8;
  static constexpr BlendFunc<PF_Pixel> UNDER = BlendUnder8;
  static constexpr BlendFunc<PF_Pixel> RECORDING = Recording<PF_Pixel, BlendOver8>;
};
template <>
struct Drawings<PF_Pixel16> {
  static constexpr DrawFunc<PF_Pixel16> FAST = DrawStreak16;
  static constexpr DrawFunc<PF_Pixel16> PLAIN = DrawStreakReference16;
  static constexpr BlendFunc<PF_Pixel16> OVER = BlendOver16;
  static constexpr BlendFunc<PF_Pixel16> UNDER = BlendUnder16;
  static constexpr BlendFunc<PF_Pixel16> RECORDING = Recording<PF_Pixel16, BlendOver16>;
};

template <typename Pixel>
Pixel DropColourWith(uint16_t alpha) {
  using Depth = typename DepthOfPixel<Pixel>::Type;
  return DropColour<Depth>(static_cast<typename Depth::Channel>(alpha));
}

// Draws the case with both drawings through a recording function (an unknown one to the fast
// drawing): the same calls in the same order.
template <typename Pixel>
void ExpectSameCalls(const StreakCase& c, uint32_t seed) {
  const SqrtHost host;
  const RenderScale scale = ScaleOf(c);
  const Pixel colour = DropColourWith<Pixel>(c.alpha);
  for (bool bottomUp : {false, true}) {
    Canvas<Pixel> fast(c.width, c.height, bottomUp, seed, 3);
    Canvas<Pixel> plain(c.width, c.height, bottomUp, seed, 3);
    gCalls.clear();
    gOrigin = fast.world.data;
    Drawings<Pixel>::FAST(&host.in_data, &scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY,
                          colour, &fast.world, Drawings<Pixel>::RECORDING);
    const std::vector<Call> fastCalls = gCalls;
    gCalls.clear();
    gOrigin = plain.world.data;
    Drawings<Pixel>::PLAIN(&host.in_data, &scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY,
                           colour, &plain.world, Drawings<Pixel>::RECORDING);
    ASSERT_TRUE(fastCalls == gCalls) << "calls differ for " << Literal(c) << " ("
                                     << fastCalls.size() << " against " << gCalls.size() << ")";
  }
}

// Draws the case with a tier's drawing of each rule and with the plain drawing of the rule's
// function, over each kind of image: the same bytes.
template <typename Pixel>
void ExpectSameDrawing(const streak_internal::TierDrawing& tier, const StreakCase& c,
                       uint32_t seed) {
  using Depth = typename DepthOfPixel<Pixel>::Type;
  const SqrtHost host;
  const RenderScale scale = ScaleOf(c);
  const Pixel colour = DropColourWith<Pixel>(c.alpha);
  for (int alphaKind = 0; alphaKind < 4; ++alphaKind) {
    for (StreakRule rule : {StreakRule::OVER, StreakRule::UNDER}) {
      Canvas<Pixel> fast(c.width, c.height, false, seed, alphaKind);
      Canvas<Pixel> plain(c.width, c.height, false, seed, alphaKind);
      streak_internal::DrawRuleStreakWith<Depth>(tier, &host.in_data, &scale, c.halfWidth, c.headX,
                                                 c.headY, c.tailX, c.tailY, colour, &fast.world,
                                                 rule);
      Drawings<Pixel>::PLAIN(
          &host.in_data, &scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY, colour,
          &plain.world, rule == StreakRule::OVER ? Drawings<Pixel>::OVER : Drawings<Pixel>::UNDER);
      ASSERT_TRUE(std::memcmp(fast.memory.data(), plain.memory.data(),
                              fast.memory.size() * sizeof(Pixel)) == 0)
          << "pixels differ for " << Literal(c) << ", image kind " << alphaKind << ", "
          << (rule == StreakRule::OVER ? "over" : "under");
    }
  }
}

// Streaks that reach each way the fast drawing departs from the plain one.
const StreakCase CASES[] = {
    // Slanted, both signs of gx; thin (opacity reduced) and wide; tail below the head.
    {2.0f, 10.0f, 20.0f, 13.5f, 5.0f, 255, 1.0f, 1.0f, 24, 24},
    {0.6f, 10.0f, 20.0f, 6.25f, 3.0f, 255, 1.0f, 1.0f, 24, 24},
    {7.5f, 3.0f, 9.0f, 20.0f, 21.0f, 200, 1.0f, 1.0f, 24, 24},
    // Near-horizontal (tiny gx: the bound falls back to clamping or whole rows) and horizontal.
    {1.5f, 2.0f, 12.0f, 22.0f, 12.0001f, 255, 1.0f, 1.0f, 24, 24},
    {1.5f, 2.0f, 12.0f, 22.0f, 12.0f, 255, 1.0f, 1.0f, 24, 24},
    // Vertical, on whole and half columns.
    {1.0f, 8.0f, 2.0f, 8.0f, 20.0f, 255, 1.0f, 1.0f, 16, 24},
    {1.0f, 8.5f, 2.0f, 8.5f, 20.0f, 255, 1.0f, 1.0f, 16, 24},
    // Downsampled and non-square: far ends and large row bases.
    {3.0f, 100.0f, 40.0f, 90.0f, 4.0f, 255, 0.25f, 0.5f, 30, 30},
    {1.0f, 70000.0f, 3000.0f, 69990.0f, 2000.0f, 255, 0.001f, 0.01f, 80, 40},
    {1.0f, 5000.0f, 900.0f, 4999.0f, 100.0f, 180, 0.0001f, 0.05f, 8, 60},
    // Boxes narrower than the image, one or two columns wide images, and boxes clipped on
    // every side.
    {2.0f, 0.5f, 5.0f, 0.2f, 1.0f, 255, 1.0f, 1.0f, 1, 8},
    {2.0f, 1.5f, 5.0f, 0.2f, 1.0f, 255, 1.0f, 1.0f, 2, 8},
    {9.0f, -3.0f, 30.0f, 27.0f, -4.0f, 255, 1.0f, 1.0f, 24, 24},
    // A negative vertical scale (fades grow: the guarded conversion) and a negative half-width
    // (negative coverage, wrapped).
    {2.0f, 10.0f, -20.0f, 12.0f, -5.0f, 255, 1.0f, -1.0f, 24, 24},
    {-0.5f, 10.0f, 20.0f, 12.0f, 5.0f, 255, 1.0f, 1.0f, 24, 24},
    // Opacity beyond the 16-bit full value.
    {2.0f, 10.0f, 20.0f, 12.0f, 5.0f, 65535, 1.0f, 1.0f, 24, 24},
};

using streak_internal::Architecture;
using streak_internal::ProcessorFeatures;
using streak_internal::Tier;

const char* TierName(Tier tier) {
  const char* const names[] = {"Portable", "Sse2", "Avx2", "Avx512", "Neon"};
  return names[static_cast<int>(tier)];
}

// Whether this processor (and its system) can run the tier.
bool ProcessorRuns(Tier tier) {
  const ProcessorFeatures f = streak_internal::FeaturesOfThisProcessor();
  const bool x86 = f.architecture == Architecture::X86_64;
  switch (tier) {
    case Tier::AVX512:
      return x86 && f.avx512f && f.avx512bw;
    case Tier::AVX2:
      return x86 && f.avx2;
    case Tier::SSE2:
      return x86 || (f.architecture == Architecture::WASM && f.simd128);
    case Tier::NEON:
      return f.architecture == Architecture::AARCH64 && f.neon;
    case Tier::PORTABLE:
    default:
      return true;
  }
}

// Random streaks over small images, at ordinary scales and at very small ones, where the
// distance is large and its rounding decides which pixels pass.
template <typename Check>
void ForRandomStreaks(int count, Check&& check) {
  std::mt19937 random(20261222);
  auto uniform = [&](float low, float high) {
    return low + (high - low) * static_cast<float>(random() >> 8) * 0x1p-24f;
  };
  const float scales[] = {1.0f, 0.5f, 0.37f, 2.0f, 0.001f, 0.0001f};
  for (int i = 0; i < count; ++i) {
    StreakCase c{};
    const float scale = scales[random() % std::size(scales)];
    c.scaleX = scale;
    c.scaleY = random() % 4 == 0 ? scale * 1.5f : scale;
    c.width = static_cast<int32_t>(1 + random() % 40);
    c.height = static_cast<int32_t>(1 + random() % 40);
    const float worldWidth = static_cast<float>(c.width) / c.scaleX;
    const float worldHeight = static_cast<float>(c.height) / c.scaleY;
    c.headX = uniform(-0.2f, 1.2f) * worldWidth;
    c.headY = uniform(-0.2f, 1.2f) * worldHeight;
    c.tailX = c.headX + uniform(-0.5f, 0.5f) * worldWidth;
    c.tailY = c.headY - uniform(-0.2f, 1.0f) * worldHeight;
    c.halfWidth = uniform(0.0f, 4.0f) / (random() % 2 == 0 ? 1.0f : c.scaleX);
    c.alpha = static_cast<uint16_t>(random() % 3 == 0 ? 255 : random() % 65536);
    check(c, static_cast<uint32_t>(i));
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(FastPathStreak, UnknownFunctionsSeeThePlainCallsInThePlainOrder) {
  uint32_t seed = 1;
  for (const StreakCase& c : CASES) {
    ExpectSameCalls<PF_Pixel>(c, seed++);
    ExpectSameCalls<PF_Pixel16>(c, seed++);
  }
  ForRandomStreaks(1000, [](const StreakCase& c, uint32_t randomSeed) {
    ExpectSameCalls<PF_Pixel>(c, randomSeed);
    ExpectSameCalls<PF_Pixel16>(c, randomSeed);
  });
}

// A tier's drawing as the build holds it, or (AVX-512 only) compiled over SIMDe's emulation,
// which runs on AVX2.
struct TierUnderTest {
  Tier tier;
  bool emulated;
};
void PrintTo(const TierUnderTest& t, std::ostream* os) {
  *os << TierName(t.tier) << (t.emulated ? " over SIMDe" : "");
}

// Every tier, called directly; a tier that this build does not hold or the processor cannot run
// is skipped.
class FastPathTier : public ::testing::TestWithParam<TierUnderTest> {
 protected:
  void SetUp() override {
    const Tier tier = GetParam().tier;
    if (GetParam().emulated) {
      if (!ProcessorRuns(Tier::AVX2)) {
        GTEST_SKIP() << "the emulation of AVX-512 needs AVX2";
      }
      return;
    }
    if (!streak_internal::TierBuilt(tier)) {
      GTEST_SKIP() << "this build's target has no " << TierName(tier) << " tier";
    }
    if (!ProcessorRuns(tier)) {
      GTEST_SKIP() << "this processor lacks the instructions of the " << TierName(tier)
                   << " tier (or its system does not save their registers)";
    }
  }
  const streak_internal::TierDrawing& Drawing() const {
#if defined(VEXTREL_AVX512_EMULATION)
    if (GetParam().emulated) {
      return EmulatedAvx512Drawing();
    }
#endif
    return streak_internal::DrawingOf(GetParam().tier);
  }
};

const TierUnderTest TIERS_UNDER_TEST[] = {
    {Tier::PORTABLE, false}, {Tier::SSE2, false}, {Tier::AVX2, false}, {Tier::AVX512, false},
#if defined(VEXTREL_AVX512_EMULATION)
    {Tier::AVX512, true},
#endif
    {Tier::NEON, false},
};

INSTANTIATE_TEST_SUITE_P(Tiers, FastPathTier, ::testing::ValuesIn(TIERS_UNDER_TEST),
                         [](const ::testing::TestParamInfo<TierUnderTest>& param) {
                           return std::string(TierName(param.param.tier)) +
                                  (param.param.emulated ? "OverSimde" : "");
                         });

TEST_P(FastPathTier, TableCasesMatchThePlainDrawing) {
  uint32_t seed = 1;
  for (const StreakCase& c : CASES) {
    ExpectSameDrawing<PF_Pixel>(Drawing(), c, seed++);
    ExpectSameDrawing<PF_Pixel16>(Drawing(), c, seed++);
  }
}

TEST_P(FastPathTier, RandomStreaksMatchThePlainDrawing) {
  ForRandomStreaks(3000, [&](const StreakCase& c, uint32_t seed) {
    ExpectSameDrawing<PF_Pixel>(Drawing(), c, seed);
    ExpectSameDrawing<PF_Pixel16>(Drawing(), c, seed);
  });
}

// ---------------------------------------------------------------------------------------------
// Alignment: a tier may assume no more of the rows than the host guarantees (rows of any byte
// length, starting at any address that suits the pixel type). Each row of these images lies in
// pages of its own, right after an inaccessible page or right before one (a few bytes apart at
// most, for the row's start to fall on every byte offset that the pixel type allows): a read or
// write past either end of a row stops the test, and the bytes between a row and its guard must
// come back unchanged.

// Pages that the test maps and unmaps, some of them made inaccessible.
class Pages {
 public:
  explicit Pages(size_t count) : size_(count * PageSize()) {
#if defined(_WIN32)
    base_ =
        static_cast<char*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
  }
  ~Pages() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  static size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  }
  char* Base() const {
    return base_;
  }
  bool Guard(size_t page) {
    char* const at = base_ + page * PageSize();
#if defined(_WIN32)
    DWORD old = 0;
    return VirtualProtect(at, PageSize(), PAGE_NOACCESS, &old) != 0;
#else
    return mprotect(at, PageSize(), PROT_NONE) == 0;
#endif
  }

 private:
  size_t size_;
  char* base_ = nullptr;
};

// An image whose rows each sit `gap` bytes from an inaccessible page: after it (GUARD_AFTER, the
// row's last pixel then ends `gap` bytes before the page) or before it.
template <typename Pixel>
class GuardedImage {
 public:
  static constexpr uint8_t GAP_BYTE = 0xA5;

  GuardedImage(int32_t width, int32_t height, bool guardAfter, size_t gap, uint32_t seed)
      : rowData_(static_cast<size_t>(width) * sizeof(Pixel)),
        slotPages_((rowData_ + gap + Pages::PageSize() - 1) / Pages::PageSize() + 1),
        pages_(slotPages_ * static_cast<size_t>(height)) {
    const size_t page = Pages::PageSize();
    const size_t slot = slotPages_ * page;
    for (int32_t row = 0; row < height; ++row) {
      const size_t first = static_cast<size_t>(row) * slotPages_;
      guarded_ = guarded_ && pages_.Guard(guardAfter ? first + slotPages_ - 1 : first);
    }
    // Every byte of the slots' data pages holds the gap pattern, then the rows their pixels.
    std::mt19937 random(seed);
    start_ = guardAfter ? slot - page - rowData_ - gap : page + gap;
    for (int32_t row = 0; row < height; ++row) {
      char* const slotStart = pages_.Base() + static_cast<size_t>(row) * slot;
      std::memset(slotStart + (guardAfter ? 0 : page), GAP_BYTE, slot - page);
      for (int32_t x = 0; x < width; ++x) {
        Pixel p{};
        const auto bits = static_cast<uint32_t>(random());
        const uint32_t full = sizeof(Pixel) == 4 ? 255u : 32768u;
        p.alpha = static_cast<decltype(p.alpha)>((bits & 0xFFu) < 128 ? full : (bits & 0xFFu));
        p.red = static_cast<decltype(p.red)>(((bits >> 8) & 0xFFu) * full / 255u);
        p.green = static_cast<decltype(p.green)>(((bits >> 16) & 0xFFu) * full / 255u);
        p.blue = static_cast<decltype(p.blue)>((bits >> 24) * full / 255u);
        std::memcpy(slotStart + start_ + static_cast<size_t>(x) * sizeof(Pixel), &p, sizeof p);
      }
    }
    world.width = width;
    world.height = height;
    world.rowbytes = static_cast<int32_t>(slot);
    world.data = reinterpret_cast<PF_PixelPtr>(pages_.Base() + start_);
  }

  bool Ready() const { return pages_.Base() != nullptr && guarded_; }
  // The offset of the rows' first bytes within 64-byte lines.
  size_t LineOffset() const { return reinterpret_cast<std::uintptr_t>(world.data) % 64; }
  // Every row's pixels, and whether each slot's other accessible bytes kept the gap pattern.
  std::vector<uint8_t> Rows() const {
    std::vector<uint8_t> bytes;
    for (int32_t row = 0; row < world.height; ++row) {
      const char* const at = reinterpret_cast<const char*>(world.data) +
                             static_cast<std::ptrdiff_t>(row) * world.rowbytes;
      bytes.insert(bytes.end(), at, at + rowData_);
    }
    return bytes;
  }
  bool GapsUntouched(bool guardAfter) const {
    const size_t page = Pages::PageSize();
    const size_t slot = slotPages_ * page;
    const size_t dataStart = guardAfter ? 0 : page;
    for (int32_t row = 0; row < world.height; ++row) {
      const char* const slotStart = pages_.Base() + static_cast<size_t>(row) * slot;
      for (size_t i = dataStart; i < dataStart + slot - page; ++i) {
        const bool pixel = i >= start_ && i < start_ + rowData_;
        if (!pixel && static_cast<uint8_t>(slotStart[i]) != GAP_BYTE) {
          return false;
        }
      }
    }
    return true;
  }

  PF_EffectWorld world{};

 private:
  size_t rowData_;
  size_t slotPages_;
  Pages pages_;
  bool guarded_ = true;
  size_t start_ = 0;
};

// Draws every table case, with each rule, with the tier and with the plain drawing over two
// guarded images of the same layout: the same rows after each streak, nothing written beside them.
template <typename Pixel>
void ExpectSameGuardedDrawings(const streak_internal::TierDrawing& tier, int32_t width,
                               bool guardAfter, size_t gap, uint32_t seed,
                               std::vector<bool>* offsets) {
  using Depth = typename DepthOfPixel<Pixel>::Type;
  const SqrtHost host;
  constexpr int32_t HEIGHT = 40;
  GuardedImage<Pixel> fast(width, HEIGHT, guardAfter, gap, seed);
  GuardedImage<Pixel> plain(width, HEIGHT, guardAfter, gap, seed);
  ASSERT_TRUE(fast.Ready() && plain.Ready()) << "no guarded pages";
  (*offsets)[fast.LineOffset()] = true;
  for (const StreakCase& c : CASES) {
    const RenderScale scale = ScaleOf(c);
    const Pixel colour = DropColourWith<Pixel>(c.alpha);
    for (StreakRule rule : {StreakRule::OVER, StreakRule::UNDER}) {
      streak_internal::DrawRuleStreakWith<Depth>(tier, &host.in_data, &scale, c.halfWidth, c.headX,
                                                 c.headY, c.tailX, c.tailY, colour, &fast.world,
                                                 rule);
      Drawings<Pixel>::PLAIN(
          &host.in_data, &scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY, colour,
          &plain.world, rule == StreakRule::OVER ? Drawings<Pixel>::OVER : Drawings<Pixel>::UNDER);
      ASSERT_TRUE(fast.Rows() == plain.Rows())
          << "pixels differ for " << Literal(c) << " on " << width << " columns, row start at "
          << "line offset " << fast.LineOffset()
          << (guardAfter ? ", guard after" : ", guard before") << ", "
          << (rule == StreakRule::OVER ? "over" : "under");
    }
  }
  EXPECT_TRUE(fast.GapsUntouched(guardAfter)) << "bytes beside the rows written";
}

// Rows of every width from 16 columns to 16 + 64 / sizeof(Pixel), each at every gap that keeps
// the pixels aligned to their type: with the guard after, the rows start at every such offset
// within a 64-byte line.
template <typename Pixel>
void ExpectGuardedDrawingsMatch(const streak_internal::TierDrawing& tier) {
  constexpr size_t PIXEL = sizeof(Pixel);
  constexpr size_t ALIGN = alignof(Pixel);
  std::vector<bool> offsets(64, false);
  uint32_t seed = 1;
  for (int32_t width = 16; width < 16 + static_cast<int32_t>(64 / PIXEL); ++width) {
    for (size_t gap = 0; gap < PIXEL; gap += ALIGN) {
      for (bool guardAfter : {true, false}) {
        ExpectSameGuardedDrawings<Pixel>(tier, width, guardAfter, gap, seed++, &offsets);
        if (::testing::Test::HasFatalFailure()) {
          return;
        }
      }
    }
  }
  for (size_t offset = 0; offset < 64; offset += ALIGN) {
    EXPECT_TRUE(offsets[offset]) << "no row started at line offset " << offset;
  }
}

TEST_P(FastPathTier, RowsAtEveryOffsetBesideGuardPagesMatchThePlainDrawing) {
  ExpectGuardedDrawingsMatch<PF_Pixel>(Drawing());
  ExpectGuardedDrawingsMatch<PF_Pixel16>(Drawing());
}

// ---------------------------------------------------------------------------------------------
// The choice of the tier.

TEST(FastPathTierChoice, TheWidestTierThatTheFeaturesAllowIsChosen) {
  struct Choice {
    ProcessorFeatures features;  // architecture, avx2, avx512f, avx512bw, neon, simd128
    Tier tier;
  };
  constexpr Architecture X86 = Architecture::X86_64;
  constexpr Architecture ARM = Architecture::AARCH64;
  constexpr Architecture WASM = Architecture::WASM;
  constexpr Architecture OTHER = Architecture::OTHER;
  const Choice choices[] = {
      {{X86, false, false, false, false, false}, Tier::SSE2},
      {{X86, true, false, false, false, false}, Tier::AVX2},
      {{X86, true, true, false, false, false}, Tier::AVX2},
      {{X86, true, false, true, false, false}, Tier::AVX2},
      {{X86, true, true, true, false, false}, Tier::AVX512},
      {{X86, false, true, false, false, false}, Tier::SSE2},
      // Another family's features count for nothing.
      {{X86, false, false, false, true, true}, Tier::SSE2},
      {{ARM, false, false, false, true, false}, Tier::NEON},
      {{ARM, true, true, true, false, false}, Tier::PORTABLE},
      {{WASM, false, false, false, false, true}, Tier::SSE2},
      {{WASM, true, true, true, true, false}, Tier::PORTABLE},
      {{OTHER, true, true, true, true, true}, Tier::PORTABLE},
  };
  for (const Choice& choice : choices) {
    const ProcessorFeatures& f = choice.features;
    EXPECT_EQ(streak_internal::SelectTier(f), choice.tier)
        << "architecture " << static_cast<int>(f.architecture) << " avx2 " << f.avx2 << " avx512f "
        << f.avx512f << " avx512bw " << f.avx512bw << " neon " << f.neon << " simd128 "
        << f.simd128;
  }
}

// VEXTREL_EXPECTED_TIER (Portable, Sse2, Avx2, Avx512 or Neon), when set, names the tier this
// processor must get: the runs under an emulated older processor set it.
TEST(FastPathTierChoice, ThisProcessorGetsTheTierOfItsFeatures) {
  const Tier active = streak_internal::ActiveTier();
  EXPECT_TRUE(streak_internal::TierBuilt(active));
  if (const char* expected = std::getenv("VEXTREL_EXPECTED_TIER")) {
    EXPECT_STREQ(TierName(active), expected);
  }
}

}  // namespace
