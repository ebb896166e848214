#include "tools/frame/effect_run.h"

#include <cstring>

#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "tools/frame/errors.h"

namespace cli {
namespace {

// Host pixels are A, R, G, B in native 8- or 16-bit words; ours R, G, B, A. The loops work on
// plain arrays of one row so that the compiler turns them into vector shuffles.
void ToHostRow8(const uint16_t* rgba, size_t pixels, uint8_t* argb) {
  for (size_t i = 0; i < pixels; ++i) {
    argb[4 * i + 0] = static_cast<uint8_t>(rgba[4 * i + 3]);
    argb[4 * i + 1] = static_cast<uint8_t>(rgba[4 * i + 0]);
    argb[4 * i + 2] = static_cast<uint8_t>(rgba[4 * i + 1]);
    argb[4 * i + 3] = static_cast<uint8_t>(rgba[4 * i + 2]);
  }
}

void ToHostRow16(const uint16_t* rgba, size_t pixels, uint16_t* argb) {
  for (size_t i = 0; i < pixels; ++i) {
    argb[4 * i + 0] = rgba[4 * i + 3];
    argb[4 * i + 1] = rgba[4 * i + 0];
    argb[4 * i + 2] = rgba[4 * i + 1];
    argb[4 * i + 3] = rgba[4 * i + 2];
  }
}

void FromHostRow8(const uint8_t* argb, size_t pixels, uint16_t* rgba) {
  for (size_t i = 0; i < pixels; ++i) {
    rgba[4 * i + 0] = argb[4 * i + 1];
    rgba[4 * i + 1] = argb[4 * i + 2];
    rgba[4 * i + 2] = argb[4 * i + 3];
    rgba[4 * i + 3] = argb[4 * i + 0];
  }
}

void FromHostRow16(const uint16_t* argb, size_t pixels, uint16_t* rgba) {
  for (size_t i = 0; i < pixels; ++i) {
    rgba[4 * i + 0] = argb[4 * i + 1];
    rgba[4 * i + 1] = argb[4 * i + 2];
    rgba[4 * i + 2] = argb[4 * i + 3];
    rgba[4 * i + 3] = argb[4 * i + 0];
  }
}

// Row y of a host world (rows may be padded).
uint8_t* WorldRow(const PF_EffectWorld& world, int32_t y) {
  return reinterpret_cast<uint8_t*>(world.data) + ptrdiff_t(y) * world.rowbytes;
}

// Our image's pixels into a host world of its size and depth.
void CopyToWorld(const Image& image, PF_EffectWorld& world) {
  const size_t width = static_cast<size_t>(image.width);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* rgba = image.Pixel(0, y);
    uint8_t* row = WorldRow(world, y);
    if (image.depth == 16) {
      // PF_Pixel16 is four native 16-bit words; a row of them is an array of words.
      ToHostRow16(rgba, width, reinterpret_cast<uint16_t*>(row));
    } else {
      ToHostRow8(rgba, width, row);
    }
  }
}

// A host world's pixels into `image`, whose samples keep their memory when the size is the same.
void CopyFromWorld(const harness::Image& world, Image* image) {
  image->width = world.Width();
  image->height = world.Height();
  image->depth = world.Deep() ? 16 : 8;
  image->samples.resize(image->PixelCount() * 4);
  const size_t width = static_cast<size_t>(image->width);
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t* row = WorldRow(world.World(), y);
    uint16_t* rgba = image->Pixel(0, y);
    if (world.Deep()) {
      FromHostRow16(reinterpret_cast<const uint16_t*>(row), width, rgba);
    } else {
      FromHostRow8(row, width, rgba);
    }
  }
}

bool SameSize(const harness::Image& world, const Image& image) {
  return world.Width() == image.width && world.Height() == image.height &&
         world.Deep() == (image.depth == 16);
}

