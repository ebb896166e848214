// Opaque 8-bit pictures made for looking at: frames flattened over a checkerboard, shrunk,
// labelled with their frame numbers in a bitmap font of our own, and laid out as a contact sheet.
// A picture is a frame::Image of depth 8 whose alpha is 255 everywhere, so the image writers take
// it as it is. Integer arithmetic throughout, so every picture is exactly reproducible.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/frame/image.h"

namespace preview {

struct Rgb8 {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// A picture of one colour.
frame::Image MakePicture(int32_t width, int32_t height, Rgb8 colour);

// The two greys of the checkerboard that shows transparency, and its square in frame pixels.
constexpr Rgb8 CHECKER_DARK{30, 30, 36};
constexpr Rgb8 CHECKER_LIGHT{40, 40, 48};
constexpr int32_t CHECKER_SQUARE = 32;

// The frame over the checkerboard. Samples of a 16-bit frame become v8 = (v x 255 + 16384) /
// 32768 first; then each channel is (c x a + k x (255 - a) + 127) / 255, k the checker's.
frame::Image FlattenOverChecker(const frame::Image& frame);

// Shrinks a picture by a whole factor: each pixel is the mean of a factor x factor block, rounded
// to nearest ((sum + n / 2) / n); columns and rows left over at the right and bottom are dropped.
frame::Image Shrink(const frame::Image& picture, int32_t factor);

// The smallest factor that brings `width` down to at most `maxWidth`, and further down until
// `frames` pictures of the shrunk size fit in `budgetBytes`.
int32_t ShrinkFactorFor(int32_t width, int32_t height, int64_t frames, int32_t maxWidth,
                        int64_t budgetBytes);

// One frame of the contact sheet: its number and its shrunk picture.
struct Thumbnail {
  int32_t frame;
  frame::Image picture;
};

// The frames to show on a contact sheet of at most `maxCells` cells: all of them when they fit,
// else `maxCells` spread evenly from the first to the last (positions in 0..count-1).
std::vector<int64_t> ContactSheetPicks(int64_t count, int64_t maxCells);
// Few cells, so that each can be large: thin default-opacity streaks vanish in small tiles.
constexpr int64_t CONTACT_SHEET_MAX_CELLS = 12;

// The thumbnails in a grid (columns chosen so the sheet comes close to 16:9), in the order
// given, on a dark background with gaps of `gap` pixels, each labelled with its frame number in
// its bottom-left corner on a darkened plate: a quarter of the brightness, and the digits of a
// 5 x 7 font, a '-' leading a negative number. Thumbnails must all have the same size.
frame::Image ContactSheet(const std::vector<Thumbnail>& thumbnails, int32_t gap);

}  // namespace preview
