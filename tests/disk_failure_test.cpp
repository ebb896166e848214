// What every output of vextrel-render leaves when the disk fails: each sink's ByteWriter made to
// fail with ENOSPC, EIO and EACCES when it is opened, after N bytes or when it is committed; real
// writes into /dev/full and into a small tmpfs that fills up; and an input frame that disappears
// or is truncated while the run reads the sequence.
#ifdef VEXTREL_HAVE_MEDIA
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/frame/byte_writer.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/image.h"
#include "tools/media/media.h"

namespace fs = std::filesystem;

namespace {

class DiskFailureTest : public vextrel_test::ToolTest {};

using vextrel_test::Entries;
using vextrel_test::Outcome;
using vextrel_test::RunTool;
using vextrel_test::Shown;

std::vector<uint8_t> Bytes(const std::string& path) {
  return frame::ReadFileBytes(path);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A kept file is complete: it holds what the file of a run that did not fail holds, the same
// bytes where the format has no time stamp (DPX, TIFF and EXR headers hold the time they were
// written), the same pixels where it does.
void ExpectSameContent(const std::string& kept, const std::string& whole) {
  if (EndsWith(kept, ".dpx") || EndsWith(kept, ".tif") || EndsWith(kept, ".exr")) {
    EXPECT_EQ(media::OpenStill(kept)->ReadFrame(0, 8), media::OpenStill(whole)->ReadFrame(0, 8))
        << kept;
    return;
  }
  EXPECT_EQ(Bytes(kept), Bytes(whole)) << kept;
  if (media::IsStillName(kept)) {
    EXPECT_NO_THROW(media::OpenStill(kept)->ReadFrame(0, 8)) << kept;
  }
}

// ---------------------------------------------------------------------------------------------
// The ByteWriter made to fail

// Where the writer of the file fails.
struct Fault {
  enum Where { AT_OPEN, AFTER_BYTES, AT_COMMIT };
  Where where = AFTER_BYTES;
  uint64_t bytes = 0;  // AFTER_BYTES: the bytes accepted before the failing write
  int error = ENOSPC;
};

std::string Shown(const Fault& fault) {
  std::string error = fault.error == ENOSPC ? "ENOSPC" : fault.error == EIO ? "EIO" : "EACCES";
  switch (fault.where) {
    case Fault::AT_OPEN:
      return error + " at open";
    case Fault::AT_COMMIT:
      return error + " at commit";
    case Fault::AFTER_BYTES:
      break;
  }
  return error + " after " + std::to_string(fault.bytes) + " bytes";
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw frame::RunError("cannot write " + path + ": " + std::strerror(error));
}

// What the failing file's writer met: whether the fault came, and the bytes it took before.
struct FaultLog {
  bool fired = false;
  uint64_t accepted = 0;
};

// A real file until the fault: the bytes of a write that crosses the limit go in up to it, as a
// disk that fills up takes them, and the write fails.
class FailingWriter final : public frame::ByteWriter {
 public:
  FailingWriter(std::unique_ptr<frame::ByteWriter> file, Fault fault, FaultLog* log)
      : file_(std::move(file)), fault_(fault), log_(log) {}
  void Write(const void* data, size_t size) override {
    if (fault_.where == Fault::AFTER_BYTES && accepted_ + size > fault_.bytes) {
      const auto room = static_cast<size_t>(fault_.bytes - accepted_);
      file_->Write(data, room);
      accepted_ += room;
      log_->fired = true;
      Fail(Path(), fault_.error);
    }
    file_->Write(data, size);
    accepted_ += size;
    log_->accepted = accepted_;
  }
  void Seek(uint64_t offset) override { file_->Seek(offset); }
  uint64_t Position() const override { return file_->Position(); }
  uint64_t Size() const override { return file_->Size(); }
  void Commit() override {
    if (fault_.where == Fault::AT_COMMIT) {
      log_->fired = true;
      Fail(Path(), fault_.error);
    }
    file_->Commit();
  }
  const std::string& Path() const override { return file_->Path(); }

 private:
  std::unique_ptr<frame::ByteWriter> file_;
  Fault fault_;
  FaultLog* log_;
  uint64_t accepted_ = 0;
};

// A real file that counts the bytes given to it (rewritten headers included).
class CountingWriter final : public frame::ByteWriter {
 public:
  CountingWriter(std::unique_ptr<frame::ByteWriter> file, uint64_t* count)
      : file_(std::move(file)), count_(count) {}
  void Write(const void* data, size_t size) override {
    file_->Write(data, size);
    *count_ += size;
  }
  void Seek(uint64_t offset) override { file_->Seek(offset); }
  uint64_t Position() const override { return file_->Position(); }
  uint64_t Size() const override { return file_->Size(); }
  void Commit() override { file_->Commit(); }
  const std::string& Path() const override { return file_->Path(); }

 private:
  std::unique_ptr<frame::ByteWriter> file_;
  uint64_t* count_;
};

bool NameIs(const std::string& path, const std::string& name) {
  return fs::path(path).filename().string() == name;
}

// Real files, except the one called `name`, which meets `fault`; what it met goes into `log`.
frame::ByteWriterFactory FailingAt(const std::string& name, Fault fault, FaultLog* log) {
  return [name, fault, log](const std::string& path, const frame::WriteRules& rules) {
    if (!NameIs(path, name)) {
      return frame::OpenFileWriter(path, rules);
    }
    if (fault.where == Fault::AT_OPEN) {
      frame::CheckWriteTarget(path, rules);
      log->fired = true;
      Fail(path, fault.error);
    }
    return std::unique_ptr<frame::ByteWriter>(
        std::make_unique<FailingWriter>(frame::OpenFileWriter(path, rules), fault, log));
  };
}

// Real files; the bytes given to the one called `name` are counted into `count`.
frame::ByteWriterFactory CountingAt(const std::string& name, uint64_t* count) {
  return [name, count](const std::string& path, const frame::WriteRules& rules) {
    std::unique_ptr<frame::ByteWriter> file = frame::OpenFileWriter(path, rules);
    if (!NameIs(path, name)) {
      return file;
    }
    return std::unique_ptr<frame::ByteWriter>(
        std::make_unique<CountingWriter>(std::move(file), count));
  };
}

// One output of the tool, the file of it that fails, and what stays when it does.
struct SinkCase {
  std::string sink;
  // The arguments after the common ones; "@" stands for the case's folder.
  std::vector<std::string> args;
  std::string failing;
  std::vector<std::string> kept;  // in the output folder, every one complete
  // Where the output goes, under the case's folder ("" is the folder itself).
  std::string folder;
  // How the run reports the failure: "cannot write PATH: MESSAGE" after these words.
  std::string lead;
};

std::vector<std::string> Frames(const std::string& pattern, int count) {
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) {
    char name[64];
    std::snprintf(name, sizeof(name), pattern.c_str(), k);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> Plus(std::vector<std::string> names,
                              const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<SinkCase> SinkCases() {
  std::vector<SinkCase> cases;
  for (const std::string extension : {"pam", "png", "tif", "jpg", "exr", "dpx"}) {
    // A sequence on three threads, failing at its third frame, and a single still.
    cases.push_back(SinkCase{extension + " sequence",
                             {"--frames", "0..5", "--jobs", "3", "--out", "@/f%d." + extension},
                             "f2." + extension,
                             Frames("f%d." + extension, 2),
                             "",
                             ""});
    cases.push_back(SinkCase{
        extension + " still", {"--out", "@/one." + extension}, "one." + extension, {}, "", ""});
  }
  for (const std::string extension : {"mp4", "mov", "webm", "mkv"}) {
    cases.push_back(SinkCase{extension + " video",
                             {"--frames", "0..7", "--out", "@/v." + extension},
                             "v." + extension,
                             {},
                             "",
                             ""});
  }
  const std::vector<std::string> preview = {"--duration", "0.2",       "--jobs", "2",
                                            "--quiet",    "--out-dir", "@/p"};
  const std::vector<std::string> frames = Frames("frame-%04d.png", 6);
  cases.push_back(
      SinkCase{"preview frames", preview, "frame-0002.png", Frames("frame-%04d.png", 2), "p", ""});
  cases.push_back(SinkCase{"preview contact sheet", preview, "contact-sheet.png", frames, "p", ""});
  cases.push_back(SinkCase{"preview poster", preview, "poster.png",
                           Plus(frames, {"contact-sheet.png"}), "p", ""});
#ifdef VEXTREL_HAVE_WEBP
  cases.push_back(SinkCase{"preview animation", preview, "preview.webp",
                           Plus(frames, {"contact-sheet.png", "poster.png"}), "p", ""});
  // The one output whose failure leaves the others to finish.
  cases.push_back(SinkCase{"preview video", preview, "preview.mp4",
                           Plus(frames, {"contact-sheet.png", "poster.png", "preview.webp"}), "p",
                           "preview.mp4 not written: "});
#endif
  return cases;
}

std::vector<std::string> Filled(std::vector<std::string> args, const std::string& folder) {
  for (std::string& arg : args) {
    if (arg.rfind("@", 0) == 0) {
      arg = folder + arg.substr(1);
    }
  }
  return args;
}

// Every sink, every error and several points of failure: status 1 with the system's message, the
// files before the failing one kept, each complete and equal to the same file of a run that did
// not fail, and nothing else: no temporary file, no frame after the failing one, no video that
// was not finalised.
TEST_F(DiskFailureTest, EverySinkFailsCleanly) {
  const std::vector<std::string> common = {"--size", "32x18", "--input", "pattern:noise"};
  int number = 0;
  for (const SinkCase& c : SinkCases()) {
    const std::string whole = Path("whole-" + std::to_string(number));
    fs::create_directory(whole);
    uint64_t total = 0;
    app::CliHooks counting;
    counting.writers = CountingAt(c.failing, &total);
    std::vector<std::string> args = Filled(c.args, whole);
    args.insert(args.begin(), common.begin(), common.end());
    Outcome done = RunTool(args, counting);
    ASSERT_EQ(done.status, 0) << Shown(args) << done.err;
    ASSERT_GT(total, 20u) << c.sink;
    const std::string wholeFolder = c.folder.empty() ? whole : whole + "/" + c.folder;

    std::vector<Fault> faults;
    for (int error : {ENOSPC, EIO, EACCES}) {
      faults.push_back(Fault{Fault::AT_OPEN, 0, error});
      for (uint64_t bytes : {uint64_t{0}, uint64_t{10}, total / 2, total - 1}) {
        faults.push_back(Fault{Fault::AFTER_BYTES, bytes, error});
      }
      faults.push_back(Fault{Fault::AT_COMMIT, 0, error});
    }
    for (Fault fault : faults) {
      const std::string folder = Path("case-" + std::to_string(number++));
      std::vector<std::string> failing = Filled(c.args, folder);
      failing.insert(failing.begin(), common.begin(), common.end());
      // x264 does not always code the same frames into the same bytes within one process (on
      // AVX-512 machines its output depends on what earlier encoders left in memory), so this
      // run's video may end before a fault near the end of the measured one. Such a run tests
      // nothing: it runs again with the fault before the end of the file it wrote.
      Outcome outcome;
      for (int attempt = 0;; ++attempt) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        FaultLog log;
        app::CliHooks hooks;
        hooks.writers = FailingAt(c.failing, fault, &log);
        outcome = RunTool(failing, hooks);
        if (log.fired) {
          break;
        }
        const std::string missed = c.sink + ", " + Shown(fault) + " never came";
        ASSERT_EQ(outcome.status, 0) << missed << ": " << outcome.err;
        ASSERT_EQ(fault.where, Fault::AFTER_BYTES) << missed;
        ASSERT_GT(log.accepted, 20u) << missed;
        ASSERT_LT(attempt, 4) << missed << ": the file ended before it every time";
        fault.bytes = log.accepted - 1;
      }
      const std::string trace = c.sink + " " + c.failing + ", " + Shown(fault);
      SCOPED_TRACE(trace);
      const std::string outFolder = c.folder.empty() ? folder : folder + "/" + c.folder;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, "vextrel-render: " + c.lead + "cannot write " + outFolder + "/" +
                                 c.failing + ": " + std::strerror(fault.error) + "\n");
      ASSERT_EQ(Entries(outFolder), c.kept);
      for (const std::string& name : c.kept) {
        ExpectSameContent(outFolder + "/" + name, wholeFolder + "/" + name);
      }
      fs::remove_all(folder);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Real disks that fail

#ifndef _WIN32
// The outputs written onto a disk that fails: a sequence that fails at some frame, and a video.
struct RealCase {
  std::string sink;
  std::vector<std::string> args;  // "@" stands for the folder on the disk
  std::string frames;             // the frame files' pattern; "" for a video
};

// The frame number in "... cannot write FOLDER/PREFIX<number>SUFFIX: ...", or -1.
int FailedFrame(const std::string& err, const std::string& folder, const std::string& pattern) {
  const std::string prefix = pattern.substr(0, pattern.find("%d"));
  const std::string start = "vextrel-render: cannot write " + folder + "/" + prefix;
  if (err.rfind(start, 0) != 0) {
    return -1;
  }
  return std::atoi(err.c_str() + start.size());
}

// Runs `c` into `folder`, where a write fails with ENOSPC, and checks what stays: the frames
// before the one named, each equal to the same frame of `whole`, or no video at all.
void ExpectFullDiskOutcome(const RealCase& c, const std::string& folder, const std::string& whole,
                           const std::vector<std::string>& extra) {
  SCOPED_TRACE(c.sink);
  std::vector<std::string> args = Filled(c.args, folder);
  args.insert(args.end(), extra.begin(), extra.end());
  Outcome outcome = RunTool(args);
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(EndsWith(outcome.err, ": No space left on device\n")) << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  if (c.frames.empty()) {
    EXPECT_EQ(outcome.err, "vextrel-render: cannot write " + Filled({c.args.back()}, folder)[0] +
                               ": No space left on device\n");
    for (const std::string& name : Entries(folder)) {
      EXPECT_TRUE(fs::is_character_file(folder + "/" + name)) << name << " was left";
    }
    return;
  }
  const int failed = FailedFrame(outcome.err, folder, c.frames);
  ASSERT_GE(failed, 0) << outcome.err;
  std::vector<std::string> kept = Frames(c.frames, failed);
  for (const std::string& name : Entries(folder)) {
    if (fs::is_character_file(folder + "/" + name)) {
      continue;  // the device itself
    }
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), name) != kept.end()) << name << " was left";
  }
  for (const std::string& name : kept) {
    ASSERT_TRUE(fs::exists(folder + "/" + name)) << name;
    ExpectSameContent(folder + "/" + name, whole + "/" + name);
  }
}

// /dev/full's device under the name of an output: the write into it fails with the system's
// ENOSPC, the frames before it stay, and the device stays a device.
TEST_F(DiskFailureTest, DevFullTakesNoBytes) {
  struct stat full {};
  ASSERT_EQ(stat("/dev/full", &full), 0);
  const std::string whole = Path("whole");
  fs::create_directory(whole);
  ASSERT_EQ(RunTool({"--size", "32x18", "--input", "pattern:noise", "--frames", "0..5", "--out",
                     whole + "/f%d.pam"})
                .status,
            0);
  const std::vector<RealCase> cases = {
      {"pam sequence", {"--frames", "0..5", "--jobs", "3", "--out", "@/f%d.pam"}, "f%d.pam"},
      {"png still", {"--out", "@/one.png"}, ""},
      {"mp4 video", {"--frames", "0..5", "--out", "@/v.mp4"}, ""},
  };
  const char* devices[] = {"f2.pam", "one.png", "v.mp4"};
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::string folder = Path("case-" + std::to_string(k));
    fs::create_directory(folder);
    const std::string device = folder + "/" + devices[k];
    if (mknod(device.c_str(), S_IFCHR | 0666, full.st_rdev) != 0) {
      GTEST_SKIP() << "cannot make a device node (" << std::strerror(errno) << "): this needs root";
    }
    ExpectFullDiskOutcome(cases[k], folder, whole,
                          {"--size", "32x18", "--input", "pattern:noise", "--overwrite"});
    if (cases[k].frames.empty()) {
      EXPECT_EQ(Entries(folder), std::vector<std::string>{devices[k]});
    } else {
      EXPECT_EQ(Entries(folder), (std::vector<std::string>{"f0.pam", "f1.pam", "f2.pam"}));
    }
    EXPECT_TRUE(fs::is_character_file(device));
  }
}

// A tmpfs of 256 KiB that the outputs fill up: the system's ENOSPC from the real file writer.
TEST_F(DiskFailureTest, SmallTmpfsFillsUp) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  const std::string disk = Path("disk");
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs on " << disk << ": " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  // Noise, which no format packs: 64x64 RGBA is 16 KiB a frame, so that about 15 fit.
  const std::vector<std::string> common = {"--size", "64x64", "--input", "pattern:noise"};
  const std::vector<RealCase> cases = {
      {"pam sequence", {"--frames", "0..39", "--jobs", "3", "--out", "@/f%d.pam"}, "f%d.pam"},
      {"png sequence", {"--frames", "0..39", "--jobs", "3", "--out", "@/f%d.png"}, "f%d.png"},
      {"mkv video", {"--frames", "0..39", "--out", "@/v.mkv"}, ""},
  };
  const std::string whole = Path("whole");
  fs::create_directory(whole);
  for (const RealCase& c : cases) {
    std::vector<std::string> args = Filled(c.args, whole);
    args.insert(args.end(), common.begin(), common.end());
    ASSERT_EQ(RunTool(args).status, 0) << c.sink;
    ExpectFullDiskOutcome(c, disk, whole, common);
    for (const std::string& name : Entries(disk)) {
      fs::remove(disk + "/" + name);
    }
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// Inputs that change under the run

// Real files; `change` runs once, when the file called `name` is opened.
frame::ByteWriterFactory ChangingWhenOpened(const std::string& name, std::function<void()> change) {
  auto done = std::make_shared<std::once_flag>();
  return [name, change, done](const std::string& path, const frame::WriteRules& rules) {
    if (NameIs(path, name)) {
      std::call_once(*done, change);
    }
    return frame::OpenFileWriter(path, rules);
  };
}

// A frame of the input sequence removed or cut short while the run reads the frames before it:
// status 1, one line that names the file, the frames before it kept complete and none after; a
// video finalised with those frames, so that it plays to its last.
TEST_F(DiskFailureTest, InputFrameThatGoesMidRunIsNamed) {
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  const Change changes[] = {
      {"removed", [](const std::string& path) { fs::remove(path); }},
      {"truncated",
       [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
  };
  struct Output {
    const char* name;
    const char* changesWhenOpened;  // the output file whose opening removes or cuts the input
  };
  const Output outputs[] = {{"f%d.pam", "f1.pam"}, {"v.mp4", "v.mp4"}};
  for (const Change& change : changes) {
    for (const Output& output : outputs) {
      SCOPED_TRACE(std::string(change.name) + " " + output.name);
      const std::string folder = Path(std::string(change.name) + "-" + output.changesWhenOpened);
      fs::create_directories(folder + "/whole");
      fs::create_directories(folder + "/out");
      ASSERT_EQ(RunTool({"--size", "32x18", "--input", "pattern:noise", "--frames", "0..9", "--out",
                         folder + "/in.%d.png"})
                    .status,
                0);
      const std::vector<std::string> common = {"--input", folder + "/in.%d.png", "--jobs", "1"};
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--out", folder + "/whole/f%d.pam"});
      ASSERT_EQ(RunTool(args).status, 0);

      const std::string changed = folder + "/in.7.png";
      app::CliHooks hooks;
      hooks.writers = ChangingWhenOpened(output.changesWhenOpened, [&] { change.apply(changed); });
      args = common;
      args.insert(args.end(), {"--out", folder + "/out/" + output.name});
      Outcome outcome = RunTool(args, hooks);
      EXPECT_EQ(outcome.status, 1) << outcome.err;
      EXPECT_EQ(outcome.err.rfind("vextrel-render: ", 0), 0u) << outcome.err;
      EXPECT_NE(outcome.err.find(changed), std::string::npos) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      if (EndsWith(output.name, ".mp4")) {
        ASSERT_EQ(Entries(folder + "/out"), std::vector<std::string>{output.name});
        std::unique_ptr<frame::FrameSource> video =
            media::OpenVideo(folder + "/out/" + output.name);
        ASSERT_EQ(video->Info().frameCount, 7);
        for (int64_t index = 0; index < 7; ++index) {
          EXPECT_EQ(video->ReadFrame(index, 8).width, 32) << index;
        }
        continue;
      }
      const std::vector<std::string> kept = Frames(output.name, 7);
      EXPECT_EQ(Entries(folder + "/out"), Plus(kept, {}));
      for (const std::string& name : kept) {
        ExpectSameContent(folder + "/out/" + name, folder + "/whole/" + name);
      }
    }
  }
}

}  // namespace

#endif  // VEXTREL_HAVE_MEDIA
