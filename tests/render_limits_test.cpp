// vextrel-render at its limits: frames too large for the memory available, standard output that
// cannot be written, and what footage renders say about their progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/tool_test.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/pam_io.h"
#include "tools/frame/pipeline.h"
#include "tools/preview/patterns.h"

namespace fs = std::filesystem;

namespace {

using vextrel_test::WriteFile;

class RenderLimitsTest : public vextrel_test::ToolTest {};

// ---------------------------------------------------------------------------------------------
// Memory

// The run's bytes grow with every instance and frame in flight (two per instance), so a budget
// that holds exactly three instances' runs gets three and one byte less gets two; the default
// keeps the run within half of the budget, and one instance renders when not even that fits.
// One frame that does not fit is refused with both figures.
TEST(RenderMemory, BudgetBoundsTheInstancesAndRefusesOneFrameTooMany) {
  frame::FrameMemory frame;
  frame.sourceWidth = frame.width = 1920;
  frame.sourceHeight = frame.height = 1080;
  frame.output = frame::OutputStage::STILL;
  const uint64_t three = frame::RunMemoryBytes(frame, 3, 6, false);
  EXPECT_EQ(frame::JobsThatFit(frame, {three, "MemAvailable", false}, 8), 3);
  EXPECT_EQ(frame::JobsThatFit(frame, {three, "MemAvailable", false}, 2), 2);
  EXPECT_EQ(frame::JobsThatFit(frame, {three - 1, "MemAvailable", false}, 8), 2);
  EXPECT_EQ(frame::JobsThatFit(frame, {1, "MemAvailable", false}, 8), 1);
  EXPECT_EQ(frame::JobsThatFit(frame, {0, "", false}, 8), 8);  // unknown: no bound

  const uint64_t two = frame::RunMemoryBytes(frame, 2, 4, false);
  EXPECT_EQ(frame::DefaultJobsFor(frame, {2 * two - 1, "MemAvailable", false}), 1);
  const uint64_t oneRun = frame::RunMemoryBytes(frame, 1, 2, false);
  EXPECT_EQ(frame::DefaultJobsFor(frame, {oneRun, "MemAvailable", false}), 1);
  EXPECT_EQ(frame::DefaultJobsFor(frame, {1, "MemAvailable", false}), 1);  // half of it is no byte
  if (std::thread::hardware_concurrency() >= 2) {
    EXPECT_EQ(frame::DefaultJobsFor(frame, {2 * two, "MemAvailable", false}), 2);
  }

  const uint64_t one = frame::RunMemoryBytes(frame, 1, 1, true);
  EXPECT_GT(one, frame::RunMemoryBytes(frame, 1, 1, false));  // the threads' address space
  EXPECT_NO_THROW(frame::CheckOneFrameFits(frame, {one, "RLIMIT_AS", true}, "--size"));
  EXPECT_NO_THROW(frame::CheckOneFrameFits(frame, {0, "", false}, "--size"));  // unknown: no bound
  try {
    frame::CheckOneFrameFits(frame, {one - 1, "RLIMIT_AS", true}, "--size");
    ADD_FAILURE() << "a frame larger than the budget passed";
  } catch (const frame::UsageError& error) {
    EXPECT_EQ(std::string(error.what()),
              "--size: one frame of 1920x1080 needs " + frame::FormatBytes(one) +
                  " of memory (decoding, the effect's worlds and writing it); " +
                  frame::FormatBytes(one - 1) + " is available (RLIMIT_AS)");
  }
  EXPECT_EQ(frame::FormatBytes(900), "900 bytes");
  EXPECT_EQ(frame::FormatBytes(uint64_t{3} << 29), "1.5 GiB");
}

#ifndef _WIN32
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void PutBig32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBig32(png, Crc32(png.data() + start, png.size() - start));
}

