// Streak rasterisation: exact coverage per pixel for the reference streaks, the boxes that draw
// nothing, the guards against inputs no frame produces, and the memory the rasteriser touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "harness/harness.h"
#include "render/blend.h"
#include "render/streak.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The host: only the square root is used. It counts its calls and can be told what to answer.

int gSqrtCalls = 0;
double gLastSqrtArgument = 0.0;
bool gSqrtAnswersZero = false;

double HostSqrt(double v) {
  ++gSqrtCalls;
  gLastSqrtArgument = v;
  return gSqrtAnswersZero ? 0.0 : std::sqrt(v);
}

struct FakeHost {
  PF_UtilCallbacks utils{};
  PF_InData in_data{};
  FakeHost() {
    utils.ansi.sqrt = HostSqrt;
    in_data.utils = &utils;
    gSqrtCalls = 0;
    gLastSqrtArgument = 0.0;
    gSqrtAnswersZero = false;
  }
};

// ---------------------------------------------------------------------------------------------
// Images: width x height pixels inside a border of sentinel pixels on every side, with extra
// sentinel pixels at the end of each row (so rowbytes is padded), optionally bottom-up.

template <typename Pixel>
Pixel SentinelPixel() {
  Pixel p;
  std::memset(&p, 0xA5, sizeof p);
  return p;
}

template <typename Pixel>
bool SameBytes(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Pixel>
std::array<uint32_t, 4> Fields(const Pixel& p) {
  return {p.alpha, p.red, p.green, p.blue};
}

template <typename Pixel>
class TestImage {
 public:
  static constexpr int BORDER = 3;
  static constexpr int ROW_PADDING = 2;

  TestImage(int width, int height, bool bottomUp = false)
      : width_(width),
        height_(height),
        pitch_(width + 2 * BORDER + ROW_PADDING),
        memory_(static_cast<size_t>(pitch_) * static_cast<size_t>(height + 2 * BORDER),
                SentinelPixel<Pixel>()) {
    const int firstRowInMemory = bottomUp ? height - 1 : 0;
    world_.data = reinterpret_cast<PF_PixelPtr>(Slot(BORDER + firstRowInMemory, BORDER));
    world_.rowbytes = (bottomUp ? -1 : 1) * pitch_ * static_cast<int32_t>(sizeof(Pixel));
    world_.width = width;
    world_.height = height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        At(x, y) = Pixel{};
      }
    }
  }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  PF_EffectWorld* World() { return &world_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  Pixel& At(int x, int y) {
    char* row = reinterpret_cast<char*>(world_.data) + static_cast<ptrdiff_t>(y) * world_.rowbytes;
    return reinterpret_cast<Pixel*>(row)[x];
  }

  // The image position of a pixel pointer; false for a pointer outside the pixels.
  bool Locate(const void* p, int* x, int* y) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    for (int row = 0; row < height_; ++row) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(&At(0, row));
      if (address >= start && address < start + static_cast<uintptr_t>(width_) * sizeof(Pixel) &&
          (address - start) % sizeof(Pixel) == 0) {
        *x = static_cast<int>((address - start) / sizeof(Pixel));
        *y = row;
        return true;
      }
    }
    return false;
  }

  // Memory rows and columns outside the image whose sentinel was overwritten, one line each.
  std::vector<std::string> BorderDamage() const {
    std::vector<std::string> damage;
    const int memoryRows = height_ + 2 * BORDER;
    for (int r = 0; r < memoryRows; ++r) {
      for (int c = 0; c < pitch_; ++c) {
        const bool inside =
            r >= BORDER && r < BORDER + height_ && c >= BORDER && c < BORDER + width_;
        if (!inside && !SameBytes(memory_[Index(r, c)], SentinelPixel<Pixel>())) {
          damage.push_back("memory row " + std::to_string(r) + " column " + std::to_string(c));
        }
      }
    }
    return damage;
  }

  // Pixels row by row from image row 0.
  std::vector<std::array<uint32_t, 4>> Pixels() {
    std::vector<std::array<uint32_t, 4>> pixels;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        pixels.push_back(Fields(At(x, y)));
      }
    }
    return pixels;
  }

 private:
  size_t Index(int memoryRow, int memoryColumn) const {
    return static_cast<size_t>(memoryRow) * static_cast<size_t>(pitch_) +
           static_cast<size_t>(memoryColumn);
  }
  Pixel* Slot(int memoryRow, int memoryColumn) { return &memory_[Index(memoryRow, memoryColumn)]; }

  int width_;
  int height_;
  int pitch_;  // pixels per memory row
  std::vector<Pixel> memory_;
  PF_EffectWorld world_{};
};

