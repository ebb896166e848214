// PNG files of the effect's frames: RGBA, 8 bits per sample at depth 8 and 16 at depth 16, colour
// straight (not premultiplied), as vextrel-render writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/frame/image.h"

namespace playground {

// The whole file. A depth-16 sample s is stored as (s x 65535 + 16384) / 32768.
std::vector<uint8_t> EncodePng(const frame::Image& image);

}  // namespace playground
