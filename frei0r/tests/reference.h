// Reference frames for the frei0r module's tests: the same effect driven through the emulated
// host of the tests and tools, frame by frame on a fresh instance, in frei0r's R, G, B, A bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frei0r/rain_host.h"
#include "harness/harness.h"
#include "plugin/main_entry.h"

namespace frei0r_test {

// A frame of pixels with varying colour and alpha (alpha 0 included), from a seed.
inline std::vector<uint32_t> NoiseFrame(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
  uint32_t state = seed * 2654435761u + 1u;
  for (uint32_t& pixel : frame) {
    state = state * 1664525u + 1013904223u;
    pixel = state;
  }
  return frame;
}

// frei0r's R, G, B, A pixels as an 8-bit host image, and back.
inline harness::Image ToHostImage(const std::vector<uint32_t>& in, uint32_t width,
                                  uint32_t height) {
  harness::Image image(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = in[static_cast<size_t>(y) * width + x];
      image.Set8(static_cast<int32_t>(x), static_cast<int32_t>(y),
                 PF_Pixel{static_cast<uint8_t>(p >> 24), static_cast<uint8_t>(p),
                          static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)});
    }
  }
  return image;
}

inline std::vector<uint32_t> FromHostImage(const harness::Image& image) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < image.Height(); ++y) {
    for (int32_t x = 0; x < image.Width(); ++x) {
      const PF_Pixel p = image.Get8(x, y);
      out.push_back(uint32_t{p.red} | uint32_t{p.green} << 8 | uint32_t{p.blue} << 16 |
                    uint32_t{p.alpha} << 24);
    }
  }
  return out;
}

// The effect on the emulated host over `in` at `rate`, set up and ready to render.
struct ReferenceHost {
  ReferenceHost(const std::vector<uint32_t>& in, uint32_t width, uint32_t height,
                frame::FrameRate frameRate)
      : rate(frameRate) {
    host.SetLogEnabled(false);
    host.SetInput(ToHostImage(in, width, height));
    host.SetOutput(harness::Image(static_cast<int32_t>(width), static_cast<int32_t>(height)));
    host.SetTimeStep(rate.timeStep);
    host.SetTimeScale(rate.timeScale);
    effect.Start();
  }
  ~ReferenceHost() { effect.Finish(); }
  ReferenceHost(const ReferenceHost&) = delete;
  ReferenceHost& operator=(const ReferenceHost&) = delete;

  std::vector<uint32_t> Render(int32_t frame) {
    effect.Render(frame * rate.timeStep);
    return FromHostImage(host.Output());
  }

  frame::FrameRate rate;
  harness::Host host;
  harness::EffectInstance effect{host, &MainEntry};
};

// Frame `frame` at `rate` with the sliders at `values` (raw 16.16), rendered alone.
inline std::vector<uint32_t> ReferenceFrame(const std::vector<uint32_t>& in, uint32_t width,
                                            uint32_t height, const std::array<PF_Fixed, 7>& values,
                                            frame::FrameRate rate, int32_t frame) {
  ReferenceHost reference(in, width, height, rate);
  for (size_t i = 0; i < values.size(); ++i) {
    reference.host.SetKeys(static_cast<PF_ParamIndex>(i + 1), {harness::Key{0, values[i]}});
  }
  return reference.Render(frame);
}

// Frames 0, 1, ... of one instance in order, slider i keyed to values[frame][i] at every frame.
inline std::vector<std::vector<uint32_t>> ReferenceInOrder(
    const std::vector<uint32_t>& in, uint32_t width, uint32_t height,
    const std::vector<std::array<PF_Fixed, 7>>& values, frame::FrameRate rate) {
  ReferenceHost reference(in, width, height, rate);
  for (size_t i = 0; i < 7; ++i) {
    std::vector<harness::Key> keys;
    for (size_t frame = 0; frame < values.size(); ++frame) {
      keys.push_back(harness::Key{static_cast<int32_t>(frame) * rate.timeStep, values[frame][i]});
    }
    reference.host.SetKeys(static_cast<PF_ParamIndex>(i + 1), keys);
  }
  std::vector<std::vector<uint32_t>> frames;
  for (size_t frame = 0; frame < values.size(); ++frame) {
    frames.push_back(reference.Render(static_cast<int32_t>(frame)));
  }
  return frames;
}

// Non-default sliders that put many drops on small frames: Amount 2000, Speed 2.5, Angle -15,
// Angle variation 20, Drop size 4, Opacity 0.8, Source depth 0.5.
constexpr std::array<PF_Fixed, 7> RAINY = {2000 << 16, 5 << 15, -15 * 65536, 20 << 16,
                                           4 << 16,    52428,   1 << 15};

}  // namespace frei0r_test