// Deflate's bits, least significant first; Huffman codes go most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      Bit((value >> i) & 1u);
    }
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) {
      Bit((code >> i) & 1u);
    }
  }
  std::vector<uint8_t> Bytes() {
    if (used_ > 0) {
      bytes_.push_back(current_);
    }
    return bytes_;
  }

 private:
  void Bit(uint32_t bit) {
    current_ = static_cast<uint8_t>(current_ | (bit << used_));
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

// A valid 8-bit RGB PNG of width x height whose rows are all zero, as small as deflate makes it
// with deflate's fixed codes (one block: a zero, then copies of 258 bytes at distance 1): 17 MB
// for 30000x30000 (zlib's own codes make it 2.6 MB).
std::vector<uint8_t> ZeroPng(uint32_t width, uint32_t height) {
  const uint64_t total = uint64_t{height} * (1u + uint64_t{width} * 3u);  // filter byte, RGB
  BitWriter bits;
  bits.Bits(1, 1);     // the final block
  bits.Bits(1, 2);     // fixed Huffman codes
  bits.Code(0x30, 8);  // the literal 0
  uint64_t left = total - 1;
  for (; left >= 258; left -= 258) {
    bits.Code(0xC5, 8);  // length 258 (code 285)
    bits.Code(0, 5);     // distance 1
  }
  for (; left > 0; --left) {
    bits.Code(0x30, 8);
  }
  bits.Code(0, 7);  // end of block
  std::vector<uint8_t> zlib = {0x78, 0x01};
  const std::vector<uint8_t> deflated = bits.Bytes();
  zlib.insert(zlib.end(), deflated.begin(), deflated.end());
  PutBig32(zlib, static_cast<uint32_t>((total % 65521u) << 16 | 1u));  // Adler-32 of zeros

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, width);
  PutBig32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

void PutText(std::vector<uint8_t>& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

void PutLittle32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void PutAttribute(std::vector<uint8_t>& exr, const std::string& name, const std::string& type,
                  const std::vector<uint8_t>& value) {
  PutText(exr, name);
  PutText(exr, type);
  PutLittle32(exr, static_cast<uint32_t>(value.size()));
  exr.insert(exr.end(), value.begin(), value.end());
}

// An uncompressed OpenEXR file of one half-float pixel in a display window of side x side.
std::vector<uint8_t> OnePixelExr(uint32_t side) {
  std::vector<uint8_t> exr = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  std::vector<uint8_t> channels;
  PutText(channels, "R");
  for (uint32_t field : {1u, 0u, 1u, 1u}) {  // half; linear and reserved bytes; sampling
    PutLittle32(channels, field);
  }
  channels.push_back(0);
  PutAttribute(exr, "channels", "chlist", channels);
  PutAttribute(exr, "compression", "compression", {0});
  std::vector<uint8_t> data(16, 0);
  std::vector<uint8_t> display;
  for (uint32_t corner : {0u, 0u, side - 1, side - 1}) {
    PutLittle32(display, corner);
  }
  PutAttribute(exr, "dataWindow", "box2i", data);
  PutAttribute(exr, "displayWindow", "box2i", display);
  PutAttribute(exr, "lineOrder", "lineOrder", {0});
  PutAttribute(exr, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3F});
  PutAttribute(exr, "screenWindowCenter", "v2f", std::vector<uint8_t>(8, 0));
  PutAttribute(exr, "screenWindowWidth", "float", {0, 0, 0x80, 0x3F});
  exr.push_back(0);
  const uint64_t chunk = exr.size() + 8;
  for (int shift = 0; shift < 64; shift += 8) {
    exr.push_back(static_cast<uint8_t>(chunk >> shift));
  }
  PutLittle32(exr, 0);  // y
  PutLittle32(exr, 2);  // bytes
  exr.insert(exr.end(), {0, 0});
  return exr;
}

struct CappedRun {
  int status = -1;
  std::string err;
  long peakKb = 0;  // the child's largest resident size
};

// The program run with `args` in a child whose resource `limit` (RLIMIT_AS or RLIMIT_DATA) is
// `bytes`.
CappedRun RunCapped(const std::vector<std::string>& args, int limit, uint64_t bytes,
                    const std::string& errFile) {
  std::vector<std::string> arguments = {VEXTREL_RENDER_PROGRAM};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  CappedRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const struct rlimit cap = {bytes, bytes};
    if (errFd < 0 || dup2(errFd, 2) < 0 || setrlimit(limit, &cap) != 0) {
      _exit(120);
    }
    execv(argv[0], argv.data());
    _exit(121);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
    run.peakKb = usage.ru_maxrss;
  }
  std::ifstream said(errFile);
  run.err.assign(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>());
  return run;
}

