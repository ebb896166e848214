/*
 * Turns the command-line arguments into one filled RenderOptions and builds the --help text. A
 * table pairs option names with handlers, and a single pass over the arguments runs the handler of
 * each one found. Values whose meaning depends on the time scale are kept as text in
 * PendingValues, so options may come in any order. After the pass, CheckCombination resolves those
 * texts, chooses between the preview job and exact frames, fills in defaults and rejects
 * combinations that clash. Unusable input leaves as a UsageError. The slider table and FormatFixed
 * serve parsing, range messages and help alike, which keeps the three consistent.
 */
#include "tools/cli_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string_view>
#include <thread>

#include "tools/effect_run.h"
#include "tools/frame/frame_name.h"
#include "tools/patterns.h"

#if defined(__has_include)
#if __has_include("harness/module_loader.h")
// Defined only where the loader header can be found, and left undefined by a compiler without
// __has_include. It gates the --module option, its platform check and its help line together, so
// the help lists the option exactly where it is accepted.
#define VEXTREL_CLI_MODULE_OPTION 1
#endif
#endif

namespace cli {
namespace {

// Parsing, range checks and help all walk this table, so an entry added here reaches all three.
// Per-slider arrays are indexed by the param of the entry, not by its position, so the order of
// the rows decides only the order of the help and of the checks.
const std::array<SliderOptionInfo, 7> SLIDER_OPTIONS = {{
    {"--amount", PARAM_AMOUNT, "how many drops: 5 per unit"},
    {"--speed", PARAM_SPEED, "fall speed, and the length of the streaks"},
    {"--angle", PARAM_ANGLE, "slant of the fall: Angle / 100 sideways per unit down; > 0 right"},
    {"--angle-variation", PARAM_ANGLE_VARIATION, "spread of the slope from drop to drop"},
    {"--drop-size", PARAM_DROP_SIZE, "streak half-width in pixels, for the nearest drops"},
    {"--opacity", PARAM_OPACITY, "streak opacity"},
    {"--source-depth", PARAM_SOURCE_DEPTH, "share of the drops in front of the layer"},
}};

// Compares without regard to ASCII case, but lowers only the text. The suffix must therefore be
// written in lower case: "A.PNG" matches ".png", while a suffix of ".PNG" would match nothing.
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

// A text shorter than the prefix yields a shorter substring, which compares unequal, so no length
// check is needed. Unlike EndsWith, this is case-sensitive.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Values that can only be read once every option is known: times in seconds need the time
// scale, which --fps or --time-scale may give later on the line.
struct PendingValues {
  // Indexed by RainParam, like the sliders of RenderOptions that ResolveTimes fills from these
  // texts.
  std::array<std::optional<std::string>, PARAM_COUNT> sliders;
  std::optional<std::string> time;
  std::optional<std::string> duration;
  std::optional<std::string> fps;
  // RenderOptions already holds a default time scale and step, so its numbers cannot tell
  // "--time-step 1" from no option at all. These flags let ResolveTimes refuse --fps beside either
  // option, even when the value given equals the default.
  bool timeScaleGiven = false;
  bool timeStepGiven = false;
  // Separates a count the user chose, which is checked against --record, from an absent one, which
  // ResolveJobs fills in.
  bool jobsGiven = false;
};

using ValueHandler = std::function<void(RenderOptions&, PendingValues&, std::string_view value)>;
using FlagHandler = std::function<void(RenderOptions&)>;

// One row of the option table. Exactly one of the two handlers is set, and ParseRenderOptions
// tests takeValue to decide whether the option consumes a value. A row with neither would call an
// empty std::function and throw.
struct OptionSpec {
  std::string name;
  ValueHandler takeValue;  // null for a flag without a value
  FlagHandler setFlag;
};

// The range is tested while the number is still unsigned, so a huge value is refused rather than
// turning negative in the cast to int. 0 is refused too, since "choose for me" is expressed by
// leaving the option out.
int ParseJobs(std::string_view text) {
  uint32_t jobs = ParseUInt32(text, "--jobs");
  if (jobs < 1 || jobs > static_cast<uint32_t>(MAX_JOBS)) {
    throw UsageError("--jobs: \"" + std::string(text) + "\" is not from 1 to " +
                     std::to_string(MAX_JOBS));
  }
  return static_cast<int>(jobs);
}

// Builds the table that ParseRenderOptions searches. A handler parses its value at once when the
// text alone settles it, and only stores the text when the meaning depends on other options. A new
// option that reads times in seconds belongs to the second kind.
std::vector<OptionSpec> OptionSpecs() {
  std::vector<OptionSpec> specs = {
      {"--size",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         o.size = ParseFrameSize(v, "--size");
         o.sizeGiven = true;
       },
       nullptr},
      {"--depth",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         // The text is compared, not a number, so spellings such as "08" or "16.0" are refused.
         if (v != "8" && v != "16") {
           throw UsageError("--depth: \"" + std::string(v) + "\" is neither 8 nor 16");
         }
         o.depth = v == "16" ? 16 : 8;
       },
       nullptr},
      {"--input",
       [](RenderOptions& o, PendingValues&, std::string_view v) { o.input = std::string(v); },
       nullptr},
      {"--out",
       [](RenderOptions& o, PendingValues&, std::string_view v) { o.out = std::string(v); },
       nullptr},
      {"--out-dir",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         // An empty folder name would look the same as no --out-dir in the later checks, which
         // test outDir.empty(), so it is refused here.
         if (v.empty()) {
           throw UsageError("--out-dir: needs a folder name");
         }
         o.outDir = std::string(v);
       },
       nullptr},
      {"--time",
       [](RenderOptions&, PendingValues& p, std::string_view v) { p.time = std::string(v); },
       nullptr},
      {"--time-step",
       [](RenderOptions& o, PendingValues& p, std::string_view v) {
         o.timeStep = ParseInt32(v, "--time-step");
         p.timeStepGiven = true;
       },
       nullptr},
      {"--local-time-step",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         o.localTimeStep = ParseInt32(v, "--local-time-step");
       },
       nullptr},
      {"--time-scale",
       [](RenderOptions& o, PendingValues& p, std::string_view v) {
         o.timeScale = ParseUInt32(v, "--time-scale");
         p.timeScaleGiven = true;
       },
       nullptr},
      {"--fps",
       [](RenderOptions&, PendingValues& p, std::string_view v) { p.fps = std::string(v); },
       nullptr},
      {"--duration",
       [](RenderOptions&, PendingValues& p, std::string_view v) { p.duration = std::string(v); },
       nullptr},
      {"--shutter",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         o.shutter = ParseFixed(v, "--shutter");
       },
       nullptr},
      {"--downsample",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         std::vector<std::string_view> parts = SplitText(v, ',');
         if (parts.size() > 2) {
           throw UsageError("--downsample: \"" + std::string(v) +
                            "\" has more than two ratios (N/D, or N/D,N/D)");
         }
         o.downsampleX = ParseRational(parts[0], "--downsample");
         // A single ratio applies to both axes: "1/2" gives 1/2 horizontally and vertically, while
         // "1/2,1/4" gives 1/2 across and 1/4 down.
         o.downsampleY =
             parts.size() == 2 ? ParseRational(parts[1], "--downsample") : o.downsampleX;
       },
       nullptr},
      {"--pixel-aspect",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         o.pixelAspect = ParseRational(v, "--pixel-aspect");
       },
       nullptr},
      {"--record",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         o.record = ParseRecordSetting(v, "--record");
       },
       nullptr},
      {"--print-record", nullptr, [](RenderOptions& o) { o.printRecord = true; }},
      {"--frames",
       [](RenderOptions& o, PendingValues&, std::string_view v) {
         o.frames = ParseFrameRange(v, "--frames");
       },
       nullptr},
      {"--jobs",
       [](RenderOptions& o, PendingValues& p, std::string_view v) {
         o.jobs = ParseJobs(v);
         p.jobsGiven = true;
       },
       nullptr},
      {"--quiet", nullptr, [](RenderOptions& o) { o.quiet = true; }},
      {"--about", nullptr, [](RenderOptions& o) { o.action = CliAction::ABOUT; }},
      {"--about-raw", nullptr, [](RenderOptions& o) { o.action = CliAction::ABOUT_RAW; }},
      {"--help", nullptr, [](RenderOptions& o) { o.action = CliAction::HELP; }},
  };
