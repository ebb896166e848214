/*
 * Makes the 8-bit pictures that people look at. A frame is first flattened over the checkerboard,
 * then shrunk by a factor from ShrinkFactorFor; thumbnails made this way are laid out by
 * ContactSheet, for the frames that ContactSheetPicks chose. The drawing helpers write straight
 * into the pixel bytes, four per pixel with alpha first. Painting touches the three colour bytes
 * only, so the alpha of 255 set by MakePicture survives.
 */
#include "tools/preview/picture.h"

#include <algorithm>
#include <string>

#include "tools/frame/samples.h"

namespace preview {
namespace {

// 5 x 7 glyphs, one byte per row, the leftmost font pixel in bit 4.
constexpr int32_t FONT_WIDTH = 5;
constexpr int32_t FONT_HEIGHT = 7;
constexpr int32_t GLYPH_SPACING = 1;  // font pixels between glyphs
constexpr uint8_t DIGIT_GLYPHS[10][FONT_HEIGHT] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};
constexpr uint8_t MINUS_GLYPH[FONT_HEIGHT] = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};

constexpr Rgb8 SHEET_BACKGROUND{16, 16, 20};
constexpr Rgb8 LABEL_INK{240, 240, 236};

uint32_t To8(uint32_t sample, int depth) {
  return depth == 16 ? frame::DeepToEight(sample) : sample;
}

// The red, green and blue bytes of pixel (x, y), after its alpha.
uint8_t* RgbAt(frame::Image& picture, int32_t x, int32_t y) {
  // The byte just before the returned pointer is the pixel's alpha, which Paste steps back to.
  return picture.Row(y) + static_cast<size_t>(x) * 4u + 1u;
}

// Calls paint(rgb) for the pixels of a rectangle inside the picture.
template <typename Paint>
void PaintRect(frame::Image& picture, int32_t left, int32_t top, int32_t width, int32_t height,
               Paint paint) {
  // Clipped to the picture, so a rectangle may hang over an edge: left -3 with width 5 paints
  // columns 0 and 1.
  for (int32_t y = std::max(0, top); y < std::min(picture.height, top + height); ++y) {
    for (int32_t x = std::max(0, left); x < std::min(picture.width, left + width); ++x) {
      paint(RgbAt(picture, x, y));
    }
  }
}

void FillRect(frame::Image& picture, int32_t left, int32_t top, int32_t width, int32_t height,
              Rgb8 colour) {
  PaintRect(picture, left, top, width, height, [colour](uint8_t* rgb) {
    rgb[0] = colour.r;
    rgb[1] = colour.g;
    rgb[2] = colour.b;
  });
}

void Paste(frame::Image& target, const frame::Image& source, int32_t left, int32_t top) {
  for (int32_t y = 0; y < source.height; ++y) {
    // Copies whole rows, alpha included, and does not clip: the source must have depth 8 and lie
    // entirely inside the target.
    std::copy(source.Row(y), source.Row(y) + source.RowBytes(), RgbAt(target, left, top + y) - 1);
  }
}

int32_t NumberWidth(int32_t number, int32_t scale) {
  auto glyphs = static_cast<int32_t>(std::to_string(number).size());
  // The last glyph has no spacing after it: "123" is 3 x 6 - 1 = 17 font pixels wide. A minus sign
  // counts as a glyph.
  return (glyphs * (FONT_WIDTH + GLYPH_SPACING) - GLYPH_SPACING) * scale;
}

// Writes `number`, each font pixel a `scale` x `scale` square, its top-left corner at (x, y).
void DrawNumber(frame::Image& picture, int32_t x, int32_t y, int32_t number, int32_t scale,
                Rgb8 colour) {
  int32_t left = x;
  for (char c : std::to_string(number)) {
    // std::to_string of an integer yields only digits and a leading '-', so the index stays within
    // 0 to 9.
    const uint8_t* glyph = c == '-' ? MINUS_GLYPH : DIGIT_GLYPHS[c - '0'];
    for (int32_t row = 0; row < FONT_HEIGHT; ++row) {
      for (int32_t column = 0; column < FONT_WIDTH; ++column) {
        // Column 0 tests bit 4 and column 4 tests bit 0, which draws the glyph from left to right.
        if ((glyph[row] >> (FONT_WIDTH - 1 - column) & 1u) != 0) {
          FillRect(picture, left + column * scale, y + row * scale, scale, scale, colour);
        }
      }
    }
    left += (FONT_WIDTH + GLYPH_SPACING) * scale;
  }
}

