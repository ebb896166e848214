// vextrel-render's frame pipeline: footage frames at their mapped times and numbers, the
// overwrite, link and read-only rules, and SIGINT and SIGTERM (tests/disk_failure_test.cpp has
// the writes that fail).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/cli/options.h"
#include "tools/frame/bounded_queue.h"
#include "tools/frame/byte_writer.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/interrupt.h"
#include "tools/frame/pam_files.h"
#include "tools/frame/pam_io.h"
#include "tools/frame/pipeline.h"
#include "tools/preview/patterns.h"
#ifdef VEXTREL_HAVE_MEDIA
#include "tools/media/media.h"
#endif

namespace fs = std::filesystem;

namespace {

class PipelineTest : public vextrel_test::ToolTest {
 protected:
  static std::vector<uint8_t> Read(const std::string& path) { return frame::ReadFileBytes(path); }
  static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    vextrel_test::WriteFile(path, bytes);
  }
};

using vextrel_test::Shown;

// ---------------------------------------------------------------------------------------------
// Footage

#ifdef VEXTREL_HAVE_MEDIA
// An image sequence's frames by index from 0, each at time index x step, and the output named
// with the input's own frame numbers; each frame equals its still rendered alone at that time.
TEST_F(PipelineTest, SequenceFramesAtTheirTimesAndNumbers) {
  for (int k = 0; k < 3; ++k) {
    Write(Path("shot." + std::to_string(1001 + k) + ".pam"),
          frame::EncodePam(preview::MakePattern(k == 1 ? "checker" : "noise", 40, 24, 8)));
  }
  const std::vector<std::string> sliders = {"--time-step", "2", "--speed", "0:1,6:3"};
  std::vector<std::string> all = {"--input", Path("shot.%04d.pam"), "--out", Path("out.%04d.pam")};
  all.insert(all.end(), sliders.begin(), sliders.end());
  Outcome outcome = Run(all);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (int k = 0; k < 3; ++k) {
    const std::string number = std::to_string(1001 + k);
    std::vector<std::string> alone = {"--input",        Path("shot." + number + ".pam"),
                                      "--time",         std::to_string(2 * k),
                                      "--overwrite",    "--out",
                                      Path("alone.pam")};
    alone.insert(alone.end(), sliders.begin(), sliders.end());
    ASSERT_EQ(Run(alone).status, 0);
    EXPECT_EQ(Read(Path("out." + number + ".pam")), Read(Path("alone.pam"))) << number;
  }
  // --frames by index: 1..2 are shot.1002 and shot.1003, at times 2 and 4.
  fs::create_directory(Path("part"));
  std::vector<std::string> part = {"--input", Path("shot.%04d.pam"),  "--frames", "1..2",
                                   "--out",   Path("part/p.%04d.pam")};
  part.insert(part.end(), sliders.begin(), sliders.end());
  ASSERT_EQ(Run(part).status, 0);
  EXPECT_EQ(Read(Path("part/p.1003.pam")), Read(Path("out.1003.pam")));
  EXPECT_EQ(fs::exists(Path("part/p.1001.pam")), false);
  EXPECT_EQ(
      Run({"--input", Path("shot.%04d.pam"), "--frames", "2..3", "--out", Path("part/q.%04d.pam")})
          .err,
      "vextrel-render: --frames: 2..3 is outside the footage's frames 0..2 (by index from "
      "0)\n");
  EXPECT_EQ(Run({"--input", Path("shot.%04d.pam"), "--time", "3", "--out", Path("part/t.%04d.pam")})
                .status,
            2);
  fs::remove(Path("shot.1002.pam"));
  Outcome gap = Run({"--input", Path("shot.%04d.pam"), "--out", Path("part/g.%04d.pam")});
  EXPECT_EQ(gap.status, 2);
  EXPECT_NE(gap.err.find("shot.1002.pam"), std::string::npos) << gap.err;
}

#endif

