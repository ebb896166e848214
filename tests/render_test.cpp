// The frame renderer, driven directly through RenderRain with the emulated host's records.
//
// Exact images are checked against a plain reference: the drop geometry recomputed here, drop by
// drop, from the formulas of the renderer, and handed to DrawStreak8/16 directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "render/rain_internal.h"
#include "render/render.h"

namespace {

using harness::CallKind;
using harness::Image;

constexpr PF_Fixed ONE = 0x10000;
constexpr uint8_t PAD_SENTINEL = 0xA5;  // the record's four alignment bytes, never written

// Slider values as raw PF_Fixed; the defaults are those the effect registers.
struct Sliders {
  PF_Fixed amount = 0x012C0000;  // 300.0
  PF_Fixed speed = 0x00010000;   // 1.0
  PF_Fixed angle = 0x000A0000;   // 10.0
  PF_Fixed var = 0x000A0000;     // 10.0
  PF_Fixed size = 0x00020000;    // 2.0
  PF_Fixed opacity = 0x00003333;
  PF_Fixed depth = 0x00010000;  // 1.0
};

// The 16 bytes of a record as the renderer must leave them: the alignment bytes keep the
// sentinel that the fixture put there.
std::vector<uint8_t> RecordBytes(int32_t time, double travel) {
  std::vector<uint8_t> bytes(16, PAD_SENTINEL);
  std::memcpy(bytes.data(), &time, sizeof time);
  std::memcpy(bytes.data() + 8, &travel, sizeof travel);
  return bytes;
}

class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : scope_(host_) {
    Configure(64, 36, false);
    SetSliders(Sliders{});
    NewRecord();
  }

  // A noise input and an output of the same size and depth.
  void Configure(int32_t width, int32_t height, bool deep, uint32_t seed = 7) {
    Image input(width, height, deep);
    input.FillNoise(seed);
    host_.SetInput(std::move(input));
    host_.SetOutput(Image(width, height, deep));
  }

  void SetSliders(const Sliders& s) {
    host_.SetDefaultValue(PARAM_AMOUNT, s.amount);
    host_.SetDefaultValue(PARAM_SPEED, s.speed);
    host_.SetDefaultValue(PARAM_ANGLE, s.angle);
    host_.SetDefaultValue(PARAM_ANGLE_VARIATION, s.var);
    host_.SetDefaultValue(PARAM_DROP_SIZE, s.size);
    host_.SetDefaultValue(PARAM_OPACITY, s.opacity);
    host_.SetDefaultValue(PARAM_SOURCE_DEPTH, s.depth);
  }

  void NewRecord(int32_t time = -1, double travel = 0.0) {
    host_.SetSequenceData(host_.NewHostHandle(RecordBytes(time, travel)));
  }
  std::vector<uint8_t> Record() const { return host_.HandleBytes(host_.SequenceData()); }

  // Prepares the command's records as the host does and renders one frame at `time`.
  PF_Err Render(int32_t time) {
    host_.SetTime(time);
    host_.PrepareCommand();
    RenderContext context(&host_.InData(), &host_.OutData(), host_.Params(), host_.OutputWorld());
    return RenderRain(context);
  }

  std::vector<int32_t> CheckoutTimes() const {
    std::vector<int32_t> times;
    for (const harness::CallRecord& call : host_.LogOf(CallKind::CHECKOUT_PARAM)) {
      times.push_back(static_cast<int32_t>(call.args[1]));
    }
    return times;
  }

  harness::Host host_;
  harness::CurrentHostScope scope_;
};

// ---------------------------------------------------------------------------------------------
// Generator, wrapping and placement of single drops.

TEST(RainGeneratorTest, FirstTwoDropsTakeTheDesignedOutputs) {
  RainGenerator generator;
  std::vector<int32_t> outputs;
  for (int i = 0; i < 14; ++i) {
    outputs.push_back(generator.Next());
  }
  // Drop 1 uses outputs 1-5, drop 2 starts seven steps after the seed and uses outputs 8-12.
  const std::vector<int32_t> drop1(outputs.begin(), outputs.begin() + 5);
  const std::vector<int32_t> drop2(outputs.begin() + 7, outputs.begin() + 12);
  EXPECT_EQ(drop1, (std::vector<int32_t>{6457, 24133, 7670, 28769, 4811}));
  EXPECT_EQ(drop2, (std::vector<int32_t>{17562, 6038, 4692, 4062, 13933}));
}

TEST(WrapIntoVolumeTest, KeepsCoordinatesInTheVolume) {
  struct Case {
    double v;
    double expected;
  };
  const Case cases[] = {
      {-0.5, 49.5},
      {50.0, 0.0},
      {120.0, 20.0},
      {49.999, 49.999},
      {0.0, 0.0},
      {-50.0, 0.0},
      {-120.25, 29.75},
      // Quotients beyond the 32-bit range are truncated in double precision.
      {2e11 + 7.25, 7.25},
      {-(2e11 + 7.25), 42.75},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapIntoVolume(c.v), c.expected) << "v = " << c.v;
  }
}