#ifdef VEXTREL_CLI_MODULE_OPTION
  // Accepted on any platform whose build has the loader header. CheckCombination then refuses it
  // for rendering outside Windows with a message that gives the reason, instead of "unknown
  // option".
  specs.push_back(
      {"--module",
       [](RenderOptions& o, PendingValues&, std::string_view v) { o.modulePath = std::string(v); },
       nullptr});
#endif
  for (const SliderOptionInfo& slider : SLIDER_OPTIONS) {
    // Copied into a local so that the handler, which outlives this loop, carries its own value.
    RainParam param = slider.param;
    specs.push_back({slider.flag,
                     [param](RenderOptions&, PendingValues& p, std::string_view v) {
                       p.sliders[param] = std::string(v);
                     },
                     nullptr});
  }
  return specs;
}

// Names must match in full; abbreviations are not recognised. The pointer refers into the vector,
// so specs must neither change nor be destroyed while it is in use. Null means no such option.
const OptionSpec* FindOption(const std::vector<OptionSpec>& specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (spec.name == name) {
      return &spec;
    }
  }
  return nullptr;
}

// Judges the source by its name alone and opens no file. It needs options.input to be filled
// already, because an empty name would fail the extension test; both callers put in their default
// first.
void CheckInput(const RenderOptions& options) {
  const std::string& input = options.input;
  if (StartsWith(input, "pattern:")) {
    // 8 is the length of "pattern:", so "pattern:skyline" passes on "skyline".
    CheckPatternName(std::string_view(input).substr(8));
    return;
  }
  if (!EndsWith(input, ".pam") && !EndsWith(input, ".png")) {
    throw UsageError("--input: \"" + input + "\" is neither a .pam or .png file nor pattern:NAME");
  }
#ifndef VEXTREL_HAVE_PNG
  // A .png name passes the test above in every build, so that a build without libpng can name the
  // real reason here.
  if (EndsWith(input, ".png")) {
    throw UsageError("--input: this build reads no PNG files (it has no libpng); use a .pam file");
  }
#endif
}