// A source of more than 8 bits per channel renders at 16 bits unless --depth says otherwise.
TEST_F(PipelineTest, DeepSourceSelectsSixteenBits) {
  Write(Path("deep.pam"), frame::EncodePam(preview::MakePattern("noise", 16, 9, 16)));
  ASSERT_EQ(Run({"--input", Path("deep.pam"), "--out", Path("a.pam")}).status, 0);
  EXPECT_EQ(frame::DecodePam(Read(Path("a.pam")), 16, "a.pam").depth, 16);
  Outcome eight = Run({"--input", Path("deep.pam"), "--depth", "8", "--out", Path("b.pam")});
#ifdef VEXTREL_HAVE_MEDIA
  // The media readers convert any source to the depth asked for.
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(frame::DecodePam(Read(Path("b.pam")), 8, "b.pam").depth, 8);
#else
  // The PAM-only build reads exact buffers alone.
  EXPECT_EQ(eight.status, 2);
  EXPECT_NE(eight.err.find("MAXVAL 32768 does not match --depth 8"), std::string::npos);
#endif
}

// A PAM input is the host's buffer itself: --downsample passes its factors to the effect and
// resamples nothing, in every build, so the frame is the one rendered over the same pixels drawn
// as a pattern (which only the factors change).
TEST_F(PipelineTest, DownsampledPamInputKeepsItsSize) {
  Write(Path("plate.pam"), frame::EncodePam(preview::MakePattern("noise", 33, 20, 8)));
  const std::vector<std::string> common = {"--downsample", "1/2,1/4", "--amount", "200"};
  std::vector<std::string> plate = {"--input", Path("plate.pam"), "--out", Path("plate-out.pam")};
  std::vector<std::string> drawn = {"--input", "pattern:noise", "--size",
                                    "33x20",   "--out",         Path("drawn-out.pam")};
  for (std::vector<std::string>* args : {&plate, &drawn}) {
    args->insert(args->end(), common.begin(), common.end());
    Outcome outcome = Run(*args);
    ASSERT_EQ(outcome.status, 0) << Shown(*args) << outcome.err;
  }
  ASSERT_EQ(
      Run({"--input", Path("plate.pam"), "--amount", "200", "--out", Path("full.pam")}).status, 0);
  const frame::Image out = frame::DecodePam(Read(Path("plate-out.pam")), 8, "plate-out.pam");
  EXPECT_EQ(out.width, 33);
  EXPECT_EQ(out.height, 20);
  EXPECT_EQ(Read(Path("plate-out.pam")), Read(Path("drawn-out.pam")));
  EXPECT_NE(Read(Path("plate-out.pam")), Read(Path("full.pam")));  // the factors reached the effect
}

