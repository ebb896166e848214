// The progress display: the bar on a terminal, plain lines elsewhere, and the time left.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/frame/progress.h"

namespace {

class ProgressTest : public vextrel_test::ToolTest {};

TEST(Progress, BarAndLineTexts) {
  using frame::ProgressMeter;
  EXPECT_EQ(ProgressMeter::BarText(0, 60, 0.0, 0.0, 60),
            "  0% [>                               ] 0/60 frames  -- fps");
  EXPECT_EQ(ProgressMeter::BarText(15, 60, 15.5, 2.0, 60),
            " 26% [=====>              ] 15/60 frames  7.5 fps, 6 s left");
  // A narrow terminal drops the rates, then the counts, then cells of the bar: never a wrap.
  EXPECT_EQ(ProgressMeter::BarText(60, 60, 60.0, 4.0, 41),
            "100% [==========] 60/60 frames  15.0 fps");
  EXPECT_EQ(ProgressMeter::BarText(60, 60, 60.0, 4.0, 40),
            "100% [===================] 60/60 frames");
  EXPECT_EQ(ProgressMeter::BarText(60, 60, 60.0, 4.0, 30), "100% [======================]");
  EXPECT_EQ(ProgressMeter::BarText(60, 60, 60.0, 4.0, 20), "100% [============]");
  EXPECT_EQ(ProgressMeter::BarText(30, 60, 30.0, 4.0, 8), " 50% [=");
  EXPECT_EQ(ProgressMeter::LineText(30, 600, 30.0, 10.0),
            "vextrel-render: 30 of 600 frames, 3.0 fps, 3 min 10 s left");
  EXPECT_EQ(ProgressMeter::LineText(60, 60, 60.0, 2.5),
            "vextrel-render: 60 of 60 frames in 2.5 s, 24.0 fps");
}

// Plain lines come at most once a second, and a closing line always.
TEST(Progress, LinesAtMostOnceASecond) {
  double now = 100.0;
  std::ostringstream err;
  frame::ProgressMeter meter(err, frame::ProgressStyle::LINES, 4, 2, 80, [&now] { return now; });
  const double doneAt[] = {100.4, 101.1, 101.5, 103.0};
  for (double t : doneAt) {
    now = t;
    meter.FrameProgress(1, 8, 16);  // no line of its own
    meter.FrameDone(0);
  }
  meter.Finish();
  meter.Finish();
  EXPECT_EQ(err.str(),
            "vextrel-render: 2 of 4 frames, 1.8 fps, <1 s left\n"
            "vextrel-render: 4 of 4 frames in 3.0 s, 1.3 fps\n");
}

// The time left is measured, never guessed before the first frame is done.
TEST(Progress, TimeLeftIsMeasured) {
  EXPECT_EQ(frame::ProgressMeter::BarText(0, 60, 0.5, 2.0, 60).find("left"), std::string::npos);
  EXPECT_NE(frame::ProgressMeter::BarText(1, 60, 1.0, 2.0, 60).find("1 min 58 s left"),
            std::string::npos);
}

// On a terminal the bar moves within a frame too, with the host's progress calls.
TEST_F(ProgressTest, HostProgressCallsMoveTheBar) {
  double now = 0.0;
  app::CliHooks hooks;
  hooks.errIsTerminal = true;
  hooks.clock = [&now] { return now += 1.0; };
  Outcome outcome = Run({"--size", "32x18", "--overwrite", "--out", Path("f.pam")}, hooks);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find(" 50% ["), std::string::npos) << outcome.err;  // 1500 drops
  EXPECT_NE(outcome.err.find("0/1 frames"), std::string::npos);
  EXPECT_NE(outcome.err.find("100% [========================================] 1/1 frames"),
            std::string::npos);
  // The bar is cleared at the end: exact frames leave nothing on the screen.
  EXPECT_EQ(vextrel_test::ScreenOf(outcome.err).lines, std::vector<std::string>{""});
  // Not on a terminal, and with --quiet, exact frames say nothing on success.
  hooks.errIsTerminal = false;
  EXPECT_EQ(Run({"--size", "32x18", "--overwrite", "--out", Path("f.pam")}, hooks).err, "");
  hooks.errIsTerminal = true;
  EXPECT_EQ(Run({"--size", "32x18", "--quiet", "--overwrite", "--out", Path("f.pam")}, hooks).err,
            "");
}

}  // namespace