// A frame larger than the memory is refused before its pixels are allocated: under a cap of 2 GiB
// of address space (or of data) the run stops at once with both figures, its resident size far
// below one image of the frame (30000x30000 takes 7.2 GB as one 16-bit RGBA image); a frame that
// fits still renders under the same cap, with the instances that fit.
TEST_F(RenderLimitsTest, FramesBeyondTheMemoryAreRefusedBeforeAllocating) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, which neither cap allows";
#endif
  WriteFile(Path("zero.png"), ZeroPng(30000, 30000));
  WriteFile(Path("window.exr"), OnePixelExr(30000));
  constexpr uint64_t CAP = uint64_t{2} << 30;
  struct Case {
    std::vector<std::string> args;
    int limit;
    std::string what;  // what the one line on standard error names, or "" for a render
  };
  const std::vector<Case> cases = {
#ifdef VEXTREL_HAVE_MEDIA
      {{"--input", Path("zero.png"), "--out", Path("a.pam")},
       RLIMIT_AS,
       "--input: " + Path("zero.png")},
      {{"--input", Path("window.exr"), "--out", Path("b.png")},
       RLIMIT_AS,
       "--input: " + Path("window.exr")},
      {{"--input", Path("zero.png"), "--out", Path("c.mp4"), "--frames", "0..1"},
       RLIMIT_DATA,
       "--input: " + Path("zero.png")},
#endif
      {{"--size", "30000x30000", "--out", Path("d.pam")}, RLIMIT_AS, "--size"},
      {{"--size", "30000x30000", "--out", Path("e.pam")}, RLIMIT_DATA, "--size"},
      {{"--size", "640x360", "--frames", "0..3", "--out", Path("f%d.pam")}, RLIMIT_AS, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) {
      shown += arg + " ";
    }
    const std::string bound = c.limit == RLIMIT_AS ? "RLIMIT_AS" : "RLIMIT_DATA";
    SCOPED_TRACE(shown + bound);
    const CappedRun run = RunCapped(c.args, c.limit, CAP, Path("stderr"));
    if (c.what.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2) << run.err;
    const std::string start = "vextrel-render: " + c.what + ": one frame of 30000x30000 needs ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" is available (" + bound + ")\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_LT(run.peakKb, 1024 * 1024) << "kB at the peak";
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f0.pam", "f1.pam", "f2.pam", "f3.pam", "stderr",
                                                 "window.exr", "zero.png"}));

  // --jobs asks for more instances than fit: the run says so and renders with those that fit.
  const CappedRun many = RunCapped(
      {"--size", "1920x1080", "--jobs", "256", "--frames", "0..1", "--out", Path("g%d.pam")},
      RLIMIT_AS, CAP, Path("stderr"));
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.err.rfind("vextrel-render: --jobs 256: ", 0), 0u) << many.err;
  EXPECT_NE(many.err.find(" available (RLIMIT_AS); rendering with "), std::string::npos)
      << many.err;
}
#endif

// ---------------------------------------------------------------------------------------------
// Messages

#if defined(VEXTREL_HAVE_MEDIA) && !defined(_WIN32)
// Each misuse gets one line that says what is true of it.
TEST_F(RenderLimitsTest, MessagesSayWhatIsTrue) {
  ASSERT_EQ(Run({"--size", "32x18", "--frames", "0..2", "--out", Path("clip.mp4")}).status, 0);
  ASSERT_EQ(Run({"--size", "32x18", "--out", Path("cut.dpx")}).status, 0);
  fs::resize_file(Path("cut.dpx"), fs::file_size(Path("cut.dpx")) / 2);
  fs::copy_file(Path("clip.mp4"), Path("clip.png"));
  WriteFile(Path("wide.exr"), OnePixelExr(40000));
  const std::string clip = Path("clip.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--input", clip, "--out", Path("x.png")},
       "--out: \"" + Path("x.png") + "\" is one still, and " + clip +
           " has 3 frames: give a name with a frame number field"},
      {{"--out", Path("x.gif")}, ".gif is not a format that vextrel-render writes"},
      {{"--input", clip, "--out", Path("x.webp")}, ".webp is not a format that vextrel-render"},
      {{"--out", "."}, "--out: \".\" is a folder; --out names a still (PNG,"},
      {{"--input", clip, "--out", dir_.string() + "/"}, "is a folder"},
      {{"--out", "/dev/stdout"}, "\"/dev/stdout\" has no extension to choose the format by"},
      {{"--input", Path("clip.png"), "--out", Path("y.pam")},
       "not a readable PNG file (no PNG signature; its bytes are those of an MP4 or QuickTime "
       "video)"},
      {{"--input", Path("cut.dpx"), "--out", Path("y.pam")},
       "not a readable DPX file (the file ends inside its image data: it has "},
      {{"--input", Path("wide.exr"), "--out", Path("y.pam")},
       ": an OpenEXR image whose displayWindow is 40000x40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("is a video"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  }

  // libpng says nothing of its own on standard error: a damaged stream is one line of ours.
  ASSERT_EQ(Run({"--size", "32x18", "--out", Path("damaged.png")}).status, 0);
  std::vector<uint8_t> png = frame::ReadFileBytes(Path("damaged.png"));
  const std::string idat = "IDAT";
  auto data = std::search(png.begin(), png.end(), idat.begin(), idat.end()) + 6;
  for (auto byte = data; byte != data + 16 && byte != png.end(); ++byte) {
    *byte ^= 0x55;
  }
  WriteFile(Path("damaged.png"), png);
  const CappedRun damaged = RunCapped({"--input", Path("damaged.png"), "--out", Path("z.pam")},
                                      RLIMIT_AS, RLIM_INFINITY, Path("stderr"));
  EXPECT_EQ(damaged.status, 2);
  EXPECT_EQ(
      damaged.err.rfind(
          "vextrel-render: --input: " + Path("damaged.png") + ": not a readable PNG file (", 0),
      0u)
      << damaged.err;
  EXPECT_EQ(damaged.err.find('\n'), damaged.err.size() - 1) << damaged.err;
}
#endif

