// Compositing of one streak pixel, inlined into the rasteriser's pixel loop: the four known
// compositing functions of blend.h written for the rasteriser's call, blend(colour with coverage
// c as alpha, pixel, pixel), without a function call and, where it stays exact, without a
// division. Each Composite*(colour, c, pixel) leaves in *pixel the same bytes as the matching
// Blend* function called with (&U, pixel, pixel), U being colour with its alpha replaced by c.
//
// The divisions of the compositing rules become:
// - over an opaque lower pixel, a constant divisor: 65025 (8-bit), which cancels to 255, and
//   32768 (16-bit), a shift;
// - elsewhere, a multiply-and-shift reciprocal (ExactQuotient below), one per pixel instead of
//   one division per channel.
// 16-bit values beyond full (32768), which no render produces, make the unsigned arithmetic of
// the rules wrap; such pixels go to the plain function itself.
//
// The mix over an opaque pixel, the common case, uses SSE2 (part of every x86-64 processor) where
// the compiler targets it: the same integer operations on four channels at once, no rounding
// involved. The scalar form is kept beside it for other targets and for the tests.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VEXTREL_STREAK_SSE2 1
#endif

#include "host/host.h"
#include "render/blend.h"

// floor(n / d) as (n * m) >> kShift with m = ceil(2^kShift / d).
//
// Exactness. Let e = m * d - 2^kShift, so 0 <= e < d. For n = q * d + r (0 <= r < d),
// n * m = q * 2^kShift + q * e + r * m, so the result is q exactly when q * e + r * m < 2^kShift.
// At the worst remainder r = d - 1 this is (q + 1) * e < m. Hence the quotient is exact for every
// n <= kMaxQuotient * d (every remainder below the top quotient, remainder 0 at it) when
// kMaxQuotient * e < m, which holds for every d <= kMaxDivisor because
// kMaxQuotient * kMaxDivisor^2 <= 2^kShift (e <= d - 1 and m >= 2^kShift / d).
// Range. n * m <= kMaxQuotient * d * (2^kShift / d + 1) < 2^64 for both instances.
template <uint32_t kMaxQuotientT, uint32_t kMaxDivisorT, unsigned kShiftT>
struct ExactQuotient {
  static constexpr uint32_t kMaxQuotient = kMaxQuotientT;
  static constexpr uint32_t kMaxDivisor = kMaxDivisorT;
  static constexpr unsigned kShift = kShiftT;
  static_assert(uint64_t{kMaxQuotient} * kMaxDivisor * kMaxDivisor <= (uint64_t{1} << kShift),
                "the reciprocal is not exact over the whole range");
  static_assert(kShift < 64 - 9, "n * m must fit 64 bits");

  // 1 <= d <= kMaxDivisor.
  static uint64_t Reciprocal(uint32_t d) { return ((uint64_t{1} << kShift) + d - 1) / d; }
  // n <= kMaxQuotient * d, m = Reciprocal(d).
  static uint32_t Divide(uint32_t n, uint64_t m) {
    return static_cast<uint32_t>((uint64_t{n} * m) >> kShift);
  }
};

// 8-bit weighted channel: n = wu * Uc + wl * Lc <= 255 * (wu + wl), and wu + wl <= 255 * 255.
// 255 * 65025^2 = 1.0782e12 <= 2^40 = 1.0995e12.
using Quotient8 = ExactQuotient<255, 65025, 40>;
// 16-bit weighted channel within the pixel range: n <= 32768 * (wu + wl), wu + wl <= 32768.
// 32768 * 32768^2 = 2^45.
using Quotient16 = ExactQuotient<32768, 32768, 45>;

// floor(x / 255) for x <= 65535 (checked for every such x by the tests; 66299 is the first x
// where it fails). The 8-bit channel over an opaque pixel is
// (255 c Uc + 255 (255 - c) Lc) / 65025 = floor(x / 255) with x = c Uc + (255 - c) Lc <= 65025.
inline uint32_t DivideBy255(uint32_t x) {
  return (x * 0x8081u) >> 23;
}

// The colour with coverage c as alpha.
inline PF_Pixel WithAlpha(const PF_Pixel& colour, uint32_t c) {
  return PF_Pixel{static_cast<uint8_t>(c), colour.red, colour.green, colour.blue};
}
inline PF_Pixel16 WithAlpha(const PF_Pixel16& colour, uint32_t c) {
  return PF_Pixel16{static_cast<uint16_t>(c), colour.red, colour.green, colour.blue};
}

// The general 8-bit rule, U over L into out: alpha = Ua + La - Ua La / 255,
// channel = (wu Uc + wl Lc) / (wu + wl) with wu = 255 Ua, wl = La (255 - Ua); 1 <= Ua, La.
inline void MixOver8(uint32_t ua, const PF_Pixel& u, uint32_t la, const PF_Pixel& l,
                     PF_Pixel* out) {
  const uint32_t wu = 255u * ua;
  const uint32_t wl = la * (255u - ua);
  const uint64_t m = Quotient8::Reciprocal(wu + wl);
  const uint32_t red = Quotient8::Divide(wu * u.red + wl * l.red, m);
  const uint32_t green = Quotient8::Divide(wu * u.green + wl * l.green, m);
  const uint32_t blue = Quotient8::Divide(wu * u.blue + wl * l.blue, m);
  out->alpha = static_cast<uint8_t>(ua + la - (ua * la) / 255u);
  out->red = static_cast<uint8_t>(red);
  out->green = static_cast<uint8_t>(green);
  out->blue = static_cast<uint8_t>(blue);
}

