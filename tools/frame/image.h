// Images as the tools hold them: straight RGBA samples, in the host's ranges for the depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// Samples are 0..255 at depth 8 and 0..32768 at depth 16, channels R, G, B, A per pixel, rows top
// to bottom, colour not premultiplied (as in the host's pixels).
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int depth = 8;  // 8 or 16
  std::vector<uint16_t> samples;

  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  uint16_t* Pixel(int32_t x, int32_t y) {
    return samples.data() +
           (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
  }
  const uint16_t* Pixel(int32_t x, int32_t y) const {
    return samples.data() +
           (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
  }
};

// The largest side of an image that the tools read or render.
constexpr int32_t MAX_IMAGE_SIDE = 30000;

// A zero-filled (transparent black) image.
Image MakeImage(int32_t width, int32_t height, int depth);

// The full-scale sample of a depth: 255 or 32768.
constexpr uint32_t MaxSample(int depth) {
  return depth == 16 ? 32768u : 255u;
}

bool operator==(const Image& a, const Image& b);
inline bool operator!=(const Image& a, const Image& b) {
  return !(a == b);
}

}  // namespace cli
