/*
 * Turns the bytes of an image file into a frame the effect can take as input, in up to three
 * steps. DecodeStill checks the file's header, then unpacks it to four samples per pixel at the
 * file's own precision. StillAtDepth maps those samples to the range of the requested depth, and
 * ReduceImage averages the result down to a smaller size. Failures in decoding leave as
 * exceptions, so a caller never receives a partly filled still.
 */
#include "playground/image_decode.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tools/frame/samples.h"

#include <stb/stb_image.h>

namespace playground {
namespace {}  // namespace

DecodedStill DecodeStill(const uint8_t* bytes, size_t size) {
  // stb takes the length as an int, so a larger size would not survive the cast below.
  if (size > static_cast<size_t>(INT32_MAX)) {
    throw std::runtime_error("the file is too large");
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes);
  const int length = static_cast<int>(size);
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) {
    throw std::runtime_error(std::string("not a PNG or JPEG image that can be read (") +
                             stbi_failure_reason() + ")");
  }
  // Checked on the header's numbers alone, before any pixels are decoded or memory is taken for
  // them.
  if (width > frame::MAX_IMAGE_SIDE || height > frame::MAX_IMAGE_SIDE) {
    throw std::runtime_error("the image is larger than " + std::to_string(frame::MAX_IMAGE_SIDE) +
                             " pixels on a side");
  }
  DecodedStill still;
  still.wide = stbi_is_16_bit_from_memory(data, length) != 0;
  // Four samples per pixel whatever the file holds, because both loads below ask stb for 4
  // channels.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
  // The samples of stb's buffer, freed after the copy; null when stb could not decode.
  auto take = [&](auto* pixels) {
    if (pixels == nullptr) {
      throw std::runtime_error(std::string("cannot decode the image (") + stbi_failure_reason() +
                               ")");
    }
    still.samples.assign(pixels, pixels + count);
    stbi_image_free(pixels);
  };
  // The 8-bit loader would drop the low byte of 16-bit samples, so each kind has its own call.
  if (still.wide) {
    take(stbi_load_16_from_memory(data, length, &width, &height, &channels, 4));
  } else {
    take(stbi_load_from_memory(data, length, &width, &height, &channels, 4));
  }
  still.width = width;
  still.height = height;
  return still;
}

frame::Image StillAtDepth(const DecodedStill& still, int depth) {
  frame::Image image = frame::MakeImage(still.width, still.height, depth);
  for (size_t i = 0; i < still.samples.size(); ++i) {
    const uint32_t v = still.samples[i];
    const uint16_t sample = still.wide
                                ? (depth == 16 ? frame::WideToDeep(v) : frame::WideToEight(v))
                                : (depth == 16 ? frame::EightToDeep(v) : uint16_t(v));
    image.SetSample(i / 4u, static_cast<int>(i % 4u), sample);
  }
  return image;
}

frame::Image ReduceImage(const frame::Image& image, int32_t width, int32_t height) {
  frame::Image reduced = frame::MakeImage(width, height, image.depth);
  const uint64_t full = frame::MaxSample(image.depth);
  // Source column or row i has its centre in target cell floor((2i + 1) x target / (2 x source)).
  auto cellOf = [](int64_t i, int64_t source, int64_t target) {
    // Reducing 5 columns to 3 sends columns 0 to 4 to cells 0, 0, 1, 2, 2. The last index stays
    // below target, since 2i + 1 is less than 2 x source.
    return static_cast<int32_t>((2 * i + 1) * target / (2 * source));
  };
  // Five sums per cell: three of colour times alpha, then alpha, then the number of source pixels.
  std::vector<uint64_t> sums(static_cast<size_t>(width) * static_cast<size_t>(height) * 5u, 0);
  for (int32_t y = 0; y < image.height; ++y) {
    const int32_t ty = cellOf(y, image.height, height);
    for (int32_t x = 0; x < image.width; ++x) {
      const int32_t tx = cellOf(x, image.width, width);
      const uint16_t p[4] = {image.Sample(x, y, 0), image.Sample(x, y, 1), image.Sample(x, y, 2),
                             image.Sample(x, y, 3)};
      uint64_t* s =
          &sums[(static_cast<size_t>(ty) * static_cast<size_t>(width) + static_cast<size_t>(tx)) *
                5u];
      for (int c = 0; c < 3; ++c) {
        // At depth 16 one product can reach 2^30, so four pixels would already overflow 32 bits.
        s[c] += uint64_t{p[c]} * p[3];
      }
      s[3] += p[3];
      s[4] += 1;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint64_t* s =
          &sums[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                5u];
      if (s[4] == 0) {
        continue;  // no source centre in this cell (cannot happen when reducing)
      }
      // Colour is divided by the alpha sum, alpha by the pixel count. At depth 8, an opaque 200
      // beside a clear pixel gives colour (51000 + 127) / 255 = 200 and alpha (255 + 1) / 2 = 128.
      const uint64_t alphaSum = s[3];
      for (int c = 0; c < 3; ++c) {
        reduced.SetSample(
            x, y, c, alphaSum == 0 ? 0 : static_cast<uint16_t>((s[c] + alphaSum / 2) / alphaSum));
      }
      reduced.SetSample(
          x, y, 3, static_cast<uint16_t>(std::min<uint64_t>(full, (alphaSum + s[4] / 2) / s[4])));
    }
  }
  return reduced;
}

}  // namespace playground
