// The frame renderer's steps in the order it takes them, with the plain streak drawing. Only the
// drawing differs from RenderRain, so the two give the same bytes and differ only in time.
#include "reference_frame.h"

#include "render/rain_internal.h"
#include "render/streak_reference.h"

namespace bench {

namespace {

constexpr double kFixedOne = 65536.0;
constexpr double kFallPerFixed = 0.001220703125;  // 80 / 65536
constexpr double kSpeedScale = 80.0;

// Compositing calls made through the counting wrappers below.
int64_t g_blend_calls = 0;

template <typename Pixel, BlendFunc<Pixel> kBlend>
void Counting(const Pixel* src, const Pixel* dst, Pixel* out) {
  ++g_blend_calls;
  kBlend(src, dst, out);
}

double SliderValue(PF_ParamDef* const* params, int index) {
  return static_cast<double>(params[index]->u.fd.value) / kFixedOne;
}

template <typename Channel>
Channel DropAlpha(double opacity, double full) {
  const int64_t alpha = static_cast<int64_t>(opacity * full);
  return static_cast<Channel>(static_cast<uint64_t>(alpha));
}

struct Depth8 {
  using Pixel = PF_Pixel;
  static Pixel Colour(double opacity) {
    return Pixel{DropAlpha<uint8_t>(opacity, 255.0), 200, 220, 255};
  }
  static constexpr BlendFunc<Pixel> kOver = BlendOver8;
  static constexpr BlendFunc<Pixel> kUnder = BlendUnder8;
  static constexpr BlendFunc<Pixel> kCountingOver = Counting<Pixel, BlendOver8>;
  static constexpr BlendFunc<Pixel> kCountingUnder = Counting<Pixel, BlendUnder8>;
  static constexpr auto kDraw = DrawStreakReference8;
};

struct Depth16 {
  using Pixel = PF_Pixel16;
  static Pixel Colour(double opacity) {
    return Pixel{DropAlpha<uint16_t>(opacity, 32768.0), 25700, 28270, 32768};
  }
  static constexpr BlendFunc<Pixel> kOver = BlendOver16;
  static constexpr BlendFunc<Pixel> kUnder = BlendUnder16;
  static constexpr BlendFunc<Pixel> kCountingOver = Counting<Pixel, BlendOver16>;
  static constexpr BlendFunc<Pixel> kCountingUnder = Counting<Pixel, BlendUnder16>;
  static constexpr auto kDraw = DrawStreakReference16;
};

template <typename Depth>
PF_Err RenderFrame(RenderContext& context, int64_t* blends) {
  PF_InData* in_data = context.in_data;
  PF_ParamDef** params = context.params;
  const RenderScale scale = MakeRenderScale(in_data);
  if (context.out_data->sequence_data == nullptr || *context.out_data->sequence_data == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  RainCache* record = static_cast<RainCache*>(*context.out_data->sequence_data);

  PF_LayerDef* input = &params[PARAM_INPUT]->u.ld;
  PF_Err err = in_data->utils->copy(in_data->effect_ref, input, context.output, nullptr, nullptr);
  if (err != PF_Err_NONE) {
    return err;
  }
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
  const typename Depth::Pixel colour = Depth::Colour(SliderValue(params, PARAM_OPACITY));

  const int32_t earlier = static_cast<int32_t>(static_cast<uint32_t>(in_data->current_time) -
                                               static_cast<uint32_t>(in_data->local_time_step));
  double anglePrev = 0.0;
  double varPrev = 0.0;
  err = ParamValueAt(in_data, PARAM_ANGLE, earlier, in_data->local_time_step, in_data->time_scale,
                     &anglePrev);
  if (err == PF_Err_NONE) {
    err = ParamValueAt(in_data, PARAM_ANGLE_VARIATION, earlier, in_data->local_time_step,
                       in_data->time_scale, &varPrev);
  }
  if (err != PF_Err_NONE) {
    return err;
  }
  frame.anglePrev = anglePrev * 0.01;
  frame.varPrev = varPrev * 0.01;

  const FrameTime time = MakeFrameTime(in_data);
  if (time.timeScale == 0 || time.localTimeStep == 0 || time.currentTime < 0) {
    return PF_Err_NONE;
  }
  double travel = 0.0;
  err = ComputeTravel(in_data, *record, time, &travel);
  if (err != PF_Err_NONE) {
    return err;
  }
  const PF_Fixed speed = params[PARAM_SPEED]->u.fd.value;
  record->time = time.currentTime;
  record->travel = travel + static_cast<double>(speed);

  const double timeScale = static_cast<double>(time.timeScale);
  frame.length = ((static_cast<double>(speed) / kFixedOne) * kSpeedScale) *
                 (static_cast<double>(time.timeStep) / timeScale);
  if (time.shutter > 0.0) {
    frame.length = frame.length * time.shutter;
  }
  frame.fall = ((static_cast<double>(time.localTimeStep) / timeScale) * travel) * kFallPerFixed;
  frame.projScale = diag / 25.0;

  const BlendFunc<typename Depth::Pixel> over =
      blends != nullptr ? Depth::kCountingOver : Depth::kOver;
  const BlendFunc<typename Depth::Pixel> under =
      blends != nullptr ? Depth::kCountingUnder : Depth::kUnder;
  g_blend_calls = 0;
  RainGenerator generator;
  for (int32_t i = 1; i <= count; ++i) {
    DropStreak streak{};
    if (PlaceDrop(frame, generator, &streak)) {
      Depth::kDraw(in_data, &scale, streak.halfWidth, streak.headX, streak.headY, streak.tailX,
                   streak.tailY, colour, context.output, streak.inFront ? over : under);
    }
    if (i % 16 == 1) {
      err = in_data->inter.progress(in_data->effect_ref, i, count);
      if (err != PF_Err_NONE) {
        return err;
      }
    }
  }
  if (blends != nullptr) {
    *blends = g_blend_calls;
  }
  return PF_Err_NONE;
}

}  // namespace

PF_Err RenderReferenceFrame(RenderContext& context, int64_t* blends) {
  if ((context.output->world_flags & PF_WorldFlag_DEEP) != 0) {
    return RenderFrame<Depth16>(context, blends);
  }
  return RenderFrame<Depth8>(context, blends);
}

}  // namespace bench