// A frame that leaves drop 1 where the generator put it (no fall).
DropFrame StillFrame() {
  DropFrame frame{};
  frame.size = 2.0;
  frame.split = 50.0;
  frame.length = 10.0;
  frame.projScale = 1.0;
  return frame;
}

TEST(PlaceDropTest, FirstDropStartsAtTheDesignedPosition) {
  // With no fall, no slope and K = 1 the head is the start position less 25 on each axis, scaled
  // by p = 25 / (z0 + 25); the drop's u and w show in the tail once var and varPrev are 1.
  const double u = -0.302947998046875;
  const double w = 0.236480712890625;
  const double x0 = 11.7034912109375;
  const double y0 = 43.89801025390625;
  const double z0 = 7.34100341796875;
  DropFrame frame = StillFrame();
  frame.varPrev = 1.0;
  RainGenerator generator;
  DropStreak streak{};
  ASSERT_TRUE(PlaceDrop(frame, generator, &streak));
  const double p = 25.0 / (z0 + 25.0);
  const double q = 25.0 / ((z0 - w * 10.0) + 25.0);
  EXPECT_EQ(streak.headX, static_cast<float>(p * (x0 - 25.0)));
  EXPECT_EQ(streak.headY, static_cast<float>(p * (y0 - 25.0)));
  EXPECT_EQ(streak.tailX, static_cast<float>(q * ((x0 - 25.0) - u * 10.0)));
  EXPECT_EQ(streak.tailY, static_cast<float>(q * ((y0 - 25.0) - 10.0)));
  EXPECT_EQ(streak.halfWidth, static_cast<float>(p * 2.0));
  EXPECT_TRUE(streak.inFront);
  EXPECT_EQ(generator.Next(), 17562) << "a drop takes exactly seven steps";
}

TEST(PlaceDropTest, DropsThatCannotBeDrawnStillTakeSevenSteps) {
  struct Case {
    const char* name;
    DropFrame frame;
  };
  // Drop 1 has w = 0.2365 and z0 = 7.341: with varPrev 1 its tail depth is 32.341 - 0.2365 L.
  DropFrame behindCamera = StillFrame();
  behindCamera.varPrev = 1.0;
  behindCamera.length = 200.0;
  DropFrame infiniteScale = StillFrame();
  infiniteScale.projScale = std::numeric_limits<double>::infinity();
  DropFrame nanFall = StillFrame();
  nanFall.fall = std::numeric_limits<double>::quiet_NaN();
  DropFrame hugeCentre = StillFrame();
  hugeCentre.cx = 1e300;  // finite in double, infinite once narrowed to float
  const Case cases[] = {
      {"tail behind the camera plane", behindCamera},
      {"infinite projection scale", infiniteScale},
      {"non-finite fall", nanFall},
      {"head beyond single precision", hugeCentre},
  };
  for (const Case& c : cases) {
    RainGenerator generator;
    DropStreak streak{};
    EXPECT_FALSE(PlaceDrop(c.frame, generator, &streak)) << c.name;
    EXPECT_EQ(generator.Next(), 17562) << c.name;
  }
  // Just in front of the camera plane the drop is drawn.
  DropFrame barely = behindCamera;
  barely.length = 136.0;  // tail depth 0.18
  RainGenerator generator;
  DropStreak streak{};
  EXPECT_TRUE(PlaceDrop(barely, generator, &streak));
}

// ---------------------------------------------------------------------------------------------
// Records built from in_data.

TEST_F(RenderTest, ScaleAndTimeRecordsFollowInData) {
  PF_InData& in = host_.InData();
  in.downsample_x = {1, 7};
  in.downsample_y = {1, 2};
  in.pixel_aspect_ratio = {1, 1};
  RenderScale scale = MakeRenderScale(&in);
  EXPECT_EQ(scale.invScaleX, 1.0 / (1.0 / 7.0));
  EXPECT_EQ(scale.invScaleY, 2.0);
  EXPECT_EQ(scale.scaleXF, static_cast<float>(1.0 / 7.0));
  EXPECT_EQ(scale.scaleYF, 0.5f);
  // Rounded from the double reciprocal: 1 / (float)(1/7) would give 6.99999952.
  EXPECT_EQ(scale.invScaleXF, 7.0f);
  EXPECT_EQ(scale.invScaleYF, 2.0f);

  // The pixel aspect ratio enters sx as den / num: 1/2 downsampled pixels twice as wide.
  in.downsample_x = {1, 2};
  in.pixel_aspect_ratio = {1, 2};
  scale = MakeRenderScale(&in);
  EXPECT_EQ(scale.invScaleX, 1.0);
  EXPECT_EQ(scale.scaleXF, 1.0f);

  in.current_time = -7;
  in.time_scale = 2997;
  in.time_step = 100;
  in.local_time_step = -50;
  in.shutter_angle = 0x8000;
  const FrameTime time = MakeFrameTime(&in);
  EXPECT_EQ(time.currentTime, -7);
  EXPECT_EQ(time.timeScale, 2997u);
  EXPECT_EQ(time.timeStep, 100);
  EXPECT_EQ(time.localTimeStep, -50);
  EXPECT_EQ(time.shutter, 0.5);
}

