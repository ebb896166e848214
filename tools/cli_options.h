// The options of vextrel-render, parsed into one plain record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/rain_params.h"
#include "tools/frame/numbers.h"

namespace cli {

// RENDER: exact frames into --out. PREVIEW: neither --out nor --frames, the preview job.
enum class CliAction { RENDER, PREVIEW, ABOUT, ABOUT_RAW, HELP };

// One slider option: its flag and the parameter it sets.
struct SliderOptionInfo {
  const char* flag;  // "--amount"
  RainParam param;
  const char* meaning;  // for --help; the range and default come from the effect
};
// The seven sliders in parameter order.
const std::array<SliderOptionInfo, 7>& SliderOptions();

struct RenderOptions {
  CliAction action = CliAction::RENDER;

  FrameSize size{1920, 1080};
  bool sizeGiven = false;
  int depth = 8;
  std::string input;  // after parsing: the one given, or the default of the action
  std::string out;
  std::string outDir;  // the preview job's folder; empty: a new one in the current folder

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
  // The frames to render: from --frames, from --duration (0 to n-1), or the preview job's 2 s.
  std::optional<FrameRange> frames;

  int jobs = 1;  // instances rendering at once; after parsing at least 1
  bool quiet = false;

  std::string modulePath;  // --module, Windows builds only
};

// The most frames that one run may ask for.
constexpr int64_t MAX_FRAMES_PER_RUN = 100000;

// The input used when --input is not given: for exact frames, and for the preview job.
constexpr const char* DEFAULT_INPUT = "pattern:gradient";
constexpr const char* DEFAULT_PREVIEW_INPUT = "pattern:skyline";
// The preview job's length when --duration is not given.
constexpr const char* DEFAULT_PREVIEW_DURATION = "2";
// The most instances one run starts.
constexpr int MAX_JOBS = 256;

// The number of instances --jobs means by default: the machine's processor cores.
int DefaultJobs();

// Parses the arguments after the program name. Options take their value as the next argument or
// after '=' ("--depth 16", "--depth=16"). Throws UsageError for anything unusable, including
// combinations that make no sense (--frames without a %d field in --out, and so on) and slider
// values outside the valid ranges that the effect registers.
RenderOptions ParseRenderOptions(const std::vector<std::string>& args);

// The text of --help: every option with its default.
std::string HelpText();

// A 16.16 value as the shortest decimal (at most 5 places) that reads back as exactly that
// value: 0x1999 is "0.1", 0x3333 "0.2", 0xFFC40000 "-60".
std::string FormatFixed(PF_Fixed value);

}  // namespace cli
