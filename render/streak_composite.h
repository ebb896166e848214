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

// The per-pixel functions below belong inside the rasteriser's loops; compilers that would
// otherwise call the larger ones are told to inline them.
#if defined(__GNUC__)
#define VEXTREL_PIXEL_INLINE inline __attribute__((always_inline))
#else
#define VEXTREL_PIXEL_INLINE inline
#endif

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
  __m128i upper;  // 16-bit lanes 255, red, green, blue, twice
#endif
  explicit StreakColour8(const PF_Pixel& c) : colour(c) {
#if VEXTREL_STREAK_SSE2
    upper = _mm_setr_epi16(255, c.red, c.green, c.blue, 255, c.red, c.green, c.blue);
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
// lane is 255 c + 255 (255 - c) = 65025, and mulhi(x, 0x8081) >> 7 is (x * 0x8081) >> 23.
inline void MixOverOpaque8(const StreakColour8& s, uint32_t c, PF_Pixel* p) {
#if VEXTREL_STREAK_SSE2
  uint32_t bits = 0;
  std::memcpy(&bits, p, sizeof bits);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lower = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), zero);
  const __m128i cv = _mm_set1_epi16(static_cast<short>(c));
  const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), cv);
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
  __m128i upper;  // 16-bit lanes 32768, red, green, blue, twice
#endif
  explicit StreakColour16(const PF_Pixel16& c) : colour(c), inRange(ChannelsWithinFull(c)) {
#if VEXTREL_STREAK_SSE2
    const auto r = static_cast<short>(c.red);
    const auto g = static_cast<short>(c.green);
    const auto b = static_cast<short>(c.blue);
    const auto full = static_cast<short>(kFull16);
    upper = _mm_setr_epi16(full, r, g, b, full, r, g, b);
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
// 16-bit multiplies, the alpha lane (32768 c + 32768 (32768 - c)) >> 15 = 32768. The 32-bit results
// (at most 65535) are narrowed to their low 16 bits by sign-extending them and packing with
// signed saturation, which then never saturates.
inline void MixOverOpaque16(const StreakColour16& s, uint32_t c, PF_Pixel16* p) {
#if VEXTREL_STREAK_SSE2
  const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i cv = _mm_set1_epi16(static_cast<short>(c));
  const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(kFull16)), cv);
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

#if VEXTREL_STREAK_SSE2
// Four neighbouring pixels of one row at once, for the rasteriser's lanes. `coverage` holds the
// four coverage values as 32-bit lanes (only their low 8 or 16 bits count, as for one pixel),
// `pass` is all ones in the lanes of the pixels to composite and zero elsewhere, and `passBits`
// is its sign mask. The four pixels are read and written back as one block: a lane that does not
// pass is mixed with coverage 0, which gives its pixel back unchanged, whatever the pixel is.
// When the lane-wise rule does not cover every passing pixel, they are composited one by one by
// the functions above.

struct Contiguous8 {
  PF_Pixel* p;
  __m128i Load() const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  void Store(__m128i v) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  PF_Pixel* At(int lane) const { return p + lane; }
};

// Pixels 0, 1 in `first`, 2, 3 in `second`.
struct Contiguous16 {
  PF_Pixel16* p;
  void Load(__m128i* first, __m128i* second) const {
    const auto* from = reinterpret_cast<const __m128i*>(p);
    *first = _mm_loadu_si128(from);
    *second = _mm_loadu_si128(from + 1);
  }
  void Store(__m128i first, __m128i second) const {
    auto* to = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(to, first);
    _mm_storeu_si128(to + 1, second);
  }
  PF_Pixel16* At(int lane) const { return p + lane; }
};

// 16-bit lanes c0 x4, c1 x4 and c2 x4, c3 x4 from four 32-bit values below 2^16.
VEXTREL_PIXEL_INLINE void SpreadCoverage(__m128i coverage, __m128i* first, __m128i* second) {
  const __m128i pairs = _mm_or_si128(coverage, _mm_slli_epi32(coverage, 16));  // c c per lane
  *first = _mm_unpacklo_epi32(pairs, pairs);
  *second = _mm_unpackhi_epi32(pairs, pairs);
}

