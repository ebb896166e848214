#include "tools/frame/image.h"

namespace cli {

Image MakeImage(int32_t width, int32_t height, int depth) {
  Image image;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.samples.assign(image.PixelCount() * 4u, 0);
  return image;
}

bool operator==(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth && a.samples == b.samples;
}

}  // namespace cli
