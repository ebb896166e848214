// vextrel-bench: the cost of a frame of rain against the cost of copying the frame.
//
// Every case drives the renderer as the host does, through RenderRain with the emulated host's
// callbacks (its copy, square root, parameter check-outs and progress), its call log off. Images
// are allocated and filled once per case, outside the timed loop; the input is opaque noise unless
// the case says otherwise. Before a case is timed, its frame is drawn once by the real path and
// once by the plain reference, and the case fails if the two differ by a byte.
//
// Counters: `blends` is the number of compositing calls per frame, `per_blend` the time per frame
// divided by it, in seconds.
//
// Figures to compare (the machine is shared, so pin a core and repeat):
//   taskset -c 3 build/release/bench/vextrel-bench --benchmark_repetitions=5
//       --benchmark_format=json > run.json      (one command line)
//   python3 bench/ratios.py run.json   # each case against its floor and its reference
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "reference_frame.h"
#include "render/render.h"

namespace {

// Slider values as raw PF_Fixed; the defaults are those the effect registers.
struct Sliders {
  PF_Fixed amount = 0x012C0000;   // 300.0
  PF_Fixed speed = 0x00010000;    // 1.0
  PF_Fixed angle = 0x000A0000;    // 10.0
  PF_Fixed var = 0x000A0000;      // 10.0
  PF_Fixed size = 0x00020000;     // 2.0
  PF_Fixed opacity = 0x00003333;  // 0.2
  PF_Fixed depth = 0x00010000;    // 1.0
};

Sliders Heavy() {
  Sliders s;
  s.amount = 0x27100000;   // 10000.0
  s.size = 0x001E0000;     // 30.0
  s.opacity = 0x00010000;  // 1.0
  return s;
}

Sliders Steep() {
  Sliders s;
  s.angle = 0x003C0000;  // 60.0
  s.var = 0x003C0000;    // 60.0
  s.size = 0x00080000;   // 8.0
  return s;
}

Sliders Behind() {
  Sliders s;
  s.depth = 0x00005EB8;  // 0.37
  return s;
}

enum class Input {
  OPAQUE_NOISE,            // noise colours, full alpha: every blend mixes with an opaque pixel
  HALF_TRANSPARENT_NOISE,  // noise colours, half alpha: drops in front and behind both show
};

struct Scene {
  int32_t width = 1920;
  int32_t height = 1080;
  bool deep = false;
  Sliders sliders;
  Input input = Input::OPAQUE_NOISE;
  int32_t time = 30;        // frame 30 at 30 frames per second, one frame per step
  bool fullTravel = false;  // a new record before every render: the travel sum is recomputed
};

// Sets the alpha of every pixel, leaving the colour noise as it is.
void SetAlpha(harness::Image& image, uint16_t alpha) {
  PF_EffectWorld& world = image.World();
  for (int32_t y = 0; y < image.Height(); ++y) {
    char* row =
        reinterpret_cast<char*>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes;
    for (int32_t x = 0; x < image.Width(); ++x) {
      if (image.Deep()) {
        reinterpret_cast<PF_Pixel16*>(row)[x].alpha = alpha;
      } else {
        reinterpret_cast<PF_Pixel*>(row)[x].alpha = static_cast<uint8_t>(alpha);
      }
    }
  }
}

// One emulated host with the scene's input, an output of the same size, and a record.
class Stage {
 public:
  explicit Stage(const Scene& scene) : scene_(scene), scope_(host_) {
    harness::Image input(scene.width, scene.height, scene.deep);
    input.FillNoise(12345);
    const uint16_t full = scene.deep ? 32768 : 255;
    SetAlpha(input,
             scene.input == Input::OPAQUE_NOISE ? full : static_cast<uint16_t>(full / 2 + 1));
    host_.SetInput(std::move(input));
    host_.SetOutput(harness::Image(scene.width, scene.height, scene.deep));
    host_.SetLogEnabled(false);
    host_.SetInputCheck(false);
    const Sliders& s = scene.sliders;
    host_.SetDefaultValue(PARAM_AMOUNT, s.amount);
    host_.SetDefaultValue(PARAM_SPEED, s.speed);
    host_.SetDefaultValue(PARAM_ANGLE, s.angle);
    host_.SetDefaultValue(PARAM_ANGLE_VARIATION, s.var);
    host_.SetDefaultValue(PARAM_DROP_SIZE, s.size);
    host_.SetDefaultValue(PARAM_OPACITY, s.opacity);
    host_.SetDefaultValue(PARAM_SOURCE_DEPTH, s.depth);
    host_.SetSequenceData(host_.NewHostHandle(std::vector<uint8_t>(sizeof(RainCache), 0)));
    host_.SetTime(scene.time);
    host_.PrepareCommand();
    record_ = static_cast<RainCache*>(*host_.SequenceData());
  }

  // The frame through the real path. The record first gets what rendering in order would have
  // left (the previous frame's time, the travel of this one), or that of a new record.
  PF_Err Render() {
    ResetRecord();
    RenderContext context(&host_.InData(), &host_.OutData(), host_.Params(), host_.OutputWorld());
    return RenderRain(context);
  }

  PF_Err RenderReference(int64_t* blends = nullptr) {
    ResetRecord();
    RenderContext context(&host_.InData(), &host_.OutData(), host_.Params(), host_.OutputWorld());
    return bench::RenderReferenceFrame(context, blends);
  }

  PF_Err Copy() {
    PF_InData& in = host_.InData();
    return in.utils->copy(in.effect_ref, &host_.Params()[PARAM_INPUT]->u.ld, host_.OutputWorld(),
                          nullptr, nullptr);
  }

