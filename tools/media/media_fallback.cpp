// The media interface with what the tools had before OpenImageIO and FFmpeg's libraries: PAM
// through our exact reader and writer, PNG through libpng, PAM and PNG sequences with a %d field,
// and .mp4 through the ffmpeg program. Everything else is refused as not supported yet. The
// OpenImageIO and FFmpeg readers and writers replace this file.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tools/fallback/png_io.h"
#include "tools/fallback/video.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/names.h"
#include "tools/frame/pam_files.h"
#include "tools/media/media.h"
#include "tools/preview/picture.h"

namespace cli {
namespace media {
namespace {

// Wider than what OpenFile reads, so that a name such as a.exr counts as a still and is refused by
// NotYet instead of being taken for a video.
constexpr const char* STILL_EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr",
                                            ".dpx", ".pam", ".ppm",  ".pgm", ".pnm"};

// Being noreturn, it can stand as the last statement of functions that must return a value.
[[noreturn]] void NotYet(const std::string& path) {
  throw UsageError("\"" + path + "\" is not supported in this build yet (supported: " +
                   SupportedStillFormats() + "; video: " + SupportedVideoFormats() + ")");
}

// Keeps the encoded bytes rather than pixels. The constructor decodes once to learn the size, so a
// decoding error already shows at opening, and ReadFrame decodes again at whatever depth is asked
// for.
class PngStill final : public FrameSource {
 public:
  explicit PngStill(const std::string& path) : bytes_(ReadFileBytes(path)) {
    info_.kind = FootageInfo::STILL;
    info_.path = path;
    const Image image = DecodePng(bytes_, 16, path);
    info_.width = image.width;
    info_.height = image.height;
    // Set for every PNG, whether or not the file itself stores alpha.
    info_.hasAlpha = true;
    // The bit depth of IHDR, byte 24 of the file.
    info_.bitsPerChannel = bytes_.size() > 24 && bytes_[24] == 16 ? 16 : 8;
  }
  const FootageInfo& Info() const override { return info_; }
  Image ReadFrame(int64_t, int depth) override { return DecodePng(bytes_, depth, info_.path); }

 private:
  std::vector<uint8_t> bytes_;
  FootageInfo info_;
};

std::unique_ptr<FrameSource> OpenFile(const std::string& path) {
  if (HasExtension(path, ".pam")) {
    return OpenPamStill(path);
  }
  if (HasExtension(path, ".png")) {
    return std::make_unique<PngStill>(path);
  }
  NotYet(path);
}

// PAM or PNG files named by a %d pattern, from the lowest number found to the highest.
class FileSequence final : public FrameSource {
 public:
  explicit FileSequence(const std::string& pattern) : name_(ParseFrameName(pattern, "--input")) {
    namespace fs = std::filesystem;
    // Splits the pattern's prefix into the folder to list and the start of the file names:
    // "shots/f_" gives "shots" and "f_".
    const fs::path folderPath = fs::u8path(name_.prefix).parent_path();
    const std::string folder = folderPath.u8string();
    const std::string prefix = fs::u8path(name_.prefix).filename().u8string();
    std::error_code error;
    // A folder that cannot be opened gives an end iterator, so the loop is skipped and the "no
    // files match" error below reports it.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(folder.empty() ? fs::path(".") : folderPath, error)) {
      const std::string file = entry.path().filename().u8string();
      // The name must be longer than prefix and suffix together, which leaves room for a digit and
      // keeps the length computed below from wrapping.
      if (file.size() <= prefix.size() + name_.suffix.size() || !StartsWith(file, prefix) ||
          !HasExtension(file, name_.suffix)) {
        continue;
      }
      const std::string digits =
          file.substr(prefix.size(), file.size() - prefix.size() - name_.suffix.size());
      // Nine digits at most, so that each number fits the int32_t that PathOf casts to. With
      // prefix "f_" and suffix ".png", "f_0012.png" leaves "0012" and is kept as 12, while
      // "f_old.png" is passed over.
      if (digits.empty() || digits.size() > 9 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      numbers_.push_back(std::stoll(digits));
    }
    std::sort(numbers_.begin(), numbers_.end());
    if (numbers_.empty()) {
      throw UsageError(pattern + ": no files match");
    }
    // Sorted neighbours must differ by one: 3, 4, 6 stops at 6 and names the file of frame 5.
    for (size_t i = 1; i < numbers_.size(); ++i) {
      if (numbers_[i] != numbers_[i - 1] + 1) {
        throw UsageError(pattern + ": " + PathOf(numbers_[i - 1] + 1) +
                         " is missing from the sequence");
      }
    }
    // Only the first file is opened here, and its size, alpha and bit depth stand for the whole
    // sequence.
    std::unique_ptr<FrameSource> first = OpenFile(PathOf(numbers_.front()));
    info_ = first->Info();
    info_.kind = FootageInfo::SEQUENCE;
    info_.frameCount = static_cast<int64_t>(numbers_.size());
    info_.path = pattern;
  }
  const FootageInfo& Info() const override { return info_; }
  // Opens the frame's file afresh on each call. A file that cannot be read by now is a failure of
  // the run, not of the command line, hence the change from UsageError to RunError.
  Image ReadFrame(int64_t index, int depth) override {
    const std::string path = PathOf(FrameNumber(index));
    try {
      return OpenFile(path)->ReadFrame(0, depth);
    } catch (const UsageError& error) {
      throw RunError(error.what());
    }
  }
  // `index` counts from 0 and must be below frameCount, as it is not checked: with files 10 to 14,
  // index 2 is frame 12.
  int64_t FrameNumber(int64_t index) const override { return numbers_[static_cast<size_t>(index)]; }