// ---------------------------------------------------------------------------------------------
// Standard output

#ifndef _WIN32
// What goes to standard output is written and checked: a full device fails the command with the
// system's message, and exit status 1.
TEST_F(RenderLimitsTest, StandardOutputThatCannotBeWrittenFails) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--version"},
      {"--about"},
      {"--about-raw"},
      {"--size", "8x8", "--print-record", "--out", Path("one.pam")},
  };
  for (const std::vector<std::string>& args : cases) {
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    std::ostringstream err;
    const int status = app::RunRenderCli(args, full, err);
    EXPECT_EQ(status, 1) << args.front();
    EXPECT_EQ(err.str(), "vextrel-render: cannot write to standard output: " +
                             std::string(std::strerror(ENOSPC)) + "\n")
        << args.front();
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// Progress

// Footage renders say how far they are where standard error is a file or a pipe, at most once a
// second, and close with the frames, the time and the files written; on a narrow terminal the
// bar never wraps and leaves only that summary. Exact frames over a pattern stay silent.
TEST_F(RenderLimitsTest, FootageRendersSayHowFarAndWhatTheyWrote) {
  WriteFile(Path("plate.pam"), frame::EncodePam(preview::MakePattern("noise", 32, 18, 8)));
  double now = 0.0;
  app::CliHooks hooks;
  hooks.clock = [&now] { return now += 0.25; };
  const std::vector<std::string> footage = {"--input", Path("plate.pam"), "--frames",
                                            "0..5",    "--jobs",          "1"};
  std::vector<std::string> args = footage;
  args.insert(args.end(), {"--out", Path("f%d.pam")});
  Outcome lines = Run(args, hooks);
  ASSERT_EQ(lines.status, 0) << lines.err;
  const std::string closing = "vextrel-render: 6 of 6 frames in ";
  const std::string wrote = " fps; wrote " + Path("f0.pam") + " to " + Path("f5.pam") + "\n";
  ASSERT_GE(lines.err.size(), wrote.size());
  EXPECT_EQ(lines.err.substr(lines.err.size() - wrote.size()), wrote) << lines.err;
  EXPECT_NE(lines.err.find(closing), std::string::npos) << lines.err;
  EXPECT_NE(lines.err.find("vextrel-render: 4 of 6 frames, "), std::string::npos) << lines.err;

  args = footage;
  args.insert(args.end(), {"--overwrite", "--quiet", "--out", Path("f%d.pam")});
  EXPECT_EQ(Run(args, hooks).err, "");
  EXPECT_EQ(Run({"--size", "32x18", "--frames", "0..5", "--out", Path("p%d.pam")}, hooks).err, "");

  hooks.errIsTerminal = true;
  hooks.terminalColumns = 24;
  args = footage;
  args.insert(args.end(), {"--overwrite", "--out", Path("f%d.pam")});
  const vextrel_test::Screen screen = vextrel_test::ScreenOf(Run(args, hooks).err);
  EXPECT_LE(screen.widestRedrawn, 23u);
  ASSERT_EQ(screen.lines.size(), 2u);
  EXPECT_EQ(screen.lines[0].rfind(closing, 0), 0u) << screen.lines[0];
  EXPECT_EQ(screen.lines[1], "");
}

// One frame from --duration goes to a numbered name as it does from --frames, and the closing
// line names the file written: "%%" is the '%' it stands for.
TEST_F(RenderLimitsTest, OneFrameRunsWriteAndNameTheirFile) {
  const Outcome timed = Run({"--size", "8x8", "--duration", "0.03", "--out", Path("d%d.pam")});
  EXPECT_EQ(timed.status, 0) << timed.err;
  EXPECT_TRUE(fs::exists(Path("d0.pam")));
#ifdef VEXTREL_HAVE_MEDIA
  ASSERT_EQ(Run({"--size", "8x8", "--frames", "0..3", "--out", Path("s%d.pam")}).status, 0);
  const Outcome one =
      Run({"--input", Path("s%d.pam"), "--frames", "2", "--out", Path("one%%.pam")});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(fs::exists(Path("one%.pam")));
  const std::string wrote = " fps; wrote " + Path("one%.pam") + "\n";
  ASSERT_GE(one.err.size(), wrote.size());
  EXPECT_EQ(one.err.substr(one.err.size() - wrote.size()), wrote) << one.err;
#endif
}

}  // namespace
