// Compositing of one streak pixel for the two known rules, inlined into the drawing's loops:
// Composite<Depth, RULE>(colour, c, pixel) leaves in *pixel the bytes that BlendOver (OVER) or
// BlendUnder (UNDER) leaves when called with (&U, pixel, pixel), U being colour with its alpha
// replaced by c, without a function call and, where it stays exact, without a division:
// - over an opaque lower pixel the divisor is constant (65025 for 8 bits, which cancels to 255;
//   32768 for 16 bits, a shift);
// - elsewhere a multiply-and-shift reciprocal (ExactQuotient), one per pixel instead of one
//   division per channel.
// 16-bit values beyond full (32768), which no render produces, make the unsigned arithmetic of the
// rule wrap; such pixels go to the rule itself (Over of render/depth.h).
//
// Internal to render/; internal linkage (see render/depth.h).
#pragma once

#include <cstdint>

#include "render/depth.h"
#include "render/streak.h"

namespace {

// floor(n / d) as (n * m) >> SHIFT with m = ceil(2^SHIFT / d).
//
// Exactness. Let e = m * d - 2^SHIFT, so 0 <= e < d. For n = q * d + r (0 <= r < d),
// n * m = q * 2^SHIFT + q * e + r * m, so the result is q exactly when q * e + r * m < 2^SHIFT.
// At the worst remainder r = d - 1 this is (q + 1) * e < m. Hence the quotient is exact for every
// n <= MAX_QUOTIENT * d (every remainder below the top quotient, remainder 0 at it) when
// MAX_QUOTIENT * e < m, which holds for every d <= MAX_DIVISOR because
// MAX_QUOTIENT * MAX_DIVISOR^2 <= 2^SHIFT (e <= d - 1 and m >= 2^SHIFT / d).
// Range. n * m <= MAX_QUOTIENT * d * (2^SHIFT / d + 1) < 2^64 for both instances.
template <uint32_t MaxQuotientT, uint32_t MaxDivisorT, unsigned ShiftT>
struct ExactQuotient {
  static constexpr uint32_t MAX_QUOTIENT = MaxQuotientT;
  static constexpr uint32_t MAX_DIVISOR = MaxDivisorT;
  static constexpr unsigned SHIFT = ShiftT;
  static_assert(uint64_t{MAX_QUOTIENT} * MAX_DIVISOR * MAX_DIVISOR <= (uint64_t{1} << SHIFT),
                "the reciprocal is not exact over the whole range");
  static_assert(SHIFT < 64 - 9, "n * m must fit 64 bits");

