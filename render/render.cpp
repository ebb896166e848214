// The frame renderer. All geometry is double precision, evaluated in exactly the order written
// (the parenthesisation of every formula is part of the result); only the five values handed to
// the streak drawing are narrowed to single precision. Conversions to integers truncate.
#include "render/render.h"

#include <cmath>
#include <cstdint>

#include "render/depth.h"
#include "render/rain_internal.h"

namespace {

constexpr double FIXED_ONE = 65536.0;              // PF_Fixed 1.0
constexpr double GENERATOR_RANGE = 32768.0;        // generator outputs are 0 .. 32767
constexpr double VOLUME_UNIT = 0.00152587890625;   // 50 / 32768: generator output to volume units
constexpr double FALL_PER_FIXED = 0.001220703125;  // 80 / 65536: volume units per raw Speed unit
constexpr double SPEED_SCALE = 80.0;               // volume units per second at Speed 1.0
constexpr double FRONT_DEPTH = 25.0;               // camera distance to the front plane
constexpr const char DAMAGED_CACHE_MESSAGE[] = "Vextrel cache allocation damaged.";

// 32-bit two's complement difference, computed unsigned so that it cannot overflow.
int32_t WrappingSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

PF_Fixed RawSlider(PF_ParamDef* const* params, int index) {
  return params[index]->u.fd.value;
}

double SliderValue(PF_ParamDef* const* params, int index) {
  return static_cast<double>(RawSlider(params, index)) / FIXED_ONE;
}

// The record behind out_data's sequence_data, dereferenced without a lock call; null when the
// handle or the block it holds is missing.
RainCache* CacheRecordOf(const PF_OutData* out_data) {
  if (out_data->sequence_data == nullptr || *out_data->sequence_data == nullptr) {
    return nullptr;
  }
  return static_cast<RainCache*>(*out_data->sequence_data);
}

PF_Err ReportDamagedCache(const PF_InData* in_data, PF_OutData* out_data) {
  in_data->utils->ansi.strcpy(out_data->return_msg, DAMAGED_CACHE_MESSAGE);
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// Checks out Speed at `time` and yields its raw PF_Fixed value; the check-in's result counts.
PF_Err RawSpeedAt(PF_InData* in_data, int32_t time, int32_t timeStep, uint32_t timeScale,
                  double* value) {
  PF_ParamDef def;  // filled by the host; not cleared, since this runs once per frame step
  PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, PARAM_SPEED, time, timeStep,
                                             timeScale, &def);
  if (err != PF_Err_NONE) {
    return err;
  }
  const double raw = static_cast<double>(def.u.fd.value);
  err = in_data->inter.checkin_param(in_data->effect_ref, &def);
  if (err != PF_Err_NONE) {
    return err;
  }
  *value = raw;
  return PF_Err_NONE;
}

// Sum of the raw Speed values at the whole frame times 0 .. n-1, plus f times the value at
// (n + 1) * s (at s when n <= 0), with J = t / s, n = floor(J), f = J - n. The frame times are a
// running 32-bit sum. Whole-frame terms are integers and their sums stay far below 2^53, so the
// additions are exact.
PF_Err FullTravel(PF_InData* in_data, const FrameTime& frame, double* travel) {
  const int32_t s = frame.localTimeStep;
  const double j = static_cast<double>(frame.currentTime) / static_cast<double>(s);
  // |J| <= 2^31, so the truncation fits 64 bits.
  int64_t n = static_cast<int64_t>(j);
  if (j < 0.0 && static_cast<double>(n) != j) {
    n -= 1;
  }
  const double f = j - static_cast<double>(n);
  double sum = 0.0;
  uint32_t time = 0;
  for (int64_t k = 0; k < n; ++k) {
    double value = 0.0;
    const PF_Err err = RawSpeedAt(in_data, static_cast<int32_t>(time), s, frame.timeScale, &value);
    if (err != PF_Err_NONE) {
      return err;
    }
    sum += value;
    time += static_cast<uint32_t>(s);
  }
  if (f > 0.0) {
    double value = 0.0;
    const int32_t fractionTime = static_cast<int32_t>(time + static_cast<uint32_t>(s));
    const PF_Err err = RawSpeedAt(in_data, fractionTime, s, frame.timeScale, &value);
    if (err != PF_Err_NONE) {
      return err;
    }
    sum = sum + value * f;
  }
  *travel = sum;
  return PF_Err_NONE;
}

bool IsFinite(float v) {
  return std::isfinite(v);
}

// Low 8 or 16 bits of trunc(opacity * full), taken through a 64-bit integer.
template <typename Depth>
typename Depth::Pixel DropColourOf(double opacity) {
  const int64_t alpha = static_cast<int64_t>(opacity * static_cast<double>(Depth::FULL));
  return DropColour<Depth>(static_cast<typename Depth::Channel>(static_cast<uint64_t>(alpha)));
}

// The drawing of RenderRain: each drop with the rule chosen for it, drawn directly.
template <typename Depth>
struct RuleDrawing {
  void operator()(const PF_InData* in_data, const RenderScale& scale, const DropStreak& s,
                  typename Depth::Pixel colour, PF_EffectWorld* world) const {
    DrawRuleStreak<Depth>(in_data, &scale, s.halfWidth, s.headX, s.headY, s.tailX, s.tailY, colour,
                          world, s.inFront ? StreakRule::OVER : StreakRule::UNDER);
  }
};

// The drawing of RenderRainWith: the caller's streak function with the caller's compositing
// function for the drop.
template <typename Depth>
struct CalledDrawing {
  const PointerDrawing<typename Depth::Pixel>& drawing;
  void operator()(const PF_InData* in_data, const RenderScale& scale, const DropStreak& s,
                  typename Depth::Pixel colour, PF_EffectWorld* world) const {
    drawing.draw(in_data, &scale, s.halfWidth, s.headX, s.headY, s.tailX, s.tailY, colour, world,
                 s.inFront ? drawing.over : drawing.under);
  }
};

// Reads angle and var one local time step earlier (times 0.01). Both reads happen before any
// time value is checked.
PF_Err ReadEarlierAngles(PF_InData* in_data, DropFrame* frame) {
  const int32_t time = WrappingSub(in_data->current_time, in_data->local_time_step);
  double anglePrev = 0.0;
  PF_Err err = ParamValueAt(in_data, PARAM_ANGLE, time, in_data->local_time_step,
                            in_data->time_scale, &anglePrev);
  if (err != PF_Err_NONE) {
    return err;
  }
  double varPrev = 0.0;
  err = ParamValueAt(in_data, PARAM_ANGLE_VARIATION, time, in_data->local_time_step,
                     in_data->time_scale, &varPrev);
  if (err != PF_Err_NONE) {
    return err;
  }
  frame->anglePrev = anglePrev * 0.01;
  frame->varPrev = varPrev * 0.01;
  return PF_Err_NONE;
}

template <typename Depth, typename Drawing>
PF_Err DrawDrops(RenderContext& context, const Drawing& draw, const RenderScale& scale,
                 const DropFrame& frame, int32_t count, typename Depth::Pixel colour) {
  PF_InData* in_data = context.in_data;
  RainGenerator generator;
  for (int32_t i = 1; i <= count; ++i) {
    DropStreak streak{};
    if (PlaceDrop(frame, generator, &streak)) {
      draw(in_data, scale, streak, colour, context.output);
    }
    if (i % 16 == 1) {
      const PF_Err err = in_data->inter.progress(in_data->effect_ref, i, count);
      if (err != PF_Err_NONE) {
        return err;
      }
    }
  }
  return PF_Err_NONE;
}

template <typename Depth, typename Drawing>
PF_Err RenderFrame(RenderContext& context, const Drawing& drawing) {
  PF_InData* in_data = context.in_data;
  PF_OutData* out_data = context.out_data;
  PF_ParamDef** params = context.params;

  const RenderScale scale = MakeRenderScale(in_data);
  RainCache* record = CacheRecordOf(out_data);
  if (record == nullptr) {
    return ReportDamagedCache(in_data, out_data);
  }

  PF_LayerDef* input = &params[PARAM_INPUT]->u.ld;
  PF_Err err = in_data->utils->copy(in_data->effect_ref, input, context.output, nullptr, nullptr);
  if (err != PF_Err_NONE) {
    return err;
  }

  // (amount / 65536) * 5 is at most 163840 in magnitude, so the truncation fits 32 bits.
  const int32_t count = static_cast<int32_t>(SliderValue(params, PARAM_AMOUNT) * 5.0);
  if (count <= 0) {
    return PF_Err_NONE;
  }

  DropFrame frame{};
  const double width = static_cast<double>(input->width) * scale.invScaleX;
  const double height = static_cast<double>(input->height) * scale.invScaleY;
  frame.cx = width * 0.5;
  frame.cy = height * 0.5;
  const double diag = in_data->utils->ansi.sqrt(height * height + width * width);

  frame.angle = SliderValue(params, PARAM_ANGLE) * 0.01;
  frame.var = SliderValue(params, PARAM_ANGLE_VARIATION) * 0.01;
  frame.size = SliderValue(params, PARAM_DROP_SIZE);
  frame.split = SliderValue(params, PARAM_SOURCE_DEPTH) * 50.0;
  const typename Depth::Pixel colour = DropColourOf<Depth>(SliderValue(params, PARAM_OPACITY));

  err = ReadEarlierAngles(in_data, &frame);
  if (err != PF_Err_NONE) {
    return err;
  }

  const FrameTime time = MakeFrameTime(in_data);
  if (time.timeScale == 0 || time.localTimeStep == 0 || time.currentTime < 0) {
    return PF_Err_NONE;
  }

  double travel = 0.0;
  err = ComputeTravel(in_data, *record, time, &travel);
  if (err != PF_Err_NONE) {
    return err;
  }
  // The record holds the travel of the frame one step later, so that rendering in order gives
  // bit for bit the full path's sum. Written field by field: its alignment bytes stay untouched.
  const PF_Fixed speed = RawSlider(params, PARAM_SPEED);
  record->time = time.currentTime;
  record->travel = travel + static_cast<double>(speed);

  const double timeScale = static_cast<double>(time.timeScale);
  frame.length = ((static_cast<double>(speed) / FIXED_ONE) * SPEED_SCALE) *
                 (static_cast<double>(time.timeStep) / timeScale);
  if (time.shutter > 0.0) {
    frame.length = frame.length * time.shutter;
  }
  frame.fall = ((static_cast<double>(time.localTimeStep) / timeScale) * travel) * FALL_PER_FIXED;
  frame.projScale = diag / 25.0;

  return DrawDrops<Depth>(context, drawing, scale, frame, count, colour);
}

}  // namespace