std::vector<harness::Key> ToKeys(const SliderSetting& setting) {
  if (setting.keyframes.empty()) {
    return {harness::Key{0, setting.value}};  // one key holds at every time
  }
  std::vector<harness::Key> keys;
  for (const Keyframe& keyframe : setting.keyframes) {
    keys.push_back(harness::Key{keyframe.time, keyframe.value});
  }
  return keys;
}

// The outcome of the command that just ran: its result, and its message when the effect set
// the display flag.
CommandOutcome OutcomeOf(harness::Host& host, PF_Err result) {
  CommandOutcome outcome;
  outcome.result = result;
  const PF_OutData& out = host.OutData();
  if ((out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0) {
    const void* end = std::memchr(out.return_msg, 0, sizeof(out.return_msg));
    size_t length = end != nullptr
                        ? static_cast<size_t>(static_cast<const char*>(end) - out.return_msg)
                        : sizeof(out.return_msg);
    outcome.message.assign(out.return_msg, length);
  }
  return outcome;
}

PF_FilterProc EntryOrBuiltIn(PF_FilterProc entryPoint) {
  return entryPoint != nullptr ? entryPoint : &MainEntry;
}

}  // namespace

struct EffectRun::State {
  explicit State(const EffectSettings& s)
      : settings(s), effect(host, EntryOrBuiltIn(s.entryPoint)) {}

  EffectSettings settings;
  harness::Host host;
  harness::EffectInstance effect;
  bool started = false;
  bool finished = false;
  // The host's own progress callback, which ReportProgress passes every call on to.
  PF_Err (*hostProgress)(PF_ProgPtr, int32_t, int32_t) = nullptr;
};