  // 1 <= d <= MAX_DIVISOR.
  static uint64_t Reciprocal(uint32_t d) { return ((uint64_t{1} << SHIFT) + d - 1) / d; }
  // n <= MAX_QUOTIENT * d, m = Reciprocal(d).
  static uint32_t Divide(uint32_t n, uint64_t m) {
    return static_cast<uint32_t>((uint64_t{n} * m) >> SHIFT);
  }
};

// The smallest shift that makes the reciprocal exact: MAX_QUOTIENT * MAX_DIVISOR^2 <= 2^shift.
constexpr unsigned ExactShift(uint64_t bound) {
  unsigned shift = 0;
  while ((uint64_t{1} << shift) < bound) {
    ++shift;
  }
  return shift;
}

// The weighted channel of a depth within the pixel range: n = wu Uc + wl Lc <= FULL (wu + wl),
// and wu + wl <= MaxWeightSum. 8 bits: 255 * 65025^2 = 1.0782e12 <= 2^40; 16 bits: 2^45.
template <typename Depth>
using QuotientOf = ExactQuotient<Depth::FULL, MaxWeightSum<Depth>(),
                                 ExactShift(uint64_t{Depth::FULL} * MaxWeightSum<Depth>() *
                                            MaxWeightSum<Depth>())>;

// floor(x / 255) for x <= 65535 (checked for every such x by the tests; 66299 is the first x
// where it fails). The 8-bit channel over an opaque pixel is
// (255 c Uc + 255 (255 - c) Lc) / 65025 = floor(x / 255) with x = c Uc + (255 - c) Lc <= 65025.
inline uint32_t DivideBy255(uint32_t x) {
  return (x * 0x8081u) >> 23;
}

// floor(x / FULL) for the opaque mix's sums (at most 65025 for 8 bits, below 2^31 for 16).
template <typename Depth>
inline uint32_t DivideByFull(uint32_t x) {
  if constexpr (Depth::FULL == 255u) {
    return DivideBy255(x);
  } else {
    return x / Depth::FULL;
  }
}

template <typename Pixel>
inline bool ChannelsWithinFull(const Pixel& p) {
  constexpr uint32_t FULL = DepthOfPixel<Pixel>::Type::FULL;
  return (p.red <= FULL) & (p.green <= FULL) & (p.blue <= FULL);
}

// U over L into out by the rule with its reciprocal, within the pixel range: 1 <= Ua, La <= FULL,
// channels at most FULL, so the weight sum is at most MaxWeightSum and nothing wraps.
template <typename Depth>
VEXTREL_PIXEL_INLINE void MixOver(uint32_t ua, const typename Depth::Pixel& u, uint32_t la,
                                  const typename Depth::Pixel& l, typename Depth::Pixel* out) {
  using Channel = typename Depth::Channel;
  using Quotient = QuotientOf<Depth>;
  const uint32_t wu = UpperWeight<Depth>(ua);
  const uint32_t wl = LowerWeight<Depth>(ua, la);
  const uint64_t m = Quotient::Reciprocal(wu + wl);
  const uint32_t red = Quotient::Divide(wu * u.red + wl * l.red, m);
  const uint32_t green = Quotient::Divide(wu * u.green + wl * l.green, m);
  const uint32_t blue = Quotient::Divide(wu * u.blue + wl * l.blue, m);
  *out = typename Depth::Pixel{static_cast<Channel>(OverAlpha<Depth>(ua, la)),
                               static_cast<Channel>(red), static_cast<Channel>(green),
                               static_cast<Channel>(blue)};
}

// U over an opaque P (La = FULL), c <= FULL, for every channel value: the weights are
// FULL c and FULL (FULL - c) (8 bits), or c and FULL - c (16 bits), so each channel is
// (c Uc + (FULL - c) Lc) / FULL (8 bits: at most 65025; 16 bits: at most 32768 * 65535 < 2^31),
// and alpha is FULL, as it was. c = 0 gives P.
template <typename Depth>
VEXTREL_PIXEL_INLINE void MixOverOpaque(const typename Depth::Pixel& colour, uint32_t c,
                                        typename Depth::Pixel* p) {
  using Channel = typename Depth::Channel;
  const uint32_t rest = Depth::FULL - c;
  p->red = static_cast<Channel>(DivideByFull<Depth>(c * colour.red + rest * p->red));
  p->green = static_cast<Channel>(DivideByFull<Depth>(c * colour.green + rest * p->green));
  p->blue = static_cast<Channel>(DivideByFull<Depth>(c * colour.blue + rest * p->blue));
}

// The streak colour with what the compositing needs of it, built once per streak.
template <typename Depth>
struct StreakColour {
  typename Depth::Pixel colour;
  bool inRange;  // red, green and blue at most FULL
};

template <typename Depth>
inline StreakColour<Depth> MakeStreakColour(const typename Depth::Pixel& colour) {
  return StreakColour<Depth>{colour, ChannelsWithinFull(colour)};
}

// BlendOver(U, P, P): the streak over the image pixel.
template <typename Depth>
VEXTREL_PIXEL_INLINE void CompositeOver(const StreakColour<Depth>& s, uint32_t c,
                                        typename Depth::Pixel* p) {
  const uint32_t la = p->alpha;
  if (la == Depth::FULL && c <= Depth::FULL) {
    MixOverOpaque<Depth>(s.colour, c, p);
    return;
  }
  if (la == 0 || (Depth::OPAQUE_UPPER_RETURNS_EARLY && c == Depth::FULL)) {
    *p = WithAlpha(s.colour, c);
    return;
  }
  if (c == 0) {
    return;
  }
  const typename Depth::Pixel lower = *p;
  if (s.inRange && c <= Depth::FULL && la < Depth::FULL && ChannelsWithinFull(lower)) {
    MixOver<Depth>(c, s.colour, la, lower, p);
    return;
  }
  Over<Depth>(WithAlpha(s.colour, c), lower, p);
}

// BlendUnder(U, P, P) = BlendOver(P, U, P): the image pixel over the streak.
template <typename Depth>
VEXTREL_PIXEL_INLINE void CompositeUnder(const StreakColour<Depth>& s, uint32_t c,
                                         typename Depth::Pixel* p) {
  const uint32_t pa = p->alpha;
  // An opaque image pixel stays as it is, whatever c is: for 8 bits the rule returns it early;
  // for 16 bits wl = 0, so every channel is 32768 Pc / 32768 = Pc (32768 * 65535 < 2^32) and
  // alpha is 32768 + c - ((32768 c) >> 15) = 32768.
  if (c == 0 || pa == Depth::FULL) {
    return;
  }
  if (pa == 0) {
    *p = WithAlpha(s.colour, c);
    return;
  }
  const typename Depth::Pixel upper = *p;
  if (s.inRange && c <= Depth::FULL && pa < Depth::FULL && ChannelsWithinFull(upper)) {
    MixOver<Depth>(pa, upper, c, s.colour, p);
    return;
  }
  Over<Depth>(upper, WithAlpha(s.colour, c), p);
}

template <typename Depth, StreakRule RULE>
VEXTREL_PIXEL_INLINE void Composite(const StreakColour<Depth>& s, uint32_t c,
                                    typename Depth::Pixel* p) {
  if constexpr (RULE == StreakRule::OVER) {
    CompositeOver<Depth>(s, c, p);
  } else {
    CompositeUnder<Depth>(s, c, p);
  }
}

// The compositing of the drawing's loops: one of the known rules, inlined.
template <typename Depth, StreakRule RULE>
struct KnownComposite {
  StreakColour<Depth> colour;
  void operator()(typename Depth::Channel c, typename Depth::Pixel* p) const {
    Composite<Depth, RULE>(colour, c, p);
  }
};

// Compositing through the caller's function: the colour copy's alpha carries the coverage.
template <typename Depth>
struct CallBlend {
  typename Depth::Pixel colour;
  BlendFunc<typename Depth::Pixel> blend;
  void operator()(typename Depth::Channel c, typename Depth::Pixel* p) {
    colour.alpha = c;
    blend(&colour, p, p);
  }
};

}  // namespace