TEST_F(RenderTest, ParamValueAtChecksOutAndIn) {
  host_.SetKeys(PARAM_ANGLE, {{0, 0}, {10, 10 * ONE}});
  host_.PrepareCommand();
  double value = -1.0;
  EXPECT_EQ(ParamValueAt(&host_.InData(), PARAM_ANGLE, 5, 2, 24, &value), PF_Err_NONE);
  EXPECT_EQ(value, 5.0);
  const std::vector<harness::CallRecord> checkouts = host_.LogOf(CallKind::CHECKOUT_PARAM);
  ASSERT_EQ(checkouts.size(), 1u);
  EXPECT_EQ(checkouts[0].args, (std::array<int64_t, 4>{PARAM_ANGLE, 5, 2, 24}));
  EXPECT_EQ(host_.CountOf(CallKind::CHECKIN_PARAM), 1);

  // A failed check-out: its code, no check-in, the value left alone.
  host_.ClearLog();
  host_.AddFault({CallKind::CHECKOUT_PARAM, 1, PF_Err_INVALID_INDEX});
  value = -1.0;
  EXPECT_EQ(ParamValueAt(&host_.InData(), PARAM_ANGLE, 5, 2, 24, &value), PF_Err_INVALID_INDEX);
  EXPECT_EQ(value, -1.0);
  EXPECT_EQ(host_.CountOf(CallKind::CHECKIN_PARAM), 0);

  // A failed check-in is not examined.
  host_.ClearLog();
  host_.ClearFaults();
  host_.AddFault({CallKind::CHECKIN_PARAM, 1, PF_Err_INVALID_INDEX});
  EXPECT_EQ(ParamValueAt(&host_.InData(), PARAM_ANGLE, 10, 2, 24, &value), PF_Err_NONE);
  EXPECT_EQ(value, 10.0);
}

// ---------------------------------------------------------------------------------------------
// The fall integral.

