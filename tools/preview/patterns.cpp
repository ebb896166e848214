/*
 * Draws the built-in images by computing a colour for each pixel position. A table ties each name
 * to a function that takes the frame size and returns a painter from (x, y) to an 8-bit RGBA
 * colour. MakePattern looks the name up, runs the painter row by row and converts the samples to
 * the depth asked for. OpenPattern wraps the same drawing as a frame source, and PatternHelp
 * prints the table.
 */
#include "tools/preview/patterns.h"

#include <string>

#include "tools/frame/errors.h"
#include "tools/frame/samples.h"
#include "tools/preview/hash.h"
#include "tools/preview/scene.h"

namespace preview {
namespace {

constexpr uint32_t CHECKER_CELL = 64;

// v scaled from 0..span to 0..range, rounded down; span 0 counts as 1.
uint32_t Ramp(uint32_t v, uint32_t span, uint32_t range) {
  // Multiplying before dividing keeps the precision: 960 of span 1919 over range 100 gives 96000 /
  // 1919 = 50. The product must stay below 2^32. Span 0 comes from a frame one pixel wide or high,
  // where v is 0 as well.
  return v * range / (span > 0 ? span : 1u);
}

// Dark, opaque and smooth in both directions, so that light streaks stand out everywhere.
Painter Gradient(int32_t width, int32_t height) {
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  return [w, h](uint32_t x, uint32_t y) {
    // Red runs from 40 to 140, green from 30 to 100 and blue from 110 down to 50, so no channel
    // leaves the range of a byte.
    return Rgba8{40u + Ramp(x, w - 1, 100), 30u + Ramp(y, h - 1, 70), 110u - Ramp(y, h - 1, 60),
                 255u};
  };
}

// Opaque squares alternate with fully transparent ones: drops behind the layer show only in the
// transparent squares.
Painter Checker(int32_t, int32_t) {
  return [](uint32_t x, uint32_t y) {
    // The parity of the cell column plus the cell row decides: (70, 10) lies in cell 1 + 0 and is
    // transparent, (70, 70) in cell 1 + 1 and is opaque.
    bool opaque = ((x / CHECKER_CELL) + (y / CHECKER_CELL)) % 2u == 0;
    return opaque ? Rgba8{120u, 96u, 72u, 255u} : Rgba8{0u, 0u, 0u, 0u};
  };
}

Painter Noise(int32_t, int32_t) {
  return [](uint32_t x, uint32_t y) {
    // The position alone feeds the hash, so the noise stands still from frame to frame. The three
    // low bytes become the colour.
    uint32_t h = HashPair(x, y);
    return Rgba8{h & 0xFFu, (h >> 8) & 0xFFu, (h >> 16) & 0xFFu, 255u};
  };
}

Painter Transparent(int32_t, int32_t) {
  return [](uint32_t, uint32_t) { return Rgba8{0u, 0u, 0u, 0u}; };
}

struct Pattern {
  const char* name;
  const char* description;  // one line for --help
  // Painters that do not depend on the frame size still take it, so that one function pointer type
  // fits the whole table.
  Painter (*painter)(int32_t width, int32_t height);
};

// In the order --help lists them.
const Pattern PATTERNS[] = {
    {"gradient", "opaque, dark red-green-blue ramps across and down the frame", Gradient},
    {"checker", "64-pixel squares, brown opaque ones and fully transparent ones", Checker},
    {"noise", "opaque, every pixel a fixed pseudo-random colour", Noise},
    {"transparent", "every pixel transparent black (the rain alone)", Transparent},
    {"skyline", "a city skyline at dusk under a partly transparent sky (the preview scene)",
     SkylinePainter},
};

// Throws UsageError naming the known patterns when `name` is not one of them.
const Pattern& FindPattern(std::string_view name) {
  // Grows as the search passes each entry, so it is complete exactly when nothing matched and the
  // error needs it.
  std::string names;
  for (const Pattern& known : PATTERNS) {
    if (name == known.name) {
      return known;
    }
    names += names.empty() ? "" : ", ";
    names += known.name;
  }
  throw frame::UsageError("--input: there is no pattern \"" + std::string(name) +
                          "\" (patterns: " + names + ")");
}

// Keeps its own copy of the name, since the caller's string_view may not outlive the source.
// Nothing is cached: each ReadFrame draws the image again, ignoring the index.
class PatternSource final : public frame::FrameSource {
 public:
  PatternSource(std::string_view name, int32_t width, int32_t height) : name_(name) {
    info_.kind = frame::FootageInfo::GENERATED;
    info_.width = width;
    info_.height = height;
    info_.hasAlpha = true;
  }
  const frame::FootageInfo& Info() const override { return info_; }
  frame::Image ReadFrame(int64_t, int depth) override {
    return MakePattern(name_, info_.width, info_.height, depth);
  }

 private:
  std::string name_;
  frame::FootageInfo info_;
};

}  // namespace

frame::Image MakePattern(std::string_view name, int32_t width, int32_t height, int depth) {
  // Comes before the image is made, so an unknown name throws without allocating one.
  const Painter paint = FindPattern(name).painter(width, height);
  frame::Image image = frame::MakeImage(width, height, depth);
  size_t pixel = 0;
  for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
    for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x, ++pixel) {
      const Rgba8 colour = paint(x, y);
      for (int c = 0; c < 4; ++c) {
        const uint32_t sample = colour[static_cast<size_t>(c)];
        image.SetSample(pixel, c,
                        depth == 16 ? frame::EightToDeep(sample) : static_cast<uint16_t>(sample));
      }
    }
  }
  return image;
}

std::unique_ptr<frame::FrameSource> OpenPattern(std::string_view name, int32_t width,
                                                int32_t height) {
  // Called only for its throw: a bad name fails on opening instead of at the first ReadFrame.
  FindPattern(name);
  return std::make_unique<PatternSource>(name, width, height);
}

std::string PatternHelp() {
  constexpr size_t COLUMN = 30;
  std::string text;
  for (const Pattern& pattern : PATTERNS) {
    std::string left = std::string("  pattern:") + pattern.name;
    // "  pattern:checker" has 17 characters, so 13 spaces bring its description to column 30. A
    // name too long for the column still gets one space.
    left += left.size() < COLUMN ? std::string(COLUMN - left.size(), ' ') : " ";
    text += left + pattern.description + "\n";
  }
  return text;
}

}  // namespace preview