// The number of columns that brings a grid of `count` cells of w x h closest to 16:9, measured
// as the ratio of the larger to the smaller of the two aspects; the first best one wins.
int32_t ColumnsFor(int64_t count, int32_t cellWidth, int32_t cellHeight) {
  int32_t best = 1;
  // Negative means that no grid has been measured yet; a real miss is never below 1. With a count
  // of 0 the loop does not run and the answer is 1 column.
  double bestMiss = -1.0;
  for (int64_t columns = 1; columns <= count; ++columns) {
    // Rounded up, so a partly filled last row counts. Eight cells of 960 x 540 in 3 columns take 3
    // rows, exactly 16:9 with a miss of 1, while 2 or 4 columns miss by 2. The gaps between cells
    // are not measured.
    int64_t rows = (count + columns - 1) / columns;
    double aspect =
        static_cast<double>(columns * cellWidth) / static_cast<double>(rows * cellHeight);
    double miss = aspect > 16.0 / 9.0 ? aspect / (16.0 / 9.0) : (16.0 / 9.0) / aspect;
    if (bestMiss < 0.0 || miss < bestMiss) {
      bestMiss = miss;
      best = static_cast<int32_t>(columns);
    }
  }
  return best;
}

}  // namespace

frame::Image MakePicture(int32_t width, int32_t height, Rgb8 colour) {
  frame::Image picture = frame::MakeImage(width, height, 8);
  const uint8_t pixel[] = {255, colour.r, colour.g, colour.b};
  for (size_t i = 0; i < picture.PixelCount(); ++i) {
    std::copy(std::begin(pixel), std::end(pixel), picture.Bytes() + i * 4u);
  }
  return picture;
}

frame::Image FlattenOverChecker(const frame::Image& frame) {
  // The starting colour does not matter, since each pixel's colour is overwritten below; this call
  // supplies the opaque alpha.
  frame::Image picture = MakePicture(frame.width, frame.height, Rgb8{});
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      // Pixel (40, 0) is in square 1 + 0 and gets the light grey, (40, 40) in square 1 + 1 the
      // dark one.
      bool light = ((x / CHECKER_SQUARE) + (y / CHECKER_SQUARE)) % 2 != 0;
      const Rgb8 back = light ? CHECKER_LIGHT : CHECKER_DARK;
      const uint32_t backdrop[3] = {back.r, back.g, back.b};
      uint32_t alpha = To8(frame.Sample(x, y, 3), frame.depth);
      uint8_t* out = RgbAt(picture, x, y);
      for (int c = 0; c < 3; ++c) {
        uint32_t colour = To8(frame.Sample(x, y, c), frame.depth);
        // The colour is taken as not yet multiplied by alpha. Colour 200 at alpha 128 over 30
        // gives (25600 + 3810 + 127) / 255 = 115. The two weights add up to 255, so the result
        // always fits a byte.
        out[c] =
            static_cast<uint8_t>((colour * alpha + backdrop[c] * (255u - alpha) + 127u) / 255u);
      }
    }
  }
  return picture;
}

// Alpha is shrunk with the colours: the mean of 255s is 255.
frame::Image Shrink(const frame::Image& picture, int32_t factor) {
  // The factor must be at least 1 and no larger than either side, or the result has no pixels.
  frame::Image small = frame::MakeImage(picture.width / factor, picture.height / factor, 8);
  const auto step = static_cast<size_t>(factor);
  const auto count = static_cast<uint32_t>(step * step);
  // One sum per byte of an output row, reused for each row. The sum plus its rounding term fits 32
  // bits for factors up to 4100.
  std::vector<uint32_t> sums(small.RowBytes());
  for (int32_t y = 0; y < small.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t dy = 0; dy < factor; ++dy) {
      const uint8_t* row = picture.Row(y * factor + dy);
      // Stops at the last whole block, which leaves out the extra columns: a width of 1925 at
      // factor 4 reads 1924.
      for (size_t x = 0; x < static_cast<size_t>(small.width) * step; ++x) {
        for (size_t c = 0; c < 4; ++c) {
          sums[x / step * 4u + c] += row[x * 4u + c];
        }
      }
    }
    std::transform(sums.begin(), sums.end(), small.Row(y), [count](uint32_t sum) {
      return static_cast<uint8_t>((sum + count / 2u) / count);
    });
  }
  return small;
}

