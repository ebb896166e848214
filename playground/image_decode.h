// Still images given to the page: PNG and JPEG (any form that stb_image reads) decoded here, so
// that colour and alpha arrive exactly as the file stores them (a browser's own decoding
// premultiplies), then brought into the host's range at a depth as vextrel-render does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/frame/image.h"

namespace playground {

// R, G, B, A per pixel (grey replicated, a missing alpha full), 0..255 or, for a file with 16
// bits per sample, 0..65535.
struct DecodedStill {
  int32_t width = 0;
  int32_t height = 0;
  bool wide = false;  // 16 bits per sample
  std::vector<uint16_t> samples;
};

// Throws std::runtime_error with the decoder's reason for a file it cannot read.
DecodedStill DecodeStill(const uint8_t* bytes, size_t size);

// The still at `depth`: 8-bit v gives v or (v x 32768 + 127) / 255; 16-bit v gives
// (v x 255 + 32767) / 65535 or (v x 32768 + 32767) / 65535.
frame::Image StillAtDepth(const DecodedStill& still, int depth);

// The image at a reduced size: each pixel the mean of the source pixels whose centres fall in
// it, premultiplied by alpha for the mean and divided again after (rounded to nearest), so that
// transparent pixels do not spread their colour.
frame::Image ReduceImage(const frame::Image& image, int32_t width, int32_t height);

}  // namespace playground