// Runs after --duration has been turned into options.frames, because the last two checks compare
// the output name with the final range. A numbered name and a frame range must come together: a
// range without a number field has no place for the frame number, and a field without a range has
// no number to receive.
void CheckOutput(const RenderOptions& options) {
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
                     "\" has a frame number field, which needs --frames A..B or --duration");
  }
}

void CheckFrames(const RenderOptions& options) {
  if (!options.frames) {
    return;
  }
  // Both ends count, hence the + 1: 0..99999 is 100000 frames and just allowed. The sum is done in
  // 64 bits because the distance between two 32-bit ends can exceed 32 bits.
  int64_t count = int64_t{options.frames->last} - options.frames->first + 1;
  if (count > MAX_FRAMES_PER_RUN) {
    throw UsageError("--frames: " + std::to_string(count) +
                     " frames asked for; one run renders at most " +
                     std::to_string(MAX_FRAMES_PER_RUN));
  }
  // Frame k is rendered at k x time step, which grows or falls evenly with k, so if both ends fit,
  // the frames between them fit as well. For example, frame 100000 at step 30000 gives 3000000000,
  // above the 32-bit limit of 2147483647, and is refused.
  for (int64_t frame : {int64_t{options.frames->first}, int64_t{options.frames->last}}) {
    int64_t time = frame * options.timeStep;
    if (time < INT32_MIN || time > INT32_MAX) {
      throw UsageError("--frames: frame " + std::to_string(frame) +
                       " lies outside the 32-bit time range at --time-step " +
                       std::to_string(options.timeStep));
    }
  }
}