TEST_F(RenderTest, TravelTakesTheCachedOrTheFullPath) {
  // Speed = 100 + 100 t in raw units for t in -100..100, so every frame time reads differently.
  host_.SetKeys(PARAM_SPEED, {{-100, -9900}, {100, 10100}});
  struct Case {
    const char* name;
    int32_t t;
    int32_t s;
    RainCache record;
    double travel;
    std::vector<int32_t> reads;  // times of the Speed check-outs
  };
  const Case cases[] = {
      // J = 2.5: the values at 0 and 2 (frames 0 and 1) and half the value at 6 (frame 3);
      // frame 2 (time 4) does not enter.
      {"2.5 frame steps", 5, 2, {-1, 0.0}, 100.0 + 300.0 + 0.5 * 700.0, {0, 2, 6}},
      {"whole frames", 6, 2, {-1, 0.0}, 100.0 + 300.0 + 500.0, {0, 2, 4}},
      {"one step after the record", 6, 2, {4, 1234.5}, 1234.5, {}},
      // Not a whole multiple of the step: the full path, fraction included.
      {"between frames after the record", 5, 2, {3, 1234.5}, 750.0, {0, 2, 6}},
      {"record two steps back", 6, 2, {2, 1234.5}, 900.0, {0, 2, 4}},
      // A new record at time 0 with a step of 1 meets the cached test and gives the full
      // path's 0; with a step of 2 the full path has no term at all.
      {"new record, step 1, time 0", 0, 1, {-1, 0.0}, 0.0, {}},
      {"new record, step 2, time 0", 0, 2, {-1, 0.0}, 0.0, {}},
      // J = -1.5: n = -2, no whole frame, f = 0.5 of the value at s = -2.
      {"negative step", 3, -2, {-1, 0.0}, 0.5 * -100.0, {-2}},
      {"negative step, record one step back", 3, -2, {5, 1234.5}, 0.5 * -100.0, {-2}},
      {"negative step, whole multiple", 4, -2, {-1, 0.0}, 0.0, {}},
  };
  for (const Case& c : cases) {
    host_.ClearLog();
    FrameTime frame{c.t, 30, c.s, c.s, 0.0};
    double travel = -1.0;
    EXPECT_EQ(ComputeTravel(&host_.InData(), c.record, frame, &travel), PF_Err_NONE) << c.name;
    EXPECT_EQ(travel, c.travel) << c.name;
    EXPECT_EQ(CheckoutTimes(), c.reads) << c.name;
    EXPECT_EQ(host_.CountOf(CallKind::CHECKIN_PARAM), static_cast<int64_t>(c.reads.size()))
        << c.name;
    for (const harness::CallRecord& call : host_.LogOf(CallKind::CHECKOUT_PARAM)) {
      EXPECT_EQ(call.args[0], PARAM_SPEED) << c.name;
      EXPECT_EQ(call.args[2], c.s) << c.name;
      EXPECT_EQ(call.args[3], 30) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The plain reference: the drop geometry recomputed from the formulas, drawn with DrawStreak.

struct FrameCase {
  const char* name;
  bool deep;
  int32_t width;  // buffer pixels
  int32_t height;
  PF_RationalScale downsampleX;
  PF_RationalScale downsampleY;
  PF_RationalScale pixelAspect;
  RenderScale scale;  // what the three rationals give, written out
  Sliders sliders;
  int32_t time;  // a whole multiple of step, rendered with a new record
  int32_t step;  // time_step and local_time_step
  uint32_t timeScale;
  PF_Fixed shutter;
  uint16_t alpha;  // the drop alpha these sliders give
  // Angle and Angle variation one step earlier; unset: the sliders are constant.
  bool turning = false;
  PF_Fixed angleEarlier = 0;
  PF_Fixed varEarlier = 0;
};

constexpr RenderScale FULL_SCALE{1.0, 1.0, 1.0f, 1.0f, 1.0f, 1.0f};

double Wrapped(double v) {
  v = v - std::trunc(v / 50.0) * 50.0;
  return v < 0.0 ? v + 50.0 : v;
}

// Draws the first `drops` drops of the case onto `world` (which holds the input).
void DrawReference(PF_InData* in_data, const FrameCase& c, PF_EffectWorld* world, int32_t drops) {
  const Sliders& s = c.sliders;
  const int32_t count = static_cast<int32_t>((s.amount / 65536.0) * 5.0);
  const double W = c.width * c.scale.invScaleX;
  const double H = c.height * c.scale.invScaleY;
  const double K = std::sqrt(H * H + W * W) / 25.0;
  const double angle = (s.angle / 65536.0) * 0.01;
  const double var = (s.var / 65536.0) * 0.01;
  const double anglePrev = ((c.turning ? c.angleEarlier : s.angle) / 65536.0) * 0.01;
  const double varPrev = ((c.turning ? c.varEarlier : s.var) / 65536.0) * 0.01;
  const double size = s.size / 65536.0;
  const double split = (s.depth / 65536.0) * 50.0;
  // Constant Speed from time 0: travel is the number of whole frames times the raw value.
  const double travel = static_cast<double>(c.time / c.step) * s.speed;
  const double frameSeconds = static_cast<double>(c.step) / c.timeScale;
  double L = ((s.speed / 65536.0) * 80.0) * frameSeconds;
  if (c.shutter > 0) {
    L = L * (c.shutter / 65536.0);
  }
  const double D = (frameSeconds * travel) * (80.0 / 65536.0);

  uint32_t state = 1024;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 16) & 0x7FFFu);
  };
  for (int32_t i = 1; i <= std::min(count, drops); ++i) {
    const double o1 = next(), o2 = next(), o3 = next(), o4 = next(), o5 = next();
    next();
    next();
    const double u = o1 / 32768.0 - 0.5;
    const double w = o2 / 32768.0 - 0.5;
    const double x = Wrapped(((u * var) + angle) * D + o3 * (50.0 / 32768.0));
    const double y = Wrapped(o4 * (50.0 / 32768.0) + D);
    const double z = Wrapped(o5 * (50.0 / 32768.0) + (w * var) * D);
    const double tailDepth = (z - (w * varPrev) * L) + 25.0;
    if (tailDepth <= 0.0) {
      continue;
    }
    const double p = 25.0 / (z + 25.0);
    const double q = 25.0 / tailDepth;
    const float headX = static_cast<float>((p * K) * (x - 25.0) + W * 0.5);
    const float headY = static_cast<float>((p * K) * (y - 25.0) + H * 0.5);
    const float tailX =
        static_cast<float>((q * K) * ((x - 25.0) - ((u * varPrev) + anglePrev) * L) + W * 0.5);
    const float tailY = static_cast<float>((q * K) * ((y - 25.0) - L) + H * 0.5);
    const float halfWidth = static_cast<float>(p * size);
    if (c.deep) {
      const PF_Pixel16 colour{c.alpha, 25700, 28270, 32768};
      DrawStreak16(in_data, &c.scale, halfWidth, headX, headY, tailX, tailY, colour, world,
                   z < split ? BlendOver16 : BlendUnder16);
    } else {
      const PF_Pixel colour{static_cast<uint8_t>(c.alpha), 200, 220, 255};
      DrawStreak8(in_data, &c.scale, halfWidth, headX, headY, tailX, tailY, colour, world,
                  z < split ? BlendOver8 : BlendUnder8);
    }
  }
}

