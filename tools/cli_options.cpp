#include "tools/cli_options.h"

#include <functional>
#include <set>
#include <string_view>

#include "tools/frame_name.h"
#include "tools/patterns.h"

#if defined(__has_include)
#if __has_include("harness/module_loader.h")
#define VEXTREL_CLI_MODULE_OPTION 1
#endif
#endif

namespace cli {
namespace {

const std::array<SliderOptionInfo, 7> SLIDER_OPTIONS = {{
    {"--amount", PARAM_AMOUNT, "how many drops: 5 per unit (0 to 10000, default 300)"},
    {"--speed", PARAM_SPEED, "fall speed (0.1 to 10, default 1)"},
    {"--angle", PARAM_ANGLE, "slope of the fall (-60 to 60, default 10)"},
    {"--angle-variation", PARAM_ANGLE_VARIATION,
     "spread of the slope from drop to drop (0 to 60, default 10)"},
    {"--drop-size", PARAM_DROP_SIZE, "streak width (0 to 30, default 2)"},
    {"--opacity", PARAM_OPACITY, "streak opacity (0 to 1, default 0.2)"},
    {"--source-depth", PARAM_SOURCE_DEPTH,
     "share of the drops in front of the layer (0 to 1, default 1)"},
}};

bool EndsWith(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != suffix[i]) {
      return false;
    }
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

using ValueHandler = std::function<void(RenderOptions&, std::string_view value)>;
using FlagHandler = std::function<void(RenderOptions&)>;

struct OptionSpec {
  std::string name;
  ValueHandler takeValue;  // null for a flag without a value
  FlagHandler setFlag;
};

std::vector<OptionSpec> OptionSpecs() {
  std::vector<OptionSpec> specs = {
      {"--size",
       [](RenderOptions& o, std::string_view v) {
         o.size = ParseFrameSize(v, "--size");
         o.sizeGiven = true;
       },
       nullptr},
      {"--depth",
       [](RenderOptions& o, std::string_view v) {
         if (v != "8" && v != "16") {
           throw UsageError("--depth: \"" + std::string(v) + "\" is neither 8 nor 16");
         }
         o.depth = v == "16" ? 16 : 8;
       },
       nullptr},
      {"--input", [](RenderOptions& o, std::string_view v) { o.input = std::string(v); }, nullptr},
      {"--out", [](RenderOptions& o, std::string_view v) { o.out = std::string(v); }, nullptr},
      {"--time",
       [](RenderOptions& o, std::string_view v) {
         o.time = ParseInt32(v, "--time");
         o.timeGiven = true;
       },
       nullptr},
      {"--time-step",
       [](RenderOptions& o, std::string_view v) { o.timeStep = ParseInt32(v, "--time-step"); },
       nullptr},
      {"--local-time-step",
       [](RenderOptions& o, std::string_view v) {
         o.localTimeStep = ParseInt32(v, "--local-time-step");
       },
       nullptr},
      {"--time-scale",
       [](RenderOptions& o, std::string_view v) { o.timeScale = ParseUInt32(v, "--time-scale"); },
       nullptr},
      {"--shutter",
       [](RenderOptions& o, std::string_view v) { o.shutter = ParseFixed(v, "--shutter"); },
       nullptr},
      {"--downsample",
       [](RenderOptions& o, std::string_view v) {
         std::vector<std::string_view> parts = SplitText(v, ',');
         if (parts.size() > 2) {
           throw UsageError("--downsample: \"" + std::string(v) +
                            "\" has more than two ratios (N/D, or N/D,N/D)");
         }
         o.downsampleX = ParseRational(parts[0], "--downsample");
         o.downsampleY =
             parts.size() == 2 ? ParseRational(parts[1], "--downsample") : o.downsampleX;
       },
       nullptr},
      {"--pixel-aspect",
       [](RenderOptions& o, std::string_view v) {
         o.pixelAspect = ParseRational(v, "--pixel-aspect");
       },
       nullptr},
      {"--record",
       [](RenderOptions& o, std::string_view v) { o.record = ParseRecordSetting(v, "--record"); },
       nullptr},
      {"--print-record", nullptr, [](RenderOptions& o) { o.printRecord = true; }},
      {"--frames",
       [](RenderOptions& o, std::string_view v) { o.frames = ParseFrameRange(v, "--frames"); },
       nullptr},
      {"--about", nullptr, [](RenderOptions& o) { o.action = CliAction::ABOUT; }},
      {"--about-raw", nullptr, [](RenderOptions& o) { o.action = CliAction::ABOUT_RAW; }},
      {"--help", nullptr, [](RenderOptions& o) { o.action = CliAction::HELP; }},
  };
#ifdef VEXTREL_CLI_MODULE_OPTION
  specs.push_back({"--module",
                   [](RenderOptions& o, std::string_view v) { o.modulePath = std::string(v); },
                   nullptr});
#endif
  for (const SliderOptionInfo& slider : SLIDER_OPTIONS) {
    RainParam param = slider.param;
    std::string flag = slider.flag;
    specs.push_back({flag,
                     [param, flag](RenderOptions& o, std::string_view v) {
                       o.sliders[param] = ParseSliderSetting(v, flag);
                     },
                     nullptr});
  }
  return specs;
}

const OptionSpec* FindOption(const std::vector<OptionSpec>& specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (spec.name == name) {
      return &spec;
    }
  }
  return nullptr;
}

void CheckInput(const RenderOptions& options) {
  const std::string& input = options.input;
  if (StartsWith(input, "pattern:")) {
    CheckPatternName(std::string_view(input).substr(8));
    return;
  }
  if (!EndsWith(input, ".pam") && !EndsWith(input, ".png")) {
    throw UsageError("--input: \"" + input + "\" is neither a .pam or .png file nor pattern:NAME");
  }
#ifndef VEXTREL_HAVE_PNG
  if (EndsWith(input, ".png")) {
    throw UsageError("--input: this build reads no PNG files (it has no libpng); use a .pam file");
  }
#endif
}

void CheckOutput(const RenderOptions& options) {
  if (options.out.empty()) {
    throw UsageError("--out FILE is required (a .pam or .png file; see --help)");
  }
  if (!EndsWith(options.out, ".pam") && !EndsWith(options.out, ".png")) {
    throw UsageError("--out: \"" + options.out + "\" is neither a .pam nor a .png file");
  }
#ifndef VEXTREL_HAVE_PNG
  if (EndsWith(options.out, ".png")) {
    throw UsageError("--out: this build writes no PNG files (it has no libpng); use .pam");
  }
#endif
  FrameName name = ParseFrameName(options.out, "--out");
  if (options.frames && !name.hasField) {
    throw UsageError("--out: \"" + options.out +
                     "\" has no frame number field for --frames (such as rain-%04d.png)");
  }
  if (!options.frames && name.hasField) {
    throw UsageError("--out: \"" + options.out +
                     "\" has a frame number field, which needs --frames A..B");
  }
}

void CheckFrames(const RenderOptions& options) {
  if (!options.frames) {
    return;
  }
  if (options.timeGiven) {
    throw UsageError("--time: not used with --frames, which renders frame k at k x --time-step");
  }
  int64_t count = int64_t{options.frames->last} - options.frames->first + 1;
  if (count > MAX_FRAMES_PER_RUN) {
    throw UsageError("--frames: " + std::to_string(count) +
                     " frames asked for; one run renders at most " +
                     std::to_string(MAX_FRAMES_PER_RUN));
  }
  for (int64_t frame : {int64_t{options.frames->first}, int64_t{options.frames->last}}) {
    int64_t time = frame * options.timeStep;
    if (time < INT32_MIN || time > INT32_MAX) {
      throw UsageError("--frames: frame " + std::to_string(frame) +
                       " lies outside the 32-bit time range at --time-step " +
                       std::to_string(options.timeStep));
    }
  }
}

void CheckCombination(const RenderOptions& options) {
  if (options.action == CliAction::HELP) {
    return;
  }
  if (options.action == CliAction::ABOUT || options.action == CliAction::ABOUT_RAW) {
    if (!options.out.empty() || options.frames) {
      throw UsageError(
          "--about and --about-raw print the about text and render nothing; "
          "leave out --out and --frames");
    }
    return;
  }
#ifdef VEXTREL_CLI_MODULE_OPTION
#ifndef _WIN32
  if (!options.modulePath.empty()) {
    throw UsageError(
        "--module: loading the effect from a module file needs the Windows build "
        "of vextrel-render");
  }
#endif
#endif
  CheckInput(options);
  CheckOutput(options);
  CheckFrames(options);
}

}  // namespace