  std::vector<uint8_t> OutputBytes() const { return host_.OutputBytes(); }
  size_t FrameBytes() const {
    return static_cast<size_t>(scene_.width) * static_cast<size_t>(scene_.height) *
           (scene_.deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel));
  }

 private:
  void ResetRecord() {
    if (scene_.fullTravel) {
      record_->time = -1;
      record_->travel = 0.0;
    } else {
      record_->time = scene_.time - 1;
      record_->travel = static_cast<double>(scene_.time) * scene_.sliders.speed;
    }
  }

  Scene scene_;
  harness::Host host_;
  harness::CurrentHostScope scope_;
  RainCache* record_ = nullptr;
};

// What a case found before it was timed.
struct Prepared {
  std::unique_ptr<Stage> stage;
  int64_t blends = 0;
  std::string error;  // empty when the real and reference frames agree
};

// The stage of the case that runs now; built on its first call, kept for its repeated calls.
Prepared& PrepareCase(const std::string& name, const Scene& scene, bool compare) {
  static std::string current;
  static Prepared prepared;
  if (current != name) {
    prepared = Prepared{};
    prepared.stage = std::make_unique<Stage>(scene);
    current = name;
    if (compare) {
      const PF_Err real = prepared.stage->Render();
      const std::vector<uint8_t> realBytes = prepared.stage->OutputBytes();
      const PF_Err plain = prepared.stage->RenderReference(&prepared.blends);
      if (real != PF_Err_NONE || plain != PF_Err_NONE) {
        prepared.error = "a render failed";
      } else if (realBytes != prepared.stage->OutputBytes()) {
        prepared.error = "the real and the reference frames differ";
      }
    }
  }
  return prepared;
}

enum class Kind { COPY, RENDER, REFERENCE };

void RunCase(benchmark::State& state, const std::string& name, const Scene& scene, Kind kind) {
  Prepared& prepared = PrepareCase(name, scene, kind != Kind::COPY);
  if (!prepared.error.empty()) {
    state.SkipWithError(prepared.error.c_str());
    return;
  }
  Stage& stage = *prepared.stage;
  PF_Err err = PF_Err_NONE;
  for (auto _ : state) {
    switch (kind) {
      case Kind::COPY:
        err |= stage.Copy();
        break;
      case Kind::RENDER:
        err |= stage.Render();
        break;
      case Kind::REFERENCE:
        err |= stage.RenderReference();
        break;
    }
    benchmark::ClobberMemory();
  }
  if (err != PF_Err_NONE) {
    state.SkipWithError("the host or the renderer returned an error");
    return;
  }
  const auto iterations = static_cast<int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<int64_t>(stage.FrameBytes()));
  if (prepared.blends > 0) {
    state.counters["blends"] = static_cast<double>(prepared.blends);
    // Seconds per compositing call ("2.5n" in the console is 2.5 ns).
    state.counters["per_blend"] = benchmark::Counter(
        static_cast<double>(prepared.blends),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}

void Register(const std::string& name, const Scene& scene, Kind kind) {
  benchmark::RegisterBenchmark(name.c_str(), [name, scene, kind](benchmark::State& state) {
    RunCase(state, name, scene, kind);
  })->Unit(benchmark::kMicrosecond);
}

Scene Frame(int32_t width, int32_t height, bool deep, const Sliders& sliders = Sliders{}) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.deep = deep;
  scene.sliders = sliders;
  return scene;
}

void RegisterAll() {
  const Scene hd8 = Frame(1920, 1080, false);
  const Scene hd16 = Frame(1920, 1080, true);
  const Scene uhd8 = Frame(3840, 2160, false);
  Register("copy/1080p8", hd8, Kind::COPY);
  Register("copy/1080p16", hd16, Kind::COPY);
  Register("copy/2160p8", uhd8, Kind::COPY);
  Register("render/1080p8/default", hd8, Kind::RENDER);
  Register("render/1080p16/default", hd16, Kind::RENDER);
  Register("render/2160p8/default", uhd8, Kind::RENDER);
  Register("render/1080p8/heavy", Frame(1920, 1080, false, Heavy()), Kind::RENDER);
  Register("render/1080p16/heavy", Frame(1920, 1080, true, Heavy()), Kind::RENDER);
  Register("render/1080p8/steep", Frame(1920, 1080, false, Steep()), Kind::RENDER);
  Scene behind = Frame(1920, 1080, false, Behind());
  behind.input = Input::HALF_TRANSPARENT_NOISE;
  Register("render/1080p8/behind", behind, Kind::RENDER);
  Scene behind16 = Frame(1920, 1080, true, Behind());
  behind16.input = Input::HALF_TRANSPARENT_NOISE;
  Register("render/1080p16/behind", behind16, Kind::RENDER);
  Register("reference/1080p8/default", hd8, Kind::REFERENCE);
  Register("reference/1080p16/default", hd16, Kind::REFERENCE);
  Register("reference/2160p8/default", uhd8, Kind::REFERENCE);
  Register("reference/1080p8/heavy", Frame(1920, 1080, false, Heavy()), Kind::REFERENCE);
  Register("reference/1080p16/heavy", Frame(1920, 1080, true, Heavy()), Kind::REFERENCE);
  Scene travel = Frame(16, 16, false);
  travel.time = 18000;  // ten minutes at 30 frames per second
  travel.fullTravel = true;
  Register("travel/full/18000", travel, Kind::RENDER);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