class FrameTest : public RenderTest {
 protected:
  void Apply(const FrameCase& c) {
    Configure(c.width, c.height, c.deep);
    SetSliders(c.sliders);
    host_.SetTimeStep(c.step);
    host_.SetTimeScale(c.timeScale);
    PF_InData& in = host_.InData();
    in.downsample_x = c.downsampleX;
    in.downsample_y = c.downsampleY;
    in.pixel_aspect_ratio = c.pixelAspect;
    in.shutter_angle = c.shutter;
    if (c.turning) {
      host_.SetKeys(PARAM_ANGLE, {{c.time - c.step, c.angleEarlier}, {c.time, c.sliders.angle}});
      host_.SetKeys(PARAM_ANGLE_VARIATION,
                    {{c.time - c.step, c.varEarlier}, {c.time, c.sliders.var}});
    } else {
      host_.SetKeys(PARAM_ANGLE, {});
      host_.SetKeys(PARAM_ANGLE_VARIATION, {});
    }
    NewRecord();
  }

  // The input with the case's first `drops` drops drawn on it.
  std::vector<uint8_t> Reference(const FrameCase& c, int32_t drops) {
    Image expected = host_.Input().Clone();
    DrawReference(&host_.InData(), c, &expected.World(), drops);
    return expected.Bytes();
  }
};

Sliders WithAmount(Sliders s, PF_Fixed amount) {
  s.amount = amount;
  return s;
}

const Sliders FEW_WIDE_OPAQUE_DROPS = [] {
  Sliders s;
  s.amount = 2 * ONE;  // 10 drops
  s.size = 4 * ONE;
  s.opacity = ONE;
  s.depth = ONE / 2;
  return s;
}();

const Sliders TURNING_RAIN = [] {
  Sliders s = FEW_WIDE_OPAQUE_DROPS;
  s.angle = 25 * ONE;
  s.var = 30 * ONE;
  return s;
}();

// Half resolution with pixels twice as wide: sx = (1 * (2 / 1)) / 2 = 1, sy = 1/2.
constexpr RenderScale HALF_WIDE{1.0, 2.0, 1.0f, 0.5f, 1.0f, 2.0f};

// clang-format off
const FrameCase IMAGE_CASES[] = {
  // name, deep, width, height, downsample x and y, pixel aspect, scale,
  //   sliders, time, step, time scale, shutter, alpha[, earlier Angle and variation]
  {"8-bit defaults", false, 64, 36, {1, 1}, {1, 1}, {1, 1}, FULL_SCALE,
     Sliders{}, 3, 1, 30, 0, 50},
  {"16-bit defaults", true, 64, 36, {1, 1}, {1, 1}, {1, 1}, FULL_SCALE,
     Sliders{}, 3, 1, 30, 0, 6553},
  {"8-bit few wide opaque drops", false, 64, 36, {1, 1}, {1, 1}, {1, 1}, FULL_SCALE,
     FEW_WIDE_OPAQUE_DROPS, 8, 2, 24, 0, 255},
  {"16-bit few wide opaque drops", true, 64, 36, {1, 1}, {1, 1}, {1, 1}, FULL_SCALE,
     FEW_WIDE_OPAQUE_DROPS, 8, 2, 24, 0, 32768},
  {"16-bit half resolution, wide pixels", true, 32, 18, {1, 2}, {1, 2}, {1, 2}, HALF_WIDE,
     WithAmount(Sliders{}, 20 * ONE), 60, 2, 30, 0, 6553},
  // The tails follow the slope and spread of one step earlier (Angle -20, variation 5).
  {"8-bit turning rain", false, 64, 36, {1, 1}, {1, 1}, {1, 1}, FULL_SCALE,
     TURNING_RAIN, 8, 2, 24, 0, 255, true, -20 * ONE, 5 * ONE},
};
// clang-format on

