// fuzz-frei0r: the frei0r module's functions (vextrel_frei0r.cpp, linked in) as a host calls them,
// decoded from the input: an instance of a fuzzed size, then a sequence of parameter values
// (doubles of any bit pattern, index out of range included), frame-rate texts of fuzzed bytes,
// reads of parameters, and updates at fuzzed times, in place or into a second buffer.
//
// The decoder bounds what would make a run slow: frames up to 64x64, at most 24 steps, and times
// whose frame lies beyond 10^4 frames are brought back below it (the effect sums Speed over every
// earlier frame of a frame rendered out of order).
//
// Checks, beyond the sanitizers: no update writes outside its output buffer (guard words on both
// sides), and while the sliders and the rate stay as they were at the instance's first update,
// every frame equals the same frame rendered by a fresh instance with the same parameters.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "frei0r/rain_host.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr int MAX_STEPS = 24;
constexpr uint32_t MAX_SIDE = 64;
constexpr int32_t MAX_FRAME = 10000;
constexpr size_t GUARD_WORDS = 8;
constexpr uint32_t GUARD = 0xC0FFEE11u;

// A frame buffer with guard words before and after the pixels.
struct Buffer {
  explicit Buffer(size_t pixels) : words(pixels + 2 * GUARD_WORDS, GUARD) {}
  uint32_t* Pixels() { return words.data() + GUARD_WORDS; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < GUARD_WORDS; ++i) {
      if (words[i] != GUARD || words[words.size() - 1 - i] != GUARD) {
        return false;
      }
    }
    return true;
  }
  std::vector<uint32_t> words;
};

// What a fresh instance needs to render the same frame: every parameter as the instance reports it.
struct Parameters {
  double sliders[frei0r_host::SLIDER_COUNT] = {};
  std::string rate;
  bool operator==(const Parameters& other) const {
    for (int i = 0; i < frei0r_host::SLIDER_COUNT; ++i) {
      if (!(sliders[i] == other.sliders[i])) {
        return false;
      }
    }
    return rate == other.rate;
  }
};

Parameters ParametersOf(f0r_instance_t instance) {
  Parameters parameters;
  for (int i = 0; i < frei0r_host::SLIDER_COUNT; ++i) {
    f0r_get_param_value(instance, &parameters.sliders[i], i);
  }
  char* rate = nullptr;
  f0r_get_param_value(instance, &rate, frei0r_host::RATE_PARAM);
  parameters.rate = rate != nullptr ? rate : "";
  return parameters;
}

// A time whose frame at the instance's rate stays within MAX_FRAME frames of 0.
double BoundedTime(double time, const std::string& rateText) {
  const frame::FrameRate rate = frame::ParseFrameRate(rateText, "rate");  // the instance's own
  const int32_t frame = frei0r_host::FrameIndex(time, frei0r_host::TimeUnit::SECONDS, rate);
  if (frame >= -MAX_FRAME && frame <= MAX_FRAME) {
    return time;
  }
  const int32_t bounded = frame % MAX_FRAME;
  return static_cast<double>(bounded) * rate.timeStep / rate.timeScale;
}

std::vector<uint32_t> NoiseFrame(size_t pixels, uint32_t seed) {
  std::vector<uint32_t> frame(pixels);
  for (uint32_t& pixel : frame) {
    seed = seed * 1664525u + 1013904223u;
    pixel = seed;
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = f0r_init() == 1;
  if (!initialised) {
    fuzz::Fail("f0r_init failed");
  }
  fuzz::Input in(data, size);
  const uint32_t width = in.Below(MAX_SIDE + 1);
  const uint32_t height = in.Below(MAX_SIDE + 1);
  const size_t pixels = static_cast<size_t>(width) * height;
  f0r_instance_t instance = f0r_construct(width, height);
  if (instance == nullptr) {
    fuzz::Fail("f0r_construct refused a small size");
  }
  const std::vector<uint32_t> input = NoiseFrame(pixels, in.U32());
  bool rendered = false;
  bool constant = true;  // the parameters are still those of the first update
  Parameters first;
  for (int step = 0; step < MAX_STEPS && !in.Empty(); ++step) {
    const uint8_t op = in.U8() % 5;
    if (op == 0) {
      // -1, the sliders 0..6 and 8; never the rate (7), which takes a text.
      int index = static_cast<int>(in.Below(frei0r_host::SLIDER_COUNT + 2)) - 1;
      index = index == frei0r_host::RATE_PARAM ? frei0r_host::RATE_PARAM + 1 : index;
      double value = in.Bit() ? in.F64() : in.U8() / 255.0;
      f0r_set_param_value(instance, &value, index);
    } else if (op == 1) {
      const size_t length = in.Below(24);
      std::string text;
      for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>(in.Bit() ? in.U8() : "0123456789./"[in.Below(12)]);
      }
      const char* pointer = text.c_str();
      f0r_set_param_value(instance, &pointer, frei0r_host::RATE_PARAM);
    } else if (op == 2) {
      double value = 0.0;
      f0r_get_param_value(instance, &value, in.Below(frei0r_host::SLIDER_COUNT));
      if (!(value >= 0.0 && value <= 1.0)) {
        fuzz::Fail("a slider reads back outside [0, 1]");
      }
    } else {
      const Parameters now = ParametersOf(instance);
      const double time = BoundedTime(in.Bit() ? in.F64() : in.U16() / 30.0, now.rate);
      Buffer output(pixels);
      std::vector<uint32_t> inPlace = input;
      const bool sameBuffer = op == 4;
      if (sameBuffer) {
        std::copy(inPlace.begin(), inPlace.end(), output.Pixels());
      }
      f0r_update(instance, time, sameBuffer ? output.Pixels() : input.data(), output.Pixels());
      if (!output.GuardsIntact()) {
        fuzz::Fail("an update wrote outside its output buffer");
      }
      if (!rendered) {
        first = now;
        rendered = true;
      }
      constant = constant && now == first;
      if (constant) {
        f0r_instance_t fresh = f0r_construct(width, height);
        for (int i = 0; i < frei0r_host::SLIDER_COUNT; ++i) {
          f0r_set_param_value(fresh, &first.sliders[i], i);
        }
        const char* rate = first.rate.c_str();
        f0r_set_param_value(fresh, &rate, frei0r_host::RATE_PARAM);
        Buffer alone(pixels);
        f0r_update(fresh, time, input.data(), alone.Pixels());
        f0r_destruct(fresh);
        if (alone.words != output.words) {
          fuzz::Fail("constant sliders: a frame differs from the same frame of a fresh instance");
        }
      }
    }
  }
  f0r_destruct(instance);
  return 0;
}
