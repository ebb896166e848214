// Compositing "over" for 8- and 16-bit pixels: the rule of render/depth.h for each depth.
//
// For alphas and channels within the pixel range (0..255, 0..32768) every value fits 32 bits:
// the largest 8-bit product is 255 * 255 * 255, the largest 16-bit one 2^30. Out-of-range 16-bit
// values wrap modulo 2^32 (unsigned, so well defined); the divisor never does, being at most
// 65535 + 2^17.
#include "render/blend.h"

#include "render/depth.h"

void BlendOver8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  Over<Depth8>(*src, *dst, out);
}

void BlendOver16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  Over<Depth16>(*src, *dst, out);
}

// dst over src: the over function with the first two arguments exchanged, nothing else.
void BlendUnder8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out) {
  BlendOver8(dst, src, out);
}

void BlendUnder16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out) {
  BlendOver16(dst, src, out);
}