const std::array<SliderOptionInfo, 7>& SliderOptions() {
  return SLIDER_OPTIONS;
}

RenderOptions ParseRenderOptions(const std::vector<std::string>& args) {
  const std::vector<OptionSpec> specs = OptionSpecs();
  RenderOptions options;
  options.input = DEFAULT_INPUT;
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    size_t equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    const OptionSpec* spec = StartsWith(arg, "--") ? FindOption(specs, name) : nullptr;
    if (spec == nullptr) {
      throw UsageError(StartsWith(arg, "-")
                           ? "unknown option \"" + std::string(name) + "\" (see --help)"
                           : "unexpected argument \"" + std::string(arg) +
                                 "\" (options start with --; see --help)");
    }
    bool about = name == "--about" || name == "--about-raw";
    if (!seen.insert(about ? std::string("--about") : spec->name).second) {
      throw UsageError(std::string(name) + ": given more than once");
    }
    if (!spec->takeValue) {
      if (equals != std::string_view::npos) {
        throw UsageError(std::string(name) + ": takes no value");
      }
      spec->setFlag(options);
      continue;
    }
    if (equals != std::string_view::npos) {
      spec->takeValue(options, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      spec->takeValue(options, args[++i]);
    } else {
      throw UsageError(std::string(name) + ": needs a value");
    }
  }
  CheckCombination(options);
  return options;
}

}  // namespace cli

