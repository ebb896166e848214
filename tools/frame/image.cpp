#include "tools/frame/image.h"

namespace frame {
namespace {

size_t WordsOf(int32_t width, int32_t height, int depth) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * (depth == 16 ? 4u : 2u);
}

}  // namespace

std::vector<uint16_t> Image::Rgba() const {
  std::vector<uint16_t> rgba(PixelCount() * 4u);
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = Sample(i / 4u, static_cast<int>(i % 4u));
  }
  return rgba;
}

void Image::SetRgba(const std::vector<uint16_t>& rgba) {
  for (size_t i = 0; i < rgba.size() && i < PixelCount() * 4u; ++i) {
    SetSample(i / 4u, static_cast<int>(i % 4u), rgba[i]);
  }
}

void Image::Reshape(int32_t newWidth, int32_t newHeight, int newDepth) {
  width = newWidth;
  height = newHeight;
  depth = newDepth;
  words.resize(WordsOf(newWidth, newHeight, newDepth));
}

Image MakeImage(int32_t width, int32_t height, int depth) {
  Image image;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.words.assign(WordsOf(width, height, depth), 0);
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
