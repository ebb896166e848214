// What vextrel-render does to the files around its outputs: temporary files that no one can plant
// a link for, no output written over its input, no file replaced that another run made meanwhile
// or that this user may not write, the last line of a run stopped among older frames, and names
// with '#', '%' and 255 bytes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/frame/byte_writer.h"
#include "tools/frame/file_io.h"
#include "tools/frame/interrupt.h"

namespace fs = std::filesystem;

namespace {

class OutputFilesTest : public vextrel_test::ToolTest {
 protected:
  static std::vector<uint8_t> Read(const std::string& path) { return frame::ReadFileBytes(path); }
  static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    vextrel_test::WriteFile(path, bytes);
  }
  // Real files; `before(path)` runs when the writer of each file has been opened.
  static app::CliHooks OnOpen(std::function<void(const std::string&)> before) {
    app::CliHooks hooks;
    hooks.writers = [before](const std::string& path, const frame::WriteRules& rules) {
      std::unique_ptr<frame::ByteWriter> writer = frame::OpenFileWriter(path, rules);
      before(path);
      return writer;
    };
    return hooks;
  }
};

const std::vector<uint8_t> OLD = {'o', 'l', 'd'};

#ifndef _WIN32
// Links planted under the names that temporary files once had (".NAME.tmp-PID-N") lead nowhere:
// the file they point at keeps its bytes, and no temporary name is one of them.
TEST_F(OutputFilesTest, PlantedLinksAtGuessableNamesAreNeverFollowed) {
  const std::string victim = Path("victim");
  Write(victim, OLD);
  for (int n = 0; n < 64; ++n) {
    for (const char* name : {"out.pam", "f0.pam", "f1.pam"}) {
      fs::create_symlink(victim, Path(std::string(".") + name + ".tmp-" + std::to_string(getpid()) +
                                      "-" + std::to_string(n)));
    }
  }
  ASSERT_EQ(Run({"--size", "16x9", "--out", Path("out.pam")}).status, 0);
  ASSERT_EQ(Run({"--size", "16x9", "--frames", "0..1", "--out", Path("f%d.pam")}).status, 0);
  EXPECT_EQ(Read(victim), OLD);
  // Two temporary names for the same file differ in 64 random bits.
  std::string first;
  std::string second;
  const int a = frame::CreateTemporaryBeside(Path("out.pam"), &first);
  const int b = frame::CreateTemporaryBeside(Path("out.pam"), &second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  close(a);
  close(b);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, first.size() - 29), second.substr(0, second.size() - 29));
}
#endif

// A file of the same name made by another program while the run writes (the checks at the start
// passed): the run stops with exit 1 naming it, keeps it and the frames before it, and leaves
// nothing unfinished. With --overwrite it is replaced.
TEST_F(OutputFilesTest, AFileMadeDuringTheRunIsNotReplaced) {
  auto other = OnOpen([](const std::string& path) {
    if (fs::path(path).filename() == "f2.pam") {
      vextrel_test::WriteFile(path, OLD);
    }
  });
  Outcome lost = Run({"--size", "16x9", "--frames", "0..5", "--out", Path("f%d.pam")}, other);
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err, "vextrel-render: cannot write " + Path("f2.pam") +
                          ": another program made a file of that name during the run; not "
                          "replacing it (--overwrite replaces it)\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f0.pam", "f1.pam", "f2.pam"}));
  EXPECT_EQ(Read(Path("f2.pam")), OLD);

  Outcome still = Run({"--size", "16x9", "--out", Path("one.pam")},
                      OnOpen([](const auto& path) { vextrel_test::WriteFile(path, OLD); }));
  EXPECT_EQ(still.status, 1) << still.err;
  EXPECT_EQ(Read(Path("one.pam")), OLD);
  ASSERT_EQ(Run({"--size", "16x9", "--overwrite", "--out", Path("two.pam")},
                OnOpen([](const auto& path) { vextrel_test::WriteFile(path, OLD); }))
                .status,
            0);
  EXPECT_NE(Read(Path("two.pam")), OLD);
}

// --overwrite into a folder with a longer sequence of an earlier run, stopped: the last line names
// the first and last new frame and says that older frames remain.
TEST_F(OutputFilesTest, StopAmongOlderFramesSaysWhichAreNew) {
  ASSERT_EQ(Run({"--size", "16x9", "--frames", "0..9", "--quiet", "--out", Path("f%d.pam")}).status,
            0);
  auto stopAtThird = OnOpen([](const std::string& path) {
    if (fs::path(path).filename() == "f2.pam") {
      frame::RequestInterrupt(SIGTERM);
    }
  });
  Outcome stopped = Run({"--size", "16x9", "--jobs", "1", "--frames", "0..5", "--overwrite",
                         "--quiet", "--out", Path("f%d.pam")},
                        stopAtThird);
  frame::RequestInterrupt(0);
  EXPECT_EQ(stopped.status, 128 + SIGTERM);
  const std::string start =
      "vextrel-render: stopped by signal " + std::to_string(SIGTERM) + " after ";
  ASSERT_EQ(stopped.err.rfind(start, 0), 0u) << stopped.err;
  const int frames = std::atoi(stopped.err.c_str() + start.size());
  EXPECT_GE(frames, 3);
  EXPECT_EQ(stopped.err, start + std::to_string(frames) + " of 6 frames; new in " + dir_.string() +
                             ": f0.pam to f" + std::to_string(frames - 1) +
                             ".pam; older frames of f%d.pam there remain\n");
}

