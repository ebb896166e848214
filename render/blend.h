// Compositing of one streak pixel with one image pixel. Colour channels are not premultiplied.
#pragma once

#include "host/host.h"

// Writes the composite of src and dst into out; out may be the same pixel as src or dst.
template <typename Pixel>
using BlendFunc = void (*)(const Pixel* src, const Pixel* dst, Pixel* out);

// src over dst.
void BlendOver8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out);
void BlendOver16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out);
// dst over src: the over function with the first two arguments exchanged.
void BlendUnder8(const PF_Pixel* src, const PF_Pixel* dst, PF_Pixel* out);
void BlendUnder16(const PF_Pixel16* src, const PF_Pixel16* dst, PF_Pixel16* out);
