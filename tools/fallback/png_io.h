// PNG pictures through libpng; compiled only where libpng is found (VEXTREL_HAVE_PNG).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/frame/image.h"

namespace cli {

// How hard zlib works. SMALL is libpng's default (adaptive filters, level 6), the setting of
// --out files. FAST is for the preview job's frames, where encoding would otherwise cost more
// than rendering: the Up filter on every row and level 1, about five times faster for files
// about a third larger. Either way the pixels read back the same.
enum class PngCompression { SMALL, FAST };

// An 8-bit RGBA PNG of an 8-bit image, or a 16-bit RGBA PNG of a 16-bit one with each sample
// scaled from 0..32768 to 0..65535 as (v x 65535 + 16384) / 32768.
std::vector<uint8_t> EncodePng(const Image& image,
                               PngCompression compression = PngCompression::SMALL);

// Reads any PNG (grey, palette, with or without alpha, 1 to 16 bits) as RGBA and converts its
// samples to `depth` with integer division:
//   depth 16: 8-bit v -> (v x 32768 + 127) / 255, 16-bit v -> (v x 32768 + 32767) / 65535;
//   depth 8:  8-bit v unchanged,                  16-bit v -> (v x 255 + 32767) / 65535.
// No gamma or colour-space conversion. Throws UsageError naming `source`.
Image DecodePng(const std::vector<uint8_t>& bytes, int depth, std::string_view source);

// The sample conversions above, one sample at a time.
uint16_t PngSampleToDepth(uint32_t sample, int pngBits, int depth);
uint16_t DeepSampleToPng(uint16_t sample);

}  // namespace cli