inline int LaneBits(__m128i mask) {
  return _mm_movemask_ps(_mm_castsi128_ps(mask));
}

inline __m128i SelectLanes(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The passing lanes one by one through kComposite, one of the one-pixel functions above (a
// template argument, so that it is inlined rather than called through a pointer).
template <auto kComposite, typename Colour, typename Group>
VEXTREL_PIXEL_INLINE void CompositeOneByOne(const Colour& s, __m128i coverage, int passBits,
                                            uint32_t channelMask, const Group& group) {
  alignas(16) uint32_t values[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(values), coverage);
  for (int lane = 0; lane < 4; ++lane) {
    if ((passBits >> lane) & 1) {
      kComposite(s, values[lane] & channelMask, group.At(lane));
    }
  }
}

// Two 8-bit pixels widened to 16-bit lanes: MixOverOpaque8 lane by lane. With c = 0 a lane gives
// its pixel back for any alpha (255 L / 255 = L, and 255 La / 255 = La).
VEXTREL_PIXEL_INLINE __m128i MixOverOpaque8Lanes(const StreakColour8& s, __m128i lower, __m128i c) {
  const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(255), c);
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s.upper, c), _mm_mullo_epi16(lower, rest));
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

template <typename Group>
VEXTREL_PIXEL_INLINE void CompositeOver8Lanes(const StreakColour8& s, __m128i coverage,
                                              __m128i pass, int passBits, const Group& group) {
  const __m128i pixels = group.Load();
  const __m128i alphaMask = _mm_set1_epi32(0xFF);
  const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(pixels, alphaMask), alphaMask);
  if (LaneBits(_mm_andnot_si128(opaque, pass)) != 0) {
    CompositeOneByOne<CompositeOver8>(s, coverage, passBits, 0xFFu, group);
    return;
  }
  __m128i c01;
  __m128i c23;
  SpreadCoverage(_mm_and_si128(_mm_and_si128(coverage, pass), alphaMask), &c01, &c23);
  const __m128i zero = _mm_setzero_si128();
  group.Store(_mm_packus_epi16(MixOverOpaque8Lanes(s, _mm_unpacklo_epi8(pixels, zero), c01),
                               MixOverOpaque8Lanes(s, _mm_unpackhi_epi8(pixels, zero), c23)));
}

template <typename Group>
VEXTREL_PIXEL_INLINE void CompositeUnder8Lanes(const StreakColour8& s, __m128i coverage,
                                               __m128i /*pass*/, int passBits, const Group& group) {
  // Nothing changes where the coverage is 0 or the image pixel is opaque.
  const __m128i pixels = group.Load();
  const __m128i alphaMask = _mm_set1_epi32(0xFF);
  const __m128i c = _mm_and_si128(coverage, alphaMask);
  const __m128i unchanged =
      _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(pixels, alphaMask), alphaMask),
                   _mm_cmpeq_epi32(c, _mm_setzero_si128()));
  const int bits = passBits & ~LaneBits(unchanged);
  if (bits != 0) {
    CompositeOneByOne<CompositeUnder8>(s, coverage, bits, 0xFFu, group);
  }
}

// Two 16-bit pixels, coverage at most 32768: MixOverOpaque16 lane by lane. With c = 0 a lane
// gives its pixel back for any value v (32768 v >> 15 = v, and 32768 * 65535 < 2^31).
VEXTREL_PIXEL_INLINE __m128i MixOverOpaque16Lanes(const StreakColour16& s, __m128i lower,
                                                  __m128i c) {
  const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(kFull16)), c);
  const __m128i upperLow = _mm_mullo_epi16(s.upper, c);
  const __m128i upperHigh = _mm_mulhi_epu16(s.upper, c);
  const __m128i lowerLow = _mm_mullo_epi16(lower, rest);
  const __m128i lowerHigh = _mm_mulhi_epu16(lower, rest);
  const __m128i first = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(upperLow, upperHigh),
                                                     _mm_unpacklo_epi16(lowerLow, lowerHigh)),
                                       15);
  const __m128i second = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(upperLow, upperHigh),
                                                      _mm_unpackhi_epi16(lowerLow, lowerHigh)),
                                        15);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(first, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(second, 16), 16));
}