namespace cli {

std::string HelpText() {
  std::string text =
      "Usage: vextrel-render --out FILE [options]\n"
      "       vextrel-render --frames A..B --out PATTERN [options]\n"
      "       vextrel-render --about | --about-raw | --help\n"
      "\n"
      "Renders exact frames of the Vextrel rain effect through its entry point, driven by an\n"
      "emulated host: global set-up, parameter set-up, sequence set-up, one render per frame,\n"
      "sequence set-down, global set-down.\n"
      "\n"
      "Images:\n"
      "  --input SOURCE         a .pam file, a .png file, or pattern:NAME (default " +
      std::string(DEFAULT_INPUT) +
      ")\n"
      "                         a file's size sets the frame size; a pattern is drawn at --size\n"
      "  --size WxH             frame size for patterns (default 1920x1080)\n"
      "  --depth 8|16           bits per channel of the rendered worlds (default 8)\n"
      "  --out FILE             .pam: the output buffer exactly (R, G, B, A; MAXVAL 255, or\n"
      "                         32768 with big-endian 16-bit samples); .png: a picture to look\n"
      "                         at (16-bit samples scaled to 0..65535)\n"
      "  --frames A..B          render frames A to B in order, frame k at time k x time step,\n"
      "                         one record carried through; --out then holds a %d field that\n"
      "                         receives k (%d, %4d, %04d; %% is a literal %)\n"
      "\n"
      "  A .pam input must have DEPTH 4, TUPLTYPE RGB_ALPHA and the MAXVAL of --depth. A .png\n"
      "  input is converted to --depth: at 16 bits an 8-bit sample v becomes\n"
      "  (v x 32768 + 127) / 255 and a 16-bit one (v x 32768 + 32767) / 65535; at 8 bits a\n"
      "  16-bit sample becomes (v x 255 + 32767) / 65535.\n"
      "\n"
      "Patterns (8-bit colours; at 16 bits converted as an 8-bit PNG would be):\n";
  int count = 0;
  const PatternInfo* patterns = PatternList(&count);
  for (int i = 0; i < count; ++i) {
    std::string name = std::string("  pattern:") + patterns[i].name;
    text += name + std::string(name.size() < 25 ? 25 - name.size() : 1, ' ') +
            patterns[i].description + "\n";
  }
  text +=
      "\n"
      "Sliders (NUMBER, or keyframes TIME:NUMBER,TIME:NUMBER,... with TIME in host time units\n"
      "and increasing: the value is held before the first key and after the last and runs\n"
      "linearly between keys, rounded to 16.16; unset sliders keep the defaults that the effect\n"
      "registers):\n";
  for (const SliderOptionInfo& slider : SLIDER_OPTIONS) {
    std::string flag = std::string("  ") + slider.flag + " V";
    text +=
        flag + std::string(flag.size() < 25 ? 25 - flag.size() : 1, ' ') + slider.meaning + "\n";
  }
  text +=
      "  A NUMBER is a decimal, converted to 16.16 fixed point by truncating value x 65536\n"
      "  toward zero (0.2 is 0x3333), or 0x and up to 8 hex digits, the raw 16.16 value\n"
      "  (0xFFC40000 is -60).\n"
      "\n"
      "Time (host time units, 1/time-scale seconds):\n"
      "  --time T               current_time of the one frame (default 0)\n"
      "  --time-step S          time_step (default 1)\n"
      "  --local-time-step S    local_time_step (default: the time step)\n"
      "  --time-scale N         time_scale (default 30)\n"
      "  --shutter NUMBER       shutter_angle, a NUMBER as above (default 0)\n"
      "  --downsample N/D[,N/D] horizontal, then vertical downsample factor (default 1/1)\n"
      "  --pixel-aspect N/D     pixel aspect ratio (default 1/1)\n"
      "\n"
      "Record (the effect's per-instance cache):\n"
      "  --record TIME,TRAVEL   written after sequence set-up, before the first render\n"
      "                         (default: the new record, time -1 and travel 0)\n"
      "  --print-record         after all rendering print \"record <time> <travel>\" (%.17g)\n"
      "                         and \"result <code>\" (the first nonzero result, else 0)\n"
      "\n"
      "Other:\n"
      "  --about                print the effect's about text (GBK converted to UTF-8)\n"
      "  --about-raw            write the about text's exact bytes\n";
#ifdef VEXTREL_CLI_MODULE_OPTION
  text +=
      "  --module PATH          load the effect from a module file (Vextrel.aex) instead of\n"
      "                         the built-in one (Windows build only)\n";
#endif
  text +=
      "  --help                 this text\n"
      "\n"
      "Options take their value as the next argument or after '=' (--depth=16).\n"
      "Exit status: 0 done; 1 a command of the effect returned a nonzero result (frames are\n"
      "still written) or the host's lifecycle checker found a fault, each printed on standard\n"
      "error; 2 bad input (one line on standard error, and no file written).\n";
  return text;
}

}  // namespace cli