// ---------------------------------------------------------------------------------------------
// A recording blend: logs every call, changes nothing.

struct BlendCall {
  const void* src;
  const void* dst;
  const void* out;
  std::array<uint32_t, 4> srcFields;
};
std::vector<BlendCall> gBlendCalls;

template <typename Pixel>
void RecordingBlend(const Pixel* src, const Pixel* dst, Pixel* out) {
  gBlendCalls.push_back({src, dst, out, Fields(*src)});
}

struct Hit {
  int x;
  int y;
  uint32_t coverage;
  bool operator==(const Hit& o) const { return x == o.x && y == o.y && coverage == o.coverage; }
  bool operator<(const Hit& o) const { return std::tie(y, x) < std::tie(o.y, o.x); }
};

void PrintTo(const Hit& h, std::ostream* os) {
  *os << "(" << h.x << "," << h.y << ")=" << h.coverage;
}

// The logged calls as image positions with their coverage, sorted by row and column. Checks the
// form of every call: (colour copy, image pixel, the same image pixel), the colour's red, green
// and blue as passed, and no pixel composited twice.
template <typename Pixel>
std::vector<Hit> HitsOf(TestImage<Pixel>& image, const Pixel& colour) {
  std::vector<Hit> hits;
  for (const BlendCall& call : gBlendCalls) {
    int x = 0;
    int y = 0;
    int unusedX = 0;
    int unusedY = 0;
    if (!image.Locate(call.dst, &x, &y)) {
      ADD_FAILURE() << "blend called with a dst outside the image";
      continue;
    }
    EXPECT_EQ(call.out, call.dst) << "out differs from dst at " << x << "," << y;
    EXPECT_FALSE(image.Locate(call.src, &unusedX, &unusedY)) << "src is an image pixel";
    const std::array<uint32_t, 4> expectedColour = {call.srcFields[0], colour.red, colour.green,
                                                    colour.blue};
    EXPECT_EQ(call.srcFields, expectedColour) << "colour changed at " << x << "," << y;
    hits.push_back({x, y, call.srcFields[0]});
  }
  std::sort(hits.begin(), hits.end());
  EXPECT_TRUE(std::adjacent_find(hits.begin(), hits.end(),
                                 [](const Hit& a, const Hit& b) {
                                   return a.x == b.x && a.y == b.y;
                                 }) == hits.end())
      << "a pixel was composited twice";
  return hits;
}

// ---------------------------------------------------------------------------------------------
// Streak inputs and how to draw them at either depth.

const RenderScale FULL_RESOLUTION = {1.0, 1.0, 1.0f, 1.0f, 1.0f, 1.0f};
const RenderScale HALF_RESOLUTION = {2.0, 2.0, 0.5f, 0.5f, 2.0f, 2.0f};

struct Streak {
  RenderScale scale;
  float halfWidth;
  float headX;
  float headY;
  float tailX;
  float tailY;
};

// The reference streak: half-width 2, head (10, 20), tail (10, 10).
constexpr Streak REFERENCE = {{1.0, 1.0, 1.0f, 1.0f, 1.0f, 1.0f}, 2.0f, 10.0f, 20.0f, 10.0f, 10.0f};

PF_Pixel Colour8(uint32_t alpha) {
  return {static_cast<uint8_t>(alpha), 11, 22, 33};
}
PF_Pixel16 Colour16(uint32_t alpha) {
  return {static_cast<uint16_t>(alpha), 1111, 2222, 3333};
}

