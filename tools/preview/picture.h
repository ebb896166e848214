// Opaque 8-bit pictures made for looking at: frames flattened over a checkerboard, shrunk,
// labelled with their frame numbers in a bitmap font of our own, and laid out as a contact sheet.
// Integer arithmetic throughout, so every picture is exactly reproducible.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/frame/image.h"

namespace preview {

// Three bytes per pixel (R, G, B), rows top to bottom.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  uint8_t* At(int32_t x, int32_t y) {
    return rgb.data() +
           (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u;
  }
  const uint8_t* At(int32_t x, int32_t y) const {
    return rgb.data() +
           (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u;
  }
};

struct Rgb8 {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// A picture of one colour.
Picture MakePicture(int32_t width, int32_t height, Rgb8 colour);

// The two greys of the checkerboard that shows transparency, and its square in frame pixels.
constexpr Rgb8 CHECKER_DARK{30, 30, 36};
constexpr Rgb8 CHECKER_LIGHT{40, 40, 48};
constexpr int32_t CHECKER_SQUARE = 32;

// The frame over the checkerboard. Samples of a 16-bit frame become v8 = (v x 255 + 16384) /
// 32768 first; then each channel is (c x a + k x (255 - a) + 127) / 255, k the checker's.
Picture FlattenOverChecker(const frame::Image& frame);

// Shrinks by a whole factor: each pixel is the mean of a factor x factor block, rounded to
// nearest ((sum + n / 2) / n); columns and rows left over at the right and bottom are dropped.
Picture Shrink(const Picture& picture, int32_t factor);

// The smallest factor that brings `width` down to at most `maxWidth`, and further down until
// `frames` pictures of the shrunk size fit in `budgetBytes`.
int32_t ShrinkFactorFor(int32_t width, int32_t height, int64_t frames, int32_t maxWidth,
                        int64_t budgetBytes);

// Writes `number` in the 5 x 7 digit font, each font pixel a `scale` x `scale` square, the
// number's top-left corner at (x, y); parts outside the picture are clipped. A '-' leads a
// negative number. Returns the width it covers.
int32_t DrawNumber(Picture& picture, int32_t x, int32_t y, int32_t number, int32_t scale,
                   Rgb8 colour);
// The width that DrawNumber covers; its height is FONT_HEIGHT x scale.
int32_t NumberWidth(int32_t number, int32_t scale);
constexpr int32_t FONT_HEIGHT = 7;

// One frame of the contact sheet: its number and its shrunk picture.
struct Thumbnail {
  int32_t frame;
  Picture picture;
};

// The frames to show on a contact sheet of at most `maxCells` cells: all of them when they fit,
// else `maxCells` spread evenly from the first to the last (positions in 0..count-1).
std::vector<int64_t> ContactSheetPicks(int64_t count, int64_t maxCells);
// Few cells, so that each can be large: thin default-opacity streaks vanish in small tiles.
constexpr int64_t CONTACT_SHEET_MAX_CELLS = 12;

// The thumbnails in a grid (columns chosen so the sheet comes close to 16:9), in the order
// given, on a dark background with gaps of `gap` pixels, each labelled with its frame number in
// its bottom-left corner on a darkened plate. Thumbnails must all have the same size.
Picture ContactSheet(const std::vector<Thumbnail>& thumbnails, int32_t gap);

// An 8-bit image of the picture, alpha 255, for the image writers.
frame::Image PictureToImage(const Picture& picture);

}  // namespace preview