namespace {

// The run whose render is in progress on this thread: a host's callbacks carry no pointer of
// ours, and each thread renders one frame at a time.
thread_local EffectRun::State* renderingRun = nullptr;

PF_Err ReportProgress(PF_ProgPtr effectRef, int32_t current, int32_t total) {
  EffectRun::State* run = renderingRun;
  if (run == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_Err answer = run->hostProgress(effectRef, current, total);
  run->settings.onProgress(current, total);
  return answer;
}

}  // namespace

EffectRun::EffectRun(const EffectSettings& settings) : state_(std::make_unique<State>(settings)) {
  harness::Host& host = state_->host;
  host.SetLogEnabled(false);  // the tool needs no call log, and long runs would fill it
  PF_InData& in = host.InData();
  host.SetTimeStep(settings.timeStep);
  in.local_time_step = settings.localTimeStep;
  host.SetTimeScale(settings.timeScale);
  in.shutter_angle = settings.shutter;
  in.downsample_x = settings.downsampleX;
  in.downsample_y = settings.downsampleY;
  in.pixel_aspect_ratio = settings.pixelAspect;
  if (settings.onProgress) {
    state_->hostProgress = in.inter.progress;
    in.inter.progress = &ReportProgress;
  }
  if (settings.prepareHost) {
    settings.prepareHost(host);
  }
}

EffectRun::~EffectRun() {
  if (state_->started && !state_->finished) {
    std::string ignored;
    Finish(&ignored);
  }
}

CommandOutcome EffectRun::Start(std::string* failedCommand) {
  State& s = *state_;
  s.started = true;
  struct Step {
    const char* name;
    PF_Err (harness::EffectInstance::*run)();
  };
  const Step steps[] = {{"global set-up", &harness::EffectInstance::GlobalSetup},
                        {"parameter set-up", &harness::EffectInstance::ParamsSetup},
                        {"sequence set-up", &harness::EffectInstance::SequenceSetup}};
  for (const Step& step : steps) {
    PF_Err result = (s.effect.*step.run)();
    if (result != PF_Err_NONE) {
      *failedCommand = step.name;
      return OutcomeOf(s.host, result);
    }
  }
  // Sliders given on the command line replace the registered defaults.
  for (size_t index = PARAM_AMOUNT; index < PARAM_COUNT; ++index) {
    if (s.settings.sliders[index]) {
      s.host.SetKeys(static_cast<PF_ParamIndex>(index), ToKeys(*s.settings.sliders[index]));
    }
  }
  if (s.settings.record) {
    harness::SequenceRecord record{s.settings.record->time, s.settings.record->travel};
    if (!s.effect.WriteRecord(record)) {
      throw UsageError("--record: the effect holds no sequence record after sequence set-up");
    }
  }
  return CommandOutcome{};
}

void EffectRun::SetInput(const Image& input) {
  harness::Host& host = state_->host;
  // The worlds of the previous frame are reused when the size and depth stay the same: every
  // pixel of the input is written here, and each render starts from a cleared output.
  if (SameSize(host.Input(), input)) {
    CopyToWorld(input, host.Input().World());
  } else {
    harness::Image world(input.width, input.height, input.depth == 16);
    CopyToWorld(input, world.World());
    host.SetInput(std::move(world));
  }
  if (!SameSize(host.Output(), input)) {
    host.SetOutput(harness::Image(input.width, input.height, input.depth == 16));
  }
}

CommandOutcome EffectRun::RenderFrame(int32_t currentTime, Image* output) {
  State& s = *state_;
  renderingRun = &s;
  PF_Err result = s.effect.Render(currentTime);
  renderingRun = nullptr;
  CopyFromWorld(s.host.Output(), output);
  return OutcomeOf(s.host, result);
}

std::optional<RecordSetting> EffectRun::Record() const {
  std::optional<harness::SequenceRecord> record = state_->effect.ReadRecord();
  if (!record) {
    return std::nullopt;
  }
  return RecordSetting{record->time, record->travel};
}

CommandOutcome EffectRun::Finish(std::string* failedCommand) {
  State& s = *state_;
  s.finished = true;
  PF_Err result = s.effect.SequenceSetdown();
  if (result != PF_Err_NONE) {
    *failedCommand = "sequence set-down";
    return OutcomeOf(s.host, result);
  }
  result = s.effect.GlobalSetdown();
  if (result != PF_Err_NONE) {
    *failedCommand = "global set-down";
    return OutcomeOf(s.host, result);
  }
  return CommandOutcome{};
}

std::vector<std::string> EffectRun::HostProblems() const {
  return state_->host.LifecycleProblems();
}

std::array<SliderDefinition, PARAM_COUNT> RegisteredSliders(PF_FilterProc entryPoint) {
  harness::Host host;
  host.SetLogEnabled(false);
  harness::EffectInstance effect(host, EntryOrBuiltIn(entryPoint));
  if (effect.GlobalSetup() != PF_Err_NONE || effect.ParamsSetup() != PF_Err_NONE) {
    throw UsageError("the effect failed its parameter set-up, so its sliders are unknown");
  }
  const std::vector<harness::RegisteredParam>& registered = host.Registered();
  if (registered.size() != PARAM_COUNT - 1) {
    throw UsageError("the effect registered " + std::to_string(registered.size()) +
                     " parameters where seven sliders were expected");
  }
  std::array<SliderDefinition, PARAM_COUNT> sliders{};
  for (size_t i = 0; i < registered.size(); ++i) {
    const PF_ParamDef& def = registered[i].def;
    if (def.param_type != PF_Param_FIX_SLIDER) {
      throw UsageError("the effect registered parameter " + std::to_string(i + 1) +
                       " as something other than a fixed slider");
    }
    sliders[i + 1] = SliderDefinition{def.u.fd.valid_min, def.u.fd.valid_max, def.u.fd.dephault,
                                      (def.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0};
  }
  effect.GlobalSetdown();
  return sliders;
}

std::string AboutTextBytes(PF_FilterProc entryPoint) {
  harness::Host host;
  harness::EffectInstance effect(host, EntryOrBuiltIn(entryPoint));
  effect.About();
  return effect.AboutText();
}

}  // namespace cli