 private:
  std::string PathOf(int64_t number) const {
    return FormatFrameName(name_, static_cast<int32_t>(number));
  }

  FrameName name_;
  std::vector<int64_t> numbers_;
  FootageInfo info_;
};

class PngSink final : public FrameSink {
 public:
  PngSink(const std::string& pattern, const SinkFormat& format)
      : name_(ParseFrameName(pattern, "--out")),
        format_(format),
        writers_(format.writers ? format.writers : FileWriterFactory()) {}
  // The frame is encoded before its writer is made, so a failed encoding starts no file. Each
  // frame is committed on its own.
  void Write(int64_t, int64_t number, const Image& frame) override {
    const std::vector<uint8_t> bytes =
        EncodePng(frame, format_.fastCompression ? PngCompression::FAST : PngCompression::SMALL);
    std::unique_ptr<ByteWriter> writer =
        writers_(FormatFrameName(name_, static_cast<int32_t>(number)), format_.rules);
    writer->Write(bytes.data(), bytes.size());
    writer->Commit();
  }
  // Nothing is left to do, since Write commits every frame.
  void Finish() override {}

 private:
  FrameName name_;
  SinkFormat format_;
  ByteWriterFactory writers_;
};

#ifndef _WIN32
// H.264 through the ffmpeg program, which reads the frames as raw RGB on a thread of its own.
class FfmpegSink final : public FrameSink {
 public:
  // The thread starts in the body, when all the members it uses through `this` exist. It takes
  // copies of program, path and video because the caller's arguments may be gone while it still
  // runs.
  FfmpegSink(const std::string& program, const std::string& path, const SinkFormat& format) {
    VideoFormat video{format.width, format.height, format.rate};
    thread_ = std::thread([this, program, path, video] {
      problem_ = WriteVideo(program, path, video, [this](Picture* frame) { return Next(frame); });
    });
  }
  // The thread is still joinable only if Finish was not reached, for example when an exception
  // ended the render; the video is then abandoned. Destroying a joinable std::thread would
  // terminate the process.
  ~FfmpegSink() override {
    if (thread_.joinable()) {
      End(true);
      thread_.join();
    }
  }
  FfmpegSink(const FfmpegSink&) = delete;
  FfmpegSink& operator=(const FfmpegSink&) = delete;