// The 32-bit lanes of the four 16-bit alphas of pixels 0..1 (`first`) and 2..3 (`second`).
VEXTREL_PIXEL_INLINE __m128i Alphas16(__m128i first, __m128i second) {
  const __m128i alphaMask = _mm_setr_epi32(0xFFFF, 0, 0xFFFF, 0);
  const __m128i a01 = _mm_and_si128(first, alphaMask);   // a0, 0, a1, 0
  const __m128i a23 = _mm_and_si128(second, alphaMask);  // a2, 0, a3, 0
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a01), _mm_castsi128_ps(a23), _MM_SHUFFLE(2, 0, 2, 0)));
}

template <typename Group>
VEXTREL_PIXEL_INLINE void CompositeOver16Lanes(const StreakColour16& s, __m128i coverage,
                                               __m128i pass, int passBits, const Group& group) {
  __m128i first;
  __m128i second;
  group.Load(&first, &second);
  const __m128i c = _mm_and_si128(_mm_and_si128(coverage, pass), _mm_set1_epi32(0xFFFF));
  const __m128i opaque = _mm_cmpeq_epi32(Alphas16(first, second), _mm_set1_epi32(0x8000));
  const __m128i beyondFull = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x8000));
  if (LaneBits(_mm_andnot_si128(_mm_andnot_si128(beyondFull, opaque), pass)) != 0) {
    CompositeOneByOne<CompositeOver16>(s, coverage, passBits, 0xFFFFu, group);
    return;
  }
  __m128i c01;
  __m128i c23;
  SpreadCoverage(c, &c01, &c23);
  group.Store(MixOverOpaque16Lanes(s, first, c01), MixOverOpaque16Lanes(s, second, c23));
}

template <typename Group>
VEXTREL_PIXEL_INLINE void CompositeUnder16Lanes(const StreakColour16& s, __m128i coverage,
                                                __m128i /*pass*/, int passBits,
                                                const Group& group) {
  // Nothing changes where the coverage is 0 or the image pixel's alpha is 32768.
  __m128i first;
  __m128i second;
  group.Load(&first, &second);
  const __m128i c = _mm_and_si128(coverage, _mm_set1_epi32(0xFFFF));
  const __m128i unchanged =
      _mm_or_si128(_mm_cmpeq_epi32(Alphas16(first, second), _mm_set1_epi32(0x8000)),
                   _mm_cmpeq_epi32(c, _mm_setzero_si128()));
  const int bits = passBits & ~LaneBits(unchanged);
  if (bits != 0) {
    CompositeOneByOne<CompositeUnder16>(s, coverage, bits, 0xFFFFu, group);
  }
}
#endif  // VEXTREL_STREAK_SSE2

#if VEXTREL_STREAK_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Two rows of four neighbouring pixels at once, for processors with AVX2 (the caller checks):
// row 0 in the low 128 bits of every vector, row 1 in the high ones, and each half the same
// integer operations as the four-pixel functions above (AVX2's unpacks and packs work within
// each half). `passBits` has row 0's lanes in bits 0..3 and row 1's in bits 4..7. When the
// lane-wise rule does not cover every passing pixel, each row goes to the four-pixel functions.
#include <immintrin.h>
#define VEXTREL_STREAK_AVX2 1
#define VEXTREL_AVX2 __attribute__((target("avx2")))
#define VEXTREL_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

// What the two-row functions need besides the pixels, built once per streak, so that the loops
// hold it instead of building it again at every use.
struct Rows8 {
  __m256i lowBytes;   // 0xFF in every 32-bit lane: a pixel's alpha
  __m256i words255;   // 255 in every 16-bit lane
  __m256i divide255;  // 0x8081 in every 16-bit lane: mulhi by it, then >> 7, divides by 255
  __m256i upper;      // StreakColour8::upper in both halves
};

VEXTREL_AVX2_INLINE Rows8 MakeRows8(const StreakColour8& s) {
  return Rows8{_mm256_set1_epi32(0xFF), _mm256_set1_epi16(255),
               _mm256_set1_epi16(static_cast<short>(0x8081)), _mm256_broadcastsi128_si256(s.upper)};
}

