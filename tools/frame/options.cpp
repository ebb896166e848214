/*
 * Turns the argument list into a RenderOptions, and builds the help from the same option tables.
 * ParseRenderOptions has CLI11 collect the raw texts into a DeclaredApp, then runs the declared
 * setters and checks which options go together. A value passes through its setter twice: on a
 * scratch object while CLI11 parses, so that a bad one is refused early, and then on the real
 * options. Values that may depend on the time scale stay as text in options.timed until
 * ResolveTimedValues converts them, which ApplyFrameRate repeats when an input brings its own
 * rate. Bad input leaves as a UsageError.
 */
#include "tools/frame/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "tools/frame/effect_run.h"
#include "tools/frame/names.h"

#ifndef VEXTREL_VERSION
// The build can define the version; this is what VersionText shows when it does not.
#define VEXTREL_VERSION "unknown"
#endif

namespace cli {
namespace {

constexpr const char* PROGRAM = "vextrel-render";
// Shared by the formatter, which starts the descriptions at this column, and by Described, which
// wraps them to the width that remains; the two must agree for the lines to fit.
constexpr size_t HELP_COLUMN = 26;

// Sets what a value gives; throws UsageError naming the option when the value is unusable.
using ApplyValue = std::function<void(RenderOptions&, const std::string& value)>;

// One option as declared: its name, the kind of value (empty for a flag), its default as help
// shows it (empty: none), its help, its group, and what its value does.
struct OptionDecl {
  std::string name;
  std::string type;
  std::string defaultText;
  std::string help;
  std::string group;
  ApplyValue apply;
};

// CLI11 gathers options under a heading by comparing the group's text, so value options and flags
// land together by using the same constant.
const char* const GROUP_FILES = "Input and output";
const char* const GROUP_TIME = "Frames and time (a TIME is host units, or seconds such as 1.5s)";
const char* const GROUP_SLIDERS = "Sliders (V: a NUMBER, or keyframes TIME:NUMBER,...)";
const char* const GROUP_RECORD = "Record (the effect's per-instance cache)";
const char* const GROUP_OTHER = "Other";

int ParseJobs(const std::string& text) {
  const std::string range = "is not from 1 to " + std::to_string(MAX_JOBS);
  int32_t jobs = 0;
  try {
    // The message of ParseInt32 is replaced, so that a word, a number too large for 32 bits and a
    // plain 0 all get the same answer, with the allowed range in it.
    jobs = ParseInt32(text, "--jobs");
  } catch (const UsageError&) {
    FailValue("--jobs", text, range);
  }
  if (jobs < 1 || jobs > MAX_JOBS) {
    FailValue("--jobs", text, range);
  }
  return jobs;
}

// A downsample factor as the host gives it: a ratio from above 0 to 1.
PF_RationalScale ParseDownsample(std::string_view text) {
  const PF_RationalScale factor = ParseRational(text, "--downsample");
  // Widened because one term is signed and the other unsigned. ParseRational has already made sure
  // that both are at least 1, so the conversion cannot turn a negative term into a huge one.
  if (uint64_t(factor.num) > uint64_t{factor.den}) {
    FailValue("--downsample", text,
              "enlarges; a downsample factor N/D lies above 0 and at most 1 (N <= D)");
  }
  return factor;
}

int ParseQuality(const std::string& text) {
  uint32_t quality = ParseUInt32(text, "--quality");
  if (quality < 1 || quality > 100) {
    FailValue("--quality", text, "is not from 1 to 100");
  }
  return static_cast<int>(quality);
}

// "N" (frame N alone) or "A..B".
FrameRange ParseFrames(const std::string& text) {
  if (text.find("..") == std::string::npos) {
    int32_t frame = ParseInt32(text, "--frames");
    return FrameRange{frame, frame};
  }
  return ParseFrameRange(text, "--frames");
}

// The order of this table is also the order in which ParseRenderOptions applies the values,
// whatever the order of the arguments. Where two entries write the same field, the later entry
// would win: --fps and --time-step both set timeStep, which is one reason why CheckCombination
// refuses them together.
std::vector<OptionDecl> ValueOptions() {
  std::vector<OptionDecl> decls = {
      {"--input", "SOURCE", "",
       "a still (PNG, JPEG, TIFF, EXR, DPX, PAM/PPM/PGM), an image sequence (shot.%04d.exr, "
       "shot.####.png), a video, or pattern:NAME (default " +
           std::string(DEFAULT_INPUT) + ", and " + DEFAULT_PREVIEW_INPUT + " for the preview job)",
       GROUP_FILES, [](RenderOptions& o, const std::string& v) { o.input = v; }},
      {"--out", "FILE", "",
       "by its name: a .pam file (the output buffer exactly), a still, a still sequence "
       "(out.%04d.exr, out.####.tif) or a video (.mp4, .mov, .webm)",
       GROUP_FILES, [](RenderOptions& o, const std::string& v) { o.out = v; }},
      {"--out-dir", "DIR", "a new vextrel-preview-YYYYMMDD-HHMMSS",
       "the preview job's folder, made if missing", GROUP_FILES,
       [](RenderOptions& o, const std::string& v) {
         // An empty name would look the same as an option that was not given, since CheckAbout and
         // CheckRender test outDir for being empty.
         if (v.empty()) {
           throw UsageError("--out-dir: needs a folder name");
         }
         o.outDir = v;
       }},
      {"--size", "WxH", "1920x1080", "frame size for patterns; a file's own size is used",
       GROUP_FILES,
       [](RenderOptions& o, const std::string& v) {
         o.size = ParseFrameSize(v, "--size");
         // Records that the size was asked for, which the value alone cannot show when it equals
         // the default.
         o.sizeGiven = true;
       }},
      {"--depth", "8|16", "16 for a source of more than 8 bits, else 8",
       "bits per channel of the rendered worlds", GROUP_FILES,
       [](RenderOptions& o, const std::string& v) {
         if (v != "8" && v != "16") {
           FailValue("--depth", v, "is neither 8 nor 16");
         }
         o.depth = v == "16" ? 16 : 8;
         o.depthGiven = true;
       }},
      {"--quality", "1..100", "the codec's, chosen to keep the streaks",
       "quality of lossy video and JPEG output", GROUP_FILES,
       [](RenderOptions& o, const std::string& v) { o.quality = ParseQuality(v); }},
      {"--frames", "N|A..B", "",
       "frame N alone, or frames A to B: frame k at time k x time step; on footage by index from "
       "0. A sequence output's %d field receives k, or a sequence input's own frame number (%d, "
       "%4d, %04d, ####; %% is %)",
       GROUP_TIME, [](RenderOptions& o, const std::string& v) { o.frames = ParseFrames(v); }},
      {"--duration", "SECONDS", DEFAULT_PREVIEW_DURATION + std::string(" for the preview job"),
       "a still or pattern held for frames 0 to n-1 (instead of --frames)", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) { o.timed.duration = v; }},
      {"--fps", "RATE", "30; a video's own rate",
       "frames per second: 30, 25, 30000/1001, 23.976 (24000/1001), 29.97, 59.94; sets "
       "--time-scale and --time-step; not for a video input",
       GROUP_TIME,
       [](RenderOptions& o, const std::string& v) {
         // Fills the same two fields as --time-scale and --time-step, so the code that follows
         // deals with one form of the rate.
         FrameRate rate = ParseFrameRate(v, "--fps");
         o.timeScale = rate.timeScale;
         o.timeStep = rate.timeStep;
       }},
      {"--time", "TIME", "0", "current_time of the one frame", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) { o.timed.time = v; }},
      {"--time-step", "S", "1", "time_step", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) { o.timeStep = ParseInt32(v, "--time-step"); }},
      {"--local-time-step", "S", "the time step", "local_time_step", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) {
         o.localTimeStep = ParseInt32(v, "--local-time-step");
       }},
      {"--time-scale", "N", "30", "time_scale", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) {
         o.timeScale = ParseUInt32(v, "--time-scale");
       }},
      {"--shutter", "NUMBER", "0", "shutter_angle", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) { o.shutter = ParseFixed(v, "--shutter"); }},
      {"--downsample", "N/D[,N/D]", "1/1",
       "horizontal, then vertical downsample factor, above 0 and at most 1; a file input is "
       "resampled to the reduced size, except a PAM file, which is the reduced buffer itself",
       GROUP_TIME,
       [](RenderOptions& o, const std::string& v) {
         std::vector<std::string_view> parts = SplitText(v, ',');
         if (parts.size() > 2) {
           FailValue("--downsample", v, "has more than two ratios (N/D, or N/D,N/D)");
         }
         // SplitText gives at least one piece, so parts[0] exists. "1/2" sets both directions to
         // 1/2, and "1/2,1/4" sets them apart; a trailing comma leaves an empty second piece,
         // which ParseRational refuses.
         o.downsampleX = ParseDownsample(parts[0]);
         o.downsampleY = parts.size() == 2 ? ParseDownsample(parts[1]) : o.downsampleX;
       }},
      {"--pixel-aspect", "N/D", "the footage's, else 1/1", "pixel aspect ratio", GROUP_TIME,
       [](RenderOptions& o, const std::string& v) {
         o.pixelAspect = ParseRational(v, "--pixel-aspect");
         o.pixelAspectGiven = true;
       }},
      {"--record", "TIME,TRAVEL", "the new record, time -1 and travel 0",
       "written after sequence set-up, before the first render; renders with one instance",
       GROUP_RECORD,
       [](RenderOptions& o, const std::string& v) {
         o.record = ParseRecordSetting(v, "--record");
       }},
      {"--jobs", "N", "the cores, within half of the free memory",
       "effect instances rendering at once", GROUP_OTHER,
       [](RenderOptions& o, const std::string& v) { o.jobs = ParseJobs(v); }},
  };
  // Declared on every platform, so that the help lists it and CheckCombination can answer with a
  // message of its own where the build cannot load modules.
  decls.push_back({"--module", "PATH", "the built-in effect",
                   "load the effect from a module file (Vextrel.aex; Windows build only)",
                   GROUP_OTHER, [](RenderOptions& o, const std::string& v) { o.modulePath = v; }});
  // The ranges and defaults in the help are read from the sliders that the effect registers, the
  // same source that CheckSliderRanges tests against.
  const std::array<SliderDefinition, PARAM_COUNT> registered = RegisteredSliders();
  for (const SliderOptionInfo& slider : SliderOptions()) {
    const SliderDefinition& def = registered[slider.param];
    // Copied so that the setter below owns its value; `slider` refers to the loop's element, while
    // the setter is kept in the returned table.
    RainParam param = slider.param;
    // The line feed before the range makes Wrapped start a new line there, which keeps the range
    // apart from the meaning.
    decls.push_back({slider.flag, "V", "",
                     std::string(slider.meaning) + "\n(" + FormatFixed(def.validMin) + " to " +
                         FormatFixed(def.validMax) + ", default " + FormatFixed(def.defaultValue) +
                         (def.percent ? "; the host shows it in %" : "") + ")",
                     GROUP_SLIDERS, [param](RenderOptions& o, const std::string& v) {
                       // Stored as text, because a keyframe time in seconds cannot be converted
                       // before the time scale is settled. The trial run in the validator
                       // therefore accepts any text, and a malformed slider is reported later, by
                       // ResolveTimedValues. --time and --duration are stored in the same way.
                       o.timed.sliders[param] = v;
                     }});
  }
  return decls;
}