TEST_F(FrameTest, ImagesMatchThePlainReference) {
  for (const FrameCase& c : IMAGE_CASES) {
    Apply(c);
    ASSERT_EQ(Render(c.time), PF_Err_NONE) << c.name;
    const std::vector<uint8_t> output = host_.OutputBytes();
    EXPECT_EQ(output, Reference(c, INT32_MAX)) << c.name;
    EXPECT_NE(output, host_.Input().Bytes()) << c.name << ": no drop visible";
    EXPECT_EQ(host_.Output().CheckPadding(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(FrameTest, DefaultsDrawFifteenHundredDrops) {
  for (const FrameCase& c : {IMAGE_CASES[0], IMAGE_CASES[1]}) {
    Apply(c);
    host_.ClearLog();
    ASSERT_EQ(Render(c.time), PF_Err_NONE) << c.name;
    const std::vector<harness::CallRecord> progress = host_.LogOf(CallKind::PROGRESS);
    ASSERT_EQ(progress.size(), 94u) << c.name;  // after drops 1, 17, ..., 1489
    EXPECT_EQ(progress.back().args[0], 1489) << c.name;
    EXPECT_EQ(progress.back().args[1], 1500) << c.name;
  }
  // The alpha is the case's literal: one less drop alpha gives another image.
  FrameCase other = IMAGE_CASES[0];
  other.alpha = 49;
  Apply(other);
  ASSERT_EQ(Render(other.time), PF_Err_NONE);
  EXPECT_NE(host_.OutputBytes(), Reference(other, INT32_MAX));
}

TEST_F(FrameTest, ShutterScalesTheStreakLength) {
  FrameCase open = IMAGE_CASES[2];  // shutter 0: the full step's fall
  FrameCase half = open;
  half.shutter = 0x8000;
  Apply(open);
  ASSERT_EQ(Render(open.time), PF_Err_NONE);
  const std::vector<uint8_t> openImage = host_.OutputBytes();
  EXPECT_EQ(openImage, Reference(open, INT32_MAX));
  Apply(half);
  ASSERT_EQ(Render(half.time), PF_Err_NONE);
  EXPECT_EQ(host_.OutputBytes(), Reference(half, INT32_MAX));
  EXPECT_NE(host_.OutputBytes(), openImage);
}

TEST_F(FrameTest, SourceDepthSplitsDropsInFrontAndBehind) {
  for (bool deep : {false, true}) {
    FrameCase c = IMAGE_CASES[deep ? 1 : 0];
    Apply(c);
    // An opaque input: a drop behind it cannot show.
    if (deep) {
      for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
          PF_Pixel16 pixel = host_.Input().Get16(x, y);
          pixel.alpha = 32768;
          host_.Input().Set16(x, y, pixel);
        }
      }
    } else {
      for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
          PF_Pixel pixel = host_.Input().Get8(x, y);
          pixel.alpha = 255;
          host_.Input().Set8(x, y, pixel);
        }
      }
    }
    const std::vector<uint8_t> input = host_.Input().Bytes();
    // Source depth 0 (split 0): every drop is behind the layer.
    c.sliders.depth = 0;
    SetSliders(c.sliders);
    ASSERT_EQ(Render(c.time), PF_Err_NONE);
    EXPECT_EQ(host_.OutputBytes(), input) << "split 0, deep " << deep;
    // Source depth 1.0 (split 50): every drop is in front.
    c.sliders.depth = ONE;
    SetSliders(c.sliders);
    ASSERT_EQ(Render(c.time), PF_Err_NONE);
    EXPECT_EQ(host_.OutputBytes(), Reference(c, INT32_MAX)) << "split 50, deep " << deep;
    EXPECT_NE(host_.OutputBytes(), input) << "split 50, deep " << deep;
  }
}

// ---------------------------------------------------------------------------------------------
// Progress.

TEST_F(FrameTest, ProgressAfterEverySixteenthDrop) {
  struct Case {
    PF_Fixed amount;
    std::vector<std::array<int64_t, 2>> calls;
  };
  const Case cases[] = {
      {0x33334, {{1, 16}}},            // 3.2: 16 drops
      {0x36667, {{1, 17}, {17, 17}}},  // 3.4: 17 drops
  };
  for (const Case& c : cases) {
    host_.SetDefaultValue(PARAM_AMOUNT, c.amount);
    host_.ClearLog();
    ASSERT_EQ(Render(3), PF_Err_NONE);
    std::vector<std::array<int64_t, 2>> calls;
    for (const harness::CallRecord& call : host_.LogOf(CallKind::PROGRESS)) {
      calls.push_back({call.args[0], call.args[1]});
    }
    EXPECT_EQ(calls, c.calls) << "amount " << c.amount;
  }
}

TEST_F(FrameTest, StopAfterTheFirstDropLeavesOneStreak) {
  const FrameCase c = IMAGE_CASES[2];
  Apply(c);
  host_.SetProgressStop(1, PF_Interrupt_CANCEL);
  host_.ClearLog();
  EXPECT_EQ(Render(c.time), PF_Interrupt_CANCEL);
  EXPECT_EQ(host_.CountOf(CallKind::PROGRESS), 1);
  const std::vector<uint8_t> output = host_.OutputBytes();
  EXPECT_EQ(output, Reference(c, 1));
  EXPECT_NE(output, host_.Input().Bytes()) << "drop 1 is visible in this frame";
  // The record was written before the first drop: 4 whole frames of Speed 1.0, plus the
  // current value for the frame one step later.
  EXPECT_EQ(Record(), RecordBytes(8, 5.0 * ONE));
}

// ---------------------------------------------------------------------------------------------
// Failure handling.