#ifdef VEXTREL_HAVE_MEDIA
// --downsample over any other file input renders at the reduced size (each side rounded up), the
// input resampled by the media library.
TEST_F(PipelineTest, DownsampledFileInputHasTheReducedSize) {
  ASSERT_EQ(Run({"--input", "pattern:noise", "--size", "33x20", "--out", Path("plate.png")}).status,
            0);
  Outcome outcome =
      Run({"--input", Path("plate.png"), "--downsample", "1/2,1/4", "--out", Path("small.pam")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const frame::Image small = frame::DecodePam(Read(Path("small.pam")), 8, "small.pam");
  EXPECT_EQ(small.width, 17);
  EXPECT_EQ(small.height, 5);
}
#endif

// ---------------------------------------------------------------------------------------------
// The pipeline

// Records the order in which frames arrive and how far reading runs ahead of writing.
class CountingSource final : public frame::FrameSource {
 public:
  CountingSource(int64_t frames, std::atomic<int64_t>* written)
      : image_(preview::MakePattern("noise", 24, 16, 8)), written_(written) {
    info_.kind = frame::FootageInfo::VIDEO;
    info_.width = 24;
    info_.height = 16;
    info_.frameCount = frames;
  }
  const frame::FootageInfo& Info() const override { return info_; }
  frame::Image ReadFrame(int64_t index, int) override {
    aheadMost = std::max(aheadMost, index - written_->load());
    inOrder = inOrder && index == next_++;
    return image_;
  }
  int64_t aheadMost = 0;
  bool inOrder = true;

 private:
  frame::Image image_;
  frame::FootageInfo info_;
  std::atomic<int64_t>* written_;
  int64_t next_ = 0;
};

class OrderSink final : public frame::FrameSink {
 public:
  explicit OrderSink(std::atomic<int64_t>* written) : written_(written) {}
  void Write(int64_t index, int64_t, const frame::Image&) override {
    inOrder = inOrder && index == written_->load();
    written_->fetch_add(1);
  }
  void Finish() override { finished = true; }
  bool inOrder = true;
  bool finished = false;

 private:
  std::atomic<int64_t>* written_;
};

TEST(PipelineFlow, InOrderWithinTheFramesInFlight) {
  for (size_t maxInFlight : {1u, 3u}) {
    std::atomic<int64_t> written{0};
    CountingSource source(40, &written);
    OrderSink sink(&written);
    frame::PipelineSettings settings;
    settings.jobs = 4;
    settings.maxInFlight = maxInFlight;
    std::vector<frame::FramePlan> plan = frame::PlanFrames(frame::FrameRange{0, 39}, 1);
    frame::PipelineReport report = frame::RunPipeline(settings, source, plan, sink);
    EXPECT_EQ(report.written, 40);
    EXPECT_TRUE(source.inOrder);
    EXPECT_TRUE(sink.inOrder);
    EXPECT_TRUE(sink.finished);
    EXPECT_LE(source.aheadMost, static_cast<int64_t>(maxInFlight)) << maxInFlight;
  }
}

// A source whose frame `failing` cannot be read, as a sequence frame that went mid-run.
class VanishingSource final : public frame::FrameSource {
 public:
  explicit VanishingSource(int64_t failing)
      : image_(preview::MakePattern("noise", 24, 16, 8)), failing_(failing) {
    info_.kind = frame::FootageInfo::SEQUENCE;
    info_.width = 24;
    info_.height = 16;
    info_.frameCount = 12;
  }
  const frame::FootageInfo& Info() const override { return info_; }
  frame::Image ReadFrame(int64_t index, int) override {
    if (index == failing_) {
      throw frame::RunError("frame " + std::to_string(index) + " went");
    }
    return image_;
  }

 private:
  frame::Image image_;
  frame::FootageInfo info_;
  int64_t failing_;
};

// The frames before one that cannot be read are rendered and written, and the sink finished
// with them, on several instances too; with none before it, the sink is not finished (no empty
// video is made). Then the read's error comes out.
TEST(PipelineFlow, AFrameThatCannotBeReadEndsTheRunAfterTheFramesBefore) {
  for (int jobs : {1, 4}) {
    for (int64_t failing : {0, 1, 7}) {
      std::atomic<int64_t> written{0};
      VanishingSource source(failing);
      OrderSink sink(&written);
      frame::PipelineSettings settings;
      settings.jobs = jobs;
      std::vector<frame::FramePlan> plan = frame::PlanFrames(frame::FrameRange{0, 11}, 1);
      try {
        frame::RunPipeline(settings, source, plan, sink);
        ADD_FAILURE() << "the run ended without the read's error";
      } catch (const frame::RunError& error) {
        EXPECT_EQ(std::string(error.what()), "frame " + std::to_string(failing) + " went");
      }
      EXPECT_EQ(written.load(), failing) << jobs;
      EXPECT_TRUE(sink.inOrder);
      EXPECT_EQ(sink.finished, failing > 0) << jobs << " " << failing;
    }
  }
}

// A file as a sink's EncodeFile leaves it: committed into the sink's list, by index.
class ListedFile final : public frame::ByteWriter {
 public:
  ListedFile(int64_t index, std::vector<int64_t>* committed)
      : index_(index), committed_(committed) {}
  void Write(const void*, size_t) override {}
  void Seek(uint64_t) override {}
  uint64_t Position() const override { return 0; }
  uint64_t Size() const override { return 0; }
  void Commit() override { committed_->push_back(index_); }
  const std::string& Path() const override { return path_; }

 private:
  int64_t index_;
  std::vector<int64_t>* committed_;
  std::string path_ = "listed";
};

// Frames encoded on the instances' threads; frame `failing` fails late, after the frames behind
// it are encoded.
class EncodingSink final : public frame::FrameSink {
 public:
  explicit EncodingSink(int64_t failing) : failing_(failing) {}
  std::unique_ptr<frame::ByteWriter> EncodeFile(int64_t index, int64_t,
                                                const frame::Image&) const override {
    if (index == failing_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      throw frame::RunError("frame " + std::to_string(index) + " not encoded");
    }
    return std::make_unique<ListedFile>(index, &committed);
  }
  void Write(int64_t, int64_t, const frame::Image&) override { ++written; }
  void Finish() override { finished = true; }
  mutable std::vector<int64_t> committed;  // by the writing thread only
  int written = 0;
  bool finished = false;

 private:
  int64_t failing_;
};

// Files are committed in frame order whichever instance encodes them first; a frame that cannot
// be encoded fails the run at its turn, after the frames before it and before any after it.
TEST(PipelineFlow, EncodedFilesAreCommittedInOrderUpToOneThatFails) {
  for (int64_t failing : {int64_t{0}, int64_t{5}, int64_t{-1}}) {
    EncodingSink sink(failing);
    std::atomic<int64_t> unused{0};
    CountingSource source(12, &unused);
    frame::PipelineSettings settings;
    settings.jobs = 4;
    std::vector<frame::FramePlan> plan = frame::PlanFrames(frame::FrameRange{0, 11}, 1);
    std::string error;
    try {
      frame::RunPipeline(settings, source, plan, sink);
    } catch (const frame::RunError& caught) {
      error = caught.what();
    }
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < (failing < 0 ? 12 : failing); ++i) {
      expected.push_back(i);
    }
    EXPECT_EQ(sink.committed, expected) << failing;
    EXPECT_EQ(error, failing < 0 ? "" : "frame " + std::to_string(failing) + " not encoded");
    EXPECT_EQ(sink.finished, failing < 0) << failing;
    EXPECT_EQ(sink.written, 0);
  }
}

// The queue between the stages: Close lets the items queued out, Cancel drops them and releases
// a Push that waits for room and a Pop that waits for an item.
TEST(PipelineFlow, QueueClosesAndCancels) {
  frame::BoundedQueue<int> queue(2);
  EXPECT_TRUE(queue.Push(1));
  EXPECT_TRUE(queue.Push(2));
  queue.Close();
  EXPECT_FALSE(queue.Push(3));
  EXPECT_EQ(queue.Pop(), std::optional<int>(1));
  EXPECT_EQ(queue.Pop(), std::optional<int>(2));
  EXPECT_EQ(queue.Pop(), std::nullopt);

  frame::BoundedQueue<int> full(1);
  ASSERT_TRUE(full.Push(1));
  std::thread pusher([&] { EXPECT_FALSE(full.Push(2)); });
  frame::BoundedQueue<int> empty(1);
  std::thread popper([&] { EXPECT_EQ(empty.Pop(), std::nullopt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  full.Cancel();
  empty.Cancel();
  pusher.join();
  popper.join();
  EXPECT_EQ(full.Pop(), std::nullopt);  // the item queued is gone
}

// ---------------------------------------------------------------------------------------------
// Files are safe

TEST_F(PipelineTest, ExistingLinkedAndReadOnlyOutputs) {
  const std::string out = Path("out.pam");
  Write(out, {'o', 'l', 'd'});
  Outcome refused = Run({"--size", "16x9", "--out", out});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "vextrel-render: " + out + " exists (--overwrite replaces it)\n");
  EXPECT_EQ(Read(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
  ASSERT_EQ(Run({"--size", "16x9", "--overwrite", "--out", out}).status, 0);
  EXPECT_NE(Read(out).size(), 3u);

  // One existing frame among several: nothing is written.
  Write(Path("f2.pam"), {'x'});
  Outcome some = Run({"--size", "16x9", "--frames", "0..3", "--out", Path("f%d.pam")});
  EXPECT_EQ(some.status, 2);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f2.pam", "out.pam"}));
  // Frames of an earlier run of the pattern would mix with the new ones.
  Outcome mixed = Run({"--size", "16x9", "--frames", "5..6", "--out", Path("f%d.pam")});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("already holds frames of it (f2.pam; --overwrite writes among them)"),
            std::string::npos)
      << mixed.err;
  ASSERT_EQ(
      Run({"--size", "16x9", "--frames", "5..6", "--overwrite", "--out", Path("f%d.pam")}).status,
      0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f2.pam", "f5.pam", "f6.pam", "out.pam"}));
  fs::remove(Path("f5.pam"));
  fs::remove(Path("f6.pam"));

#ifndef _WIN32
  fs::create_symlink(out, Path("link.pam"));
  Outcome linked = Run({"--size", "16x9", "--overwrite", "--out", Path("link.pam")});
  EXPECT_EQ(linked.status, 2);
  EXPECT_NE(linked.err.find("is a symbolic link"), std::string::npos) << linked.err;
  fs::permissions(out, fs::perms::owner_read);
  const std::vector<uint8_t> kept = Read(out);
  Outcome readOnly = Run({"--size", "16x9", "--overwrite", "--out", out});
  EXPECT_EQ(readOnly.status, 2);
  EXPECT_NE(readOnly.err.find("is read-only; not replacing it"), std::string::npos);
  EXPECT_EQ(Read(out), kept);
#endif
}

// ---------------------------------------------------------------------------------------------
// Signals

#ifdef VEXTREL_HAVE_MEDIA
// A stop that comes before the first frame is written leaves no output at all: no video without
// frames, which would not play.
TEST_F(PipelineTest, StopBeforeTheFirstFrameLeavesNothing) {
  for (const char* name : {"v.mp4", "v.mkv", "f%d.png"}) {
    const std::string folder = Path(fs::path(name).extension().string().substr(1));
    fs::create_directory(folder);
    frame::RequestInterrupt(SIGTERM);
    Outcome outcome =
        Run({"--size", "32x18", "--frames", "0..5", "--quiet", "--out", folder + "/" + name});
    frame::RequestInterrupt(0);
    EXPECT_EQ(outcome.status, 128 + SIGTERM) << name << outcome.err;
    EXPECT_EQ(outcome.err, "vextrel-render: stopped by signal " + std::to_string(SIGTERM) +
                               " before the first frame was written; nothing written\n");
    EXPECT_TRUE(fs::is_empty(folder)) << name;
  }
  // The preview job likewise: no frames, so no pictures and no video.
  frame::RequestInterrupt(SIGINT);
  Outcome preview =
      Run({"--size", "32x18", "--duration", "0.2", "--quiet", "--out-dir", Path("preview")});
  frame::RequestInterrupt(0);
  EXPECT_EQ(preview.status, 128 + SIGINT) << preview.err;
  EXPECT_EQ(preview.err, "vextrel-render: stopped by signal " + std::to_string(SIGINT) +
                             " after 0 of 6 frames; " + Path("preview") + " holds them\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"mkv", "mp4", "png", "preview"}));
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(Path("preview"))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}
#endif

#ifndef _WIN32
// The size of the file being written in `folder` under a temporary name; 0 when there is none.
uintmax_t TemporaryFileSize(const std::string& folder) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().find(".vextrel-tmp") != std::string::npos) {
      // The folder check's probe is made and removed at once: gone, it counts as nothing.
      const uintmax_t size = entry.file_size(error);
      return error ? 0 : size;
    }
  }
  return 0;
}

// The real program stopped by SIGTERM, SIGINT, SIGHUP or SIGPIPE while it writes a PAM sequence,
// a PNG sequence (both on several threads) or a video: 128 + the signal, a line that says how far
// it got, the frames from the first on kept complete without a gap and none after, nothing
// unfinished left; the video finalised with the frames so far, so that it plays to its last frame.
TEST_F(PipelineTest, SignalsStopWithTheFramesSoFar) {
  struct Output {
    const char* name;  // the frame files' pattern, or the video's name
    bool video;
  };
  std::vector<Output> outputs = {{"f%04d.pam", false}};
#ifdef VEXTREL_HAVE_MEDIA
  outputs.push_back({"f%04d.png", false});
  outputs.push_back({"v.mp4", true});
#endif
  // A closed terminal (SIGHUP) and a reader gone away (SIGPIPE) stop it like SIGTERM.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(std::string(output.name) + " signal " + std::to_string(signal));
      const std::string folder =
          Path("s" + std::to_string(signal) + "-" + fs::path(output.name).extension().string());
      fs::create_directory(folder);
      std::vector<std::string> arguments = {
          "--jobs",   "3",       "--size", "480x270",
          "--frames", "0..3000", "--out",  folder + "/" + output.name};
      const std::string errors = folder + ".stderr";
      const pid_t pid = vextrel_test::Spawn(arguments, errors);
      ASSERT_GT(pid, 0);
      // Wait until frames are being written: the third frame file, or more video bytes than
      // the sink's output buffer (256 KiB) holds, which only encoded frames give.
      char third[64];
      std::snprintf(third, sizeof(third), output.name, 2);
      vextrel_test::WaitFor([&] {
        return output.video ? TemporaryFileSize(folder) > (256u << 10)
                            : fs::exists(folder + "/" + third);
      });
      kill(pid, signal);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
      std::vector<std::string> files;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
      }
      std::sort(files.begin(), files.end());
      const std::string text = vextrel_test::TextOf(errors);
      const std::string start =
          "vextrel-render: stopped by signal " + std::to_string(signal) + " after ";
      ASSERT_EQ(text.rfind(start, 0), 0u) << text;
      const long frames = std::atol(text.c_str() + start.size());
      EXPECT_EQ(text, start + std::to_string(frames) + " of 3001 frames; " + folder +
                          (output.video ? "/v.mp4" : "") + " holds them\n");
      EXPECT_GE(frames, 1);
      EXPECT_LT(frames, 3001) << "the run finished before the signal came";
      if (output.video) {
#ifdef VEXTREL_HAVE_MEDIA
        ASSERT_EQ(files, std::vector<std::string>{output.name});
        std::unique_ptr<frame::FrameSource> video = media::OpenVideo(folder + "/" + output.name);
        ASSERT_EQ(video->Info().frameCount, frames);
        for (int64_t index = 0; index < frames; ++index) {
          ASSERT_EQ(video->ReadFrame(index, 8).width, 480) << index;
        }
#endif
        continue;
      }
      ASSERT_EQ(files.size(), static_cast<size_t>(frames));
      for (size_t k = 0; k < files.size(); ++k) {
        char expected[32];
        std::snprintf(expected, sizeof(expected), output.name, static_cast<int>(k));
        ASSERT_EQ(files[k], expected);
        const std::string path = folder + "/" + files[k];
#ifdef VEXTREL_HAVE_MEDIA
        EXPECT_NO_THROW(media::OpenStill(path)->ReadFrame(0, 8)) << files[k];
#else
        EXPECT_NO_THROW(frame::DecodePam(Read(path), 8, files[k]));
#endif
      }
    }
  }
}
// Ends the program once it has run for `seconds`; its exit status, or -1 when it had to be
// killed.
int ExitStatusWithin(pid_t pid, int seconds) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#ifdef VEXTREL_HAVE_MEDIA
// A video that would replace an existing file, stopped midway: the earlier file stays as it was,
// and the last line says so.
TEST_F(PipelineTest, StoppedVideoLeavesTheFileItWouldReplace) {
  const std::string video = Path("v.mp4");
  ASSERT_EQ(Run({"--size", "32x18", "--frames", "0..3", "--quiet", "--out", video}).status, 0);
  const std::vector<uint8_t> before = Read(video);
  const pid_t pid = vextrel_test::Spawn(
      {"--jobs", "3", "--size", "480x270", "--frames", "0..3000", "--overwrite", "--out", video},
      Path("errors"));
  ASSERT_GT(pid, 0);
  vextrel_test::WaitFor([&] { return TemporaryFileSize(dir_.string()) > (256u << 10); });
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitStatusWithin(pid, 60), 128 + SIGTERM);
  const std::string text = vextrel_test::TextOf(Path("errors"));
  EXPECT_NE(text.find(video + " is left as it was (an unfinished video does not replace it)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Read(video), before);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"errors", "v.mp4"}));
}
#endif

// The temporary files of a run killed with SIGKILL carry a name that the next run that writes the
// same files knows: it removes them, but not such a name that is a link or another user's file.
TEST_F(PipelineTest, TemporariesOfAKilledRunAreRemovedByTheNext) {
#ifdef VEXTREL_HAVE_MEDIA
  const std::string out = Path("v.mp4");  // its temporary file lives as long as the run
#else
  const std::string out = Path("f%04d.pam");
#endif
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const std::string& name : Entries()) {
      if (name.find(".vextrel-tmp") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  };
  std::string leftover;
  for (int attempt = 0; attempt < 10 && leftover.empty(); ++attempt) {
    const pid_t pid = vextrel_test::Spawn(
        {"--size", "480x270", "--frames", "0..200", "--overwrite", "--out", out}, Path("errors"));
    ASSERT_GT(pid, 0);
    bool ended = false;
    vextrel_test::WaitFor([&] {
      ended = ended || waitpid(pid, nullptr, WNOHANG) == pid;
      return ended || !temporaries().empty();
    });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!temporaries().empty()) {
      leftover = temporaries().front();
    }
  }
  ASSERT_FALSE(leftover.empty()) << "no temporary file left by the killed runs";
  // The same name with other random digits: as a link, and (as root) as another user's file.
  const std::string tail = ".0123456789abcdef.vextrel-tmp";
  const std::string stem = leftover.substr(0, leftover.size() - tail.size());
  fs::create_symlink(Path("errors"), Path(stem + ".00000000000000aa.vextrel-tmp"));
  std::vector<std::string> kept = {stem + ".00000000000000aa.vextrel-tmp"};
  if (geteuid() == 0) {
    const std::string others = stem + ".00000000000000bb.vextrel-tmp";
    vextrel_test::WriteFile(Path(others), {'x'});
    ASSERT_EQ(chown(Path(others).c_str(), 65534, 65534), 0);
    kept.push_back(others);
  }
  ASSERT_EQ(
      Run({"--size", "16x10", "--frames", "0..200", "--overwrite", "--quiet", "--out", out}).status,
      0);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(temporaries(), kept);
}