#ifndef _WIN32
// An output that is one of the inputs, under its own name, through a symbolic link or a hard
// link, is refused before any work, and the input stays as it was.
TEST_F(OutputFilesTest, OutputThatIsAnInputIsRefused) {
  ASSERT_EQ(Run({"--size", "16x9", "--out", Path("in.pam")}).status, 0);
  ASSERT_EQ(Run({"--size", "16x9", "--frames", "0..2", "--out", Path("s%d.pam")}).status, 0);
  const std::vector<uint8_t> before = Read(Path("in.pam"));
  fs::create_symlink(Path("in.pam"), Path("soft.pam"));
  fs::create_hard_link(Path("in.pam"), Path("hard.pam"));
  struct Case {
    std::string input;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{{"in.pam", "in.pam"},
                                         {"soft.pam", "in.pam"},
                                         {"in.pam", "hard.pam"},
                                         {"s%d.pam", "s%d.pam"}}) {
    const bool sequence = c.input == "s%d.pam";
    std::vector<std::string> args = {"--input", Path(c.input), "--overwrite", "--out", Path(c.out)};
#ifndef VEXTREL_HAVE_MEDIA
    if (sequence) {
      continue;  // this build reads no sequence
    }
#endif
    Outcome refused = Run(args);
    EXPECT_EQ(refused.status, 2) << c.input << " " << c.out;
    const std::string written = sequence ? Path("s0.pam") : Path(c.out);
    EXPECT_EQ(refused.err, "vextrel-render: --out: " + written + " is the file that --input " +
                               Path(c.input) + " reads; write the output to another name\n");
  }
  EXPECT_EQ(Read(Path("in.pam")), before);
}
#endif

#ifdef VEXTREL_HAVE_MEDIA
// A video run that fails at an input frame it cannot decode does not replace the video that was
// there (a new video keeps the frames before, finalised).
TEST_F(OutputFilesTest, FailedVideoLeavesTheFileItWouldReplace) {
  ASSERT_EQ(
      Run({"--size", "32x18", "--frames", "0..5", "--quiet", "--out", Path("in%d.pam")}).status, 0);
  Write(Path("in3.pam"), {'P', '7', '\n'});
  ASSERT_EQ(Run({"--size", "32x18", "--frames", "0..1", "--quiet", "--out", Path("v.mp4")}).status,
            0);
  const std::vector<uint8_t> before = Read(Path("v.mp4"));
  Outcome failed =
      Run({"--input", Path("in%d.pam"), "--overwrite", "--quiet", "--out", Path("v.mp4")});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("in3.pam"), std::string::npos) << failed.err;
  EXPECT_EQ(Read(Path("v.mp4")), before);
  EXPECT_EQ(Run({"--input", Path("in%d.pam"), "--quiet", "--out", Path("new.mp4")}).status, 1);
  EXPECT_TRUE(fs::exists(Path("new.mp4")));
}
#endif

#ifndef _WIN32
// Runs vextrel-render in a child process as user and group 65534; its status and standard error.
vextrel_test::Outcome RunAsNobody(const std::vector<std::string>& args) {
  int pipe[2];
  if (::pipe(pipe) != 0) {
    return vextrel_test::Outcome{-1, "", "no pipe"};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(99);
    }
    const vextrel_test::Outcome outcome = vextrel_test::RunTool(args);
    const ssize_t written = ::write(pipe[1], outcome.err.data(), outcome.err.size());
    _exit(written < 0 ? 98 : outcome.status);
  }
  close(pipe[1]);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe[0], buffer, sizeof(buffer))) > 0;) {
    err.append(buffer, static_cast<size_t>(got));
  }
  close(pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return vextrel_test::Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", err};
}

// Another user's file is replaced only where this user could write it, as cp would: not a
// root-owned 644 file in a folder open to all, and not another user's file in a sticky folder
// (refused before rendering, not when the rename fails).
TEST_F(OutputFilesTest, OnlyWhatTheUserMayWriteIsReplaced) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run as another user";
  }
  struct Case {
    const char* folder;
    fs::perms folderMode;
    fs::perms fileMode;
    const char* problem;
  };
  const fs::perms all = fs::perms::all;
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
  for (const Case& c : std::vector<Case>{
           {"open", all, readable, " is not writable by this user; not replacing it"},
           {"sticky", all | fs::perms::sticky_bit, all,
            " belongs to another user in a folder with the sticky bit, where only its owner may "
            "replace it; not replacing it"}}) {
    const std::string folder = Path(c.folder);
    fs::create_directory(folder);
    fs::permissions(folder, c.folderMode);
    const std::string file = folder + "/out.pam";
    Write(file, OLD);
    fs::permissions(file, c.fileMode);
    fs::permissions(dir_, all);
    Outcome refused = RunAsNobody({"--size", "16x9", "--overwrite", "--out", file});
    EXPECT_EQ(refused.status, 2) << c.folder;
    EXPECT_EQ(refused.err, "vextrel-render: " + file + c.problem + "\n");
    EXPECT_EQ(Read(file), OLD);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"out.pam"});
  }
}
#endif