TEST_F(RenderTest, FailuresLeaveOutputAndRecordAsDesigned) {
  enum class Output { UNWRITTEN, INPUT_COPY };
  struct Case {
    const char* name;
    void (*setup)(harness::Host& host);
    PF_Err result;
    Output output;
    bool recordUpdated;
    std::vector<int32_t> reads;  // times of all check-outs
  };
  const Case cases[] = {
      {"missing record",
       [](harness::Host& h) { h.OutData().sequence_data = nullptr; },
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       Output::UNWRITTEN,
       false,
       {}},
      {"missing record wins over other faults",
       [](harness::Host& h) {
         h.OutData().sequence_data = nullptr;
         h.Param(PARAM_AMOUNT).u.fd.value = 0;
         h.AddFault({CallKind::COPY, 1, PF_Err_OUT_OF_MEMORY});
       },
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       Output::UNWRITTEN,
       false,
       {}},
      {"copy fails",
       [](harness::Host& h) {
         h.AddFault({CallKind::COPY, 1, PF_Err_OUT_OF_MEMORY});
       },
       PF_Err_OUT_OF_MEMORY,
       Output::UNWRITTEN,
       false,
       {}},
      {"no drops",
       [](harness::Host& h) { h.Param(PARAM_AMOUNT).u.fd.value = 0x3333; },
       PF_Err_NONE,
       Output::INPUT_COPY,
       false,
       {}},
      {"earlier angle read fails",
       [](harness::Host& h) {
         h.AddFault({CallKind::CHECKOUT_PARAM, 1, PF_Err_INVALID_INDEX});
       },
       PF_Err_INVALID_INDEX,
       Output::INPUT_COPY,
       false,
       {2}},
      {"earlier variation read fails",
       [](harness::Host& h) {
         h.AddFault({CallKind::CHECKOUT_PARAM, 2, PF_Err_INVALID_INDEX});
       },
       PF_Err_INVALID_INDEX,
       Output::INPUT_COPY,
       false,
       {2, 2}},
      {"time scale 0",
       [](harness::Host& h) { h.SetTimeScale(0); },
       PF_Err_NONE,
       Output::INPUT_COPY,
       false,
       {2, 2}},
      {"local time step 0",
       [](harness::Host& h) { h.InData().local_time_step = 0; },
       PF_Err_NONE,
       Output::INPUT_COPY,
       false,
       {3, 3}},
      // The earlier time wraps as 32-bit two's complement.
      {"negative time",
       [](harness::Host& h) { h.SetTime(INT32_MIN); },
       PF_Err_NONE,
       Output::INPUT_COPY,
       false,
       {INT32_MAX, INT32_MAX}},
      {"Speed check-out fails",
       [](harness::Host& h) {
         h.AddFault({CallKind::CHECKOUT_PARAM, 4, PF_Interrupt_CANCEL});
       },
       PF_Interrupt_CANCEL,
       Output::INPUT_COPY,
       false,
       {2, 2, 0, 1}},
      {"Speed check-in fails",
       [](harness::Host& h) {
         h.AddFault({CallKind::CHECKIN_PARAM, 3, PF_Interrupt_CANCEL});
       },
       PF_Interrupt_CANCEL,
       Output::INPUT_COPY,
       false,
       {2, 2, 0}},
      // The check-ins of the earlier angle values are not examined.
      {"angle check-in fails",
       [](harness::Host& h) {
         h.AddFault({CallKind::CHECKIN_PARAM, 1, PF_Interrupt_CANCEL});
       },
       PF_Err_NONE,
       Output::INPUT_COPY,
       true,
       {2, 2, 0, 1, 2}},
  };
  const PF_Pixel unwritten{1, 2, 3, 4};
  for (const Case& c : cases) {
    host_.ClearFaults();
    SetSliders(Sliders{});
    host_.SetTimeStep(1);
    host_.SetTimeScale(30);
    NewRecord();
    const PF_Handle record = host_.SequenceData();
    host_.Output().Fill8(unwritten);
    host_.SetTime(3);
    host_.PrepareCommand();
    c.setup(host_);
    host_.ClearLog();
    RenderContext context(&host_.InData(), &host_.OutData(), host_.Params(), host_.OutputWorld());
    EXPECT_EQ(RenderRain(context), c.result) << c.name;

    const std::vector<uint8_t> output = host_.OutputBytes();
    if (c.output == Output::UNWRITTEN) {
      Image untouched(64, 36, false);
      untouched.Fill8(unwritten);
      EXPECT_EQ(output, untouched.Bytes()) << c.name;
    } else if (!c.recordUpdated) {
      EXPECT_EQ(output, host_.Input().Bytes()) << c.name;
    }
    const std::vector<uint8_t> expectedRecord =
        c.recordUpdated ? RecordBytes(3, 4.0 * ONE) : RecordBytes(-1, 0.0);
    EXPECT_EQ(host_.HandleBytes(record), expectedRecord) << c.name;
    EXPECT_EQ(CheckoutTimes(), c.reads) << c.name;

    const bool damaged = c.result == PF_Err_INTERNAL_STRUCT_DAMAGED;
    EXPECT_EQ(std::string(host_.OutData().return_msg),
              damaged ? "Vextrel cache allocation damaged." : "")
        << c.name;
    EXPECT_EQ(host_.OutData().out_flags, damaged ? PF_OutFlag_DISPLAY_ERROR_MESSAGE : 0) << c.name;
    EXPECT_EQ(host_.CountOf(CallKind::STRCPY), damaged ? 1 : 0) << c.name;
  }
}