bool PlaceDrop(const DropFrame& frame, RainGenerator& generator, DropStreak* streak) {
  const double o1 = generator.Next();
  const double o2 = generator.Next();
  const double o3 = generator.Next();
  const double o4 = generator.Next();
  const double o5 = generator.Next();
  generator.Next();
  generator.Next();

  const double u = o1 / GENERATOR_RANGE - 0.5;
  const double w = o2 / GENERATOR_RANGE - 0.5;
  const double x0 = o3 * VOLUME_UNIT;
  const double y0 = o4 * VOLUME_UNIT;
  const double z0 = o5 * VOLUME_UNIT;

  double x = ((u * frame.var) + frame.angle) * frame.fall + x0;
  double y = y0 + frame.fall;
  double z = z0 + (w * frame.var) * frame.fall;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    return false;
  }
  x = WrapIntoVolume(x);
  y = WrapIntoVolume(y);
  z = WrapIntoVolume(z);

  const double tailDepth = (z - (w * frame.varPrev) * frame.length) + FRONT_DEPTH;
  if (!(tailDepth > 0.0)) {
    return false;
  }
  const double p = FRONT_DEPTH / (z + FRONT_DEPTH);
  const double q = FRONT_DEPTH / tailDepth;
  const double headX = (p * frame.projScale) * (x - 25.0) + frame.cx;
  const double headY = (p * frame.projScale) * (y - 25.0) + frame.cy;
  const double tailX = (q * frame.projScale) *
                           ((x - 25.0) - ((u * frame.varPrev) + frame.anglePrev) * frame.length) +
                       frame.cx;
  const double tailY = (q * frame.projScale) * ((y - 25.0) - frame.length) + frame.cy;
  const double halfWidth = p * frame.size;

  streak->halfWidth = static_cast<float>(halfWidth);
  streak->headX = static_cast<float>(headX);
  streak->headY = static_cast<float>(headY);
  streak->tailX = static_cast<float>(tailX);
  streak->tailY = static_cast<float>(tailY);
  streak->inFront = z < frame.split;
  return IsFinite(streak->halfWidth) && IsFinite(streak->headX) && IsFinite(streak->headY) &&
         IsFinite(streak->tailX) && IsFinite(streak->tailY);
}

