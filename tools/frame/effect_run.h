// One instance of the effect driven through its entry point by the emulated host, as the host
// application would drive it: global set-up, parameter set-up and sequence set-up when it starts,
// one render command per frame, sequence set-down and global set-down when it finishes.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "render/rain_params.h"
#include "tools/frame/image.h"
#include "tools/frame/numbers.h"

namespace harness {
class Host;
}

namespace frame {

// Everything about the instance that stays the same from frame to frame.
struct EffectSettings {
  std::array<std::optional<SliderSetting>, PARAM_COUNT> sliders;  // unset: the effect's default
  int32_t timeStep = 1;
  int32_t localTimeStep = 1;
  uint32_t timeScale = 30;
  PF_Fixed shutter = 0;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};
  std::optional<RecordSetting> record;  // written after sequence set-up when given
  PF_FilterProc entryPoint = nullptr;   // null: the MainEntry linked into this program
  // Called once with the emulated host before the first command (tests inject faults here).
  std::function<void(harness::Host&)> prepareHost;
  // Called after each of the host's progress calls during a render, with its arguments, on the
  // thread that renders. The effect still sees the host's own answer.
  std::function<void(int32_t current, int32_t total)> onProgress;
  // The emulated host's lifecycle checker (HostProblems); off, commands are only run.
  bool checkHost = true;
};

// A command's outcome: its result and, when the effect asked for it to be shown, its message.
struct CommandOutcome {
  PF_Err result = PF_Err_NONE;
  std::string message;
};

class EffectRun {
 public:
  explicit EffectRun(const EffectSettings& settings);
  ~EffectRun();  // finishes the run if Finish was not called
  EffectRun(const EffectRun&) = delete;
  EffectRun& operator=(const EffectRun&) = delete;

  // Global, parameter and sequence set-up, then the record; stops at the first nonzero result,
  // which it returns, naming the command in `failedCommand`.
  CommandOutcome Start(std::string* failedCommand);

  // The input layer of the following renders, held until the next SetInput or Finish: the input
  // world is the frame's own memory. The output world takes its size and depth.
  void SetInput(std::shared_ptr<const Image> input);

  // One render command at `currentTime`, the output world being `output`'s own memory (kept when
  // it already has the size), cleared first; it holds what the effect left, whatever the result.
  CommandOutcome RenderFrame(int32_t currentTime, Image* output);

  // The record that the instance's sequence data holds now; none when it holds no record.
  std::optional<RecordSetting> Record() const;

  // Sequence set-down and global set-down; the first nonzero result.
  CommandOutcome Finish(std::string* failedCommand);

  // What the host's lifecycle checker found so far, one line each.
  std::vector<std::string> HostProblems() const;

  struct State;  // defined beside the implementation

 private:
  std::unique_ptr<State> state_;
};

// The about text that the effect writes for the about command, exactly as its bytes (GBK).
std::string AboutTextBytes(PF_FilterProc entryPoint = nullptr);

// A slider as the effect registers it at parameter set-up.
struct SliderDefinition {
  PF_Fixed validMin = 0;
  PF_Fixed validMax = 0;
  PF_Fixed defaultValue = 0;
  bool percent = false;  // shown by the host as a percentage
};

// The sliders that the effect registers, by parameter index (index 0, the layer, stays empty),
// learnt by global and parameter set-up on an instance of its own. Throws UsageError when the
// effect fails either command or registers anything but the seven fixed sliders.
std::array<SliderDefinition, PARAM_COUNT> RegisteredSliders(PF_FilterProc entryPoint = nullptr);

}  // namespace frame