int32_t ShrinkFactorFor(int32_t width, int32_t height, int64_t frames, int32_t maxWidth,
                        int64_t budgetBytes) {
  // Rounded up so that the result never exceeds maxWidth: with a limit of 960, width 1920 gives 2
  // and width 1921 gives 3.
  int32_t factor = std::max(1, (width + maxWidth - 1) / maxWidth);
  // Four bytes per pixel, computed in 64 bits because `frames` comes first. For 300 frames of 1920
  // x 1080 and 256 MiB, factors 2 and 3 need about 622 and 276 million bytes, so 4 is chosen. The
  // loop does not raise the factor past the smaller side, even if the budget is still exceeded
  // there.
  while (factor < std::min(width, height) &&
         frames * (width / factor) * (height / factor) * 4 > budgetBytes) {
    ++factor;
  }
  return factor;
}

std::vector<int64_t> ContactSheetPicks(int64_t count, int64_t maxCells) {
  std::vector<int64_t> picks;
  for (int64_t i = 0; i < std::min(count, maxCells); ++i) {
    // Of 100 frames in 12 cells this picks i x 99 / 11: 0, 9, 18 and so on up to 99. The picks are
    // strictly ascending, which the binary search in PreviewSink relies on. When frames outnumber
    // the cells, maxCells must be at least 2, as maxCells - 1 is the divisor.
    picks.push_back(count <= maxCells ? i : i * (count - 1) / (maxCells - 1));
  }
  return picks;
}

frame::Image ContactSheet(const std::vector<Thumbnail>& thumbnails, int32_t gap) {
  if (thumbnails.empty()) {
    return MakePicture(gap, gap, SHEET_BACKGROUND);
  }
  // The first thumbnail sets the cell size for the whole grid; a larger one later would overrun
  // its cell, as Paste does not clip.
  const int32_t cellWidth = thumbnails.front().picture.width;
  const int32_t cellHeight = thumbnails.front().picture.height;
  const auto count = static_cast<int64_t>(thumbnails.size());
  const int32_t columns = ColumnsFor(count, cellWidth, cellHeight);
  const auto rows = static_cast<int32_t>((count + columns - 1) / columns);
  // Each cell brings one gap and one more closes the far edge: 3 columns of 960 with gap 8 make 3
  // x 968 + 8 = 2912 pixels.
  frame::Image sheet = MakePicture(columns * (cellWidth + gap) + gap,
                                   rows * (cellHeight + gap) + gap, SHEET_BACKGROUND);
  // Labels grow with the cell: a height of 540 gives scale 6, so digits 42 pixels high on a plate
  // of 42 + 2 x 12 = 66. Cells lower than 180 pixels use scale 1.
  const int32_t scale = std::max(1, cellHeight / 90);
  const int32_t pad = 2 * scale;
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    // Cells fill row by row: with 3 columns, thumbnail 4 goes to column 1 of row 1, both counted
    // from 0.
    const int32_t left =
        gap + static_cast<int32_t>(i % static_cast<size_t>(columns)) * (cellWidth + gap);
    const int32_t top =
        gap + static_cast<int32_t>(i / static_cast<size_t>(columns)) * (cellHeight + gap);
    Paste(sheet, thumbnails[i].picture, left, top);
    const int32_t labelWidth = NumberWidth(thumbnails[i].frame, scale) + 2 * pad;
    const int32_t labelHeight = FONT_HEIGHT * scale + 2 * pad;
    const int32_t labelTop = top + cellHeight - labelHeight;
    // The plate darkens what is already there, so it has to come after the paste and before the
    // digits. Its width is held to the cell, so it does not darken the neighbour.
    PaintRect(sheet, left, labelTop, std::min(labelWidth, cellWidth), labelHeight,
              [](uint8_t* rgb) {
                for (int c = 0; c < 3; ++c) {
                  rgb[c] = static_cast<uint8_t>(rgb[c] / 4u);
                }
              });
    DrawNumber(sheet, left + pad, labelTop + pad, thumbnails[i].frame, scale, LABEL_INK);
  }
  return sheet;
}

}  // namespace preview