// The streak colour with what the opaque mix needs of it, built once per streak.
struct StreakColour8 {
  PF_Pixel colour;
#if VEXTREL_STREAK_SSE2
  __m128i upper;  // 16-bit lanes 0, red, green, blue
#endif
  explicit StreakColour8(const PF_Pixel& c) : colour(c) {
#if VEXTREL_STREAK_SSE2
    upper = _mm_setr_epi16(0, c.red, c.green, c.blue, 0, 0, 0, 0);
#endif
  }
};

// U over an opaque P (La = 255), for every c including 0 (gives P) and 255 (gives U): the
// divisor is 255 c + 255 (255 - c) = 65025, so each channel is (c Uc + (255 - c) Lc) / 255
// (at most 65025, below DivideBy255's limit), and alpha is c + 255 - c = 255.
inline void MixOverOpaque8Scalar(const PF_Pixel& colour, uint32_t c, PF_Pixel* p) {
  const uint32_t rest = 255u - c;
  p->red = static_cast<uint8_t>(DivideBy255(c * colour.red + rest * p->red));
  p->green = static_cast<uint8_t>(DivideBy255(c * colour.green + rest * p->green));
  p->blue = static_cast<uint8_t>(DivideBy255(c * colour.blue + rest * p->blue));
}

// The same four lanes at once: lane sums c Uc + (255 - c) Lc <= 65025 fit 16 bits, the alpha
// lane is 0 * c + 255 * 255 = 65025, and mulhi(x, 0x8081) >> 7 is (x * 0x8081) >> 23.
inline void MixOverOpaque8(const StreakColour8& s, uint32_t c, PF_Pixel* p) {
#if VEXTREL_STREAK_SSE2
  uint32_t bits = 0;
  std::memcpy(&bits, p, sizeof bits);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lower = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), zero);
  const __m128i cv = _mm_set1_epi16(static_cast<short>(c));
  const __m128i colourLanes = _mm_setr_epi16(0, -1, -1, -1, 0, 0, 0, 0);
  const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), _mm_and_si128(cv, colourLanes));
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s.upper, cv), _mm_mullo_epi16(lower, rest));
  const __m128i q =
      _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
  bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, zero)));
  std::memcpy(p, &bits, sizeof bits);
#else
  MixOverOpaque8Scalar(s.colour, c, p);
#endif
}

// BlendOver8(U, P, P): the streak over the image pixel.
inline void CompositeOver8(const StreakColour8& s, uint32_t c, PF_Pixel* p) {
  const uint32_t la = p->alpha;
  if (la == 255u) {
    MixOverOpaque8(s, c, p);
    return;
  }
  if (la == 0 || c == 255u) {
    *p = WithAlpha(s.colour, c);
    return;
  }
  if (c == 0) {
    return;
  }
  const PF_Pixel lower = *p;
  MixOver8(c, s.colour, la, lower, p);
}

// BlendUnder8(U, P, P) = BlendOver8(P, U, P): the image pixel over the streak.
inline void CompositeUnder8(const StreakColour8& s, uint32_t c, PF_Pixel* p) {
  const uint32_t pa = p->alpha;
  if (c == 0 || pa == 255u) {
    return;
  }
  if (pa == 0) {
    *p = WithAlpha(s.colour, c);
    return;
  }
  const PF_Pixel upper = *p;
  MixOver8(pa, upper, c, s.colour, p);
}

constexpr uint32_t kFull16 = 32768u;

// The general 16-bit rule within the pixel range, U over L into out:
// alpha = Ua + La - (Ua La >> 15), wl = ((32768 - Ua) La) >> 15,
// channel = (Ua Uc + wl Lc) / (Ua + wl); 1 <= Ua, La <= 32768, channels <= 32768, so
// Ua + wl <= 32768 and nothing wraps.
inline void MixOver16(uint32_t ua, const PF_Pixel16& u, uint32_t la, const PF_Pixel16& l,
                      PF_Pixel16* out) {
  const uint32_t wl = ((kFull16 - ua) * la) >> 15;
  const uint64_t m = Quotient16::Reciprocal(ua + wl);
  const uint32_t red = Quotient16::Divide(ua * u.red + wl * l.red, m);
  const uint32_t green = Quotient16::Divide(ua * u.green + wl * l.green, m);
  const uint32_t blue = Quotient16::Divide(ua * u.blue + wl * l.blue, m);
  out->alpha = static_cast<uint16_t>(ua + la - ((ua * la) >> 15));
  out->red = static_cast<uint16_t>(red);
  out->green = static_cast<uint16_t>(green);
  out->blue = static_cast<uint16_t>(blue);
}

