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

// Frame `frame` at `rate` with the sliders at `values` (raw 16.16), rendered alone.
inline std::vector<uint32_t> ReferenceFrame(const std::vector<uint32_t>& in, uint32_t width,
                                            uint32_t height, const std::array<PF_Fixed, 7>& values,
                                            cli::FrameRate rate, int32_t frame) {
  harness::Host host;
  host.SetLogEnabled(false);
  harness::Image input(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = in[static_cast<size_t>(y) * width + x];
      input.Set8(static_cast<int32_t>(x), static_cast<int32_t>(y),
                 PF_Pixel{static_cast<uint8_t>(p >> 24), static_cast<uint8_t>(p),
                          static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)});
    }
  }
  host.SetInput(std::move(input));
  host.SetOutput(harness::Image(static_cast<int32_t>(width), static_cast<int32_t>(height)));
  host.SetTimeStep(rate.timeStep);
  host.SetTimeScale(rate.timeScale);
  harness::EffectInstance effect(host, &MainEntry);
  effect.Start();
  for (size_t i = 0; i < values.size(); ++i) {
    host.SetKeys(static_cast<PF_ParamIndex>(i + 1), {harness::Key{0, values[i]}});
  }
  effect.Render(frame * rate.timeStep);
  std::vector<uint32_t> out(in.size());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const PF_Pixel p = host.Output().Get8(static_cast<int32_t>(x), static_cast<int32_t>(y));
      out[static_cast<size_t>(y) * width + x] = uint32_t{p.red} | uint32_t{p.green} << 8 |
                                                uint32_t{p.blue} << 16 | uint32_t{p.alpha} << 24;
    }
  }
  effect.Finish();
  return out;
}

// Non-default sliders that put many drops on small frames: Amount 2000, Speed 2.5, Angle -15,
// Angle variation 20, Drop size 4, Opacity 0.8, Source depth 0.5.
constexpr std::array<PF_Fixed, 7> RAINY = {2000 << 16, 5 << 15, -15 * 65536, 20 << 16,
                                           4 << 16,    52428,   1 << 15};

}  // namespace frei0r_test
