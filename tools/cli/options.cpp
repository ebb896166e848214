/*
 * Turns the argument list into a RenderOptions, and builds the help and version texts. CLI11 does
 * the parsing, through callbacks that write into the options by reference. Times and sliders stay
 * as text until the time scale is known, and ResolveTimedValues then reads them, once more if
 * ApplyFrameRate brings in a video's own rate. The checks around the parse run in a fixed order,
 * which decides the one message shown when several things are wrong. Bad input leaves as
 * frame::UsageError, with CLI11's own parse errors reworded into it on one line.
 */
#include "tools/cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>

#include "tools/frame/effect_run.h"
#include "tools/frame/names.h"

#ifndef VEXTREL_VERSION
// The fallback when the build defines no version; VersionText prints it as it stands.
#define VEXTREL_VERSION "unknown"
#endif

namespace cli {
namespace {

constexpr const char* PROGRAM = "vextrel-render";
// Used twice, and both uses must agree: DeclaredApp sets the formatter's column from it, and
// Described wraps the text to what is left of the line.
constexpr size_t HELP_COLUMN = 26;

// CLI11 groups options by comparing these strings and prints them as headings, so options share a
// heading only when they are given the same string.
const char* const GROUP_FILES = "Input and output";
const char* const GROUP_TIME = "Frames and time (a TIME is host units, or seconds such as 1.5s)";
const char* const GROUP_SLIDERS = "Sliders (V: a NUMBER, or keyframes TIME:NUMBER,...)";
const char* const GROUP_RECORD = "Record (the effect's per-instance cache)";
const char* const GROUP_OTHER = "Other";

// A downsample factor as the host gives it: a ratio from above 0 to 1.
PF_RationalScale ParseDownsample(std::string_view text) {
  const PF_RationalScale factor = frame::ParseRational(text, "--downsample");
  // Widening both sides to unsigned 64 bits makes the comparison independent of the signedness of
  // the two fields. 1/1 passes and 3/2 is refused.
  if (uint64_t(factor.num) > uint64_t{factor.den}) {
    frame::FailValue("--downsample", text,
                     "enlarges; a downsample factor N/D lies above 0 and at most 1 (N <= D)");
  }
  return factor;
}

// Text broken into lines of at most `width` characters at spaces (a longer word stands alone);
// a line feed in the text starts a new line.
std::string Wrapped(const std::string& text, size_t width) {
  std::string result;
  for (std::string_view line : frame::SplitText(text, '\n')) {
    // The separator goes in before a line, not after it, so the result does not end in a line feed
    // that the text did not have.
    if (!result.empty()) {
      result += '\n';
    }
    size_t lineLength = 0;
    for (std::string_view word : frame::SplitText(line, ' ')) {
      // The 1 counts the space before the word. At width 53, a line of 48 characters still takes a
      // word of 4 (48 + 1 + 4 = 53), while a word of 5 starts a new line. Testing lineLength first
      // keeps an overlong first word from leaving an empty line above it.
      if (lineLength > 0 && lineLength + 1 + word.size() > width) {
        result += '\n';
        lineLength = 0;
      } else if (lineLength > 0) {
        result += ' ';
        ++lineLength;
      }
      result += word;
      lineLength += word.size();
    }
  }
  return result;
}

// The help and the default after it, wrapped to the terminal's 80 columns.
std::string Described(const std::string& help, const std::string& defaultText) {
  std::string text = help;
  if (!defaultText.empty()) {
    // Added before wrapping, so that a long default is broken into lines together with the help.
    text += " (default " + defaultText + ")";
  }
  // 79 - 26 leaves 53 characters for the text and keeps the last of the 80 columns free.
  return Wrapped(text, 79 - HELP_COLUMN);
}

// "\"TEXT\" PROBLEM", the form of every value's error; CLI11 puts the option's name before it.
std::string Refused(const std::string& text, const std::string& problem) {
  return "\"" + text + "\" " + problem;
}

// A CLI11 check whose failure (or exception: a reader of numbers.h refusing the text) reads as the
// tool's other value errors do; what it writes into the text on success is kept.
CLI::Validator Worded(const CLI::Validator& check, const std::string& problem) {
  // The check is captured by value, so callers may pass a temporary, as DeclareFiles does with
  // CLI::IsMember.
  return CLI::Validator(
      [check, problem](std::string& text) {
        // Working on a copy keeps the text as typed for the message, even when an early stage of
        // the check has rewritten it before a later stage fails. With --quality, 0200 becomes 200
        // and then fails the range, and the message still quotes 0200.
        std::string copy = text;
        std::string failure;
        try {
          failure = check(copy);
        } catch (const std::exception& error) {
          failure = error.what();
        }
        if (!failure.empty()) {
          // Whatever the check or the reader said only marks the failure; the user sees the
          // caller's wording in its place.
          return Refused(text, problem);
        }
        text = copy;
        return failure;
      },
      "");
}

// A whole number as numbers.cpp reads it (a sign and decimal digits: no blanks, no 0x, no
// leading-zero octal), written back plainly for CLI11's Range and its own conversion into the
// option's field.
CLI::Validator WholeNumberIn(int32_t min, int32_t max, const std::string& problem) {
  const CLI::Validator decimal(
      [](std::string& text) {
        // The empty option name does no harm, as Worded drops the reader's message. Writing the
        // number back turns 010 into 10, so nothing later can take it for octal.
        text = std::to_string(frame::ParseInt32(text, ""));
        return std::string();
      },
      "");
  // The two validators run in this order on the same text, so Range sees the rewritten number.
  // Users of this function attach it with transform and not check, because CLI11 discards what a
  // check writes into the text.
  return Worded(decimal & CLI::Range(min, max), problem);
}

// Matters most for --out: ParseRenderOptions takes an empty name to mean that no --out was given,
// and would run the preview job.
CLI::Validator NotEmpty(const std::string& problem) {
  return CLI::Validator(
      [problem](std::string& text) { return text.empty() ? problem : std::string(); }, "");
}

// An option as help shows it: the kind of value (empty for a flag), the group, the help and the
// default after it (empty: none). An option given again takes the later value.
CLI::Option* Shown(CLI::Option* option, const std::string& type, const std::string& group,
                   const std::string& help, const std::string& defaultText = "") {
  // TakeLast also keeps CLI11 from refusing a repeated option that expects a single value.
  return option->type_name(type)
      ->group(group)
      ->description(Described(help, defaultText))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Reads each value given with `read`, one of numbers.cpp's readers, which throw UsageError
// naming the option: the last value given stays in `field`.
template <typename Field, typename Reader>
CLI::Option* ReadInto(CLI::Option* option, Field& field, Reader read) {
  // The callback runs inside app.parse and holds a reference to the field, so the options must
  // outlive the parse. A UsageError from the reader passes through CLI11 and is caught in
  // ParseRenderOptions.
  return option->each([&field, read, name = option->get_name()](const std::string& text) {
    field = read(text, name);
  });
}

// Keeps the text of a value that can only be read once the frame rate is known.
CLI::Option* KeepText(CLI::Option* option, std::optional<std::string>& text) {
  // The text stays unset when the option is not given, which is how ResolveTimedValues tells an
  // absent value from a given one. Waiting also lets --fps stand after --time or a slider on the
  // command line.
  return option->each([&text](const std::string& value) { text = value; });
}

void DeclareFiles(CLI::App& app, RenderOptions& o) {
  // The field stays empty when the option is absent. The default depends on whether the preview
  // job runs, so ParseRenderOptions fills it in at the end and the help spells out both cases.
  Shown(app.add_option("--input", o.input), "SOURCE", GROUP_FILES,
        "a still (PNG, JPEG, TIFF, EXR, DPX, PAM/PPM/PGM), an image sequence (shot.%04d.exr, "
        "shot.####.png), a video, or pattern:NAME (default " +
            std::string(DEFAULT_INPUT) + ", and " + DEFAULT_PREVIEW_INPUT +
            " for the preview job)");
  Shown(app.add_option("--out", o.out), "FILE", GROUP_FILES,
        "by its name: a .pam file (the output buffer exactly), a still, a still sequence "
        "(out.%04d.exr, out.####.tif) or a video (.mp4, .mov, .webm)")
      ->check(NotEmpty("needs a file name"));
  Shown(app.add_option("--out-dir", o.outDir), "DIR", GROUP_FILES,
        "the preview job's folder, made if missing", "a new vextrel-preview-YYYYMMDD-HHMMSS")
      ->check(NotEmpty("needs a folder name"));
  // Declared without a variable, so CLI11 converts nothing itself and the value reaches the field
  // through the reader alone.
  ReadInto(Shown(app.add_option("--size"), "WxH", GROUP_FILES,
                 "frame size for patterns; a file's own size is used", "1920x1080"),
           o.size, frame::ParseFrameSize);
  Shown(app.add_option("--depth", o.depth), "8|16", GROUP_FILES,
        "bits per channel of the rendered worlds", "16 for a source of more than 8 bits, else 8")
      ->check(Worded(CLI::IsMember(std::vector<std::string>{"8", "16"}), "is neither 8 nor 16"));
  Shown(app.add_option("--quality", o.quality), "1..100", GROUP_FILES,
        "quality of lossy video and JPEG output", "the codec's, chosen to keep the streaks")
      ->transform(WholeNumberIn(1, 100, "is not from 1 to 100"));
}

void DeclareTime(CLI::App& app, RenderOptions& o) {
  ReadInto(Shown(app.add_option("--frames"), "N|A..B", GROUP_TIME,
                 "frame N alone, or frames A to B: frame k at time k x time step; on footage by "
                 "index from 0. A sequence output's %d field receives k, or a sequence input's "
                 "own frame number (%d, %4d, %04d, ####; %% is %)"),
           o.frames, frame::ParseFrameRange);
  // Left as text in the options even after ResolveTimedValues, which reads only --time and the
  // sliders.
  KeepText(Shown(app.add_option("--duration"), "SECONDS", GROUP_TIME,
                 "a still or pattern held for frames 0 to n-1 (instead of --frames)",
                 DEFAULT_PREVIEW_DURATION + std::string(" for the preview job")),
           o.timed.duration);
  Shown(app.add_option("--fps"), "RATE", GROUP_TIME,
        "frames per second: 30, 25, 30000/1001, 23.976 (24000/1001), 29.97, 59.94; sets "
        "--time-scale and --time-step; not for a video input",
        "30; a video's own rate")
      ->each([&o](const std::string& text) {
        // Writes the same two fields as --time-scale and --time-step: 23.976, read as 24000/1001,
        // gives a time scale of 24000 and a time step of 1001. RULES refuses the mix, so it does
        // not matter which callback runs last.
        const frame::FrameRate rate = frame::ParseFrameRate(text, "--fps");
        o.timeScale = rate.timeScale;
        o.timeStep = rate.timeStep;
      });
  KeepText(
      Shown(app.add_option("--time"), "TIME", GROUP_TIME, "current_time of the one frame", "0"),
      o.timed.time);
  ReadInto(Shown(app.add_option("--time-step"), "S", GROUP_TIME, "time_step", "1"), o.timeStep,
           frame::ParseInt32);
  ReadInto(Shown(app.add_option("--local-time-step"), "S", GROUP_TIME, "local_time_step",
                 "the time step"),
           o.localTimeStep, frame::ParseInt32);
  ReadInto(Shown(app.add_option("--time-scale"), "N", GROUP_TIME, "time_scale", "30"), o.timeScale,
           frame::ParseUInt32);
  ReadInto(Shown(app.add_option("--shutter"), "NUMBER", GROUP_TIME, "shutter_angle", "0"),
           o.shutter, frame::ParseFixed);
  Shown(app.add_option("--downsample"), "N/D[,N/D]", GROUP_TIME,
        "horizontal, then vertical downsample factor, above 0 and at most 1; a file input is "
        "resampled to the reduced size, except a PAM file, which is the reduced buffer itself",
        "1/1")
      ->each([&o](const std::string& text) {
        std::vector<std::string_view> parts = frame::SplitText(text, ',');
        if (parts.size() > 2) {
          frame::FailValue("--downsample", text, "has more than two ratios (N/D, or N/D,N/D)");
        }
        o.downsampleX = ParseDownsample(parts[0]);
        // One ratio serves both axes: 1/2 halves the width and the height, while 1/2,1/4 halves
        // the width and quarters the height.
        o.downsampleY = parts.size() == 2 ? ParseDownsample(parts[1]) : o.downsampleX;
      });
  ReadInto(Shown(app.add_option("--pixel-aspect"), "N/D", GROUP_TIME, "pixel aspect ratio",
                 "the footage's, else 1/1"),
           o.pixelAspect, frame::ParseRational);
}

void DeclareOthers(CLI::App& app, RenderOptions& o) {
  ReadInto(Shown(app.add_option("--record"), "TIME,TRAVEL", GROUP_RECORD,
                 "written after sequence set-up, before the first render; renders with one "
                 "instance",
                 "the new record, time -1 and travel 0"),
           o.record, frame::ParseRecordSetting);
  Shown(app.add_option("--jobs", o.jobs), "N", GROUP_OTHER, "effect instances rendering at once",
        "the cores, within half of the free memory")
      ->transform(WholeNumberIn(1, MAX_JOBS, "is not from 1 to " + std::to_string(MAX_JOBS)));
  // Declared on every platform, so that help lists it everywhere; outside Windows, giving it a
  // value throws from the callback below. The variable is read only in that branch, hence
  // maybe_unused.
  [[maybe_unused]] CLI::Option* module =
      Shown(app.add_option("--module", o.modulePath), "PATH", GROUP_OTHER,
            "load the effect from a module file (Vextrel.aex; Windows build only)",
            "the built-in effect");
#ifndef _WIN32
  module->each([](const std::string&) {
    throw frame::UsageError(
        "--module: loading the effect from a module file needs the Windows build of "
        "vextrel-render");
  });
#endif
}

void DeclareSliders(CLI::App& app, RenderOptions& o) {
  // The ranges and defaults in the help come from the effect's own registration, the same source
  // that CheckSliderRanges uses, so the two cannot drift apart. slider.param indexes both this
  // array and the texts in o.timed.sliders.
  const std::array<frame::SliderDefinition, PARAM_COUNT> registered = frame::RegisteredSliders();
  for (const SliderOptionInfo& slider : SliderOptions()) {
    const frame::SliderDefinition& def = registered[slider.param];
    // The line feed after the meaning survives Wrapped, so the range and default start on a line
    // of their own.
    KeepText(Shown(app.add_option(slider.flag), "V", GROUP_SLIDERS,
                   std::string(slider.meaning) + "\n(" + FormatFixed(def.validMin) + " to " +
                       FormatFixed(def.validMax) + ", default " + FormatFixed(def.defaultValue) +
                       (def.percent ? "; the host shows it in %" : "") + ")"),
             o.timed.sliders[slider.param]);
  }
}

void DeclareFlags(CLI::App& app, RenderOptions& o) {
  // Flags bypass Shown, as they have no value whose type or default could be shown. CLI11 sets the
  // bool when the flag is given; otherwise it keeps the value that RenderOptions starts with.
  auto flag = [&app](const char* name, bool& field, const char* group, const char* help) {
    app.add_flag(name, field, Described(help, ""))->group(group);
  };
  flag("--overwrite", o.overwrite, GROUP_FILES,
       "replace existing output files, and write into a preview folder that holds files (a "
       "symbolic link or a read-only file is never replaced)");
  flag("--half-float", o.halfFloat, GROUP_FILES,
       "EXR output as half float (lossy: 11 significant bits) instead of float");
  flag("--print-record", o.printRecord, GROUP_RECORD,
       "after all rendering print \"record <time> <travel>\" (%.17g) and \"result <code>\" (the "
       "first nonzero result, else 0); --out only");
  flag("--quiet", o.quiet, GROUP_OTHER,
       "no progress on standard error (default: a bar on a terminal, plain lines otherwise and a "
       "closing summary of the frames, the time and the files written; exact frames, over a "
       "pattern or of one still, show a bar only, cleared at the end)");
  flag("--check-host", o.checkHost, GROUP_OTHER,
       "run the emulated host's lifecycle checker on every command, as the tests do (slower: "
       "the input is copied and compared at each frame); a fault it finds is printed and "
       "exits 1");
  // Sets the action during the parse. ParseRenderOptions looks at it only after the rules are
  // checked, so --about together with --out is still refused.
  app.add_flag_callback(
         "--about", [&o] { o.action = CliAction::ABOUT; },
         Described("print the effect's about text (GBK converted to UTF-8)", ""))
      ->group(GROUP_OTHER);
  app.add_flag_callback(
         "--about-raw", [&o] { o.action = CliAction::ABOUT_RAW; },
         Described("write the about text's exact bytes", ""))
      ->group(GROUP_OTHER);
}

// The app with every option declared, in the order that help lists them, each value landing in
// the options given.
struct DeclaredApp {
  CLI::App app{"", PROGRAM};
  // Kept beside the app because HelpText calls make_groups on it directly.
  std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();

  // The declared options keep references into `options`, which must therefore outlive the parse.
  explicit DeclaredApp(RenderOptions& options) {
    // Arguments that CLI11 does not know are collected instead of thrown, so that CheckLeftOver
    // can word the error.
    app.allow_extras();
    formatter->column_width(HELP_COLUMN);
    app.formatter(formatter);
    // The order of these calls is also the order of the headings in help, since CLI11 lists a
    // group where it first meets it. Record and Other come before Sliders because DeclareOthers
    // uses them first, although DeclareFlags adds to them later.
    DeclareFiles(app, options);
    DeclareTime(app, options);
    DeclareOthers(app, options);
    DeclareSliders(app, options);
    DeclareFlags(app, options);
    app.set_help_flag("-h,--help", "print this text")->group(GROUP_OTHER);
    app.set_version_flag("--version", VersionText(), "print the version")->group(GROUP_OTHER);
  }

  bool IsOption(const std::string& name) const { return app.get_option_no_throw(name) != nullptr; }
  bool IsFlag(const std::string& name) const {
    const CLI::Option* option = app.get_option_no_throw(name);
    // CLI11 gives a plain flag an expected maximum of 0 values, which sets it apart from the
    // options that take one. An unknown name is not a flag.
    return option != nullptr && option->get_expected_max() == 0;
  }
  // CLI11 throws when the name was never declared, so the names in RULES must match declared
  // options exactly.
  bool Given(const std::string& name) const { return app.count(name) > 0; }
};

enum class Link { NEEDS, EXCLUDES };

// Combinations that make no sense whatever the input is, which CLI11 refuses (->needs,
// ->excludes): when one of `options` is given, each of `others` must be given too (NEEDS) or
// may not be (EXCLUDES). Names are separated by spaces; `message` says why.
struct Rule {
  const char* options;
  Link link;
  const char* others;
  const char* message;
};

// In the order of their messages' priority.
constexpr Rule RULES[] = {
    {"--about --about-raw", Link::EXCLUDES, "--out --frames --out-dir --duration",
     "--about and --about-raw print the about text and render nothing; leave out --out, "
     "--frames, --out-dir and --duration"},
    {"--fps", Link::EXCLUDES, "--time-scale --time-step",
     "--fps: sets --time-scale and --time-step itself; give either --fps or those two"},
    {"--out-dir", Link::EXCLUDES, "--out --frames",
     "--out-dir: only for the preview job (without --out and --frames)"},
    {"--frames", Link::NEEDS, "--out", "--frames: needs --out PATTERN (such as rain-%04d.png)"},
    {"--duration", Link::EXCLUDES, "--frames",
     "--duration: gives the frames itself; give either --duration or --frames"},
    {"--time", Link::EXCLUDES, "--frames",
     "--time: not used with --frames, which renders frame k at k x --time-step"},
    {"--time", Link::NEEDS, "--out",
     "--time: the preview job renders frames 0 to n-1; for one frame at a time give --out"},
    {"--print-record", Link::NEEDS, "--out",
     "--print-record: only with --out (the preview job prints where it wrote)"},
};

std::vector<std::string> Names(const char* names) {
  // The pieces are views into the literal; they are copied into strings because the lookups by
  // name take std::string.
  std::vector<std::string_view> pieces = frame::SplitText(names, ' ');
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

void DeclareRules(CLI::App& app) {
  // Registers every pair of names of a rule: the --about rule makes 2 x 4 = 8 exclusions. HelpText
  // builds its app without this call, which keeps CLI11's formatter from adding lists of needed
  // and excluded options to the help.
  for (const Rule& rule : RULES) {
    for (const std::string& name : Names(rule.options)) {
      for (const std::string& other : Names(rule.others)) {
        CLI::Option* option = app.get_option(name);
        if (rule.link == Link::NEEDS) {
          option->needs(app.get_option(other));
        } else {
          option->excludes(app.get_option(other));
        }
      }
    }
  }
}

// The first rule that the options given break, in the table's order.
void CheckRules(const DeclaredApp& d) {
  auto given = [&d](const std::string& name) { return d.Given(name); };
  for (const Rule& rule : RULES) {
    auto conflicts = [&d, &rule](const std::string& other) {
      // One comparison covers both links. For EXCLUDES the other option conflicts when it is given
      // (true == true); for NEEDS it conflicts when it is missing (false == false).
      return d.Given(other) == (rule.link == Link::EXCLUDES);
    };
    const std::vector<std::string> options = Names(rule.options);
    const std::vector<std::string> others = Names(rule.others);
    // With --frames and --duration but no --out, two rules are broken. The one asking for --out
    // stands earlier in the table, so its message is the one thrown.
    if (std::any_of(options.begin(), options.end(), given) &&
        std::any_of(others.begin(), others.end(), conflicts)) {
      throw frame::UsageError(rule.message);
    }
  }
}

std::string OneLine(std::string text) {
  // Line feeds become blanks first, so that those at the end are trimmed along with the other
  // trailing blanks.
  std::replace(text.begin(), text.end(), '\n', ' ');
  text.erase(text.find_last_not_of(' ') + 1);  // npos + 1: all of an all-blank text
  return text;
}

// The option named at the start of a CLI11 message ("--out: 1 required TEXT missing").
std::string NameIn(const std::string& message) {
  size_t colon = message.find(':');
  // Returns whatever stands before the first colon, option or not, so ThrowParseError tests the
  // result with IsOption before relying on it.
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

// A value that names an option is a forgotten value, as in --out=--angle.
void CheckValuesAreNoOptions(const DeclaredApp& d) {
  for (const CLI::Option* option : d.app.get_options()) {
    // Flags have no value to look at, and an option that was not given has no results, for which
    // back() below would be invalid.
    if (option->get_expected_max() == 0 || option->count() == 0) {
      continue;
    }
    const std::string& value = option->results().back();
    // The name is cut at '=', so --out=--angle=3 is caught as well. A negative number passes,
    // because -45 in --shutter=-45 names no option.
    if (frame::StartsWith(value, "-") && d.IsOption(value.substr(0, value.find('=')))) {
      const std::string name = option->get_name();
      throw frame::UsageError(name + ": \"" + value +
                              "\" is an option, not a value (give the value after " + name + ")");
    }
  }
}

// Whatever CLI11 did not take: an unknown option or a stray argument.
void CheckLeftOver(const CLI::App& app) {
  std::vector<std::string> rest = app.remaining();
  if (rest.empty()) {
    return;
  }
  // Only the first one is reported, to keep the message to one line.
  const std::string& first = rest.front();
  if (frame::StartsWith(first, "-")) {
    // Any value is cut off, so --colour=red is reported as --colour.
    throw frame::UsageError("unknown option \"" + first.substr(0, first.find('=')) +
                            "\" (see --help)");
  }
  throw frame::UsageError("unexpected argument \"" + first +
                          "\" (options start with --; see --help)");
}

// CLI11's parse errors (its exit codes 105 to 114) as one line of ours. A broken rule (needs,
// excludes) is left to CheckRules, after the checks that come before it.
void ThrowParseError(const CLI::ParseError& error, const std::vector<std::string>& args,
                     const DeclaredApp& d) {
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr ||
      dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // Returning lets ParseRenderOptions carry on. CheckRules then finds the same broken rule,
    // because DeclareRules fed CLI11 from the same table.
    return;
  }
  const std::string message = OneLine(error.what());
  const std::string name = NameIn(message);
  // CLI11 reports a missing value when the next argument is itself an option. For --out --quiet
  // the message names --quiet as what stands in the value's place; with --out as the last argument
  // there is nothing to name, and the shorter message is used.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && d.IsOption(name)) {
    auto given = std::find(args.begin(), args.end(), name);
    if (given != args.end() && given + 1 != args.end()) {
      throw frame::UsageError(name + ": needs a value, and \"" + *(given + 1) +
                              "\" is an option (give the value after " + name + ")");
    }
    throw frame::UsageError(name + ": needs a value");
  }
  throw frame::UsageError(message);
}

// A flag takes no value; CLI11 would read "--quiet=yes" as true.
void CheckFlagsTakeNoValue(const std::vector<std::string>& args, const DeclaredApp& d) {
  // Works on the raw arguments, since the parse no longer shows how a flag was written. An unknown
  // name is not a flag and passes here, to be reported by CheckLeftOver.
  for (const std::string& arg : args) {
    size_t equals = arg.find('=');
    if (frame::StartsWith(arg, "--") && equals != std::string::npos &&
        d.IsFlag(arg.substr(0, equals))) {
      throw frame::UsageError(arg.substr(0, equals) + ": takes no value");
    }
  }
}

void CheckSliderRanges(const RenderOptions& options) {
  const std::array<frame::SliderDefinition, PARAM_COUNT> registered = frame::RegisteredSliders();
  for (const SliderOptionInfo& slider : SliderOptions()) {
    const std::optional<frame::SliderSetting>& setting = options.sliders[slider.param];
    if (!setting) {
      // Not given: the effect's registered default applies and needs no check.
      continue;
    }
    const frame::SliderDefinition& def = registered[slider.param];
    auto check = [&slider, &def](PF_Fixed value) {
      // Both ends of the range are allowed. The comparison is on the fixed-point values
      // themselves, so no rounding for display can affect it.
      if (value < def.validMin || value > def.validMax) {
        throw frame::UsageError(std::string(slider.flag) + ": " + FormatFixed(value) +
                                " is outside the slider's valid range (" +
                                FormatFixed(def.validMin) + " to " + FormatFixed(def.validMax) +
                                ")");
      }
    };
    check(setting->value);  // the first keyframe's value when there are keyframes
    // Checking the keys covers the frames between them too, since a linear run between two values
    // stays between them.
    for (const frame::Keyframe& key : setting->keyframes) {
      check(key.value);
    }
  }
}

RenderOptions OnlyAction(CliAction action) {
  // Starts from fresh options, so that nothing the parse had already stored goes along with a help
  // or version request.
  RenderOptions options;
  options.action = action;
  return options;
}

// Reads --time and the sliders from their texts at the options' time scale, and checks the
// sliders against the valid ranges that the effect registers.
void ResolveTimedValues(RenderOptions& options) {
  // The texts are kept after reading, so a second call at another time scale simply overwrites the
  // results: 1.5s is 45 units at a time scale of 30 and 36000 at 24000.
  if (options.timed.time) {
    options.time = frame::ParseKeyTime(*options.timed.time, "--time", options.timeScale);
    options.timeGiven = true;
  }
  for (const SliderOptionInfo& slider : SliderOptions()) {
    if (options.timed.sliders[slider.param]) {
      options.sliders[slider.param] = frame::ParseSliderSetting(
          *options.timed.sliders[slider.param], slider.flag, options.timeScale);
    }
  }
  // Throws for the first slider outside its range, in the order of SliderOptions.
  CheckSliderRanges(options);
}

}  // namespace

void ApplyFrameRate(RenderOptions& options, frame::FrameRate rate) {
  // Tested before anything is changed. Even a given rate equal to the video's own is refused,
  // since rateGiven records only that one of the three options was used.
  if (options.rateGiven) {
    throw frame::UsageError("--fps: a video input has its own rate (" +
                            std::to_string(rate.timeScale) + "/" + std::to_string(rate.timeStep) +
                            "); leave out --fps, --time-scale and --time-step");
  }
  // The new scale must be in place before ResolveTimedValues, which converts seconds with it.
  // ParseRenderOptions has already read the same texts at the earlier scale, and those results are
  // replaced here.
  options.timeScale = rate.timeScale;
  options.timeStep = rate.timeStep;
  ResolveTimedValues(options);
}

RenderOptions ParseRenderOptions(const std::vector<std::string>& args) {
  RenderOptions options;
  DeclaredApp d(options);
  DeclareRules(d.app);
  // Runs before the parse, so a flag with a value is reported ahead of any other error, and even
  // when --help is given.
  CheckFlagsTakeNoValue(args, d);
  try {
    // CLI11's parse of a vector takes the arguments from the back, so they must be handed over in
    // reverse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    d.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand before
    // that one, which would turn them into usage errors.
    return OnlyAction(CliAction::HELP);
  } catch (const CLI::CallForVersion&) {
    return OnlyAction(CliAction::VERSION);
  } catch (const CLI::ParseError& error) {
    // Comes back only for a broken rule, which CheckRules reports below.
    ThrowParseError(error, args, d);
  } catch (const frame::UsageError& error) {
    throw frame::UsageError(OneLine(error.what()));  // a value that a reader refused
  }
  // A mistyped option often breaks a rule as well, so the rules come last: --ot a.png --time 5 is
  // reported as the unknown option --ot, not as --time lacking --out.
  CheckValuesAreNoOptions(d);
  CheckLeftOver(d.app);
  CheckRules(d);
  // These record that an option was given, which the value alone cannot show: --fps 30 leaves the
  // same rate as no option at all.
  options.sizeGiven = d.Given("--size");
  options.depthGiven = d.Given("--depth");
  options.pixelAspectGiven = d.Given("--pixel-aspect");
  options.rateGiven = d.Given("--fps") || d.Given("--time-scale") || d.Given("--time-step");
  if (options.action == CliAction::ABOUT || options.action == CliAction::ABOUT_RAW) {
    // Returns before the sliders and --time are read, so their texts are not checked here, and the
    // input may still be empty.
    return options;
  }
  ResolveTimedValues(options);
  // --frames without --out cannot get this far, because RULES has refused it.
  if (options.out.empty()) {
    options.action = CliAction::PREVIEW;
  }
  // Must follow the choice of action, on which the default input depends.
  if (options.input.empty()) {
    options.input = options.action == CliAction::PREVIEW ? DEFAULT_PREVIEW_INPUT : DEFAULT_INPUT;
  }
  return options;
}

std::string VersionText() {
  return std::string(PROGRAM) + " " + VEXTREL_VERSION;
}

std::string HelpText(const std::string& inputs) {
  // Only needed to declare the options against; nothing is parsed, so nothing is written into it.
  RenderOptions unused;
  DeclaredApp d(unused);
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
  // Takes only the grouped option lists from CLI11; the usage lines and the description are the
  // handwritten text above.
  text += d.formatter->make_groups(&d.app, CLI::AppFormatMode::Normal);
  // An empty `inputs` leaves out the heading too.
  if (!inputs.empty()) {
    text += "\nPatterns (8-bit colours; at 16 bits converted as an 8-bit PNG would be):\n" + inputs;
  }
  // The example works out as 0.2 x 65536 = 13107.2, truncated to 13107, which is 0x3333. The exit
  // statuses are also described at RunRenderCli in render_cli.h, so a change to one belongs in
  // both.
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