double WrapIntoVolume(double v) {
  const double quotient = v / RAIN_VOLUME_SIZE;
  double whole = 0.0;
  // The 32-bit conversion is defined exactly when trunc(quotient) lies in [-2^31, 2^31 - 1].
  if (quotient > -2147483649.0 && quotient < 2147483648.0) {
    whole = static_cast<double>(static_cast<int32_t>(quotient));
  } else {
    whole = std::trunc(quotient);
  }
  v = v - whole * RAIN_VOLUME_SIZE;
  if (v < 0.0) {
    v = v + RAIN_VOLUME_SIZE;
  }
  return v;
}

bool TravelIsCached(const RainCache& record, const FrameTime& frame) {
  const int32_t s = frame.localTimeStep;
  if (s <= 0 || frame.currentTime % s != 0) {
    return false;
  }
  return record.time == WrappingSub(frame.currentTime, s);
}

PF_Err ComputeTravel(PF_InData* in_data, const RainCache& record, const FrameTime& frame,
                     double* travel) {
  if (TravelIsCached(record, frame)) {
    *travel = record.travel;
    return PF_Err_NONE;
  }
  return FullTravel(in_data, frame, travel);
}

RenderScale MakeRenderScale(const PF_InData* in_data) {
  const PF_RationalScale& dx = in_data->downsample_x;
  const PF_RationalScale& dy = in_data->downsample_y;
  const PF_RationalScale& aspect = in_data->pixel_aspect_ratio;
  const double sx = (static_cast<double>(dx.num) *
                     (static_cast<double>(aspect.den) / static_cast<double>(aspect.num))) /
                    static_cast<double>(dx.den);
  const double sy = static_cast<double>(dy.num) / static_cast<double>(dy.den);
  RenderScale scale{};
  scale.invScaleX = 1.0 / sx;
  scale.invScaleY = 1.0 / sy;
  scale.scaleXF = static_cast<float>(sx);
  scale.scaleYF = static_cast<float>(sy);
  scale.invScaleXF = static_cast<float>(scale.invScaleX);
  scale.invScaleYF = static_cast<float>(scale.invScaleY);
  return scale;
}

