// The options of vextrel-render, declared once for CLI11 and parsed into one plain record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/rain_params.h"
#include "tools/frame/numbers.h"

namespace cli {

// RENDER: frames into --out. PREVIEW: neither --out nor --frames, the preview job.
enum class CliAction { RENDER, PREVIEW, ABOUT, ABOUT_RAW, HELP, VERSION };

// One slider option: its flag and the parameter it sets.
struct SliderOptionInfo {
  const char* flag;  // "--amount"
  RainParam param;
  const char* meaning;  // for --help; the range and default come from the effect
};
// The seven sliders in parameter order.
const std::array<SliderOptionInfo, 7>& SliderOptions();

// Values that can only be read once the frame rate is known: times in seconds need the time
// scale, which --fps, --time-scale or a video input gives.
struct TimedTexts {
  std::array<std::optional<std::string>, PARAM_COUNT> sliders;
  std::optional<std::string> time;
  std::optional<std::string> duration;
};

struct RenderOptions {
  CliAction action = CliAction::RENDER;

  frame::FrameSize size{1920, 1080};
  bool sizeGiven = false;
  int depth = 8;
  bool depthGiven = false;  // unset: 16 for a source of more than 8 bits per channel, else 8
  std::string input;        // after parsing: the one given, or the default of the action
  std::string out;
  std::string outDir;  // the preview job's folder; empty: a new one in the current folder
  bool overwrite = false;
  int quality = -1;  // -1: the default of the output's codec
  bool halfFloat = false;

  // Indexed by RainParam; unset sliders keep the defaults that the effect registers.
  std::array<std::optional<frame::SliderSetting>, PARAM_COUNT> sliders;
  TimedTexts timed;

  int32_t time = 0;
  bool timeGiven = false;
  int32_t timeStep = 1;
  std::optional<int32_t> localTimeStep;  // unset: the time step
  uint32_t timeScale = 30;
  bool rateGiven = false;  // --fps, --time-scale or --time-step
  PF_Fixed shutter = 0;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};
  bool pixelAspectGiven = false;

  std::optional<frame::RecordSetting> record;  // unset: a new record from sequence set-up
  bool printRecord = false;
  // --frames as given: "A..B", or "N" meaning N..N. By index from 0 on footage.
  std::optional<frame::FrameRange> frames;

  int jobs = 0;  // instances rendering at once; 0: chosen by the frame size (DefaultJobsFor)
  bool quiet = false;
  bool checkHost = false;  // --check-host: the emulated host's lifecycle checker on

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

// Parses the arguments after the program name with CLI11, each value read into its field as it
// is given (by the readers of numbers.h, or CLI11's own conversion within its Range and
// IsMember checks). Options take their value as the next argument or after '=' ("--depth 16",
// "--depth=16"); an option given again replaces what it gave before. Throws UsageError, one
// line, for anything unusable: an unknown option, a missing or malformed value, a value that is
// itself an option name (--out --angle), and combinations that make no sense whatever the input
// is (CLI11's needs and excludes). Times and sliders are read at the rate given (or 30 fps);
// ApplyFrameRate reads them again at a video's own rate.
RenderOptions ParseRenderOptions(const std::vector<std::string>& args);

// Sets the time scale and step from a video's rate (UsageError when --fps, --time-scale or
// --time-step was given) and reads the timed values again.
void ApplyFrameRate(RenderOptions& options, frame::FrameRate rate);

// The text of --help: every option, grouped, with its default; `inputs` describes the built-in
// patterns (one line each).
std::string HelpText(const std::string& inputs = std::string());

// What --version prints.
std::string VersionText();

// A 16.16 value as the shortest decimal (at most 5 places) that reads back as exactly that
// value: 0x1999 is "0.1", 0x3333 "0.2", 0xFFC40000 "-60".
std::string FormatFixed(PF_Fixed value);

}  // namespace cli
