/*
 * Converts frames between the host's channel order and plain R, G, B, A samples, and sizes their
 * pixel memory.
 */
#include "tools/frame/image.h"

namespace frame {

std::vector<uint16_t> Image::Rgba() const {
  std::vector<uint16_t> rgba(PixelCount() * 4u);
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = Sample(i / 4u, static_cast<int>(i % 4u));
  }
  return rgba;
}

void Image::SetRgba(const std::vector<uint16_t>& rgba) {
  // Stops at the shorter of the two: surplus samples are ignored, and pixels without samples keep
  // their values.
  for (size_t i = 0; i < rgba.size() && i < PixelCount() * 4u; ++i) {
    SetSample(i / 4u, static_cast<int>(i % 4u), rgba[i]);
  }
}

void Image::Reshape(int32_t newWidth, int32_t newHeight, int newDepth) {
  width = newWidth;
  height = newHeight;
  depth = newDepth;
  // PixelCount and BytesPerPixel read the fields set above, so this comes last. A 3x1 image takes
  // 6 words at depth 8 and 12 at depth 16.
  words.resize(PixelCount() * BytesPerPixel() / 2u);
}

Image MakeImage(int32_t width, int32_t height, int depth) {
  Image image;
  image.Reshape(width, height, depth);  // new words are zero
  return image;
}

Image ImageFromRgba(int32_t width, int32_t height, int depth, const std::vector<uint16_t>& rgba) {
  Image image = MakeImage(width, height, depth);
  image.SetRgba(rgba);
  return image;
}

bool operator==(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth && a.words == b.words;
}

}  // namespace frame
