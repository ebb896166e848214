// vextrel-render's options: what the command line refuses (one line, status 2, no file), the
// later of a repeated option, whole numbers as decimals, times read again at a video's rate, and
// the help.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/cli/options.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/image.h"
#include "tools/frame/pam_io.h"

namespace {

// Drives the options at three levels: whole runs through the fixture's Run, which also shows what
// is left in the test's folder; app::RunRenderCli with string streams, for exact text and status;
// and cli::ParseRenderOptions, ApplyFrameRate and HelpText directly, for the parsed fields. Tests
// that touch files use the OptionsTest fixture and the others the plain suite Options, since
// GoogleTest does not let TEST and TEST_F share a suite name. A refusal shows as status 2 in the
// first two levels and as frame::UsageError in the third.
class OptionsTest : public vextrel_test::ToolTest {};

using vextrel_test::Shown;
using vextrel_test::WriteFile;

TEST_F(OptionsTest, BadInputGivesStatusTwoOneLineAndNoFile) {
  // The one file in the folder before the runs. It is a real 4x4 input, so the cases that read it
  // get past opening it and fail on the option under test, such as --size 5x4.
  WriteFile(Path("eight.pam"), frame::EncodePam(frame::MakeImage(4, 4, 8)));
  const std::string out = Path("out.pam");
  struct Case {
    std::vector<std::string> args;
    const char* complaint;  // part of the line
  };
  // Several rows sit just past a limit. Frames 0..100000 are 100001 frames, as both ends count.
  // With a time step of 1073741824, frame 2 falls at 2147483648, one more than a signed 32-bit
  // time holds. In 1/2,3/2 the first factor is fine, so the second must be checked too.
  const std::vector<Case> cases = {
      {{"--bogus", "--out", out}, "unknown option \"--bogus\""},
      {{"--amount", "1.2.3", "--out", out}, "--amount: \"1.2.3\" is not a number"},
      {{"--speed", "0:1,0:2", "--out", out}, "times must increase"},
      {{"--shutter", "0x1FFFFFFFF", "--out", out}, "--shutter"},
      {{"--size", "0x10", "--out", out}, "--size: \"0x10\""},
      {{"--size", "640x", "--out", out}, "--size"},
      {{"--depth", "12", "--out", out}, "--depth"},
      {{"--downsample", "1/0", "--out", out}, "--downsample"},
      {{"--downsample", "1000/1", "--out", out}, "--downsample: \"1000/1\" enlarges"},
      {{"--downsample", "1/2,3/2", "--out", out}, "--downsample: \"3/2\" enlarges"},
      {{"--jobs", "-1", "--out", out}, "--jobs: \"-1\" is not from 1 to 256"},
      {{"--jobs", "0", "--out", out}, "--jobs: \"0\" is not from 1 to 256"},
      {{"--jobs", "x", "--out", out}, "--jobs: \"x\" is not from 1 to 256"},
      {{"--input", Path("missing.pam"), "--out", out}, "cannot read"},
      {{"--input", Path("eight.pam"), "--size", "5x4", "--out", out}, "differs from the size"},
      {{"--input", "pattern:nope", "--out", out}, "no pattern \"nope\""},
      {{"--input", Path("picture.jpg"), "--out", out}, "--input"},
      {{"--out", Path("out.xyz")}, "--out"},
      {{"--out", Path("missing/out.pam")}, "cannot write"},
      {{"--out"}, "--out: needs a value"},
      {{"--frames", "0..2", "--out", out}, "no frame number field"},
      {{"--frames", "3..2", "--out", Path("f-%d.pam")}, "ends before it starts"},
      {{"--out", Path("f-%d.pam")}, "needs --frames"},
      {{"--frames", "0..1", "--time", "3", "--out", Path("f-%d.pam")}, "--time"},
      {{"--frames", "0..2", "--time-step", "1073741824", "--out", Path("f-%d.pam")},
       "outside the 32-bit time range"},
      {{"--time", "2147483648", "--out", out}, "outside the 32-bit range"},
      {{"--frames", "0..100000", "--out", Path("f-%d.pam")}, "at most 100000"},
      {{"--out", "--angle", "5"}, "--out: \"--angle\" is an option, not a value"},
      {{"--out=--angle", "5"}, "is an option, not a value"},
      {{"--jobs", "2", "--frames", "0..1", "--record", "1,2", "--out", Path("f-%d.pam")},
       "--jobs: a --record"},
      {{"--input", Path("eight.pam"), "--fps", "30", "--time-scale", "30", "--out", out},
       "either --fps or those two"},
      {{"--about", "--out", out}, "--about"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) {
      shown += arg + " ";
    }
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << shown;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. It also rejects empty output, which the newline check below would let through: there
    // find returns npos and size() - 1 wraps round to the same value.
    EXPECT_EQ(outcome.err.rfind("vextrel-render: ", 0), 0u) << shown << outcome.err;
    EXPECT_NE(outcome.err.find(c.complaint), std::string::npos) << shown << outcome.err;
    // The first newline must be the last character, which means exactly one line, properly ended.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << shown << outcome.err;
    EXPECT_EQ(outcome.out, "") << shown;
    // All cases share one folder, so an output or temporary file left by one run would also fail
    // every case after it.
    EXPECT_EQ(Entries(), std::vector<std::string>{"eight.pam"}) << shown;
  }
}

// Every parse error is one line and status 2, whatever CLI11 itself would have printed.
TEST(Options, ParseErrorsAreOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // Here the whole line is compared, so a change of wording in the tool must be made here too. Two
  // rows fix which complaint wins when several apply: an unknown option comes before the misuse of
  // --about, and the missing --out pattern comes before the clash of --time with --frames.
  const std::vector<Case> cases = {
      {{"--out"}, "vextrel-render: --out: needs a value\n"},
      {{"--size", "8x8", "--depth"}, "vextrel-render: --depth: needs a value\n"},
      {{"--bogus", "3"}, "vextrel-render: unknown option \"--bogus\" (see --help)\n"},
      {{"-x"}, "vextrel-render: unknown option \"-x\" (see --help)\n"},
      {{"stray"},
       "vextrel-render: unexpected argument \"stray\" (options start with --; see --help)\n"},
      {{"--out", "--angle", "5"},
       "vextrel-render: --out: \"--angle\" is an option, not a value (give the value after "
       "--out)\n"},
      {{"--input=--frames", "--out", "x.pam"},
       "vextrel-render: --input: \"--frames\" is an option, not a value (give the value after "
       "--input)\n"},
      {{"--depth", "12", "--out", "x.pam"},
       "vextrel-render: --depth: \"12\" is neither 8 nor 16\n"},
      {{"--jobs", "0"}, "vextrel-render: --jobs: \"0\" is not from 1 to 256\n"},
      {{"--quality", "101", "--out", "x.pam"},
       "vextrel-render: --quality: \"101\" is not from 1 to 100\n"},
      {{"--overwrite=no"}, "vextrel-render: --overwrite: takes no value\n"},
      {{"--jobs", "0x10"}, "vextrel-render: --jobs: \"0x10\" is not from 1 to 256\n"},
      {{"--out", ""}, "vextrel-render: --out: needs a file name\n"},
      {{"--bogus", "--about", "--out", "x.pam"},
       "vextrel-render: unknown option \"--bogus\" (see --help)\n"},
      {{"--time", "3", "--frames", "0..3"},
       "vextrel-render: --frames: needs --out PATTERN (such as rain-%04d.png)\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::RunRenderCli(c.args, out, err), 2) << Shown(c.args);
    EXPECT_EQ(err.str(), c.line) << Shown(c.args);
    EXPECT_EQ(out.str(), "") << Shown(c.args);
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(app::RunRenderCli({"--version"}, out, err), 0);
  EXPECT_EQ(out.str(), cli::VersionText() + "\n");
  // Empties only the output stream, so that the search below sees the help without the version
  // text. The error stream is kept, and its check at the end covers both runs.
  out.str("");
  EXPECT_EQ(app::RunRenderCli({"-h"}, out, err), 0);
  EXPECT_NE(out.str().find("pattern:skyline"), std::string::npos);
  EXPECT_EQ(err.str(), "");
}

// A repeated option takes its later value, flags included.
TEST_F(OptionsTest, TheLastOneWins) {
  const std::vector<std::string> common = {"--size", "40x24", "--input", "pattern:noise"};
  // Puts the shared options first and --out last, then returns the bytes of the written file, so
  // two renders can be compared whole.
  auto render = [&](std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(), common.begin(), common.end());
    args.insert(args.end(), {"--out", Path(name)});
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << Shown(args) << outcome.err;
    return frame::ReadFileBytes(Path(name));
  };
  // The second render leaves out --source-depth, so equality needs two things: the later values
  // win, and a source depth of 1 gives the same picture as the default.
  EXPECT_EQ(
      render({"--angle", "-30", "--source-depth", "0.2", "--angle", "25", "--source-depth", "1"},
             "twice.pam"),
      render({"--angle", "25"}, "once.pam"));
  // Only the first 48 bytes are searched, which keeps the match in the header instead of the pixel
  // data. The newlines on both sides make it a whole header line, and 32768 is the maximum written
  // for depth 16.
  std::vector<uint8_t> deep = render({"--depth", "8", "--depth", "16"}, "deep.pam");
  EXPECT_NE(std::string(deep.begin(), deep.begin() + 48).find("\nMAXVAL 32768\n"),
            std::string::npos);
}

// CLI11 itself would read 010 as octal and 0x10 as hexadecimal: the tool's whole numbers are
// decimal, as numbers.h reads them, wherever CLI11 converts them into their fields.
TEST(Options, WholeNumbersAreDecimal) {
  // Each padded number would come out differently as octal: 010 would be 8 and 024 would be 20,
  // while 090 is not octal at all. A leading plus sign is accepted.
  const cli::RenderOptions options =
      cli::ParseRenderOptions({"--jobs", "010", "--quality", "+090", "--depth", "16", "--time-step",
                               "010", "--time-scale", "024", "--out", "x.pam"});
  EXPECT_EQ(options.jobs, 10);
  EXPECT_EQ(options.quality, 90);
  EXPECT_EQ(options.depth, 16);
  EXPECT_EQ(options.timeStep, 10);
  EXPECT_EQ(options.timeScale, 24u);
  for (const char* value : {"0x10", " 5", "5 ", "1e1", "8.0", ""}) {
    for (const char* option : {"--jobs", "--quality", "--depth", "--time-step"}) {
      EXPECT_THROW(cli::ParseRenderOptions({option, value, "--out", "x.pam"}), frame::UsageError)
          << option << " " << value;
    }
  }
  // Leading zeros are fine for --jobs but not here: --depth takes 16 and refuses 016.
  EXPECT_THROW(cli::ParseRenderOptions({"--depth", "016", "--out", "x.pam"}), frame::UsageError);
}

TEST(Options, VideoRateRereadsTheTimes) {
  cli::RenderOptions options =
      cli::ParseRenderOptions({"--speed", "0:1,1s:2", "--time", "0.5s", "--out", "x.pam"});
  // Before any video is known, a second is 30 units, so the key at 1s lands on 30.
  EXPECT_EQ(options.sliders[PARAM_SPEED]->keyframes[1].time, 30);
  // The times given in seconds are worked out again at the new scale: 1s becomes 24000 units and
  // 0.5s becomes 12000. The step of 1001 is stored but does not enter into them.
  cli::ApplyFrameRate(options, frame::FrameRate{24000, 1001});
  EXPECT_EQ(options.timeScale, 24000u);
  EXPECT_EQ(options.timeStep, 1001);
  EXPECT_EQ(options.sliders[PARAM_SPEED]->keyframes[1].time, 24000);
  EXPECT_EQ(options.time, 12000);
  // Any one of these options already sets the timing, so applying a video's rate on top throws,
  // even where both agree, as --fps 25 and 25/1 do.
  for (const char* rate : {"--fps", "--time-scale", "--time-step"}) {
    cli::RenderOptions given = cli::ParseRenderOptions({rate, "25", "--out", "x.pam"});
    EXPECT_THROW(cli::ApplyFrameRate(given, frame::FrameRate{25, 1}), frame::UsageError) << rate;
  }
}

// Help names every option, and the sliders' ranges and defaults are those the effect registers.
TEST(Options, HelpNamesEveryOptionWithItsDefault) {
  const std::string help = cli::HelpText();
  // The space after --out, --time and --about stops the longer names --out-dir, --time-step and
  // --about-raw from satisfying the search in their place.
  for (const char* option : {"--out-dir",         "--duration",   "--jobs",         "--quiet",
                             "--input",           "--size",       "--depth",        "--out ",
                             "--frames",          "--fps",        "--time ",        "--time-step",
                             "--local-time-step", "--time-scale", "--shutter",      "--downsample",
                             "--pixel-aspect",    "--record",     "--print-record", "--about ",
                             "--about-raw",       "-h,--help",    "--version",      "--overwrite",
                             "--quality",         "--half-float"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // These texts repeat the ranges and defaults by hand, so a change to a slider's range, its
  // default or the way the help prints them has to be made here as well.
  for (const char* range : {"(0 to 10000, default 300)", "(0.1 to 10, default 1)",
                            "(-60 to 60, default 10)", "(0 to 60, default 10)",
                            "(0 to 30, default 2)", "(0 to 1, default 0.2; the host shows it in %)",
                            "(0 to 1, default 1; the host shows it in %)", "(default 1920x1080)"}) {
    EXPECT_NE(help.find(range), std::string::npos) << range;
  }
}

}  // namespace
