// The options of vextrel-render, parsed into one plain record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/rain_params.h"
#include "tools/cli_numbers.h"

namespace cli {

enum class CliAction { RENDER, ABOUT, ABOUT_RAW, HELP };

// One slider option: its flag and the parameter it sets.
struct SliderOptionInfo {
  const char* flag;  // "--amount"
  RainParam param;
  const char* meaning;  // for --help
};
// The seven sliders in parameter order.
const std::array<SliderOptionInfo, 7>& SliderOptions();

struct RenderOptions {
  CliAction action = CliAction::RENDER;

  FrameSize size{1920, 1080};
  bool sizeGiven = false;
  int depth = 8;
  std::string input;  // empty: the default pattern
  std::string out;

  // Indexed by RainParam; unset sliders keep the defaults that the effect registers.
  std::array<std::optional<SliderSetting>, PARAM_COUNT> sliders;

  int32_t time = 0;
  bool timeGiven = false;
  int32_t timeStep = 1;
  std::optional<int32_t> localTimeStep;  // unset: the time step
  uint32_t timeScale = 30;
  PF_Fixed shutter = 0;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};

  std::optional<RecordSetting> record;  // unset: a new record from sequence set-up
  bool printRecord = false;
  std::optional<FrameRange> frames;

  std::string modulePath;  // --module, Windows builds only
};

// The most frames that one --frames range may ask for.
constexpr int64_t MAX_FRAMES_PER_RUN = 100000;

// The input used when --input is not given.
constexpr const char* DEFAULT_INPUT = "pattern:gradient";

// Parses the arguments after the program name. Options take their value as the next argument or
// after '=' ("--depth 16", "--depth=16"). Throws UsageError for anything unusable, including
// combinations that make no sense (--frames without a %d field in --out, and so on).
RenderOptions ParseRenderOptions(const std::vector<std::string>& args);

// The text of --help.
std::string HelpText();

}  // namespace cli
