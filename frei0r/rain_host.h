// The host that the frei0r module gives the effect: the records of one effect instance, answered
// from what the frei0r host has given that instance (its parameter values, its frame rate and the
// frame buffers of the current update). Every frame runs through MainEntry, as in any other host.
//
// Nothing here allocates per frame: the records live in the instance, the output world is the
// frei0r output buffer itself, and the sequence record's handle is made when the instance is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "render/rain_params.h"
#include "tools/frame/numbers.h"

namespace frei0r_host {

// frei0r parameters: the seven sliders in the effect's order (params[1..7]), then the rate.
constexpr int SLIDER_COUNT = PARAM_COUNT - 1;
constexpr int RATE_PARAM = SLIDER_COUNT;
constexpr int FREI0R_PARAM_COUNT = SLIDER_COUNT + 1;
constexpr const char* DEFAULT_RATE = "30";

// A slider as the effect registers it: the valid range that frei0r's [0, 1] spans, its default,
// the decimals shown, and whether the host shows it as a percentage.
struct SliderRange {
  PF_Fixed validMin = 0;
  PF_Fixed validMax = 0;
  PF_Fixed defaultValue = 0;
  int16_t precision = 0;
  bool percent = false;
};

struct EffectSliders {
  bool ok = false;  // global and parameter set-up succeeded with seven fixed sliders
  std::array<SliderRange, SLIDER_COUNT> ranges{};
};

// The sliders, learnt once per loaded library by running global and parameter set-up through
// MainEntry (thread-safe; later calls return the same record).
const EffectSliders& Sliders();

// frei0r's v in [0, 1] as the slider's 16.16 value: validMin + v x (validMax - validMin) on the
// raw values, rounded to the nearest 1/65536 (halves away from zero). v outside [0, 1] is clamped
// (ffmpeg and MLT pass what the user typed); NaN gives the default.
PF_Fixed SliderFromUnit(double v, const SliderRange& range);
// The inverse: (value - validMin) / (validMax - validMin).
double UnitFromSlider(PF_Fixed value, const SliderRange& range);

// How a host's time reaches f0r_update: frei0r says seconds (MLT, GStreamer); ffmpeg's filter
// passes milliseconds.
enum class TimeUnit { SECONDS, MILLISECONDS };

// The frame n = round(t x timeScale / timeStep) (t in seconds; halves away from zero), limited so
// that n x timeStep fits the host's signed 32-bit current_time; NaN gives frame 0.
int32_t FrameIndex(double time, TimeUnit unit, frame::FrameRate rate);

// One effect instance for frames of one size.
class RainInstance {
 public:
  // Runs sequence set-up; Ready() tells whether it and the sliders' set-up succeeded.
  RainInstance(uint32_t width, uint32_t height);
  ~RainInstance();  // sequence set-down
  RainInstance(const RainInstance&) = delete;
  RainInstance& operator=(const RainInstance&) = delete;

  bool Ready() const { return ready_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }

  // Slider `slider` (0..6, frei0r order) as frei0r's [0, 1] value, and as the effect sees it.
  void SetUnit(int slider, double v);
  double Unit(int slider) const;
  PF_Fixed SliderValue(int slider) const { return values_[static_cast<size_t>(slider)]; }
  void SetSliderValue(int slider, PF_Fixed value);

  // The frame rate as vextrel-render --fps reads it. A text that does not parse leaves the rate
  // as it was (false). A new rate restarts the sequence record, whose time is in rate units.
  bool SetRate(const char* text);
  const char* RateText() const { return rateText_.c_str(); }
  frame::FrameRate Rate() const { return rate_; }

  // Frame `frame` of the rain over `in` into `out` (width x height pixels, R, G, B, A bytes,
  // straight alpha; `in` may equal `out`). When the effect fails, `out` receives `in` unchanged.
  // Returns the effect's result.
  PF_Err Render(int32_t frame, const uint32_t* in, uint32_t* out);

  // The render command's records, for the host callbacks.
  struct Records;

 private:
  uint32_t width_;
  uint32_t height_;
  bool ready_ = false;
  std::array<PF_Fixed, SLIDER_COUNT> values_{};
  frame::FrameRate rate_{30, 1};
  std::string rateText_ = DEFAULT_RATE;
  std::unique_ptr<Records> records_;
};

}  // namespace frei0r_host
