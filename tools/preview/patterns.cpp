#include "tools/preview/patterns.h"

#include <string>

#include "tools/frame/errors.h"
#include "tools/frame/samples.h"
#include "tools/preview/hash.h"
#include "tools/preview/scene.h"

namespace preview {
namespace {

struct Rgba8 {
  uint32_t red;
  uint32_t green;
  uint32_t blue;
  uint32_t alpha;
};

using PatternFunc = Rgba8 (*)(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

constexpr uint32_t CHECKER_CELL = 64;

// v scaled from 0..span to 0..range, rounded down; span 0 counts as 1.
uint32_t Ramp(uint32_t v, uint32_t span, uint32_t range) {
  return v * range / (span > 0 ? span : 1u);
}

// Dark, opaque and smooth in both directions, so that light streaks stand out everywhere.
Rgba8 Gradient(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return Rgba8{40u + Ramp(x, width - 1, 100), 30u + Ramp(y, height - 1, 70),
               110u - Ramp(y, height - 1, 60), 255u};
}

// Opaque squares alternate with fully transparent ones: drops behind the layer show only in the
// transparent squares.
Rgba8 Checker(uint32_t x, uint32_t y, uint32_t, uint32_t) {
  bool opaque = ((x / CHECKER_CELL) + (y / CHECKER_CELL)) % 2u == 0;
  return opaque ? Rgba8{120u, 96u, 72u, 255u} : Rgba8{0u, 0u, 0u, 0u};
}

Rgba8 Noise(uint32_t x, uint32_t y, uint32_t, uint32_t) {
  uint32_t h = HashPair(x, y);
  return Rgba8{h & 0xFFu, (h >> 8) & 0xFFu, (h >> 16) & 0xFFu, 255u};
}

Rgba8 Transparent(uint32_t, uint32_t, uint32_t, uint32_t) {
  return Rgba8{0u, 0u, 0u, 0u};
}

// The names and descriptions, and beside them the functions that draw them, in the same order.
const PatternInfo PATTERN_INFO[] = {
    {"gradient", "opaque, dark red-green-blue ramps across and down the frame"},
    {"checker", "64-pixel squares, brown opaque ones and fully transparent ones"},
    {"noise", "opaque, every pixel a fixed pseudo-random colour"},
    {"transparent", "every pixel transparent black (the rain alone)"},
    {"skyline", "a city skyline at dusk under a partly transparent sky (the preview scene)"},
};
// Null: the skyline, drawn as a whole rather than pixel by pixel.
const PatternFunc PATTERN_DRAW[] = {Gradient, Checker, Noise, Transparent, nullptr};
constexpr int PATTERN_COUNT = static_cast<int>(sizeof(PATTERN_INFO) / sizeof(PATTERN_INFO[0]));
static_assert(sizeof(PATTERN_DRAW) / sizeof(PATTERN_DRAW[0]) == PATTERN_COUNT);

// The pattern's position in the tables, or -1.
int FindPattern(std::string_view name) {
  for (int i = 0; i < PATTERN_COUNT; ++i) {
    if (name == PATTERN_INFO[i].name) {
      return i;
    }
  }
  return -1;
}

uint16_t ToDepth(uint32_t sample, int depth) {
  return depth == 16 ? frame::EightToDeep(sample) : static_cast<uint16_t>(sample);
}

// The skyline, drawn as a whole at 8 bits and then converted to the depth.
frame::Image DrawSkylineAtDepth(int32_t width, int32_t height, int depth) {
  frame::Image skyline = DrawSkyline(width, height);
  if (depth == 8) {
    return skyline;
  }
  frame::Image image = frame::MakeImage(width, height, depth);
  for (size_t i = 0; i < image.PixelCount(); ++i) {
    for (int c = 0; c < 4; ++c) {
      image.SetSample(i, c, ToDepth(skyline.Sample(i, c), depth));
    }
  }
  return image;
}

}  // namespace

const PatternInfo* PatternList(int* count) {
  *count = PATTERN_COUNT;
  return PATTERN_INFO;
}

void CheckPatternName(std::string_view name) {
  if (FindPattern(name) >= 0) {
    return;
  }
  std::string names;
  for (const PatternInfo& known : PATTERN_INFO) {
    names += names.empty() ? "" : ", ";
    names += known.name;
  }
  throw frame::UsageError("--input: there is no pattern \"" + std::string(name) +
                          "\" (patterns: " + names + ")");
}

frame::Image MakePattern(std::string_view name, int32_t width, int32_t height, int depth) {
  CheckPatternName(name);
  int index = FindPattern(name);
  PatternFunc draw = PATTERN_DRAW[index];
  if (draw == nullptr) {
    return DrawSkylineAtDepth(width, height, depth);
  }
  frame::Image image = frame::MakeImage(width, height, depth);
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Rgba8 colour = draw(x, y, w, h);
      const size_t pixel = size_t{y} * w + x;
      image.SetSample(pixel, 0, ToDepth(colour.red, depth));
      image.SetSample(pixel, 1, ToDepth(colour.green, depth));
      image.SetSample(pixel, 2, ToDepth(colour.blue, depth));
      image.SetSample(pixel, 3, ToDepth(colour.alpha, depth));
    }
  }
  return image;
}

namespace {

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

std::unique_ptr<frame::FrameSource> OpenPattern(std::string_view name, int32_t width,
                                                int32_t height) {
  CheckPatternName(name);
  return std::make_unique<PatternSource>(name, width, height);
}

std::string PatternHelp() {
  constexpr size_t COLUMN = 30;
  std::string text;
  for (int i = 0; i < PATTERN_COUNT; ++i) {
    std::string left = std::string("  pattern:") + PATTERN_INFO[i].name;
    left += left.size() < COLUMN ? std::string(COLUMN - left.size(), ' ') : " ";
    text += left + PATTERN_INFO[i].description + "\n";
  }
  return text;
}

}  // namespace preview
