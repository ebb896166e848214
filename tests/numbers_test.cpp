// The command line's numbers: 16.16 values from decimals and raw hex and back, slider
// keyframes, times in seconds, frame rates and durations.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/cli/options.h"
#include "tools/frame/errors.h"
#include "tools/frame/numbers.h"

namespace {

// Checks the parsers in tools/frame/numbers.h with tables of text and expected value, each
// followed by a list of texts that must throw frame::UsageError. The parsers round differently:
// fixed-point values truncate toward zero, while times and durations go to the nearest whole unit.
// A bare number also changes meaning, being time units in a keyframe but seconds in a duration.
// The option name passed along is the one the user would have typed.
TEST(Numbers, FixedFromDecimalAndRawHex) {
  struct Case {
    const char* text;
    PF_Fixed expected;
  };
  const Case cases[] = {
      {"1", 0x00010000},
      {"300", 0x012C0000},
      {"0.2", 0x00003333},    // 13107.2 truncated
      {"-0.2", -0x00003333},  // toward zero, not down to -13108
      {"0.1", 0x00001999},
      {"-60", static_cast<PF_Fixed>(0xFFC40000u)},
      {"-1.5", -0x00018000},
      {".5", 0x00008000},
      {"+2.", 0x00020000},
      {"1.0000152587890625", 0x00010001},      // exactly 1 + 1/65536
      {"1.0000152587890624", 0x00010000},      // a hair below it
      {"0.99999999999999999999", 0x0000FFFF},  // exact digits, not rounded to 1.0 first
      {"-0.0000001", 0},
      {"32767.9999847412109375", 0x7FFFFFFF},  // the largest value, exactly
      {"32767.99998474121", 0x7FFFFFFE},       // just below it
      {"-32768", INT32_MIN},
      {"0x00001999", 0x00001999},
      {"0xFFC40000", static_cast<PF_Fixed>(0xFFC40000u)},
      {"0X3333", 0x00003333},
      {"0x7fffffff", 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::ParseFixed(c.text, "--speed"), c.expected) << c.text;
  }
  // Hex takes no sign, so a negative value is written as its raw bits: 0xFFC40000 is -60.
  // -32768.00002 lies 1.31 units of 1/65536 below the minimum, and truncation still leaves it one
  // unit out of range.
  for (const char* bad : {"", "-", ".", "abc", "1.2.3", "1e3", " 1", "1 ", "0x", "0x123456789",
                          "0xG1", "-0x10", "32768", "-32768.00002", "99999999999"}) {
    EXPECT_THROW(frame::ParseFixed(bad, "--speed"), frame::UsageError) << '"' << bad << '"';
  }
}

TEST(Numbers, FixedValuesAsTheyReadBack) {
  struct Case {
    PF_Fixed value;
    const char* text;
  };
  // The text is a short decimal that parses back to the same bits, not the value rounded to a
  // fixed number of places. 0x1999 is 6553/65536, about 0.09999, yet it prints as 0.1 because 0.1
  // * 65536 = 6553.6 truncates to 6553.
  const Case cases[] = {{0x00001999, "0.1"},       {0x00003333, "0.2"},
                        {0x27100000, "10000"},     {static_cast<PF_Fixed>(0xFFC40000u), "-60"},
                        {0x00008000, "0.5"},       {0x00000001, "0.00002"},
                        {-0x00000001, "-0.00002"}, {0, "0"}};
  for (const Case& c : cases) {
    EXPECT_EQ(cli::FormatFixed(c.value), c.text);
    EXPECT_EQ(frame::ParseFixed(c.text, "v"), c.value) << c.text;
  }
}

TEST(Numbers, SliderKeyframes) {
  frame::SliderSetting constant = frame::ParseSliderSetting("2.5", "--speed", 30);
  EXPECT_TRUE(constant.keyframes.empty());
  EXPECT_EQ(constant.value, 0x00028000);

  frame::SliderSetting keys = frame::ParseSliderSetting("-5:0x10000,0:2,30:-0.5", "--speed", 30);
  ASSERT_EQ(keys.keyframes.size(), 3u);
  EXPECT_EQ(keys.keyframes[0].time, -5);
  EXPECT_EQ(keys.keyframes[0].value, 0x00010000);
  EXPECT_EQ(keys.keyframes[1].time, 0);
  EXPECT_EQ(keys.keyframes[1].value, 0x00020000);
  EXPECT_EQ(keys.keyframes[2].time, 30);
  EXPECT_EQ(keys.keyframes[2].value, -0x00008000);

  // Key times must rise strictly, so an equal time is refused as well as a falling one, and an
  // empty piece after a trailing comma is an error.
  for (const char* bad : {"0:1,0:2", "10:1,5:2", "0:1,", ":1", "0:", "x:1", "0:1:2", "0:1;5:2"}) {
    EXPECT_THROW(frame::ParseSliderSetting(bad, "--speed", 30), frame::UsageError) << bad;
  }
}

TEST(Numbers, SecondsRatesAndDurations) {
  struct KeyTime {
    const char* text;
    uint32_t scale;
    int32_t units;
  };
  // Halves round away from zero: 0.05 s at 30 units a second is 1.5 and gives 2, and -0.05 s gives
  // -2. The last row is 2147483646.999 units, which rounds to the largest int32_t; 71582788.3s
  // below is 2147483649 and is refused.
  const KeyTime times[] = {
      {"45", 30, 45},       {"-3", 30, -3},   {"1.5s", 30, 45}, {"0.05s", 30, 2},
      {"-0.05s", 30, -2},   {"0.04s", 30, 1},  // 1.5 and 1.2 units
      {"2s", 30000, 60000}, {".5s", 24, 12},  {"+1s", 1, 1},    {"71582788.2333s", 30, 2147483647},
  };
  for (const KeyTime& t : times) {
    EXPECT_EQ(frame::ParseKeyTime(t.text, "--speed", t.scale), t.units) << t.text;
  }
  for (const char* bad : {"s", "1.5", "1.5ss", "1,5s", "71582788.3s", "x2s"}) {
    EXPECT_THROW(frame::ParseKeyTime(bad, "--speed", 30), frame::UsageError) << bad;
  }

  struct Rate {
    const char* text;
    uint32_t scale;
    int32_t step;
  };
  // 23.976 and 29.97 become the exact fractions over 1001, but 23.98 is taken literally as
  // 2398/100 and reduced to 1199/50.
  const Rate rates[] = {{"30", 30, 1},           {"30000/1001", 30000, 1001},
                        {"23.976", 24000, 1001}, {"29.97", 30000, 1001},
                        {"59.94", 60000, 1001},  {"23.98", 1199, 50},
                        {"60/2", 30, 1},         {"12.5", 25, 2}};
  for (const Rate& r : rates) {
    frame::FrameRate rate = frame::ParseFrameRate(r.text, "--fps");
    EXPECT_EQ(rate.timeScale, r.scale) << r.text;
    EXPECT_EQ(rate.timeStep, r.step) << r.text;
  }
  for (const char* bad : {"0", "-30", "30/0", "abc", "5000000000", "1/3000000000", ""}) {
    EXPECT_THROW(frame::ParseFrameRate(bad, "--fps"), frame::UsageError) << bad;
  }

  struct Duration {
    const char* text;
    frame::FrameRate rate;
    int64_t frames;
  };
  // Frames are seconds times the rate, rounded: 0.0167 * 30 = 0.501 gives 1.
  const Duration durations[] = {{"2", {30, 1}, 60},       {"1.5s", {30, 1}, 45},
                                {"1", {30000, 1001}, 30}, {"0.5", {24, 1}, 12},
                                {"0.05", {30, 1}, 2},     {"0.0167", {30, 1}, 1}};
  for (const Duration& d : durations) {
    EXPECT_EQ(frame::ParseDurationFrames(d.text, "--duration", d.rate, 1000), d.frames) << d.text;
  }
  // A duration that rounds to no frames is refused (0.01 * 30 = 0.3), and so is one over the limit
  // of 1000 passed in: 34 * 30 = 1020.
  for (const char* bad : {"0", "0.01", "-1", "34", "two"}) {
    EXPECT_THROW(frame::ParseDurationFrames(bad, "--duration", {30, 1}, 1000), frame::UsageError)
        << bad;
  }
}

}  // namespace