// --fps, or --time-scale and --time-step; then the values read in host time units.
void ResolveTimes(RenderOptions& options, const PendingValues& pending) {
  // The rate has to be settled before anything below, since times in seconds are converted with
  // options.timeScale. At the default scale of 30, "1.5s" is time 45; reading the sliders first
  // would place their keys by the wrong scale.
  if (pending.fps) {
    if (pending.timeScaleGiven || pending.timeStepGiven) {
      throw UsageError(
          "--fps: sets --time-scale and --time-step itself; give either --fps or those two");
    }
    FrameRate rate = ParseFrameRate(*pending.fps, "--fps");
    options.timeScale = rate.timeScale;
    options.timeStep = rate.timeStep;
  }
  if (pending.time) {
    options.time = ParseKeyTime(*pending.time, "--time", options.timeScale);
    options.timeGiven = true;
  }
  // Sliders that were not given stay unset, which CheckSliderRanges skips and which leaves them at
  // the registered defaults.
  for (const SliderOptionInfo& slider : SLIDER_OPTIONS) {
    if (pending.sliders[slider.param]) {
      options.sliders[slider.param] =
          ParseSliderSetting(*pending.sliders[slider.param], slider.flag, options.timeScale);
    }
  }
}

// The frame range of --duration: frames 0 to n-1 at the frame rate.
FrameRange DurationRange(const RenderOptions& options, const std::string& duration) {
  // --time-step and --time-scale accept values that describe no forward frame rate, such as a step
  // of 0 or -1. They are refused here because a length in seconds can be turned into a frame count
  // only at a positive rate.
  if (options.timeStep <= 0 || options.timeScale == 0) {
    throw UsageError("--duration: needs a time step and a time scale above 0");
  }
  FrameRate rate{options.timeScale, options.timeStep};
  int64_t frames = ParseDurationFrames(duration, "--duration", rate, MAX_FRAMES_PER_RUN);
  // The range includes its last frame, hence the - 1: 2 seconds at time scale 30 and step 1 are 60
  // frames, numbered 0 to 59.
  return FrameRange{0, static_cast<int32_t>(frames - 1)};
}

// Uses the limits that the effect itself registers, so no range is repeated in this code. It must
// follow ResolveTimes, which turns the slider texts into settings.
void CheckSliderRanges(const RenderOptions& options) {
  const std::array<SliderDefinition, PARAM_COUNT> registered = RegisteredSliders();
  for (const SliderOptionInfo& slider : SLIDER_OPTIONS) {
    const std::optional<SliderSetting>& setting = options.sliders[slider.param];
    if (!setting) {
      continue;
    }
    const SliderDefinition& def = registered[slider.param];
    std::vector<PF_Fixed> values;
    for (const Keyframe& key : setting->keyframes) {
      values.push_back(key.value);
    }
    // A setting without keyframes is a constant, held in its value field. With keyframes, checking
    // the keys is enough, because the value runs linearly between them and is held outside them.
    if (values.empty()) {
      values.push_back(setting->value);
    }
    for (PF_Fixed value : values) {
      if (value < def.validMin || value > def.validMax) {
        throw UsageError(std::string(slider.flag) + ": " + FormatFixed(value) +
                         " is outside the slider's valid range (" + FormatFixed(def.validMin) +
                         " to " + FormatFixed(def.validMax) + ")");
      }
    }
  }
}

// Runs before the times are resolved, so a length is still seen as pending.duration and not yet as
// options.frames.
void CheckAbout(const RenderOptions& options, const PendingValues& pending) {
  if (!options.out.empty() || options.frames || !options.outDir.empty() || pending.duration) {
    throw UsageError(
        "--about and --about-raw print the about text and render nothing; "
        "leave out --out, --frames, --out-dir and --duration");
  }
}

// Relies on ResolveTimes having run: timeGiven is set there, and the length is counted at the
// final frame rate. Without --duration the text "2" goes through the same parser as a user's
// value, giving 60 frames at the default rate.
void CheckPreview(RenderOptions& options, const PendingValues& pending) {
  if (options.timeGiven) {
    throw UsageError(
        "--time: the preview job renders frames 0 to n-1; for one frame at a time give --out");
  }
  if (options.printRecord) {
    throw UsageError("--print-record: only with --out (the preview job prints where it wrote)");
  }
  options.frames = DurationRange(options, pending.duration.value_or(DEFAULT_PREVIEW_DURATION));
  if (options.input.empty()) {
    options.input = DEFAULT_PREVIEW_INPUT;
  }
}