// A flag has no value to try out, so its setter takes only the options and runs once, after all
// the values have been applied.
struct FlagDecl {
  const char* name;
  const char* help;
  const char* group;
  std::function<void(RenderOptions&)> set;
};

// The setters run in this order. --about and --about-raw both write `action`, so with both given
// the later entry, ABOUT_RAW, holds.
std::vector<FlagDecl> FlagOptions() {
  return {
      {"--overwrite",
       "replace existing output files, and write into a preview folder that holds files (a "
       "symbolic link or a read-only file is never replaced)",
       GROUP_FILES, [](RenderOptions& o) { o.overwrite = true; }},
      {"--half-float", "EXR output as half float (lossy: 11 significant bits) instead of float",
       GROUP_FILES, [](RenderOptions& o) { o.halfFloat = true; }},
      {"--print-record",
       "after all rendering print \"record <time> <travel>\" (%.17g) and \"result <code>\" (the "
       "first nonzero result, else 0); --out only",
       GROUP_RECORD, [](RenderOptions& o) { o.printRecord = true; }},
      {"--quiet",
       "no progress on standard error (default: a bar on a terminal, plain lines otherwise and a "
       "closing summary of the frames, the time and the files written; exact frames, over a "
       "pattern or of one still, show a bar only, cleared at the end)",
       GROUP_OTHER, [](RenderOptions& o) { o.quiet = true; }},
      {"--check-host",
       "run the emulated host's lifecycle checker on every command, as the tests do (slower: "
       "the input is copied and compared at each frame); a fault it finds is printed and "
       "exits 1",
       GROUP_OTHER, [](RenderOptions& o) { o.checkHost = true; }},
      {"--about", "print the effect's about text (GBK converted to UTF-8)", GROUP_OTHER,
       [](RenderOptions& o) { o.action = CliAction::ABOUT; }},
      {"--about-raw", "write the about text's exact bytes", GROUP_OTHER,
       [](RenderOptions& o) { o.action = CliAction::ABOUT_RAW; }},
  };
}