// Names: 255 bytes long (the temporary name stays short), a real file named with '#' or '%' read
// as it is, %# and %% written as '#' and '%', and a name with two frame number fields.
TEST_F(OutputFilesTest, NamesWithHashesPercentsAndFullLength) {
#ifndef _WIN32
  const std::string longest = std::string(251, 'n') + ".pam";
  ASSERT_EQ(Run({"--size", "16x9", "--out", Path(longest)}).status, 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{longest});
  fs::remove(Path(longest));
#endif

  ASSERT_EQ(Run({"--size", "16x9", "--out", Path("take%#2.pam")}).status, 0);
  ASSERT_EQ(Run({"--size", "16x9", "--out", Path("p%%04d.pam")}).status, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"p%04d.pam", "take#2.pam"}));
  EXPECT_EQ(Read(Path("p%04d.pam")), Read(Path("take#2.pam")));
  fs::copy_file(Path("take#2.pam"), Path("plain.pam"));
  ASSERT_EQ(Run({"--input", Path("plain.pam"), "--out", Path("rain.pam")}).status, 0);
  for (const char* literal : {"take#2.pam", "p%04d.pam"}) {
    Outcome read = Run({"--input", Path(literal), "--out", Path("copy.pam")});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(Read(Path("copy.pam")), Read(Path("rain.pam"))) << literal;
    fs::remove(Path("copy.pam"));
  }
  Outcome two = Run({"--size", "16x9", "--frames", "0..1", "--out", Path("take#2.%04d.pam")});
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.err, "vextrel-render: --out: \"" + Path("take#2.%04d.pam") +
                         "\" has two frame number fields (a run of '#' and %d both number "
                         "frames); write %# for a '#' in the name and %% for a '%'\n");

#ifndef _WIN32
  const std::string deep(5000, 'd');
  Outcome tooLong = Run({"--size", "16x9", "--out", deep + "/x.pam"});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_NE(tooLong.err.find("5006 bytes, longer than the 4095 a path may have"), std::string::npos)
      << tooLong.err;
  Outcome tooLongName = Run({"--size", "16x9", "--out", Path(std::string(252, 'n') + ".pam")});
  EXPECT_EQ(tooLongName.status, 2);
  EXPECT_NE(tooLongName.err.find("its name is 256 bytes, longer than the 255 a file name may have"),
            std::string::npos)
      << tooLongName.err;
#endif
}

#ifdef VEXTREL_HAVE_MEDIA
// A frame of a pattern is the name the pattern gives its number, in reading and in the check for
// frames of an earlier run: %d is unpadded, %2d pads to 2 with spaces. A file that looks like a
// frame with other padding is named in the refusal, with a pattern that matches it.
TEST_F(OutputFilesTest, PaddingOfTheFrameNumberIsExact) {
  ASSERT_EQ(Run({"--size", "16x9", "--frames", "7..7", "--out", Path("f%04d.pam")}).status, 0);
  ASSERT_EQ(Run({"--size", "16x9", "--frames", "0..0", "--out", Path("x.%4d.pam")}).status, 0);
  struct Case {
    const char* pattern;
    const char* problem;
  };
  for (const Case& c : std::vector<Case>{
           {"f%d.pam",
            "f0007.pam is not one: the pattern writes its number as \"7\" (%d without "
            "padding, %4d padded with spaces, %04d with zeros), and \"{}f%04d.pam\" "
            "matches it"},
           {"x.%2d.pam",
            "x.   0.pam is not one: the pattern writes its number as \" 0\" (%d "
            "without padding, %4d padded with spaces, %04d with zeros), and "
            "\"{}x.%4d.pam\" matches it"}}) {
    std::string problem = c.problem;
    problem.replace(problem.find("{}"), 2, dir_.string() + "/");
    Outcome refused = Run({"--input", Path(c.pattern), "--out", Path("copy%d.pam")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "vextrel-render: --input: no files match \"" + Path(c.pattern) + "\"; " +
                               problem + "\n");
    // Nor are those files frames of an earlier run of the pattern as an output.
    Outcome written = Run({"--size", "16x9", "--frames", "0..1", "--out", Path(c.pattern)});
    EXPECT_EQ(written.status, 0) << written.err;
  }
  // A look-alike whose number does not fit in 32 bits is no frame and gets no hint.
  std::ofstream(Path("g9999999999.pam")) << "P7\n";
  Outcome beyond = Run({"--input", Path("g%d.pam"), "--out", Path("copy%d.pam")});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_EQ(beyond.err, "vextrel-render: --input: no files match \"" + Path("g%d.pam") + "\"\n");
}
#endif

}  // namespace