FrameTime MakeFrameTime(const PF_InData* in_data) {
  FrameTime time{};
  time.currentTime = in_data->current_time;
  time.timeScale = in_data->time_scale;
  time.timeStep = in_data->time_step;
  time.localTimeStep = in_data->local_time_step;
  time.shutter = static_cast<double>(in_data->shutter_angle) / FIXED_ONE;
  return time;
}

PF_Err ParamValueAt(PF_InData* in_data, PF_ParamIndex index, int32_t time, int32_t timeStep,
                    uint32_t timeScale, double* value) {
  PF_ParamDef def{};
  const PF_Err err =
      in_data->inter.checkout_param(in_data->effect_ref, index, time, timeStep, timeScale, &def);
  if (err != PF_Err_NONE) {
    return err;
  }
  *value = static_cast<double>(def.u.fd.value) / FIXED_ONE;
  in_data->inter.checkin_param(in_data->effect_ref, &def);  // result deliberately not examined
  return PF_Err_NONE;
}

PF_Err RenderRain8(RenderContext& context) {
  return RenderFrame<Depth8>(context, RuleDrawing<Depth8>{});
}

PF_Err RenderRain16(RenderContext& context) {
  return RenderFrame<Depth16>(context, RuleDrawing<Depth16>{});
}

PF_Err RenderRain(RenderContext& context) {
  if ((context.output->world_flags & PF_WorldFlag_DEEP) != 0) {
    return RenderRain16(context);
  }
  return RenderRain8(context);
}

PF_Err RenderRainWith(RenderContext& context, const StreakDrawing& drawing) {
  if ((context.output->world_flags & PF_WorldFlag_DEEP) != 0) {
    return RenderFrame<Depth16>(context, CalledDrawing<Depth16>{drawing.depth16});
  }
  return RenderFrame<Depth8>(context, CalledDrawing<Depth8>{drawing.depth8});
}