// Text broken into lines of at most `width` characters at spaces (a longer word stands alone);
// a line feed in the text starts a new line.
std::string Wrapped(const std::string& text, size_t width) {
  // Splits at the first line feed and wraps both sides separately; the call for the right side
  // deals with any further ones.
  size_t lineFeed = text.find('\n');
  if (lineFeed != std::string::npos) {
    return Wrapped(text.substr(0, lineFeed), width) + "\n" +
           Wrapped(text.substr(lineFeed + 1), width);
  }
  std::string result;
  size_t lineLength = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string word = text.substr(start, end - start);
    // The 1 stands for the space that would join the word to the line. At width 10, "abcd" and
    // "efghi" share a line (4 + 1 + 5 = 10), and a following "jk" would make 13 and starts a new
    // one. With lineLength at 0 there is no break, so an overlong word cannot leave an empty line
    // before it.
    if (lineLength > 0 && lineLength + 1 + word.size() > width) {
      result += '\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      result += ' ';
      ++lineLength;
    }
    result += word;
    lineLength += word.size();
    // Skips the space; after the last word this lies beyond the text, which ends the loop.
    start = end + 1;
  }
  return result;
}

// The help and the default after it, wrapped to the terminal's 80 columns.
std::string Described(const std::string& help, const std::string& defaultText) {
  std::string text = help;
  if (!defaultText.empty()) {
    text += " (default " + defaultText + ")";
  }
  // 79 - 26 leaves 53 characters for each line of a description, with the terminal's last column
  // kept free.
  return Wrapped(text, 79 - HELP_COLUMN);
}

