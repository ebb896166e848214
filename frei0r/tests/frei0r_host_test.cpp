// The frei0r host adapter: slider mapping, frame index, and frames against the effect run alone
// through the emulated host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "reference.h"

namespace {

using frei0r_host::FrameIndex;
using frei0r_host::RainInstance;
using frei0r_host::SliderFromUnit;
using frei0r_host::Sliders;
using frei0r_host::TimeUnit;
using frei0r_host::UnitFromSlider;
using frei0r_test::NoiseFrame;
using frei0r_test::RAINY;
using frei0r_test::ReferenceFrame;

TEST(Frei0rSliders, LearntFromTheEffectsParameterSetUp) {
  ASSERT_TRUE(Sliders().ok);
  const frei0r_host::SliderRange& speed = Sliders().ranges[1];
  EXPECT_EQ(speed.validMin, 0x00001999);
  EXPECT_EQ(speed.validMax, 0x000A0000);
  EXPECT_EQ(speed.defaultValue, 0x00010000);
  EXPECT_TRUE(Sliders().ranges[5].percent);
}

// Every slider's minimum, maximum, default and a value between survive v and back, and the
// instance reports the v it was given.
TEST(Frei0rSliders, RoundTripOfEverySlider) {
  RainInstance instance(8, 8);
  ASSERT_TRUE(instance.Ready());
  for (int slider = 0; slider < frei0r_host::SLIDER_COUNT; ++slider) {
    const frei0r_host::SliderRange& range = Sliders().ranges[static_cast<size_t>(slider)];
    const PF_Fixed middle = range.validMin + (range.validMax - range.validMin) / 3;
    for (PF_Fixed raw : {range.validMin, range.validMax, range.defaultValue, middle}) {
      const double v = UnitFromSlider(raw, range);
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
      instance.SetUnit(slider, v);
      EXPECT_EQ(instance.SliderValue(slider), raw) << "slider " << slider << " raw " << raw;
      EXPECT_EQ(instance.Unit(slider), v) << "slider " << slider << " raw " << raw;
    }
  }
}

TEST(Frei0rSliders, NearestSixtyFourThousandthClampedNaNDefault) {
  const auto& r = Sliders().ranges;
  struct Case {
    int slider;
    double v;
    PF_Fixed expected;
  };
  const Case cases[] = {
      {0, 0.15, 1500 << 16},                   // Amount 0.15 is --amount 1500
      {1, 0.24242424242424243, 5 << 15},       // Speed 2.5
      {2, 0.375, -15 * 65536},                 // Angle -15
      {5, 0.5, 1 << 15},                       // Opacity 0.5
      {1, 1.0 / 648807.0 * 0.49, 0x00001999},  // below half a step: the minimum
      {1, 1.0 / 648807.0 * 0.51, 0x0000199A},  // above half a step: one more
      {0, -0.5, 0},                            // clamped
      {0, 7.0, 10000 << 16},                   // clamped
      {4, std::numeric_limits<double>::infinity(), 30 << 16},
      {3, std::numeric_limits<double>::quiet_NaN(), r[3].defaultValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliderFromUnit(c.v, r[static_cast<size_t>(c.slider)]), c.expected)
        << "slider " << c.slider << " v " << c.v;
  }
}

// Frame n from its time in seconds and in milliseconds, also as milliseconds rounded to whole
// ones (what Matroska timestamps give ffmpeg), at the common rates.
TEST(Frei0rTime, FrameIndexFromSecondsAndMilliseconds) {
  const frame::FrameRate rates[] = {{24000, 1001}, {30000, 1001}, {25, 1}, {60, 1}};
  const int32_t frames[] = {0, 1, 2, 29, 30, 59, 1000, 107892, 215784};
  for (const frame::FrameRate& rate : rates) {
    for (int32_t n : frames) {
      const double seconds = static_cast<double>(n) * rate.timeStep / rate.timeScale;
      const double ms = seconds * 1000.0;
      EXPECT_EQ(FrameIndex(seconds, TimeUnit::SECONDS, rate), n) << rate.timeScale << " " << n;
      EXPECT_EQ(FrameIndex(ms, TimeUnit::MILLISECONDS, rate), n) << rate.timeScale << " " << n;
      EXPECT_EQ(FrameIndex(std::round(ms), TimeUnit::MILLISECONDS, rate), n)
          << rate.timeScale << " " << n;
    }
  }
}

TEST(Frei0rTime, FrameIndexLimits) {
  const frame::FrameRate ntsc{30000, 1001};
  EXPECT_EQ(FrameIndex(std::nan(""), TimeUnit::SECONDS, ntsc), 0);
  EXPECT_EQ(FrameIndex(1e300, TimeUnit::SECONDS, ntsc), INT32_MAX / 1001);
  EXPECT_EQ(FrameIndex(-1e300, TimeUnit::MILLISECONDS, ntsc), -(INT32_MAX / 1001));
  EXPECT_EQ(FrameIndex(-1.0 / 30, TimeUnit::SECONDS, frame::FrameRate{30, 1}), -1);
}

// Frames on one instance in order, out of order, and again, each equal to the frame rendered
// alone; the sizes include 1x1 and 4097x3, and the input has colour under alpha 0.
TEST(Frei0rRender, EveryOrderEqualsEachFrameAlone) {
  struct Size {
    uint32_t width, height;
  };
  const frame::FrameRate rate{25, 1};
  for (Size size : {Size{1, 1}, Size{4097, 3}, Size{37, 23}}) {
    const std::vector<uint32_t> in = NoiseFrame(size.width, size.height, size.width);
    RainInstance instance(size.width, size.height);
    ASSERT_TRUE(instance.Ready());
    ASSERT_TRUE(instance.SetRate("25"));
    for (int i = 0; i < 7; ++i) {
      instance.SetSliderValue(i, RAINY[static_cast<size_t>(i)]);
    }
    std::vector<uint32_t> out(in.size());
    for (int32_t frame : {0, 1, 2, 3, 9, 4, 4, 0}) {
      EXPECT_EQ(instance.Render(frame, in.data(), out.data()), PF_Err_NONE);
      EXPECT_EQ(out, ReferenceFrame(in, size.width, size.height, RAINY, rate, frame))
          << size.width << "x" << size.height << " frame " << frame;
    }
  }
}

TEST(Frei0rRender, InPlaceEqualsSeparateBuffers) {
  const std::vector<uint32_t> in = NoiseFrame(64, 36, 7);
  RainInstance instance(64, 36);
  for (int i = 0; i < 7; ++i) {
    instance.SetSliderValue(i, RAINY[static_cast<size_t>(i)]);
  }
  std::vector<uint32_t> out(in.size());
  std::vector<uint32_t> inPlace = in;
  instance.Render(12, in.data(), out.data());
  instance.Render(12, inPlace.data(), inPlace.data());
  EXPECT_EQ(inPlace, out);
  EXPECT_NE(out, in);
}

// Sliders that change from frame to frame (a host's keyframes), rendered in order by one
// instance, equal the effect keyed the same way on the emulated host: Speed through the
// effect's cached sum, Angle and Angle variation one frame back through the remembered values.
TEST(Frei0rRender, KeyframedSlidersInOrderAreExact) {
  const std::vector<uint32_t> in = NoiseFrame(48, 32, 9);
  std::vector<std::array<PF_Fixed, 7>> values;
  for (int32_t frame = 0; frame < 8; ++frame) {
    std::array<PF_Fixed, 7> v = RAINY;
    v[1] = (1 << 16) + frame * 20000;     // Speed
    v[2] = -20 * 65536 + frame * 300000;  // Angle
    v[3] = (5 << 16) + frame * 100000;    // Angle variation
    values.push_back(v);
  }
  const frame::FrameRate rate{30000, 1001};
  const auto reference = frei0r_test::ReferenceInOrder(in, 48, 32, values, rate);
  RainInstance instance(48, 32);
  instance.SetRate("30000/1001");
  std::vector<uint32_t> out(in.size());
  for (size_t frame = 0; frame < values.size(); ++frame) {
    for (int i = 0; i < 7; ++i) {
      instance.SetSliderValue(i, values[frame][static_cast<size_t>(i)]);
    }
    instance.Render(static_cast<int32_t>(frame), in.data(), out.data());
    EXPECT_EQ(out, reference[frame]) << "frame " << frame;
  }
}

// Hosts align buffers to 32 bytes (MLT, GStreamer) or 64 (ffmpeg); the module needs no more than
// the pixels' own 4 bytes.
TEST(Frei0rRender, BuffersAlignedToFourBytesOnly) {
  const std::vector<uint32_t> frame = NoiseFrame(53, 31, 11);
  std::vector<uint32_t> in(frame.size() + 1);
  std::vector<uint32_t> out(frame.size() + 1);
  std::copy(frame.begin(), frame.end(), in.begin() + 1);
  RainInstance instance(53, 31);
  for (int i = 0; i < 7; ++i) {
    instance.SetSliderValue(i, RAINY[static_cast<size_t>(i)]);
  }
  instance.Render(8, in.data() + 1, out.data() + 1);
  EXPECT_EQ(std::vector<uint32_t>(out.begin() + 1, out.end()),
            ReferenceFrame(frame, 53, 31, RAINY, frame::FrameRate{30, 1}, 8));
}

// A new rate restarts the record (its time is in rate units); a text that is no rate is ignored.
TEST(Frei0rRender, RateTextAsTheToolReadsIt) {
  const std::vector<uint32_t> in = NoiseFrame(40, 30, 3);
  RainInstance instance(40, 30);
  std::vector<uint32_t> out(in.size());
  EXPECT_STREQ(instance.RateText(), "30");
  instance.Render(5, in.data(), out.data());  // the record now holds frame 5 at 30/1
  ASSERT_TRUE(instance.SetRate("29.97"));
  EXPECT_EQ(instance.Rate().timeScale, 30000u);
  EXPECT_EQ(instance.Rate().timeStep, 1001);
  EXPECT_FALSE(instance.SetRate("fast"));
  EXPECT_FALSE(instance.SetRate("0"));
  EXPECT_STREQ(instance.RateText(), "29.97");
  std::array<PF_Fixed, 7> defaults{};
  for (int i = 0; i < 7; ++i) {
    defaults[static_cast<size_t>(i)] = instance.SliderValue(i);
  }
  instance.Render(6, in.data(), out.data());
  EXPECT_EQ(out, ReferenceFrame(in, 40, 30, defaults, frame::FrameRate{30000, 1001}, 6));
}

// Instances of several sizes rendering on threads at once give what each gives alone.
TEST(Frei0rRender, InstancesOnThreadsEqualEachAlone) {
  struct Job {
    uint32_t width, height;
    std::vector<uint32_t> in;
    std::vector<std::vector<uint32_t>> alone, together;
  };
  std::vector<Job> jobs;
  for (uint32_t i = 0; i < 4; ++i) {
    Job job{48 + 16 * i, 27 + 9 * i, {}, {}, {}};
    job.in = NoiseFrame(job.width, job.height, i);
    jobs.push_back(job);
  }
  auto run = [](Job& job, std::vector<std::vector<uint32_t>>* frames) {
    RainInstance instance(job.width, job.height);
    instance.SetRate("30000/1001");
    for (int i = 0; i < 7; ++i) {
      instance.SetSliderValue(i, RAINY[static_cast<size_t>(i)]);
    }
    for (int32_t frame : {0, 1, 2, 7, 3}) {
      std::vector<uint32_t> out(job.in.size());
      instance.Render(frame, job.in.data(), out.data());
      frames->push_back(out);
    }
  };
  for (Job& job : jobs) {
    run(job, &job.alone);
  }
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back(run, std::ref(job), &job.together);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const Job& job : jobs) {
    EXPECT_EQ(job.together, job.alone) << job.width << "x" << job.height;
  }
}

}  // namespace
