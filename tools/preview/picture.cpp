#include "tools/preview/picture.h"

#include <algorithm>
#include <string>

#include "tools/frame/samples.h"

namespace preview {
namespace {

// 5 x 7 glyphs, one byte per row, the leftmost font pixel in bit 4.
constexpr int32_t FONT_WIDTH = 5;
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

const uint8_t* GlyphFor(char c) {
  return c == '-' ? MINUS_GLYPH : DIGIT_GLYPHS[c - '0'];
}

void FillRect(Picture& picture, int32_t left, int32_t top, int32_t width, int32_t height,
              Rgb8 colour) {
  for (int32_t y = std::max(0, top); y < std::min(picture.height, top + height); ++y) {
    for (int32_t x = std::max(0, left); x < std::min(picture.width, left + width); ++x) {
      uint8_t* p = picture.At(x, y);
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

// Darkens a rectangle to a quarter of its brightness, rounding down.
void DarkenRect(Picture& picture, int32_t left, int32_t top, int32_t width, int32_t height) {
  for (int32_t y = std::max(0, top); y < std::min(picture.height, top + height); ++y) {
    for (int32_t x = std::max(0, left); x < std::min(picture.width, left + width); ++x) {
      uint8_t* p = picture.At(x, y);
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<uint8_t>(p[c] / 4u);
      }
    }
  }
}

void Paste(Picture& target, const Picture& source, int32_t left, int32_t top) {
  for (int32_t y = 0; y < source.height; ++y) {
    std::copy(source.At(0, y), source.At(0, y) + static_cast<size_t>(source.width) * 3u,
              target.At(left, top + y));
  }
}

// The number of columns that brings a grid of `count` cells of w x h closest to 16:9, measured
// as the ratio of the larger to the smaller of the two aspects; the first best one wins.
int32_t ColumnsFor(int64_t count, int32_t cellWidth, int32_t cellHeight) {
  int32_t best = 1;
  double bestMiss = -1.0;
  for (int64_t columns = 1; columns <= count; ++columns) {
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

Picture MakePicture(int32_t width, int32_t height, Rgb8 colour) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
  FillRect(picture, 0, 0, width, height, colour);
  return picture;
}

Picture FlattenOverChecker(const frame::Image& frame) {
  Picture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.rgb.resize(frame.PixelCount() * 3u);
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      bool light = ((x / CHECKER_SQUARE) + (y / CHECKER_SQUARE)) % 2 != 0;
      const Rgb8 back = light ? CHECKER_LIGHT : CHECKER_DARK;
      const uint32_t backdrop[3] = {back.r, back.g, back.b};
      uint32_t alpha = To8(frame.Sample(x, y, 3), frame.depth);
      uint8_t* out = picture.At(x, y);
      for (int c = 0; c < 3; ++c) {
        uint32_t colour = To8(frame.Sample(x, y, c), frame.depth);
        out[c] =
            static_cast<uint8_t>((colour * alpha + backdrop[c] * (255u - alpha) + 127u) / 255u);
      }
    }
  }
  return picture;
}

Picture Shrink(const Picture& picture, int32_t factor) {
  Picture small;
  small.width = picture.width / factor;
  small.height = picture.height / factor;
  small.rgb.assign(static_cast<size_t>(small.width) * static_cast<size_t>(small.height) * 3u, 0);
  const uint32_t count = static_cast<uint32_t>(factor) * static_cast<uint32_t>(factor);
  std::vector<uint32_t> sums(static_cast<size_t>(small.width) * 3u);
  for (int32_t y = 0; y < small.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t dy = 0; dy < factor; ++dy) {
      const uint8_t* row = picture.At(0, y * factor + dy);
      const auto rowAt = [row](int32_t index) { return row[static_cast<size_t>(index)]; };
      for (int32_t x = 0; x < small.width * factor; ++x) {
        size_t cell = static_cast<size_t>(x / factor) * 3u;
        sums[cell] += rowAt(3 * x);
        sums[cell + 1] += rowAt(3 * x + 1);
        sums[cell + 2] += rowAt(3 * x + 2);
      }
    }
    uint8_t* out = small.At(0, y);
    for (size_t i = 0; i < sums.size(); ++i) {
      out[i] = static_cast<uint8_t>((sums[i] + count / 2u) / count);
    }
  }
  return small;
}

int32_t ShrinkFactorFor(int32_t width, int32_t height, int64_t frames, int32_t maxWidth,
                        int64_t budgetBytes) {
  int32_t factor = std::max(1, (width + maxWidth - 1) / maxWidth);
  while (factor < std::min(width, height) &&
         frames * (width / factor) * (height / factor) * 4 > budgetBytes) {
    ++factor;
  }
  return factor;
}

int32_t NumberWidth(int32_t number, int32_t scale) {
  auto glyphs = static_cast<int32_t>(std::to_string(number).size());
  return (glyphs * (FONT_WIDTH + GLYPH_SPACING) - GLYPH_SPACING) * scale;
}

int32_t DrawNumber(Picture& picture, int32_t x, int32_t y, int32_t number, int32_t scale,
                   Rgb8 colour) {
  int32_t left = x;
  for (char c : std::to_string(number)) {
    const uint8_t* glyph = GlyphFor(c);
    for (int32_t row = 0; row < FONT_HEIGHT; ++row) {
      for (int32_t column = 0; column < FONT_WIDTH; ++column) {
        if ((glyph[row] >> (FONT_WIDTH - 1 - column) & 1u) != 0) {
          FillRect(picture, left + column * scale, y + row * scale, scale, scale, colour);
        }
      }
    }
    left += (FONT_WIDTH + GLYPH_SPACING) * scale;
  }
  return NumberWidth(number, scale);
}

std::vector<int64_t> ContactSheetPicks(int64_t count, int64_t maxCells) {
  std::vector<int64_t> picks;
  if (count <= maxCells) {
    for (int64_t i = 0; i < count; ++i) {
      picks.push_back(i);
    }
    return picks;
  }
  for (int64_t i = 0; i < maxCells; ++i) {
    picks.push_back(i * (count - 1) / (maxCells - 1));
  }
  return picks;
}

Picture ContactSheet(const std::vector<Thumbnail>& thumbnails, int32_t gap) {
  if (thumbnails.empty()) {
    return MakePicture(gap, gap, SHEET_BACKGROUND);
  }
  const int32_t cellWidth = thumbnails.front().picture.width;
  const int32_t cellHeight = thumbnails.front().picture.height;
  const auto count = static_cast<int64_t>(thumbnails.size());
  const int32_t columns = ColumnsFor(count, cellWidth, cellHeight);
  const auto rows = static_cast<int32_t>((count + columns - 1) / columns);
  Picture sheet = MakePicture(columns * (cellWidth + gap) + gap, rows * (cellHeight + gap) + gap,
                              SHEET_BACKGROUND);
  const int32_t scale = std::max(1, cellHeight / 90);
  const int32_t pad = 2 * scale;
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    const int32_t left =
        gap + static_cast<int32_t>(i % static_cast<size_t>(columns)) * (cellWidth + gap);
    const int32_t top =
        gap + static_cast<int32_t>(i / static_cast<size_t>(columns)) * (cellHeight + gap);
    Paste(sheet, thumbnails[i].picture, left, top);
    const int32_t labelWidth = NumberWidth(thumbnails[i].frame, scale) + 2 * pad;
    const int32_t labelHeight = FONT_HEIGHT * scale + 2 * pad;
    const int32_t labelTop = top + cellHeight - labelHeight;
    DarkenRect(sheet, left, labelTop, std::min(labelWidth, cellWidth), labelHeight);
    DrawNumber(sheet, left + pad, labelTop + pad, thumbnails[i].frame, scale, LABEL_INK);
  }
  return sheet;
}

frame::Image PictureToImage(const Picture& picture) {
  frame::Image image = frame::MakeImage(picture.width, picture.height, 8);
  for (size_t i = 0; i < picture.rgb.size() / 3u; ++i) {
    image.SetSample(i, 0, picture.rgb[3 * i]);
    image.SetSample(i, 1, picture.rgb[3 * i + 1]);
    image.SetSample(i, 2, picture.rgb[3 * i + 2]);
    image.SetSample(i, 3, 255);
  }
  return image;
}

}  // namespace preview