VEXTREL_AVX2_INLINE __m256i LoadRows8(const PF_Pixel* p0, const PF_Pixel* p1) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
}

VEXTREL_AVX2_INLINE __m256i MixOverOpaque8Rows(const Rows8& k, __m256i lower, __m256i c) {
  const __m256i rest = _mm256_sub_epi16(k.words255, c);
  const __m256i x =
      _mm256_add_epi16(_mm256_mullo_epi16(k.upper, c), _mm256_mullo_epi16(lower, rest));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, k.divide255), 7);
}

VEXTREL_AVX2_INLINE void CompositeOver8Rows(const StreakColour8& s, const Rows8& k,
                                            __m256i coverage, __m256i pass, int passBits,
                                            PF_Pixel* p0, PF_Pixel* p1) {
  const __m256i pixels = LoadRows8(p0, p1);
  const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(pixels, k.lowBytes), k.lowBytes);
  if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(opaque, pass))) != 0) {
    CompositeOver8Lanes(s, _mm256_castsi256_si128(coverage), _mm256_castsi256_si128(pass),
                        passBits & 0xF, Contiguous8{p0});
    CompositeOver8Lanes(s, _mm256_extracti128_si256(coverage, 1), _mm256_extracti128_si256(pass, 1),
                        passBits >> 4, Contiguous8{p1});
    return;
  }
  const __m256i c = _mm256_and_si256(_mm256_and_si256(coverage, pass), k.lowBytes);
  const __m256i pairs = _mm256_or_si256(c, _mm256_slli_epi32(c, 16));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mixed =
      _mm256_packus_epi16(MixOverOpaque8Rows(k, _mm256_unpacklo_epi8(pixels, zero),
                                             _mm256_unpacklo_epi32(pairs, pairs)),
                          MixOverOpaque8Rows(k, _mm256_unpackhi_epi8(pixels, zero),
                                             _mm256_unpackhi_epi32(pairs, pairs)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p0), _mm256_castsi256_si128(mixed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p1), _mm256_extracti128_si256(mixed, 1));
}

VEXTREL_AVX2_INLINE void CompositeUnder8Rows(const StreakColour8& s, const Rows8& k,
                                             __m256i coverage, __m256i /*pass*/, int passBits,
                                             PF_Pixel* p0, PF_Pixel* p1) {
  // Nothing changes where the coverage is 0 or the image pixel is opaque.
  const __m256i pixels = LoadRows8(p0, p1);
  const __m256i c = _mm256_and_si256(coverage, k.lowBytes);
  const __m256i unchanged =
      _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(pixels, k.lowBytes), k.lowBytes),
                      _mm256_cmpeq_epi32(c, _mm256_setzero_si256()));
  const int bits = passBits & ~_mm256_movemask_ps(_mm256_castsi256_ps(unchanged));
  if ((bits & 0xF) != 0) {
    CompositeOneByOne<CompositeUnder8>(s, _mm256_castsi256_si128(coverage), bits & 0xF, 0xFFu,
                                       Contiguous8{p0});
  }
  if ((bits >> 4) != 0) {
    CompositeOneByOne<CompositeUnder8>(s, _mm256_extracti128_si256(coverage, 1), bits >> 4, 0xFFu,
                                       Contiguous8{p1});
  }
}

struct Rows16 {
  __m256i lowWords;    // 0xFFFF in every 32-bit lane
  __m256i fullLanes;   // 32768 in every 32-bit lane
  __m256i fullWords;   // 32768 in every 16-bit lane
  __m256i alphaMask;   // 0xFFFF in every 64-bit lane: a pixel's alpha
  __m256i alphaFull;   // 32768 in every 64-bit lane
  __m256i spreadRow0;  // the lanes of SpreadRow16 for the first row, then the second
  __m256i spreadRow1;
  __m256i upper;  // StreakColour16::upper in both halves
};

VEXTREL_AVX2_INLINE Rows16 MakeRows16(const StreakColour16& s) {
  return Rows16{_mm256_set1_epi32(0xFFFF),
                _mm256_set1_epi32(static_cast<int>(kFull16)),
                _mm256_set1_epi16(static_cast<short>(kFull16)),
                _mm256_set1_epi64x(0xFFFF),
                _mm256_set1_epi64x(kFull16),
                _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3),
                _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7),
                _mm256_broadcastsi128_si256(s.upper)};
}