// Reached when --out or --frames was given, so an empty --out here means that --frames stands
// alone. The order matters: --duration becomes options.frames first, then the --time conflict is
// tested against it, and CheckOutput comes last because it compares the name with the range.
void CheckExactFrames(RenderOptions& options, const PendingValues& pending) {
  if (!options.outDir.empty()) {
    throw UsageError("--out-dir: only for the preview job (without --out and --frames)");
  }
  if (options.out.empty()) {
    throw UsageError("--frames: needs --out PATTERN (such as rain-%04d.png)");
  }
  if (pending.duration) {
    if (options.frames) {
      throw UsageError("--duration: gives the frames itself; give either --duration or --frames");
    }
    // CheckOutput would also refuse a name without a field once the range is set, but its message
    // would speak of --frames, which the user did not give.
    if (!ParseFrameName(options.out, "--out").hasField) {
      throw UsageError(
          "--duration: renders frames 0 to n-1, so --out needs a frame number "
          "field (such as rain-%04d.png)");
    }
    options.frames = DurationRange(options, *pending.duration);
  }
  // The range may have come from --duration by now, so --time is refused with either option.
  if (options.frames && options.timeGiven) {
    throw UsageError("--time: not used with --frames, which renders frame k at k x --time-step");
  }
  if (options.input.empty()) {
    options.input = DEFAULT_INPUT;
  }
  CheckInput(options);
  CheckOutput(options);
}

// Several instances each start with a new record; a record given by --record belongs to one.
void ResolveJobs(RenderOptions& options, const PendingValues& pending) {
  // With --record the default is a single instance, so a user who gives a record need not add
  // --jobs 1. Otherwise the number follows the cores of the machine.
  if (!pending.jobsGiven) {
    options.jobs = options.record ? 1 : DefaultJobs();
    return;
  }
  // The conflict exists only when the frames could be shared out. With no range, or one such as
  // 5..5, a single frame is rendered, so --record together with --jobs 4 is accepted.
  bool severalFrames = options.frames && options.frames->last > options.frames->first;
  if (options.record && options.jobs > 1 && severalFrames) {
    throw UsageError(
        "--jobs: a --record is the state of one instance, so frames from it render with "
        "--jobs 1");
  }
}

// Decides what the run will do and calls the checks in the order they depend on each other. --help
// skips them all, and the about actions skip everything that concerns rendering. A malformed value
// has already thrown during parsing, even beside --help.
void CheckCombination(RenderOptions& options, const PendingValues& pending) {
  if (options.action == CliAction::HELP) {
    return;
  }
  if (options.action == CliAction::ABOUT || options.action == CliAction::ABOUT_RAW) {
    CheckAbout(options, pending);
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
  // Must come before both branches, which read timeGiven and turn lengths into frames at the
  // resolved rate.
  ResolveTimes(options, pending);
  if (options.out.empty() && !options.frames) {
    options.action = CliAction::PREVIEW;
    CheckPreview(options, pending);
    CheckInput(options);
  } else {
    CheckExactFrames(options, pending);
  }
  // Placed after the branches because either may have set options.frames from a duration; ranges
  // from --frames and --duration thus meet the same limits.
  CheckFrames(options);
  ResolveJobs(options, pending);
  CheckSliderRanges(options);
}

}  // namespace

const std::array<SliderOptionInfo, 7>& SliderOptions() {
  return SLIDER_OPTIONS;
}

// hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1 and
// caps large machines at MAX_JOBS.
int DefaultJobs() {
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1u, static_cast<unsigned>(MAX_JOBS)));
}

