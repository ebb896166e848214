// What a pixel depth is, in one place: the pixel and channel types, the full value, the drop
// colour and the "over" rule. The compositing functions, the frame renderer, the plain and the
// fast streak drawing and every lane form are built from these descriptions; a further depth is
// one further description.
//
// The descriptions hold types and constants only. The rule itself is written once below, as
// function templates with internal linkage: every file compiles its own copy, so the copy in a
// file built for a wider instruction set never stands in for another file's.
#pragma once

#include <cstdint>

#include "host/host.h"

// 8 bits: full is 255; the weights are exact products (at most 255 * 255 each).
struct Depth8 {
  using Pixel = PF_Pixel;
  using Channel = uint8_t;
  static constexpr uint32_t FULL = 255u;
  // An opaque upper pixel is returned as it is, before any arithmetic.
  static constexpr bool OPAQUE_UPPER_RETURNS_EARLY = true;
  // wu = FULL * Ua and wl = La * (FULL - Ua), as they are.
  static constexpr bool WEIGHTS_SCALED_DOWN = false;
  // The drop colour's red, green and blue.
  static constexpr Channel DROP_RED = 200;
  static constexpr Channel DROP_GREEN = 220;
  static constexpr Channel DROP_BLUE = 255;
};

// 16 bits: full is 32768; the weights are scaled down by full (wu = Ua exactly, wl rounded down),
// so that the weighted channels fit 32 bits. An opaque upper pixel needs no early test: its lower
// weight is 0, so the mix gives U exactly.
struct Depth16 {
  using Pixel = PF_Pixel16;
  using Channel = uint16_t;
  static constexpr uint32_t FULL = 32768u;
  static constexpr bool OPAQUE_UPPER_RETURNS_EARLY = false;
  static constexpr bool WEIGHTS_SCALED_DOWN = true;
  static constexpr Channel DROP_RED = 25700;
  static constexpr Channel DROP_GREEN = 28270;
  static constexpr Channel DROP_BLUE = 32768;
};

// The depth of a pixel type.
template <typename Pixel>
struct DepthOfPixel;
template <>
struct DepthOfPixel<PF_Pixel> {
  using Type = Depth8;
};
template <>
struct DepthOfPixel<PF_Pixel16> {
  using Type = Depth16;
};

// The per-pixel functions of render/ belong inside the drawing's loops; compilers that would
// otherwise call the larger ones are told to inline them.
// The rarer, longer paths are kept out of those loops, so that they do not crowd the common ones.
#if defined(__GNUC__)
#define VEXTREL_PIXEL_INLINE inline __attribute__((always_inline))
#define VEXTREL_PIXEL_OUTLINE __attribute__((noinline))
#else
#define VEXTREL_PIXEL_INLINE inline
#define VEXTREL_PIXEL_OUTLINE
#endif

namespace {

// The "over" rule, U over L, for alphas and channels within the pixel range (for 16 bits,
// out-of-range values make the unsigned arithmetic wrap modulo 2^32, which is part of the rule).
// Integer arithmetic only: products and sums unsigned 32-bit, divisions unsigned and truncating
// (a division by 32768 is a logical shift by 15).

// alpha = Ua + La - (Ua * La) / FULL
template <typename Depth>
inline uint32_t OverAlpha(uint32_t ua, uint32_t la) {
  return ua + la - (ua * la) / Depth::FULL;
}

// wu = FULL * Ua, or Ua when the weights are scaled down.
template <typename Depth>
inline uint32_t UpperWeight(uint32_t ua) {
  if constexpr (Depth::WEIGHTS_SCALED_DOWN) {
    return ua;
  } else {
    return Depth::FULL * ua;
  }
}

// wl = La * (FULL - Ua), or ((FULL - Ua) * La) / FULL when the weights are scaled down.
template <typename Depth>
inline uint32_t LowerWeight(uint32_t ua, uint32_t la) {
  if constexpr (Depth::WEIGHTS_SCALED_DOWN) {
    return ((Depth::FULL - ua) * la) / Depth::FULL;
  } else {
    return la * (Depth::FULL - ua);
  }
}

// The largest weight sum within the pixel range: the divisor of a weighted channel.
template <typename Depth>
constexpr uint32_t MaxWeightSum() {
  return Depth::WEIGHTS_SCALED_DOWN ? Depth::FULL : Depth::FULL * Depth::FULL;
}

// The pixel with another alpha.
template <typename Pixel>
inline Pixel WithAlpha(const Pixel& colour, uint32_t alpha) {
  using Channel = decltype(colour.alpha);
  return Pixel{static_cast<Channel>(alpha), colour.red, colour.green, colour.blue};
}

// The drop colour with the given alpha (the low bits of the caller's value).
template <typename Depth>
inline typename Depth::Pixel DropColour(typename Depth::Channel alpha) {
  return typename Depth::Pixel{alpha, Depth::DROP_RED, Depth::DROP_GREEN, Depth::DROP_BLUE};
}

// U over L into out: La = 0 gives U; (where the depth says so) Ua = FULL gives U; Ua = 0 gives
// L; else channel = (wu Uc + wl Lc) / (wu + wl). Both alphas are read, and every channel is
// computed, before out is written, so out may be upper or lower.
template <typename Depth>
inline void Over(const typename Depth::Pixel& upper, const typename Depth::Pixel& lower,
                 typename Depth::Pixel* out) {
  using Channel = typename Depth::Channel;
  const uint32_t ua = upper.alpha;
  const uint32_t la = lower.alpha;
  if (la == 0) {
    *out = upper;
    return;
  }
  if constexpr (Depth::OPAQUE_UPPER_RETURNS_EARLY) {
    if (ua == Depth::FULL) {
      *out = upper;
      return;
    }
  }
  if (ua == 0) {
    *out = lower;
    return;
  }
  const uint32_t wu = UpperWeight<Depth>(ua);
  const uint32_t wl = LowerWeight<Depth>(ua, la);
  const uint32_t weightSum = wu + wl;  // >= wu > 0
  const uint32_t red = (wu * upper.red + wl * lower.red) / weightSum;
  const uint32_t green = (wu * upper.green + wl * lower.green) / weightSum;
  const uint32_t blue = (wu * upper.blue + wl * lower.blue) / weightSum;
  const uint32_t alpha = OverAlpha<Depth>(ua, la);
  *out = typename Depth::Pixel{static_cast<Channel>(alpha), static_cast<Channel>(red),
                               static_cast<Channel>(green), static_cast<Channel>(blue)};
}

}  // namespace