// The app with every option declared, the values landing in `values` (one per value option,
// in the order of ValueOptions) and the flags in `flags`.
struct DeclaredApp {
  CLI::App app{"", PROGRAM};
  std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
  std::vector<OptionDecl> values = ValueOptions();
  std::vector<FlagDecl> flagDecls = FlagOptions();
  // CLI11 keeps a reference to each element, so this vector must not be resized once the
  // constructor has run. It takes its size from `values`, which therefore has to be declared
  // before it.
  std::vector<std::string> texts = std::vector<std::string>(values.size());
  // An array of real bools, because std::vector<bool> packs its bits and cannot give add_flag the
  // bool& that it binds to.
  std::unique_ptr<bool[]> flags = std::make_unique<bool[]>(flagDecls.size());

  DeclaredApp() {
    // Lets unknown arguments through the parse, so that CheckLeftOver can report them in this
    // tool's wording instead of CLI11's.
    app.allow_extras();
    formatter->column_width(HELP_COLUMN);
    app.formatter(formatter);
    for (size_t i = 0; i < values.size(); ++i) {
      const OptionDecl& decl = values[i];
      ApplyValue apply = decl.apply;
      CLI::Option* option =
          app.add_option(decl.name, texts[i], Described(decl.help, decl.defaultText));
      // TakeLast makes a repeated option replace the earlier value. The validator answers as CLI11
      // expects: an empty string accepts the value, and any other text is the reason for refusing
      // it.
      option->type_name(decl.type)
          ->group(decl.group)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(CLI::Validator(
              [apply, name = decl.name](std::string& value) {
                // The trial goes to a throwaway object, so the options that the caller gets are
                // not touched until the whole command line has parsed.
                RenderOptions scratch;
                try {
                  apply(scratch, value);
                } catch (const UsageError& error) {
                  // CLI11 puts the option's name before a validator's message. The setters' own
                  // messages can begin with it too, as in "--out-dir: needs a folder name", so
                  // that prefix is cut off to avoid naming the option twice.
                  std::string message = error.what();
                  std::string prefix = name + ": ";
                  return StartsWith(message, prefix) ? message.substr(prefix.size()) : message;
                }
                return std::string();
              },
              ""));
    }
    for (size_t i = 0; i < flagDecls.size(); ++i) {
      flags[i] = false;
      app.add_flag(flagDecls[i].name, flags[i], Described(flagDecls[i].help, ""))
          ->group(flagDecls[i].group);
    }
    app.set_help_flag("-h,--help", "print this text")->group(GROUP_OTHER);
    app.set_version_flag("--version", VersionText(), "print the version")->group(GROUP_OTHER);
  }

