#include "render/blend.h"

#include <cstdint>

// 16-bit "over": full is 32768. Products and sums are unsigned 32-bit, shifts logical, divisions
// truncating. With Ua, La <= 32768 every product fits: 32768 * 32768 = 2^30.
void BlendOver16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  const uint32_t ua = src->alpha;
  const uint32_t la = dst->alpha;
  if (la == 0) {
    *out = *src;
    return;
  }
  if (ua == 0) {
    *out = *dst;
    return;
  }
  // wl = ((32768 - Ua) * La) >> 15, rounded down to the 16-bit scale.
  const uint32_t wl = ((32768u - ua) * la) >> 15;
  const uint32_t sum = ua + wl;
  const uint32_t red = (ua * src->red + wl * dst->red) / sum;
  const uint32_t green = (ua * src->green + wl * dst->green) / sum;
  const uint32_t blue = (ua * src->blue + wl * dst->blue) / sum;
  // alpha = Ua + La - ((Ua * La) >> 15)
  out->alpha = static_cast<uint16_t>(ua + la - ((ua * la) >> 15));
  out->red = static_cast<uint16_t>(red);
  out->green = static_cast<uint16_t>(green);
  out->blue = static_cast<uint16_t>(blue);
}

// 8-bit "over": full is 255. All values are non-negative and fit 32 bits.
void BlendOver8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  const uint32_t ua = src->alpha;
  const uint32_t la = dst->alpha;
  if (la == 0 || ua == 255) {
    *out = *src;
    return;
  }
  if (ua == 0) {
    *out = *dst;
    return;
  }
  // wu = 255 * Ua, wl = La * (255 - Ua); channel = (wu * Uc + wl * Lc) / (wu + wl)
  const uint32_t wu = 255u * ua;
  const uint32_t wl = la * (255u - ua);
  const uint32_t sum = wu + wl;
  const uint32_t red = (wu * src->red + wl * dst->red) / sum;
  const uint32_t green = (wu * src->green + wl * dst->green) / sum;
  const uint32_t blue = (wu * src->blue + wl * dst->blue) / sum;
  // alpha = Ua + La - (Ua * La) / 255
  out->alpha = static_cast<uint8_t>(ua + la - (ua * la) / 255u);
  out->red = static_cast<uint8_t>(red);
  out->green = static_cast<uint8_t>(green);
  out->blue = static_cast<uint8_t>(blue);
}

void BlendUnder16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  BlendOver16(dst, src, out);
}

void BlendUnder8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  BlendOver8(dst, src, out);
}