inline bool ChannelsWithinFull(const PF_Pixel16& p) {
  return (p.red <= kFull16) & (p.green <= kFull16) & (p.blue <= kFull16);
}

// The streak colour with what the 16-bit paths need of it, built once per streak.
struct StreakColour16 {
  PF_Pixel16 colour;
  bool inRange;  // red, green and blue at most 32768
#if VEXTREL_STREAK_SSE2
  __m128i upper;  // 16-bit lanes 0, red, green, blue
#endif
  explicit StreakColour16(const PF_Pixel16& c) : colour(c), inRange(ChannelsWithinFull(c)) {
#if VEXTREL_STREAK_SSE2
    upper = _mm_setr_epi16(0, static_cast<short>(c.red), static_cast<short>(c.green),
                           static_cast<short>(c.blue), 0, 0, 0, 0);
#endif
  }
};

// U over an opaque P (La = 32768) with c <= 32768, for every channel value: wl =
// ((32768 - c) 32768) >> 15 = 32768 - c, so the divisor is 32768, each channel is
// (c Uc + (32768 - c) Lc) >> 15 (the sum is at most 32768 * 65535 < 2^31, no wrap), and alpha is
// c + 32768 - c = 32768. c = 0 gives P.
inline void MixOverOpaque16Scalar(const PF_Pixel16& colour, uint32_t c, PF_Pixel16* p) {
  const uint32_t rest = kFull16 - c;
  p->red = static_cast<uint16_t>((c * colour.red + rest * p->red) >> 15);
  p->green = static_cast<uint16_t>((c * colour.green + rest * p->green) >> 15);
  p->blue = static_cast<uint16_t>((c * colour.blue + rest * p->blue) >> 15);
}

// The same four lanes at once: 32-bit products from the low and high halves of the unsigned
// 16-bit multiplies, the alpha lane 0 * c + 32768 * 32768 >> 15 = 32768. The 32-bit results
// (at most 65535) are narrowed to their low 16 bits by sign-extending them and packing with
// signed saturation, which then never saturates.
inline void MixOverOpaque16(const StreakColour16& s, uint32_t c, PF_Pixel16* p) {
#if VEXTREL_STREAK_SSE2
  const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i cv = _mm_set1_epi16(static_cast<short>(c));
  const __m128i colourLanes = _mm_setr_epi16(0, -1, -1, -1, 0, 0, 0, 0);
  const __m128i rest =
      _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(kFull16)), _mm_and_si128(cv, colourLanes));
  const __m128i upperProduct =
      _mm_unpacklo_epi16(_mm_mullo_epi16(s.upper, cv), _mm_mulhi_epu16(s.upper, cv));
  const __m128i lowerProduct =
      _mm_unpacklo_epi16(_mm_mullo_epi16(lower, rest), _mm_mulhi_epu16(lower, rest));
  const __m128i q = _mm_srli_epi32(_mm_add_epi32(upperProduct, lowerProduct), 15);
  const __m128i narrowed = _mm_srai_epi32(_mm_slli_epi32(q, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(narrowed, narrowed));
#else
  MixOverOpaque16Scalar(s.colour, c, p);
#endif
}

// BlendOver16(U, P, P).
inline void CompositeOver16(const StreakColour16& s, uint32_t c, PF_Pixel16* p) {
  const uint32_t la = p->alpha;
  if (la == kFull16 && c <= kFull16) {
    MixOverOpaque16(s, c, p);
    return;
  }
  if (la == 0) {
    *p = WithAlpha(s.colour, c);
    return;
  }
  if (c == 0) {
    return;
  }
  const PF_Pixel16 lower = *p;
  if (s.inRange && c <= kFull16 && la < kFull16 && ChannelsWithinFull(lower)) {
    MixOver16(c, s.colour, la, lower, p);
    return;
  }
  const PF_Pixel16 streak = WithAlpha(s.colour, c);
  BlendOver16(&streak, p, p);
}

// BlendUnder16(U, P, P) = BlendOver16(P, U, P).
inline void CompositeUnder16(const StreakColour16& s, uint32_t c, PF_Pixel16* p) {
  if (c == 0) {
    return;
  }
  const uint32_t pa = p->alpha;
  if (pa == 0) {
    *p = WithAlpha(s.colour, c);
    return;
  }
  if (pa == kFull16) {
    // wl = 0, so every channel is 32768 Pc / 32768 = Pc (32768 * 65535 < 2^32) and alpha is
    // 32768 + c - ((32768 c) >> 15) = 32768: the pixel stays as it is, whatever c is.
    return;
  }
  const PF_Pixel16 upper = *p;
  if (s.inRange && c <= kFull16 && pa < kFull16 && ChannelsWithinFull(upper)) {
    MixOver16(pa, upper, c, s.colour, p);
    return;
  }
  const PF_Pixel16 streak = WithAlpha(s.colour, c);
  BlendUnder16(&streak, p, p);
}