TEST_F(RenderTest, UndrawableDropsStillCountForProgress) {
  // Drop 1 alone (amount 0.2 gives one drop), its tail behind the camera plane: with Angle
  // variation 60 (varPrev 0.6) and a streak length of 800 units its tail depth is
  // 7.34 - 0.2365 * 0.6 * 800 + 25 < 0.
  Sliders s;
  s.amount = 0x3334;
  s.var = 60 * ONE;
  s.speed = 10 * ONE;
  SetSliders(s);
  host_.SetTimeStep(30);
  host_.SetTimeScale(30);
  host_.ClearLog();
  ASSERT_EQ(Render(0), PF_Err_NONE);
  EXPECT_EQ(host_.OutputBytes(), host_.Input().Bytes());
  const std::vector<harness::CallRecord> progress = host_.LogOf(CallKind::PROGRESS);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].args[0], 1);
  EXPECT_EQ(progress[0].args[1], 1);
  EXPECT_EQ(Record(), RecordBytes(0, 10.0 * ONE));

  // Without a horizontal downsample factor every projected coordinate is infinite: nothing is
  // drawn, the drops still count.
  SetSliders(Sliders{});
  host_.InData().downsample_x = {0, 1};
  host_.ClearLog();
  ASSERT_EQ(Render(0), PF_Err_NONE);
  EXPECT_EQ(host_.OutputBytes(), host_.Input().Bytes());
  EXPECT_EQ(host_.CountOf(CallKind::PROGRESS), 94);
  EXPECT_EQ(host_.Output().CheckPadding(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// The cache never changes the picture.

TEST_F(RenderTest, InOrderRenderingMatchesRenderingAlone) {
  struct Case {
    const char* name;
    int32_t step;
    std::vector<harness::Key> speedKeys;  // empty: constant 1.0
  };
  const Case cases[] = {
      {"constant Speed, step 1", 1, {}},
      {"constant Speed, step 2", 2, {}},
      {"animated Speed, step 1", 1, {{0, ONE}, {7, 4 * ONE + 1234}}},
      {"animated Speed, step 2", 2, {{0, ONE}, {14, 4 * ONE + 1234}}},
  };
  constexpr int32_t LAST_FRAME = 6;
  for (const Case& c : cases) {
    host_.SetTimeStep(c.step);
    host_.SetKeys(PARAM_SPEED, c.speedKeys);
    NewRecord();
    for (int32_t k = 0; k <= LAST_FRAME; ++k) {
      host_.ClearLog();
      ASSERT_EQ(Render(k * c.step), PF_Err_NONE) << c.name;
      // In order, only the two earlier angle values are read.
      EXPECT_EQ(host_.CountOf(CallKind::CHECKOUT_PARAM), 2) << c.name << ", frame " << k;
    }
    const std::vector<uint8_t> inOrderImage = host_.OutputBytes();
    const std::vector<uint8_t> inOrderRecord = Record();

    NewRecord();
    ASSERT_EQ(Render(LAST_FRAME * c.step), PF_Err_NONE) << c.name;
    EXPECT_EQ(host_.OutputBytes(), inOrderImage) << c.name;
    EXPECT_EQ(Record(), inOrderRecord) << c.name;

    // The record holds the sum of the Speed values at frames 0 to 6: the travel of frame 7.
    double sum = 0.0;
    for (int32_t k = 0; k <= LAST_FRAME; ++k) {
      sum += host_.ValueAt(PARAM_SPEED, k * c.step);
    }
    EXPECT_EQ(Record(), RecordBytes(LAST_FRAME * c.step, sum)) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The render context.

TEST_F(RenderTest, ContextNeedsTheBasicSuite) {
  host_.PrepareCommand();
  host_.InData().pica_basicP = nullptr;
  try {
    RenderContext context(&host_.InData(), &host_.OutData(), host_.Params(), host_.OutputWorld());
    ADD_FAILURE() << "no exception";
  } catch (PF_Err err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
}

TEST_F(RenderTest, TheRendererAcquiresNoSuite) {
  host_.PrepareCommand();
  host_.ClearLog();
  RenderContext context(&host_.InData(), &host_.OutData(), host_.Params(), host_.OutputWorld());
  ASSERT_EQ(RenderRain(context), PF_Err_NONE);
  EXPECT_EQ(host_.CountOf(CallKind::ACQUIRE_SUITE), 0);
  EXPECT_EQ(host_.SuitesOutstanding(), 0);
}

}  // namespace