  void Write(int64_t, int64_t, const Image& frame) override {
    // Flattened before the lock is taken, so the writer thread can fetch frames meanwhile.
    Picture picture = FlattenOverChecker(frame);
    std::unique_lock<std::mutex> lock(mutex_);
    // At most four pictures wait in the queue, which bounds memory when frames are rendered faster
    // than they are encoded.
    changed_.wait(lock, [&] { return queue_.size() < 4 || ended_; });
    queue_.push_back(std::move(picture));
    changed_.notify_all();
  }
  void Finish() override {
    // Ends the input, then waits for the frames still queued to be taken. problem_ is written by
    // the thread without the lock, so it may be read only after the join.
    End(false);
    thread_.join();
    if (!problem_.empty()) {
      throw RunError(problem_);
    }
  }

 private:
  // Both flags change under one lock, so Next cannot see the end without knowing whether it is an
  // abandonment.
  void End(bool abandon) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    abandoned_ = abandon;
    changed_.notify_all();
  }
  // Called on the writer thread to fetch the next frame; false means that the video is complete.
  bool Next(Picture* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
    // Tested before the queue, so frames still waiting are dropped. Throwing, rather than
    // returning false, keeps a cut-off video from looking like a finished one.
    if (abandoned_) {
      throw RunError("the video was abandoned");
    }
    // ended_ alone does not stop the frames: with three queued at Finish, three more calls return
    // true and the fourth returns false.
    if (queue_.empty()) {
      return false;
    }
    *frame = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Picture> queue_;
  bool ended_ = false;
  bool abandoned_ = false;
  std::string problem_;
  std::thread thread_;
};
#endif

}  // namespace

bool IsStillName(const std::string& path) {
  return std::any_of(std::begin(STILL_EXTENSIONS), std::end(STILL_EXTENSIONS),
                     [&](const char* extension) { return HasExtension(path, extension); });
}

// A name with an unknown extension, or none, counts as a video too.
bool IsVideoName(const std::string& path) {
  return !IsStillName(path);
}

bool IsSequencePattern(const std::string& path) {
  if (!IsStillName(path)) {
    return false;
  }
  // A still name whose field does not parse is answered with false, not with an error.
  try {
    return ParseFrameName(path, "name").hasField;
  } catch (const UsageError&) {
    return false;
  }
}

std::unique_ptr<FrameSource> OpenStill(const std::string& path) {
  return OpenFile(path);
}

std::unique_ptr<FrameSource> OpenSequence(const std::string& pattern) {
  // Checked before the folder is searched, so a .exr pattern is refused for its format even where
  // no file matches.
  if (!HasExtension(pattern, ".pam") && !HasExtension(pattern, ".png")) {
    NotYet(pattern);
  }
  return std::make_unique<FileSequence>(pattern);
}

std::unique_ptr<FrameSource> OpenVideo(const std::string& path) {
  NotYet(path);
}

// Refuses every size, even the source's own; `source` must not be null, as its path goes into the
// message.
std::unique_ptr<FrameSource> ResampleSource(std::unique_ptr<FrameSource> source, int32_t, int32_t) {
  NotYet(source->Info().path + " resampled");
}

std::unique_ptr<FrameSink> CreateStillSink(const std::string& pattern, const SinkFormat& format) {
  if (HasExtension(pattern, ".pam")) {
    return CreatePamSink(pattern, format);
  }
  if (HasExtension(pattern, ".png")) {
    return std::make_unique<PngSink>(pattern, format);
  }
  NotYet(pattern);
}

std::unique_ptr<FrameSink> CreateVideoSink(const std::string& path, const SinkFormat& format) {
#ifndef _WIN32
  const std::string program = FindProgram("ffmpeg");
  // An empty program path counts as ffmpeg not found, and an .mp4 is then refused like any other
  // name.
  if (HasExtension(path, ".mp4") && !program.empty()) {
    return std::make_unique<FfmpegSink>(program, path, format);
  }
#else
  (void)format;
#endif
  NotYet(path);
}

// NotYet quotes this text, so it has to change together with the branches of OpenFile and
// CreateStillSink.
std::string SupportedStillFormats() {
  return "PAM, PNG";
}

std::string SupportedVideoFormats() {
  return ".mp4 through the ffmpeg program";
}

}  // namespace media
}  // namespace cli