// Tries 0 to 5 decimal places and returns the first text that ParseFixed reads back as the same
// value. 0x3333 is about 0.199997: "0" fails, then "0.2" x 65536 = 13107.2 truncates to 13107,
// which is 0x3333, so "0.2" is returned.
std::string FormatFixed(PF_Fixed value) {
  for (int places = 0; places <= 5; ++places) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", places, static_cast<double>(value) / 65536.0);
    std::string candidate = text;
    // A small negative value prints as "-0" with no places. Read as "0" it does not equal the
    // value, so the loop goes on to more places.
    if (candidate == "-0") {
      candidate = "0";
    }
    bool exact = false;
    // Rounding can push a candidate out of range: 0x7FFFFFFF prints as "32768" with no places.
    // That only means this candidate is unusable, so the error is swallowed and the next number of
    // places is tried.
    try {
      exact = ParseFixed(candidate, "value") == value;
    } catch (const UsageError&) {
      exact = false;
    }
    if (exact) {
      return candidate;
    }
  }
  // Some values have no matching decimal within 5 places, because the parser truncates. The raw
  // value 2 prints as "0.00003", which reads back as 1, so the result is "0x00000002", a form the
  // command line accepts as well.
  char raw[16];
  std::snprintf(raw, sizeof(raw), "0x%08X", static_cast<unsigned>(value));
  return raw;
}

// Reads the arguments strictly from left to right and stops at the first unusable one. The names
// and values are views into args, so handlers copy what they keep. Rules that involve several
// options wait for CheckCombination, when all of them are known.
RenderOptions ParseRenderOptions(const std::vector<std::string>& args) {
  const std::vector<OptionSpec> specs = OptionSpecs();
  RenderOptions options;
  PendingValues pending;
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Only the first '=' separates name and value, so "--out=a=b.png" gives the value "a=b.png".
    // Without one, find returns npos and substr takes the whole argument as the name.
    size_t equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    const OptionSpec* spec = StartsWith(arg, "--") ? FindOption(specs, name) : nullptr;
    if (spec == nullptr) {
      throw UsageError(StartsWith(arg, "-")
                           ? "unknown option \"" + std::string(name) + "\" (see --help)"
                           : "unexpected argument \"" + std::string(arg) +
                                 "\" (options start with --; see --help)");
    }
    // --about and --about-raw count as one option for the duplicate test, since both choose the
    // action and giving both would leave the later one to win silently.
    bool about = name == "--about" || name == "--about-raw";
    if (!seen.insert(about ? std::string("--about") : spec->name).second) {
      throw UsageError(std::string(name) + ": given more than once");
    }
    if (!spec->takeValue) {
      // The presence of '=' is tested, not the text after it, so "--quiet=" is refused just like
      // "--quiet=1".
      if (equals != std::string_view::npos) {
        throw UsageError(std::string(name) + ": takes no value");
      }
      spec->setFlag(options);
      continue;
    }
    if (equals != std::string_view::npos) {
      spec->takeValue(options, pending, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even with a leading dash, which is what lets
      // "--angle -60" work. Advancing i keeps the loop from reading the value again as an option.
      spec->takeValue(options, pending, args[++i]);
    } else {
      throw UsageError(std::string(name) + ": needs a value");
    }
  }
  CheckCombination(options, pending);
  return options;
}

}  // namespace cli

