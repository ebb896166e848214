// Frames as the tools hold them: the host's own pixel layout, so that a frame is the memory of the
// effect's input or output world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frame {

// Pixels A, R, G, B, rows top to bottom without padding: one byte a channel (0..255) at depth 8,
// one native 16-bit word a channel (0..32768) at depth 16, colour not premultiplied (PF_Pixel and
// PF_Pixel16 rows, as the host's worlds hold them).
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int depth = 8;  // 8 or 16
  // The pixel memory in 16-bit words: two channels of a depth-8 pixel in each, one at depth 16.
  std::vector<uint16_t> words;

  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  size_t BytesPerPixel() const { return depth == 16 ? 8u : 4u; }
  size_t RowBytes() const { return static_cast<size_t>(width) * BytesPerPixel(); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words.data()); }
  uint8_t* Row(int32_t y) { return Bytes() + static_cast<size_t>(y) * RowBytes(); }
  const uint8_t* Row(int32_t y) const { return Bytes() + static_cast<size_t>(y) * RowBytes(); }

  // Channel `channel` (0 R, 1 G, 2 B, 3 A) of pixel `pixel`, counted row by row.
  uint16_t Sample(size_t pixel, int channel) const {
    const size_t at = pixel * 4u + HostChannel(channel);
    return depth == 16 ? words[at] : Bytes()[at];
  }
  void SetSample(size_t pixel, int channel, uint16_t value) {
    const size_t at = pixel * 4u + HostChannel(channel);
    if (depth == 16) {
      words[at] = value;
    } else {
      Bytes()[at] = static_cast<uint8_t>(value);
    }
  }
  uint16_t Sample(int32_t x, int32_t y, int channel) const {
    return Sample(PixelAt(x, y), channel);
  }
  void SetSample(int32_t x, int32_t y, int channel, uint16_t value) {
    SetSample(PixelAt(x, y), channel, value);
  }

  // The samples R, G, B, A per pixel; SetRgba takes them back (as many as the image holds).
  std::vector<uint16_t> Rgba() const;
  void SetRgba(const std::vector<uint16_t>& rgba);

  // Size and depth as given, its memory kept when the size in bytes stays the same; pixels not
  // cleared.
  void Reshape(int32_t newWidth, int32_t newHeight, int newDepth);

 private:
  static size_t HostChannel(int channel) { return static_cast<size_t>((channel + 1) & 3); }
  size_t PixelAt(int32_t x, int32_t y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  }
};

// The largest side of an image that the tools read or render.
constexpr int32_t MAX_IMAGE_SIDE = 30000;

// A zero-filled (transparent black) image.
Image MakeImage(int32_t width, int32_t height, int depth);

// An image of the size and depth holding `rgba`, samples R, G, B, A per pixel.
Image ImageFromRgba(int32_t width, int32_t height, int depth, const std::vector<uint16_t>& rgba);

// The full-scale sample of a depth: 255 or 32768.
constexpr uint32_t MaxSample(int depth) {
  return depth == 16 ? 32768u : 255u;
}

bool operator==(const Image& a, const Image& b);

}  // namespace frame
