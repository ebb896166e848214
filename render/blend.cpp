// Compositing "over" for 8- and 16-bit pixels, written once over a per-depth rule.
//
// Integer arithmetic only: products and sums are unsigned 32-bit, shifts logical, divisions
// unsigned and truncating. For alphas and channels within the pixel range (0..255, 0..32768)
// every value fits: the largest 8-bit product is 255 * 255 * 255, the largest 16-bit one 2^30.
// Out-of-range 16-bit values wrap modulo 2^32 (unsigned, so well defined); the divisor never
// does, being at most 65535 + 2^17.
//
// Aliasing: both alphas are read before anything is written, and every channel is computed
// into a local before `out` is written, so `out` may be `src` or `dst`.
#include "render/blend.h"

#include <cstdint>

namespace {

// 8-bit rule: full is 255, the lower weight is exact.
struct Over8Rule {
  using Pixel = PF_Pixel;
  using Channel = uint8_t;
  // An opaque upper pixel is returned as it is, before any arithmetic.
  static constexpr bool kOpaqueUpperReturnsEarly = true;
  static constexpr uint32_t kFull = 255u;
  // alpha = Ua + La - (Ua * La) / 255
  static uint32_t Alpha(uint32_t ua, uint32_t la) { return ua + la - (ua * la) / 255u; }
  // wu = 255 * Ua
  static uint32_t UpperWeight(uint32_t ua) { return 255u * ua; }
  // wl = La * (255 - Ua)
  static uint32_t LowerWeight(uint32_t ua, uint32_t la) { return la * (255u - ua); }
};

// 16-bit rule: full is 32768, the lower weight is rounded down to the 16-bit scale. An opaque
// upper pixel needs no early test: its lower weight is 0, so the mix gives U exactly.
struct Over16Rule {
  using Pixel = PF_Pixel16;
  using Channel = uint16_t;
  static constexpr bool kOpaqueUpperReturnsEarly = false;
  static constexpr uint32_t kFull = 32768u;
  // alpha = Ua + La - ((Ua * La) >> 15)
  static uint32_t Alpha(uint32_t ua, uint32_t la) { return ua + la - ((ua * la) >> 15); }
  // wu = Ua
  static uint32_t UpperWeight(uint32_t ua) { return ua; }
  // wl = ((32768 - Ua) * La) >> 15
  static uint32_t LowerWeight(uint32_t ua, uint32_t la) { return ((kFull - ua) * la) >> 15; }
};

// channel = (wu * Uc + wl * Lc) / (wu + wl); the caller guarantees wu + wl > 0.
uint32_t Mix(uint32_t wu, uint32_t upper, uint32_t wl, uint32_t lower, uint32_t weightSum) {
  return (wu * upper + wl * lower) / weightSum;
}

// U over L: La = 0 gives U; (8-bit only) Ua = full gives U; Ua = 0 gives L; else the mix.
template <typename Rule>
void Over(const typename Rule::Pixel* upper, const typename Rule::Pixel* lower,
          typename Rule::Pixel* out) {
  using Channel = typename Rule::Channel;
  const uint32_t ua = upper->alpha;
  const uint32_t la = lower->alpha;
  if (la == 0) {
    *out = *upper;
    return;
  }
  if constexpr (Rule::kOpaqueUpperReturnsEarly) {
    if (ua == Rule::kFull) {
      *out = *upper;
      return;
    }
  }
  if (ua == 0) {
    *out = *lower;
    return;
  }
  const uint32_t wu = Rule::UpperWeight(ua);
  const uint32_t wl = Rule::LowerWeight(ua, la);
  const uint32_t weightSum = wu + wl;  // >= wu > 0
  const uint32_t red = Mix(wu, upper->red, wl, lower->red, weightSum);
  const uint32_t green = Mix(wu, upper->green, wl, lower->green, weightSum);
  const uint32_t blue = Mix(wu, upper->blue, wl, lower->blue, weightSum);
  const uint32_t alpha = Rule::Alpha(ua, la);
  out->alpha = static_cast<Channel>(alpha);
  out->red = static_cast<Channel>(red);
  out->green = static_cast<Channel>(green);
  out->blue = static_cast<Channel>(blue);
}

}  // namespace

void BlendOver8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  Over<Over8Rule>(src, dst, out);
}

void BlendOver16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  Over<Over16Rule>(src, dst, out);
}

// dst over src: the over function with the first two arguments exchanged, nothing else.
void BlendUnder8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  BlendOver8(dst, src, out);
}

void BlendUnder16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  BlendOver16(dst, src, out);
}