void Draw(FakeHost& host, const Streak& s, PF_Pixel colour, PF_EffectWorld* world,
          BlendFunc<PF_Pixel> blend) {
  DrawStreak8(&host.in_data, &s.scale, s.halfWidth, s.headX, s.headY, s.tailX, s.tailY, colour,
              world, blend);
}
void Draw(FakeHost& host, const Streak& s, PF_Pixel16 colour, PF_EffectWorld* world,
          BlendFunc<PF_Pixel16> blend) {
  DrawStreak16(&host.in_data, &s.scale, s.halfWidth, s.headX, s.headY, s.tailX, s.tailY, colour,
               world, blend);
}

struct Recorded {
  std::vector<Hit> hits;
  int sqrtCalls;
};

// Draws into a fresh image through the recording blend; checks that the border is untouched.
template <typename Pixel>
Recorded DrawRecorded(const Streak& s, Pixel colour, int width, int height) {
  FakeHost host;
  TestImage<Pixel> image(width, height);
  gBlendCalls.clear();
  Draw(host, s, colour, image.World(), RecordingBlend<Pixel>);
  EXPECT_EQ(image.BorderDamage(), std::vector<std::string>{});
  return {HitsOf(image, colour), gSqrtCalls};
}

Recorded DrawRecordedAtDepth(bool deep, const Streak& s, uint32_t alpha, int width, int height) {
  return deep ? DrawRecorded(s, Colour16(alpha), width, height)
              : DrawRecorded(s, Colour8(alpha), width, height);
}

// Rows first..last, each with the given coverages from column firstColumn on.
struct CoverageRun {
  int firstRow;
  int lastRow;
  int firstColumn;
  std::vector<uint32_t> coverages;
};

