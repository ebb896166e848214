#include "tools/frame/effect_run.h"

#include <cstring>
#include <initializer_list>

#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "tools/frame/errors.h"

namespace frame {
namespace {

// A world over a frame's own memory: the frame is in the host's layout already.
harness::Image WorldOver(const Image& frame) {
  // The effect only reads its input world; with the checker on, a change to it is reported.
  return harness::Image::View(const_cast<uint16_t*>(frame.words.data()), frame.width, frame.height,
                              frame.depth == 16, static_cast<int32_t>(frame.RowBytes()));
}

harness::Image NoWorld() {
  return harness::Image::View(nullptr, 0, 0, false, 0);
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
    outcome.message.assign(out.return_msg, strnlen(out.return_msg, sizeof(out.return_msg)));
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
  std::shared_ptr<const Image> input;  // the memory of the host's input world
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

struct Step {
  const char* name;
  PF_Err (harness::EffectInstance::*run)();
};

// Runs the commands in order up to the first nonzero result, which it returns, naming the command.
CommandOutcome RunSteps(EffectRun::State& s, std::initializer_list<Step> steps,
                        std::string* failedCommand) {
  for (const Step& step : steps) {
    const PF_Err result = (s.effect.*step.run)();
    if (result != PF_Err_NONE) {
      *failedCommand = step.name;
      return OutcomeOf(s.host, result);
    }
  }
  return CommandOutcome{};
}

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
  host.SetLifecycleCheck(settings.checkHost);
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
  const CommandOutcome setUp =
      RunSteps(s,
               {{"global set-up", &harness::EffectInstance::GlobalSetup},
                {"parameter set-up", &harness::EffectInstance::ParamsSetup},
                {"sequence set-up", &harness::EffectInstance::SequenceSetup}},
               failedCommand);
  if (setUp.result != PF_Err_NONE) {
    return setUp;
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

void EffectRun::SetInput(std::shared_ptr<const Image> input) {
  State& s = *state_;
  s.input = std::move(input);
  s.host.SetInput(s.input ? WorldOver(*s.input) : NoWorld());
}

CommandOutcome EffectRun::RenderFrame(int32_t currentTime, Image* output) {
  State& s = *state_;
  const Image none;
  const Image& input = s.input ? *s.input : none;
  output->Reshape(input.width, input.height, input.depth);
  // The effect renders straight into the frame, which outlives the world only until the render
  // returns.
  s.host.SetOutput(WorldOver(*output));
  renderingRun = &s;
  PF_Err result = s.effect.Render(currentTime);
  renderingRun = nullptr;
  s.host.SetOutput(NoWorld());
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
  SetInput(nullptr);
  return RunSteps(s,
                  {{"sequence set-down", &harness::EffectInstance::SequenceSetdown},
                   {"global set-down", &harness::EffectInstance::GlobalSetdown}},
                  failedCommand);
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

}  // namespace frame