  bool IsFlag(std::string_view name) const {
    return std::any_of(flagDecls.begin(), flagDecls.end(),
                       [&](const FlagDecl& f) { return name == f.name; });
  }
  // The help and version names are spelled out because set_help_flag and set_version_flag declare
  // them outside the two tables. The match is exact, so a caller must cut off any "=value" first.
  bool IsOption(std::string_view name) const {
    return IsFlag(name) || name == "-h" || name == "--help" || name == "--version" ||
           std::any_of(values.begin(), values.end(),
                       [&](const OptionDecl& d) { return name == d.name; });
  }
};

std::string OneLine(std::string text) {
  // A message can run over several lines, while the help promises bad input one line on standard
  // error.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// The option named at the start of a CLI11 message ("--out: 1 required TEXT missing").
std::string NameIn(const std::string& message) {
  // Without a colon the result is empty, which IsOption does not know, so ThrowParseError then
  // passes the message on as it is.
  size_t colon = message.find(':');
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

// CLI11's parse errors (its exit codes 105 to 114) as one line of ours.
[[noreturn]] void ThrowParseError(const CLI::ParseError& error,
                                  const std::vector<std::string>& args, const DeclaredApp& d) {
  const std::string message = OneLine(error.what());
  const std::string name = NameIn(message);
  // The name was cut out of message text, so it counts only when it is an option declared here;
  // any other parse error keeps CLI11's wording.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && d.IsOption(name)) {
    // Looks in the original arguments for what followed the option. For "--out --quiet" the
    // message can quote "--quiet" as the option standing where the value should be; with "--out"
    // as the last argument there is nothing to quote.
    auto given = std::find(args.begin(), args.end(), name);
    if (given != args.end() && given + 1 != args.end()) {
      throw UsageError(name + ": needs a value, and \"" + *(given + 1) +
                       "\" is an option (give the value after " + name + ")");
    }
    throw UsageError(name + ": needs a value");
  }
  throw UsageError(message);
}

// A value that names an option is a forgotten value, as in --out=--angle.
void CheckValuesAreNoOptions(const DeclaredApp& d) {
  for (size_t i = 0; i < d.values.size(); ++i) {
    const std::string& value = d.texts[i];
    // A leading dash alone proves nothing, since negative numbers such as -5 have one too; it only
    // selects the values whose name is then looked up.
    if (!StartsWith(value, "-") || d.app.count(d.values[i].name) == 0) {
      continue;
    }
    // Cut at "=", so that a value such as "--depth=16" is recognised as well.
    std::string name = value.substr(0, value.find('='));
    if (d.IsOption(name)) {
      throw UsageError(d.values[i].name + ": \"" + value +
                       "\" is an option, not a value (give the value after " + d.values[i].name +
                       ")");
    }
  }
}

// Whatever CLI11 did not take: an unknown option or a stray argument.
void CheckLeftOver(const CLI::App& app) {
  std::vector<std::string> rest = app.remaining();
  if (rest.empty()) {
    return;
  }
  const std::string& first = rest.front();
  // A dash suggests a mistyped option and anything else a stray word, so the two get different
  // advice. Only the first leftover is reported, to stay on one line.
  if (StartsWith(first, "-")) {
    throw UsageError("unknown option \"" + first.substr(0, first.find('=')) + "\" (see --help)");
  }
  throw UsageError("unexpected argument \"" + first + "\" (options start with --; see --help)");
}

// A flag takes no value; CLI11 would read "--quiet=yes" as true.
void CheckFlagsTakeNoValue(const std::vector<std::string>& args, const DeclaredApp& d) {
  for (const std::string& arg : args) {
    size_t equals = arg.find('=');
    // Looks at the raw arguments because the "=yes" is no longer visible once CLI11 has turned it
    // into a bool. An argument such as "--out=a" passes, since --out is not in the table of flags.
    if (StartsWith(arg, "--") && equals != std::string::npos && d.IsFlag(arg.substr(0, equals))) {
      throw UsageError(arg.substr(0, equals) + ": takes no value");
    }
  }
}

void CheckAbout(const RenderOptions& options) {
  // Refuses just the options that ask for rendered output; others, such as --size, pass without a
  // message.
  if (!options.out.empty() || options.frames || !options.outDir.empty() || options.timed.duration) {
    throw UsageError(
        "--about and --about-raw print the about text and render nothing; "
        "leave out --out, --frames, --out-dir and --duration");
  }
}

void CheckPreview(RenderOptions& options) {
  // timeGiven is set by ResolveTimedValues, which CheckCombination has to call before this check
  // and the one in CheckRender.
  if (options.timeGiven) {
    throw UsageError(
        "--time: the preview job renders frames 0 to n-1; for one frame at a time give --out");
  }
  if (options.printRecord) {
    throw UsageError("--print-record: only with --out (the preview job prints where it wrote)");
  }
  // The default is filled in here and not beforehand because the two jobs have different ones;
  // until now an empty input means that none was given.
  if (options.input.empty()) {
    options.input = DEFAULT_PREVIEW_INPUT;
  }
}

void CheckRender(RenderOptions& options) {
  if (!options.outDir.empty()) {
    throw UsageError("--out-dir: only for the preview job (without --out and --frames)");
  }
  // CheckCombination comes here when --out or --frames was given, so an empty `out` means that
  // --frames stands alone, and the message names it.
  if (options.out.empty()) {
    throw UsageError("--frames: needs --out PATTERN (such as rain-%04d.png)");
  }
  if (options.timed.duration && options.frames) {
    throw UsageError("--duration: gives the frames itself; give either --duration or --frames");
  }
  if (options.frames && options.timeGiven) {
    throw UsageError("--time: not used with --frames, which renders frame k at k x --time-step");
  }
  if (options.input.empty()) {
    options.input = DEFAULT_INPUT;
  }
}

void CheckCombination(RenderOptions& options, const DeclaredApp& d) {
  // Returns before the timed values are resolved, so for the about text a slider's or a time's
  // text is not examined.
  if (options.action == CliAction::ABOUT || options.action == CliAction::ABOUT_RAW) {
    CheckAbout(options);
    return;
  }
#ifndef _WIN32
  if (!options.modulePath.empty()) {
    throw UsageError(
        "--module: loading the effect from a module file needs the Windows build "
        "of vextrel-render");
  }
#endif
  // The counts come from the parser because the fields cannot tell a given value from an equal
  // default.
  const bool fps = d.app.count("--fps") > 0;
  const bool units = d.app.count("--time-scale") > 0 || d.app.count("--time-step") > 0;
  if (fps && units) {
    throw UsageError(
        "--fps: sets --time-scale and --time-step itself; give either --fps or those two");
  }
  // Kept for ApplyFrameRate, which runs after the parse and no longer has the parser's counts.
  options.rateGiven = fps || units;
  // Has to follow the setters, so that timeScale holds the value from the command line, and to
  // precede the checks below, which read timeGiven.
  ResolveTimedValues(options);
  if (options.out.empty() && !options.frames) {
    options.action = CliAction::PREVIEW;
    CheckPreview(options);
  } else {
    CheckRender(options);
  }
}

void CheckSliderRanges(const RenderOptions& options) {
  const std::array<SliderDefinition, PARAM_COUNT> registered = RegisteredSliders();
  for (const SliderOptionInfo& slider : SliderOptions()) {
    const std::optional<SliderSetting>& setting = options.sliders[slider.param];
    if (!setting) {
      continue;
    }
    const SliderDefinition& def = registered[slider.param];
    std::vector<PF_Fixed> values;
    // With keyframes, each key is tested; the values between two keys run linearly from one to the
    // other, so keys within the range keep the whole course within it. Without keyframes, the
    // single value is tested instead.
    for (const Keyframe& key : setting->keyframes) {
      values.push_back(key.value);
    }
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

}  // namespace

// Reads the texts in options.timed and leaves them in place, so it can run again at another time
// scale: "1.5s" is 45 at 30 units per second and 36 at 24. A second run may also throw where the
// first did not, since keys that were apart can round to the same unit at a coarser scale.
void ResolveTimedValues(RenderOptions& options) {
  if (options.timed.time) {
    options.time = ParseKeyTime(*options.timed.time, "--time", options.timeScale);
    options.timeGiven = true;
  }
  for (const SliderOptionInfo& slider : SliderOptions()) {
    if (options.timed.sliders[slider.param]) {
      options.sliders[slider.param] =
          ParseSliderSetting(*options.timed.sliders[slider.param], slider.flag, options.timeScale);
    }
  }
  CheckSliderRanges(options);
}

void ApplyFrameRate(RenderOptions& options, FrameRate rate) {
  // A rate given by the user would contradict the input's own one, so it is refused instead of
  // being overwritten silently.
  if (options.rateGiven) {
    throw UsageError("--fps: a video input has its own rate (" + std::to_string(rate.timeScale) +
                     "/" + std::to_string(rate.timeStep) +
                     "); leave out --fps, --time-scale and --time-step");
  }
  options.timeScale = rate.timeScale;
  options.timeStep = rate.timeStep;
  // Must come after the two assignments, because the seconds are converted at options.timeScale.
  ResolveTimedValues(options);
}

// `args` must not include the program's name, which would come back from CheckLeftOver as an
// unexpected argument.
RenderOptions ParseRenderOptions(const std::vector<std::string>& args) {
  DeclaredApp d;
  CheckFlagsTakeNoValue(args, d);
  RenderOptions options;
  try {
    // CLI11's parse for a vector takes the arguments from the back, so they are handed over in
    // reverse. The original order stays in `args` for ThrowParseError.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    d.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports --help and --version by throwing. Both types derive from ParseError, so their
    // handlers have to stand before the general one. Returning here skips the checks below, so the
    // help is available even beside options that do not go together.
    options.action = CliAction::HELP;
    return options;
  } catch (const CLI::CallForVersion&) {
    options.action = CliAction::VERSION;
    return options;
  } catch (const CLI::ParseError& error) {
    ThrowParseError(error, args, d);
  }
  // Setters such as the one for --out take any text, so the trial run lets "--out=--quiet"
  // through; it has to be caught here, before it is stored as a file name.
  CheckValuesAreNoOptions(d);
  CheckLeftOver(d.app);
  for (size_t i = 0; i < d.values.size(); ++i) {
    // An option that was not given has an empty text, which many setters would refuse; skipping it
    // also leaves the defaults of RenderOptions in place.
    if (d.app.count(d.values[i].name) > 0) {
      d.values[i].apply(options, d.texts[i]);
    }
  }
  for (size_t i = 0; i < d.flagDecls.size(); ++i) {
    if (d.flags[i]) {
      d.flagDecls[i].set(options);
    }
  }
  // Comes last because it reads fields that both the value setters and the flag setters write.
  CheckCombination(options, d);
  return options;
}

std::string VersionText() {
  return std::string(PROGRAM) + " " + VEXTREL_VERSION;
}

std::string HelpText(const std::string& inputs) {
  // Built just to be printed: the option list then comes from the same tables that the parser
  // uses.
  DeclaredApp d;
  std::string text =
      "Usage: vextrel-render [options]                    the preview job\n"
      "       vextrel-render --out FILE [options]         one exact frame\n"
      "       vextrel-render --input FOOTAGE --out FILE|PATTERN [options]\n"
      "       vextrel-render --frames A..B --out PATTERN [options]\n"
      "       vextrel-render --about | --about-raw | --help | --version\n"
      "\n"
      "Renders the Vextrel rain effect through its entry point, driven by an emulated host:\n"
      "global set-up, parameter set-up, sequence set-up, one render per frame, sequence\n"
      "set-down, global set-down. Frame k of the footage is rendered at current_time k x D\n"
      "with time_step D and time_scale N, where N/D is the frame rate.\n"
      "\n"
      "With neither --out nor --frames it runs the preview job: --duration seconds of frames\n"
      "at --fps over --input (default " +
      std::string(DEFAULT_PREVIEW_INPUT) +
      ", a city at dusk under a partly\n"
      "transparent sky) at --size, into one new folder: frame-NNNN.png for every frame,\n"
      "contact-sheet.png, poster.png (the middle frame), the animated preview.webp and\n"
      "preview.mp4. All but the frames show the picture over a dark checkerboard where it\n"
      "is transparent.\n";
  // Produces only the grouped option list. The text before and after it is written by hand, so a
  // change in how an option behaves may need an edit there as well.
  text += d.formatter->make_groups(&d.app, CLI::AppFormatMode::Normal);
  // The section on patterns appears only when the caller supplies their list.
  if (!inputs.empty()) {
    text += "\nPatterns (8-bit colours; at 16 bits converted as an 8-bit PNG would be):\n" + inputs;
  }
  text +=
      "\n"
      "A NUMBER is a decimal, converted to 16.16 fixed point by truncating value x 65536 toward\n"
      "zero (0.2 is 0x3333), or 0x and up to 8 hex digits, the raw 16.16 value (0xFFC40000 is\n"
      "-60). Keyframe TIMEs increase: the value is held before the first key and after the\n"
      "last and runs linearly between keys, rounded to 16.16. Each value must lie in the\n"
      "slider's valid range; unset sliders keep the defaults that the effect registers.\n"
      "\n"
      "Options take their value as the next argument or after '=' (--depth=16); an option\n"
      "given twice takes the later value. Exit status: 0 done; 1 a command of the effect\n"
      "returned a nonzero result (frames are still written), the host's lifecycle checker\n"
      "(--check-host) found a fault, a write failed during the run (the frames complete\n"
      "before it are kept) or another run made one of its files meanwhile, each printed on\n"
      "standard error; 2 bad input (one line on standard error, before any work and with no\n"
      "file written); 128 + the signal (129 SIGHUP, 130 SIGINT, 141 SIGPIPE, 143 SIGTERM)\n"
      "stopped by a signal (the frames under way are finished and kept, the output is\n"
      "completed).\n";
  return text;
}

}  // namespace cli