std::vector<Hit> Expand(const std::vector<CoverageRun>& runs) {
  std::vector<Hit> hits;
  for (const CoverageRun& run : runs) {
    for (int y = run.firstRow; y <= run.lastRow; ++y) {
      for (size_t i = 0; i < run.coverages.size(); ++i) {
        hits.push_back({run.firstColumn + static_cast<int>(i), y, run.coverages[i]});
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

struct CoverageCase {
  const char* name;
  bool deep;
  Streak streak;
  uint32_t alpha;
  int width;
  int height;
  std::vector<CoverageRun> expected;  // every composited pixel with its coverage
};

void CheckCoverageCases(const std::vector<CoverageCase>& cases) {
  for (const CoverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded r = DrawRecordedAtDepth(c.deep, c.streak, c.alpha, c.width, c.height);
    EXPECT_EQ(r.hits, Expand(c.expected));
    EXPECT_EQ(r.sqrtCalls, 1);
  }
}

Streak WithHalfWidth(Streak s, float halfWidth) {
  s.halfWidth = halfWidth;
  return s;
}

// ---------------------------------------------------------------------------------------------

TEST(Streak, ReferenceStreaksGiveExactCoverage) {
  const std::vector<CoverageRun> reference8 = {
      {9, 9, 9, {63, 127, 63}}, {10, 20, 9, {127, 255, 127}}, {21, 21, 9, {63, 127, 63}}};
  CheckCoverageCases({
      // Box columns 7..13, rows 7..23; columns 8 and 12 lie at |d| = 1, rows 7, 8, 22 and 23
      // have a fade factor of 0 or less.
      {"full resolution, 8-bit", false, REFERENCE, 255, 24, 30, reference8},
      // rx = ry = 1: box columns 3..7, rows 3..12; columns 4 and 6 at |d| = 1, rows 4 and 11 at
      // factor 0.
      {"half resolution, 16-bit",
       true,
       {HALF_RESOLUTION, 2.0f, 10.0f, 20.0f, 10.0f, 10.0f},
       32768,
       24,
       30,
       {{5, 10, 5, {32768}}}},
      // Drawn with w = 1 and a = 127.5.
      {"half-width 0.5", false, WithHalfWidth(REFERENCE, 0.5f), 255, 24, 30, {{10, 20, 10, {127}}}},
      // Every coverage is 0, and each pixel with d * d < 1 is still composited.
      {"half-width 0", false, WithHalfWidth(REFERENCE, 0.0f), 255, 24, 30, {{10, 20, 10, {0}}}},
      {"half-width 0, 16-bit",
       true,
       WithHalfWidth(REFERENCE, 0.0f),
       32768,
       24,
       30,
       {{10, 20, 10, {0}}}},
  });
}

TEST(Streak, TailBelowTheHeadDrawsOnlyWhereBothFadesArePositive) {
  // ry = 2, vertical streak, head on row 20.
  CheckCoverageCases({
      {"tail one row below",
       false,
       {FULL_RESOLUTION, 2.0f, 10.0f, 20.0f, 10.0f, 21.0f},
       255,
       24,
       30,
       {{20, 21, 9, {63, 127, 63}}}},
      {"tail two rows below",
       false,
       {FULL_RESOLUTION, 2.0f, 10.0f, 20.0f, 10.0f, 22.0f},
       255,
       24,
       30,
       {{21, 21, 9, {31, 63, 31}}}},
      {"tail three rows below",
       false,
       {FULL_RESOLUTION, 2.0f, 10.0f, 20.0f, 10.0f, 23.0f},
       255,
       24,
       30,
       {}},
  });
}

TEST(Streak, CoverageIsTheLowBitsOfTheTruncation) {
  CheckCoverageCases({
      // a = 255 * -0.5 = -127.5: trunc gives -127 (not -128), stored as 256 - 127.
      {"negative opacity wraps, 8-bit",
       false,
       WithHalfWidth(REFERENCE, -0.5f),
       255,
       24,
       30,
       {{10, 20, 10, {129}}}},
      {"negative opacity wraps, 16-bit",
       true,
       WithHalfWidth(REFERENCE, -0.5f),
       32768,
       24,
       30,
       {{10, 20, 10, {65536 - 16384}}}},
      // Beyond the range of int64 the truncation yields INT64_MIN, whose low bits are 0.
      {"coverage beyond int64 stores 0",
       false,
       WithHalfWidth(REFERENCE, -1e30f),
       255,
       24,
       30,
       {{10, 20, 10, {0}}}},
      // A vertical scale of -0 puts both ends on row 0 and makes the fade rate -inf: row 1,
      // below the head, gets an infinite factor, and its coverage stores 0.
      {"infinite row factor stores 0",
       false,
       {{1.0, 1.0, 1.0f, -0.0f, 1.0f, 1.0f}, 2.0f, 10.0f, 20.0f, 10.0f, 10.0f},
       255,
       24,
       30,
       {{0, 0, 9, {127, 255, 127}}, {1, 1, 9, {0, 0, 0}}}},
  });
}

TEST(Streak, DistanceAddsTheRowBaseLast) {
  // Pixels where d = xf * gx + (yf * gy + g0) and d = (gx * xf + gy * yf) + g0 round apart.
  struct Case {
    const char* name;
    Streak streak;
    int x;
    int y;
    int64_t coverage;  // -1: not composited
  };
  const Case cases[] = {
      {"coverage 224, not 225", {FULL_RESOLUTION, 3.25f, 8.5f, 6.875f, 5.5f, 1.25f}, 6, 3, 224},
      {"composited with coverage 0 at d just below 1",
       {FULL_RESOLUTION, 2.75f, 10.75f, 2.25f, 5.25f, 6.375f},
       13,
       4,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded r = DrawRecorded(c.streak, Colour8(255), 16, 9);
    int64_t coverage = -1;
    for (const Hit& h : r.hits) {
      if (h.x == c.x && h.y == c.y) {
        coverage = h.coverage;
      }
    }
    EXPECT_EQ(coverage, c.coverage);
  }
}

TEST(Streak, BoxesPartlyOutsideAreClampedAndDrawn) {
  CheckCoverageCases({
      {"left edge",
       false,
       {FULL_RESOLUTION, 2.0f, 1.0f, 20.0f, 1.0f, 10.0f},
       255,
       24,
       30,
       {{9, 9, 0, {63, 127, 63}}, {10, 20, 0, {127, 255, 127}}, {21, 21, 0, {63, 127, 63}}}},
      {"right edge",
       false,
       {FULL_RESOLUTION, 2.0f, 23.0f, 20.0f, 23.0f, 10.0f},
       255,
       24,
       30,
       {{9, 9, 22, {63, 127}}, {10, 20, 22, {127, 255}}, {21, 21, 22, {63, 127}}}},
      {"top edge",
       false,
       {FULL_RESOLUTION, 2.0f, 10.0f, 8.0f, 10.0f, -2.0f},
       255,
       24,
       30,
       {{0, 8, 9, {127, 255, 127}}, {9, 9, 9, {63, 127, 63}}}},
      // max(Hx, Tx) = -3.5 truncates to -3, so the right bound is 0: the box overlaps column 0,
      // where the line beyond the head passes at d = 0.88 on row 21 (head fade 0.5).
      {"right bound truncated toward zero",
       false,
       {FULL_RESOLUTION, 2.0f, -3.5f, 20.0f, -13.5f, 10.0f},
       255,
       24,
       30,
       {{21, 21, 0, {14}}}},
      {"bottom edge",
       false,
       {FULL_RESOLUTION, 2.0f, 10.0f, 32.0f, 10.0f, 22.0f},
       255,
       24,
       30,
       {{21, 21, 9, {63, 127, 63}}, {22, 29, 9, {127, 255, 127}}}},
  });
}

TEST(Streak, BoxesWhollyOutsideDrawNothing) {
  // The first case's line reaches column 0 beyond the head; clamping the box into the image
  // would paint that column.
  CheckCoverageCases({
      {"left", false, {FULL_RESOLUTION, 10.0f, -13.0f, 60.0f, -40.0f, 30.0f}, 255, 100, 100, {}},
      {"right", false, {FULL_RESOLUTION, 10.0f, 112.0f, 60.0f, 139.0f, 30.0f}, 255, 100, 100, {}},
      {"above", false, {FULL_RESOLUTION, 2.0f, 50.0f, -5.0f, 50.0f, -20.0f}, 255, 100, 100, {}},
      {"below", false, {FULL_RESOLUTION, 2.0f, 50.0f, 120.0f, 50.0f, 103.0f}, 255, 100, 100, {}},
      {"head equal to tail",
       false,
       {FULL_RESOLUTION, 2.0f, 10.0f, 10.0f, 10.0f, 10.0f},
       255,
       24,
       30,
       {}},
  });
}

TEST(Streak, ScaleFactorsAndReciprocalsAreUsedAsStored) {
  // sx = 0.5, sy = 1: rx = 1, ry = 2, and the distance function sees buffer columns.
  const RenderScale halfWidthPixels = {2.0, 1.0, 0.5f, 1.0f, 2.0f, 1.0f};
  // The same with reciprocals that disagree with the factors: the stored ones are used.
  const RenderScale storedInvX = {2.0, 1.0, 0.5f, 1.0f, 2.5f, 1.0f};
  const RenderScale storedInvY = {1.0, 2.0, 1.0f, 0.5f, 1.0f, 2.25f};
  CheckCoverageCases({
      {"non-square pixels",
       false,
       {halfWidthPixels, 2.0f, 10.0f, 20.0f, 10.0f, 10.0f},
       255,
       24,
       30,
       {{9, 9, 5, {127}}, {10, 20, 5, {255}}, {21, 21, 5, {127}}}},
      // gx = -1.25: d = 5 - 1.25 x.
      {"stored 1/sx",
       false,
       {storedInvX, 2.0f, 10.0f, 20.0f, 10.0f, 10.0f},
       255,
       24,
       30,
       {{9, 9, 4, {127}}, {10, 20, 4, {255}}, {21, 21, 4, {127}}}},
      // Horizontal streak on buffer row 5; gy = 1.125: d = 1.125 y - 5, 0.625 on row 5.
      {"stored 1/sy",
       false,
       {storedInvY, 2.0f, 20.0f, 10.0f, 10.0f, 10.0f},
       255,
       24,
       30,
       {{5, 5, 7, std::vector<uint32_t>(17, 95)}}},
  });
}

TEST(Streak, BufferCoordinatesBeyondTwoToThe30DrawNothing) {
  const float limit = 1073741824.0f;   // 2^30
  const float beyond = 1073741952.0f;  // the next float above 2^30
  const RenderScale tallPixels = {1.0, 0.25, 1.0f, 4.0f, 1.0f, 0.25f};
  const std::vector<uint32_t> row255(16, 255);
  const std::vector<uint32_t> row63(16, 63);
  CheckCoverageCases({
      {"head x at the limit",
       false,
       {FULL_RESOLUTION, 2.0f, limit, 4.0f, 2.0f, 4.0f},
       255,
       16,
       9,
       {{3, 3, 0, row63}, {4, 4, 0, row255}, {5, 5, 0, row63}}},
      {"head x beyond", false, {FULL_RESOLUTION, 2.0f, beyond, 4.0f, 2.0f, 4.0f}, 255, 16, 9, {}},
      {"tail x beyond", false, {FULL_RESOLUTION, 2.0f, 2.0f, 4.0f, -beyond, 4.0f}, 255, 16, 9, {}},
      {"head y beyond", false, {FULL_RESOLUTION, 2.0f, 8.0f, beyond, 8.0f, 2.0f}, 255, 16, 9, {}},
      {"tail y beyond", false, {FULL_RESOLUTION, 2.0f, 8.0f, 6.0f, 8.0f, -beyond}, 255, 16, 9, {}},
      // Distances and fades shrink to nothing next to 2^30: every pixel gets full coverage.
      {"half-width at the limit",
       false,
       {FULL_RESOLUTION, limit, 8.0f, 6.0f, 8.0f, 2.0f},
       255,
       16,
       9,
       {{0, 8, 0, row255}}},
      {"half-width beyond",
       false,
       {FULL_RESOLUTION, beyond, 8.0f, 6.0f, 8.0f, 2.0f},
       255,
       16,
       9,
       {}},
      // ry = 2^30 + 128 while rx = 2^28 + 32.
      {"vertical half-width beyond",
       false,
       {tallPixels, 268435488.0f, 8.0f, 1.5f, 8.0f, 0.5f},
       255,
       16,
       9,
       {}},
  });
}

TEST(Streak, NonFiniteInputsDrawNothingAndCallNoHost) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
  float Streak::*const coordinates[] = {&Streak::halfWidth, &Streak::headX, &Streak::headY,
                                        &Streak::tailX, &Streak::tailY};
  float RenderScale::*const factors[] = {&RenderScale::scaleXF, &RenderScale::scaleYF,
                                         &RenderScale::invScaleXF, &RenderScale::invScaleYF};
  for (float value : values) {
    for (size_t i = 0; i < std::size(coordinates) + std::size(factors); ++i) {
      Streak s = REFERENCE;
      if (i < std::size(coordinates)) {
        s.*coordinates[i] = value;
      } else {
        s.scale.*factors[i - std::size(coordinates)] = value;
      }
      SCOPED_TRACE("input " + std::to_string(i) + " = " + std::to_string(value));
      const Recorded r8 = DrawRecorded(s, Colour8(255), 24, 30);
      EXPECT_TRUE(r8.hits.empty());
      EXPECT_EQ(r8.sqrtCalls, 0);
      const Recorded r16 = DrawRecorded(s, Colour16(32768), 24, 30);
      EXPECT_TRUE(r16.hits.empty());
      EXPECT_EQ(r16.sqrtCalls, 0);
    }
  }
}

TEST(Streak, ImagesWithoutRowsOrColumnsDrawNothingAndCallNoHost) {
  const int sizes[][2] = {{0, 30}, {24, 0}, {0, 0}, {-1, 30}, {24, -1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
    FakeHost host;
    PF_EffectWorld world{};  // null data: any access faults
    world.width = size[0];
    world.height = size[1];
    gBlendCalls.clear();
    Draw(host, REFERENCE, Colour8(255), &world, RecordingBlend<PF_Pixel>);
    Draw(host, REFERENCE, Colour16(32768), &world, RecordingBlend<PF_Pixel16>);
    EXPECT_TRUE(gBlendCalls.empty());
    EXPECT_EQ(gSqrtCalls, 0);
  }
}

TEST(Streak, LengthComesFromTheHostsSquareRoot) {
  FakeHost host;
  TestImage<PF_Pixel> image(24, 30);
  gBlendCalls.clear();
  // dx = 0.1f, dy = 10: the sum is rounded to float before it is widened for the host.
  const Streak s = {FULL_RESOLUTION, 2.0f, 10.1f, 20.0f, 10.0f, 10.0f};
  Draw(host, s, Colour8(255), image.World(), RecordingBlend<PF_Pixel>);
  const float dx = 10.1f - 10.0f;
  const float sum = 100.0f + dx * dx;
  EXPECT_EQ(gSqrtCalls, 1);
  EXPECT_EQ(gLastSqrtArgument, static_cast<double>(sum));
  EXPECT_FALSE(gBlendCalls.empty());

  // A host answering 0 makes every streak a streak of length 0.
  gSqrtAnswersZero = true;
  gBlendCalls.clear();
  Draw(host, REFERENCE, Colour8(255), image.World(), RecordingBlend<PF_Pixel>);
  EXPECT_TRUE(gBlendCalls.empty());
  EXPECT_EQ(gSqrtCalls, 2);
}

// ---------------------------------------------------------------------------------------------
// With the real compositing functions.

template <typename Pixel>
void FillPattern(TestImage<Pixel>& image, uint32_t full) {
  using Channel = decltype(Pixel{}.alpha);
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const uint32_t alpha = (x + y) % 3 == 0 ? 0 : ((x * 7 + y * 13) % 4 == 0 ? full : full / 2);
      image.At(x, y) =
          Pixel{static_cast<Channel>(alpha), static_cast<Channel>(x * 9 % full),
                static_cast<Channel>(y * 5 % full), static_cast<Channel>((x + y) * 3 % full)};
    }
  }
}

template <typename Pixel>
void CheckZeroWidth(Pixel colour, uint32_t full, BlendFunc<Pixel> over, BlendFunc<Pixel> under) {
  FakeHost host;
  TestImage<Pixel> overImage(24, 30);
  TestImage<Pixel> underImage(24, 30);
  TestImage<Pixel> expected(24, 30);
  FillPattern(overImage, full);
  FillPattern(underImage, full);
  FillPattern(expected, full);
  const Streak s = WithHalfWidth(REFERENCE, 0.0f);
  Draw(host, s, colour, overImage.World(), over);
  Draw(host, s, colour, underImage.World(), under);
  // Over: the transparent pixels of column 10, rows 10..20 take the colour and keep alpha 0.
  for (int y = 10; y <= 20; ++y) {
    Pixel& p = expected.At(10, y);
    if (p.alpha == 0) {
      p = colour;
      p.alpha = 0;
    }
  }
  EXPECT_EQ(overImage.Pixels(), expected.Pixels());
  FillPattern(expected, full);
  EXPECT_EQ(underImage.Pixels(), expected.Pixels());
  EXPECT_EQ(overImage.BorderDamage(), std::vector<std::string>{});
  EXPECT_EQ(underImage.BorderDamage(), std::vector<std::string>{});
}

TEST(Streak, ZeroWidthColoursOnlyTransparentPixelsWhenOver) {
  CheckZeroWidth(Colour8(255), 255, BlendOver8, BlendUnder8);
  CheckZeroWidth(Colour16(32768), 32768, BlendOver16, BlendUnder16);
}

// Slanted and vertical streaks that run off every edge of a 16 x 9 image.
const Streak EDGE_STREAKS[] = {
    {FULL_RESOLUTION, 6.0f, 8.0f, 14.0f, 8.0f, -5.0f},
    {FULL_RESOLUTION, 3.0f, 20.0f, 12.0f, -4.0f, -3.0f},
    {FULL_RESOLUTION, 4.0f, -6.0f, 11.0f, 22.0f, -2.0f},
    {HALF_RESOLUTION, 9.0f, 40.0f, 20.0f, -8.0f, -6.0f},
};

template <typename Pixel>
void CheckBottomUp(Pixel colour, uint32_t full, BlendFunc<Pixel> blend) {
  for (const Streak& s : EDGE_STREAKS) {
    FakeHost host;
    TestImage<Pixel> topDown(16, 9);
    TestImage<Pixel> bottomUp(16, 9, /*bottomUp=*/true);
    FillPattern(topDown, full);
    FillPattern(bottomUp, full);
    const std::vector<std::array<uint32_t, 4>> before = topDown.Pixels();
    Draw(host, s, colour, topDown.World(), blend);
    Draw(host, s, colour, bottomUp.World(), blend);
    EXPECT_NE(topDown.Pixels(), before);
    EXPECT_EQ(bottomUp.Pixels(), topDown.Pixels());
    EXPECT_EQ(topDown.BorderDamage(), std::vector<std::string>{});
    EXPECT_EQ(bottomUp.BorderDamage(), std::vector<std::string>{});
  }
}

TEST(Streak, BottomUpRowsGiveTheSamePixels) {
  CheckBottomUp(Colour8(200), 255, BlendOver8);
  CheckBottomUp(Colour8(200), 255, BlendUnder8);
  CheckBottomUp(Colour16(30000), 32768, BlendOver16);
  CheckBottomUp(Colour16(30000), 32768, BlendUnder16);
}

TEST(Streak, StreaksOffEveryEdgeTouchOnlyTheImage) {
  for (const Streak& s : EDGE_STREAKS) {
    // DrawRecorded checks the border; every call's pixel lies in the image.
    const Recorded r8 = DrawRecorded(s, Colour8(255), 16, 9);
    EXPECT_FALSE(r8.hits.empty());
    const Recorded r16 = DrawRecorded(s, Colour16(32768), 16, 9);
    EXPECT_FALSE(r16.hits.empty());
  }
}

// The same streaks in the emulated host's images whose first or last pixel byte lies against an
// inaccessible page: a write one pixel outside faults at once.
TEST(Streak, StreaksOffEveryEdgeOfAGuardedImageStayInside) {
  struct Layout {
    const char* name;
    bool guardBefore;
    bool guardAfter;
    bool bottomUp;
  };
  const Layout layouts[] = {
      {"guard after, top-down", false, true, false},
      {"guard after, bottom-up", false, true, true},
      {"guard before, top-down", true, false, false},
      {"guard before, bottom-up", true, false, true},
  };
  for (bool deep : {false, true}) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(layout.name) + (deep ? ", 16-bit" : ", 8-bit"));
      harness::Host host;
      harness::CurrentHostScope current(host);
      harness::ImageSpec spec;
      spec.width = 16;
      spec.height = 9;
      spec.deep = deep;
      spec.bottomUp = layout.bottomUp;
      spec.guardBefore = layout.guardBefore;
      spec.guardAfter = layout.guardAfter;
      harness::Image image(spec);
      image.FillNoise(7);
      const std::vector<uint8_t> before = image.Bytes();
      for (const Streak& s : EDGE_STREAKS) {
        if (deep) {
          DrawStreak16(&host.InData(), &s.scale, s.halfWidth, s.headX, s.headY, s.tailX, s.tailY,
                       Colour16(30000), &image.World(), BlendOver16);
        } else {
          DrawStreak8(&host.InData(), &s.scale, s.halfWidth, s.headX, s.headY, s.tailX, s.tailY,
                      Colour8(200), &image.World(), BlendOver8);
        }
      }
      EXPECT_NE(image.Bytes(), before);
      EXPECT_EQ(image.CheckPadding(), std::vector<std::string>{});
      EXPECT_EQ(host.CountOf(harness::CallKind::SQRT),
                static_cast<int64_t>(std::size(EDGE_STREAKS)));
    }
  }
}

}  // namespace