// Four 16-bit pixels, coverage at most 32768: MixOverOpaque16Lanes on both halves. `c` holds
// the coverage of each pixel in its four 16-bit lanes.
VEXTREL_AVX2_INLINE __m256i MixOverOpaque16Row(const Rows16& k, __m256i lower, __m256i c) {
  const __m256i rest = _mm256_sub_epi16(k.fullWords, c);
  const __m256i upperLow = _mm256_mullo_epi16(k.upper, c);
  const __m256i upperHigh = _mm256_mulhi_epu16(k.upper, c);
  const __m256i lowerLow = _mm256_mullo_epi16(lower, rest);
  const __m256i lowerHigh = _mm256_mulhi_epu16(lower, rest);
  const __m256i first =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(upperLow, upperHigh),
                                         _mm256_unpacklo_epi16(lowerLow, lowerHigh)),
                        15);
  const __m256i second =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(upperLow, upperHigh),
                                         _mm256_unpackhi_epi16(lowerLow, lowerHigh)),
                        15);
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(first, 16), 16),
                            _mm256_srai_epi32(_mm256_slli_epi32(second, 16), 16));
}

// The sign mask of the four pixels whose alpha is 32768.
VEXTREL_AVX2_INLINE int OpaqueBits16(const Rows16& k, __m256i pixels) {
  const __m256i alphas = _mm256_and_si256(pixels, k.alphaMask);
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(alphas, k.alphaFull)));
}

VEXTREL_AVX2_INLINE void CompositeOver16Rows(const StreakColour16& s, const Rows16& k,
                                             __m256i coverage, __m256i pass, int passBits,
                                             PF_Pixel16* p0, PF_Pixel16* p1) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1));
  const __m256i c = _mm256_and_si256(_mm256_and_si256(coverage, pass), k.lowWords);
  const int beyondFull =
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(c, k.fullLanes)));
  const int opaque = OpaqueBits16(k, first) | (OpaqueBits16(k, second) << 4);
  if ((passBits & ~(opaque & ~beyondFull)) != 0) {
    CompositeOver16Lanes(s, _mm256_castsi256_si128(coverage), _mm256_castsi256_si128(pass),
                         passBits & 0xF, Contiguous16{p0});
    CompositeOver16Lanes(s, _mm256_extracti128_si256(coverage, 1),
                         _mm256_extracti128_si256(pass, 1), passBits >> 4, Contiguous16{p1});
    return;
  }
  // Each pixel's coverage in its four 16-bit lanes: c c per 32-bit lane, then spread per row.
  const __m256i pairs = _mm256_or_si256(c, _mm256_slli_epi32(c, 16));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(p0),
      MixOverOpaque16Row(k, first, _mm256_permutevar8x32_epi32(pairs, k.spreadRow0)));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(p1),
      MixOverOpaque16Row(k, second, _mm256_permutevar8x32_epi32(pairs, k.spreadRow1)));
}

VEXTREL_AVX2_INLINE void CompositeUnder16Rows(const StreakColour16& s, const Rows16& k,
                                              __m256i coverage, __m256i /*pass*/, int passBits,
                                              PF_Pixel16* p0, PF_Pixel16* p1) {
  // Nothing changes where the coverage is 0 or the image pixel's alpha is 32768.
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1));
  const __m256i c = _mm256_and_si256(coverage, k.lowWords);
  const int zeroCoverage =
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(c, _mm256_setzero_si256())));
  const int opaque = OpaqueBits16(k, first) | (OpaqueBits16(k, second) << 4);
  const int bits = passBits & ~(zeroCoverage | opaque);
  if ((bits & 0xF) != 0) {
    CompositeOneByOne<CompositeUnder16>(s, _mm256_castsi256_si128(coverage), bits & 0xF, 0xFFFFu,
                                        Contiguous16{p0});
  }
  if ((bits >> 4) != 0) {
    CompositeOneByOne<CompositeUnder16>(s, _mm256_extracti128_si256(coverage, 1), bits >> 4,
                                        0xFFFFu, Contiguous16{p1});
  }
}
#endif  // AVX2