namespace cli {
namespace {

// "  --flag VALUE" padded to the description column, or on a line of its own when longer.
std::string HelpLine(const std::string& left, const std::string& description) {
  // Descriptions with several lines indent their continuation by a literal 25 at the call sites,
  // so a change here has to be made there too. With the two leading spaces, "--size WxH" takes 12
  // characters and gets 13 spaces; a left part of 23 characters or more puts its description on
  // the next line.
  constexpr size_t COLUMN = 25;
  std::string line = "  " + left;
  line += line.size() < COLUMN ? std::string(COLUMN - line.size(), ' ')
                               : "\n" + std::string(COLUMN, ' ');
  return line + description + "\n";
}

std::string SliderHelp() {
  // The same source as CheckSliderRanges, so the ranges printed are the ranges enforced.
  const std::array<SliderDefinition, PARAM_COUNT> registered = RegisteredSliders();
  std::string text;
  for (const SliderOptionInfo& slider : SLIDER_OPTIONS) {
    const SliderDefinition& def = registered[slider.param];
    std::string range = "(" + FormatFixed(def.validMin) + " to " + FormatFixed(def.validMax) +
                        ", default " + FormatFixed(def.defaultValue) +
                        (def.percent ? "; the host shows it in %" : "") + ")";
    text += HelpLine(std::string(slider.flag) + " V", slider.meaning);
    text += std::string(25, ' ') + range + "\n";
  }
  return text;
}

}  // namespace

// Assembles the text on each call, because parts of it come from the running program: the core
// count, the pattern list and the registered slider ranges. The output can therefore differ
// between machines.
std::string HelpText() {
  std::string text =
      "Usage: vextrel-render [options]                    the preview job\n"
      "       vextrel-render --out FILE [options]         one exact frame\n"
      "       vextrel-render --frames A..B --out PATTERN [options]\n"
      "       vextrel-render --about | --about-raw | --help\n"
      "\n"
      "Renders the Vextrel rain effect through its entry point, driven by an emulated host:\n"
      "global set-up, parameter set-up, sequence set-up, one render per frame, sequence\n"
      "set-down, global set-down.\n"
      "\n"
      "With neither --out nor --frames it runs the preview job: --duration seconds of frames\n"
      "at --fps over --input (default " +
      std::string(DEFAULT_PREVIEW_INPUT) +
      ", a city at dusk under a partly\n"
      "transparent sky) at --size, into one new folder: frame-NNNN.png for every frame,\n"
      "contact-sheet.png, poster.png (the middle frame), the animated preview.webp, and\n"
      "preview.mp4 when ffmpeg is installed. All but the frames show the picture over a dark\n"
      "checkerboard where it is transparent.\n"
      "\n"
      "Preview job and rendering:\n" +
      HelpLine("--out-dir DIR",
               "the folder to write into, made if missing (default: a new folder\n" +
                   std::string(25, ' ') + "vextrel-preview-YYYYMMDD-HHMMSS here)") +
      HelpLine("--duration SECONDS", "length of the preview (default " +
                                         std::string(DEFAULT_PREVIEW_DURATION) +
                                         "); with --out PATTERN the frames\n" +
                                         std::string(25, ' ') + "0 to n-1 instead of --frames") +
      HelpLine("--jobs N", "effect instances rendering at once, each taking a contiguous run\n" +
                               std::string(25, ' ') +
                               "of the frames in order (default: the number of cores, " +
                               std::to_string(DefaultJobs()) + ")") +
      HelpLine("--quiet", "no progress on standard error (default: a bar on a terminal,\n" +
                              std::string(25, ' ') +
                              "plain lines otherwise; exact frames show a bar only)") +
      "\n"
      "Images:\n" +
      HelpLine("--input SOURCE",
               "a .pam file, a .png file, or pattern:NAME (default " + std::string(DEFAULT_INPUT) +
                   ",\n" + std::string(25, ' ') + "and " + DEFAULT_PREVIEW_INPUT +
                   " for the preview job); a file's size\n" + std::string(25, ' ') +
                   "sets the frame size; a pattern is drawn at --size") +
      HelpLine("--size WxH", "frame size for patterns (default 1920x1080)") +
      HelpLine("--depth 8|16", "bits per channel of the rendered worlds (default 8)") +
      HelpLine("--out FILE",
               "one frame. .pam: the output buffer exactly (R, G, B, A; MAXVAL 255,\n" +
                   std::string(25, ' ') +
                   "or 32768 with big-endian 16-bit samples); .png: a picture to\n" +
                   std::string(25, ' ') + "look at (16-bit samples scaled to 0..65535)") +
      HelpLine("--frames A..B",
               "render frames A to B, frame k at time k x time step; --out then\n" +
                   std::string(25, ' ') +
                   "holds a %d field that receives k (%d, %4d, %04d; %% is %)") +
      "\n"
      "  A .pam input must have DEPTH 4, TUPLTYPE RGB_ALPHA and the MAXVAL of --depth. A .png\n"
      "  input is converted to --depth: at 16 bits an 8-bit sample v becomes\n"
      "  (v x 32768 + 127) / 255 and a 16-bit one (v x 32768 + 32767) / 65535; at 8 bits a\n"
      "  16-bit sample becomes (v x 255 + 32767) / 65535.\n"
      "\n"
      "Patterns (8-bit colours; at 16 bits converted as an 8-bit PNG would be):\n";
  // PatternList reports its length through the pointer, and the loop lists what it returns, so a
  // pattern added there appears here without an edit.
  int count = 0;
  const PatternInfo* patterns = PatternList(&count);
  for (int i = 0; i < count; ++i) {
    text += HelpLine(std::string("pattern:") + patterns[i].name, patterns[i].description);
  }
  text +=
      "\n"
      "Sliders: V is a NUMBER, or keyframes TIME:NUMBER,TIME:NUMBER,... with TIME in host time\n"
      "units (45) or in seconds (1.5s), increasing: the value is held before the first key and\n"
      "after the last and runs linearly between keys, rounded to 16.16. Each value must lie in\n"
      "the slider's valid range; unset sliders keep the defaults that the effect registers.\n" +
      SliderHelp() +
      "  A NUMBER is a decimal, converted to 16.16 fixed point by truncating value x 65536\n"
      "  toward zero (0.2 is 0x3333), or 0x and up to 8 hex digits, the raw 16.16 value\n"
      "  (0xFFC40000 is -60).\n"
      "\n"
      "Time (host time units, 1/time-scale seconds; a TIME may also be seconds, such as 1.5s):\n" +
      HelpLine("--fps RATE", "frames per second: 30, 30000/1001 or 23.976, as --time-scale\n" +
                                 std::string(25, ' ') +
                                 "and --time-step (default 30: time scale 30, time step 1)") +
      HelpLine("--time T", "current_time of the one frame (default 0)") +
      HelpLine("--time-step S", "time_step (default 1)") +
      HelpLine("--local-time-step S", "local_time_step (default: the time step)") +
      HelpLine("--time-scale N", "time_scale (default 30)") +
      HelpLine("--shutter NUMBER", "shutter_angle, a NUMBER as above (default 0)") +
      HelpLine("--downsample N/D[,N/D]",
               "horizontal, then vertical downsample factor (default 1/1)") +
      HelpLine("--pixel-aspect N/D", "pixel aspect ratio (default 1/1)") +
      "\n"
      "Record (the effect's per-instance cache):\n" +
      HelpLine("--record TIME,TRAVEL",
               "written after sequence set-up, before the first render (default:\n" +
                   std::string(25, ' ') +
                   "the new record, time -1 and travel 0); renders with one instance") +
      HelpLine("--print-record",
               "after all rendering print \"record <time> <travel>\" (%.17g) and\n" +
                   std::string(25, ' ') +
                   "\"result <code>\" (the first nonzero result, else 0); --out only") +
      "\n"
      "Other:\n" +
      HelpLine("--about", "print the effect's about text (GBK converted to UTF-8)") +
      HelpLine("--about-raw", "write the about text's exact bytes");
#ifdef VEXTREL_CLI_MODULE_OPTION
  // Added under the same macro as the option itself, so a build that does not know --module does
  // not advertise it.
  text +=
      HelpLine("--module PATH", "load the effect from a module file (Vextrel.aex) instead of\n" +
                                    std::string(25, ' ') + "the built-in one (Windows build only)");
#endif
  text += HelpLine("--help", "this text") +
          "\n"
          "Options take their value as the next argument or after '=' (--depth=16).\n"
          "Exit status: 0 done; 1 a command of the effect returned a nonzero result (frames are\n"
          "still written), the host's lifecycle checker found a fault, or ffmpeg failed, each\n"
          "printed on standard error; 2 bad input (one line on standard error, before any work\n"
          "and with no file written); 130 interrupted (Ctrl-C: finished files are kept,\n"
          "unfinished ones removed).\n";
  return text;
}

}  // namespace cli