// What is not a file is refused at once, before it is opened for reading: a named pipe (whose
// open() would wait for a writer for good), a character device, and standard input.
TEST_F(PipelineTest, InputsThatAreNotFilesAreRefusedAtOnce) {
  std::vector<std::string> fifos = {"in.pam"};
#ifdef VEXTREL_HAVE_MEDIA
  fifos.push_back("in.png");
  fifos.push_back("in.mp4");
#endif
  for (const std::string& name : fifos) {
    ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    const pid_t pid =
        vextrel_test::Spawn({"--input", Path(name), "--out", Path("out.pam")}, Path("errors"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitStatusWithin(pid, 20), 2) << name;
    EXPECT_EQ(vextrel_test::TextOf(Path("errors")),
              "vextrel-render: --input: " + Path(name) +
                  " is a named pipe, a socket or a character device, not a file; give the name "
                  "of a file\n");
    fs::remove(Path("errors"));
  }
  Outcome device = Run({"--input", "/dev/zero", "--out", Path("out.pam")});
  EXPECT_EQ(device.status, 2);
  EXPECT_NE(device.err.find("/dev/zero is a named pipe, a socket or a character device"),
            std::string::npos)
      << device.err;
  for (const char* input : {"-", "/dev/stdin", "pipe:"}) {
    Outcome piped = Run({"--input", input, "--out", Path("out.mp4")});
    EXPECT_EQ(piped.status, 2) << input;
    EXPECT_EQ(piped.err, std::string("vextrel-render: --input: \"") + input +
                             "\" is standard input, which the tool does not read: it reads a "
                             "video twice (once to count its frames), so give the file's name\n");
  }
  EXPECT_FALSE(fs::exists(Path("out.pam")));
}
#endif

}  // namespace
