#include "tools/preview/preview_job.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tools/frame/bounded_queue.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/file_system.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/interrupt.h"
#include "tools/preview/picture.h"
#ifdef VEXTREL_HAVE_WEBP
#include "tools/preview/animation.h"
#endif

namespace fs = std::filesystem;

namespace preview {
namespace {

constexpr const char* PROGRAM = "vextrel-render";
constexpr const char* ANIMATION_NAME = "preview.webp";
constexpr const char* VIDEO_NAME = "preview.mp4";
constexpr int32_t ANIMATION_MAX_WIDTH = 960;
constexpr int64_t ANIMATION_BUDGET_BYTES = int64_t{256} << 20;  // frames held for the encoder
// Tiles large enough that default-opacity streaks stay visible: at most half the frame width.
constexpr int32_t THUMBNAIL_MAX_WIDTH = 960;
constexpr int64_t THUMBNAIL_BUDGET_BYTES = int64_t{64} << 20;
constexpr int32_t CONTACT_SHEET_GAP = 8;

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
  return text;
}

// The folder given by --out-dir (made when missing; one that holds files only with
// --overwrite), or a new one that did not exist before.
fs::path MakeOutputFolder(const PreviewJob& job, bool* created) {
  std::error_code error;
  const std::string& outDir = job.settings.outDir;
  if (!outDir.empty()) {
    CheckPreviewFolder(job.settings);
    fs::path folder = fs::u8path(outDir);
    *created = fs::create_directories(folder, error);
    if (error) {
      throw frame::UsageError("--out-dir: cannot make the folder " + outDir + ": " +
                              error.message());
    }
    return folder;
  }
  const fs::path parent = fs::u8path(job.parent.empty() ? "." : job.parent);
  const std::string stamp = job.stamp.empty() ? LocalStamp() : job.stamp;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    // "vextrel-preview-" + stamp, then "-2", "-3", ... for the later tries.
    const std::string name =
        "vextrel-preview-" + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "");
    fs::path folder = parent / name;
    if (fs::create_directory(folder, error)) {
      *created = true;
      return job.parent.empty() ? fs::u8path(name) : folder;
    }
    if (!fs::exists(folder)) {
      throw frame::UsageError("cannot make the preview folder " + folder.u8string() + ": " +
                              error.message());
    }
  }
  throw frame::UsageError("cannot make a new preview folder: every name for " + stamp +
                          " is taken");
}

std::string Joined(const fs::path& folder, const std::string& name) {
  return (folder / fs::u8path(name)).u8string();
}

// "30", "29.97", "23.976": the rate to at most three places.
std::string FormatFrameRate(frame::FrameRate rate) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f",
                static_cast<double>(rate.timeScale) / static_cast<double>(rate.timeStep));
  std::string shown = text;
  // Trailing zeros go, and then a trailing point.
  shown.erase(shown.find_last_not_of('.', shown.find_last_not_of('0')) + 1);
  return shown;
}

#ifdef VEXTREL_HAVE_WEBP
// When frame `index` of the plan starts, in milliseconds, rounded to nearest.
int64_t FrameStartMs(size_t index, frame::FrameRate rate) {
  int64_t units = static_cast<int64_t>(index) * rate.timeStep;
  return (units * 2000 + rate.timeScale) / (int64_t{rate.timeScale} * 2);
}

// The encoder takes the frames in order on a thread of its own, so that encoding runs while
// the later frames render.
class AnimationFeed {
 public:
  AnimationFeed(size_t frames, int32_t width, int32_t height, frame::FrameRate rate)
      : pictures_(frames),
        encoder_(width, height, AnimationSettings()),
        rate_(rate),
        encoded_(std::async(std::launch::async, [this] { Encode(); })) {}
  // Frames that will never come (the run stopped): the encoder stops waiting.
  ~AnimationFeed() { pictures_.Cancel(); }

  // The next frame's picture.
  void Put(frame::Image picture) {
    if (pictures_.Push(std::move(picture))) {
      ++received_;
    }
  }
  // Waits for the encoder; the file's bytes for the frames received, or throws what it met.
  std::vector<uint8_t> Finish() {
    pictures_.Close();
    encoded_.get();
    return encoder_.Finish(FrameStartMs(received_, rate_));
  }

 private:
  void Encode() {
    try {
      for (size_t next = 0; std::optional<frame::Image> picture = pictures_.Pop(); ++next) {
        encoder_.AddFrame(*picture, FrameStartMs(next, rate_));
      }
    } catch (...) {
      pictures_.Cancel();
      throw;
    }
  }

  frame::BoundedQueue<frame::Image> pictures_;
  size_t received_ = 0;  // by Put
  AnimationEncoder encoder_;
  frame::FrameRate rate_;
  std::future<void> encoded_;  // last: its thread starts once the rest is made
};
#endif

// What the frames feed, in order: their files, the thumbnails of the contact sheet, the poster,
// the animation and the video.
class PreviewSink final : public frame::FrameSink {
 public:
  PreviewSink(const PreviewJob& job, const fs::path& folder, const std::string& pattern,
              frame::SinkFormat format, std::ostream& err)
      : job_(job),
        folder_(folder),
        format_(std::move(format)),
        err_(err),
        picks_(ContactSheetPicks(static_cast<int64_t>(job.plan.size()), CONTACT_SHEET_MAX_CELLS)),
        thumbnails_(picks_.size()),
        animationFactor_(ShrinkFactorFor(format_.width, format_.height,
                                         static_cast<int64_t>(job.plan.size()), ANIMATION_MAX_WIDTH,
                                         ANIMATION_BUDGET_BYTES)),
        thumbnailFactor_(ShrinkFactorFor(format_.width, format_.height,
                                         static_cast<int64_t>(picks_.size()), THUMBNAIL_MAX_WIDTH,
                                         THUMBNAIL_BUDGET_BYTES))
#ifdef VEXTREL_HAVE_WEBP
        ,
        animation_(job.plan.size(), format_.width / animationFactor_,
                   format_.height / animationFactor_, job.settings.rate)
#endif
  {
    frame::SinkFormat frames = format_;
    frames.fastCompression = true;
    frames_ = job.outputs.stills(Joined(folder, pattern), frames);
    if (job.outputs.video) {
      frame::SinkFormat video = format_;
      video.depth = 8;
      try {
        video_ = job.outputs.video(Joined(folder, VIDEO_NAME), video);
      } catch (const frame::UsageError&) {
        video_.reset();  // this build writes no video
      } catch (const frame::RunError& error) {
        VideoFailed(error);  // the file could not be made; the frames go on without it
      }
    }
  }

  // The frame's file, encoded on an instance's thread.
  std::unique_ptr<frame::ByteWriter> EncodeFile(int64_t index, int64_t number,
                                                const frame::Image& frame) const override {
    return frames_->EncodeFile(index, number, frame);
  }
  void CommitFile(int64_t index, int64_t number, const frame::Image& frame,
                  std::unique_ptr<frame::ByteWriter> file) override {
    frames_->CommitFile(index, number, frame, std::move(file));
    Feed(index, number, frame);
  }
  void Write(int64_t index, int64_t number, const frame::Image& frame) override {
    frames_->Write(index, number, frame);
    Feed(index, number, frame);
  }

  void Finish() override {
    frames_->Finish();
  }

  // The pictures and the video after the frames; appends what it wrote to `written`, returns
  // the exit status so far.
  int FinishPictures(frame::ProgressMeter& meter, std::vector<std::string>* written) {
    if (written_ == 0) {
      video_.reset();  // stopped before the first frame: no pictures, no video without frames
      return 0;
    }
    int status = 0;
    const std::string& extension = job_.outputs.stillExtension;
    // An interrupted run shows the frames it has.
    std::vector<Thumbnail> shown;
    std::copy_if(thumbnails_.begin(), thumbnails_.end(), std::back_inserter(shown),
                 [](const Thumbnail& thumbnail) { return !thumbnail.picture.words.empty(); });
    struct Still {
      std::string name;
      frame::Image picture;
      bool fast;
    };
    const Still stills[] = {
        {"contact-sheet" + extension, ContactSheet(shown, CONTACT_SHEET_GAP), true},
        {"poster" + extension, poster_, false}};
    for (const Still& still : stills) {
      if (still.picture.words.empty()) {
        continue;
      }
      meter.Note("writing " + still.name);
      frame::SinkFormat format = format_;
      format.depth = 8;
      format.width = still.picture.width;
      format.height = still.picture.height;
      format.fastCompression = still.fast;
      std::unique_ptr<frame::FrameSink> sink =
          job_.outputs.stills(Joined(folder_, still.name), format);
      sink->Write(0, 0, still.picture);
      sink->Finish();
      written->push_back(still.name);
    }
#ifdef VEXTREL_HAVE_WEBP
    meter.Note(std::string("writing ") + ANIMATION_NAME);
    std::vector<uint8_t> bytes;
    try {
      bytes = animation_.Finish();
    } catch (const std::exception& error) {
      err_ << PROGRAM << ": " << ANIMATION_NAME << " not written: " << error.what() << "\n";
      status = 1;
    }
    if (status == 0) {
      frame::ByteWriterFactory writers =
          format_.writers ? format_.writers : frame::FileWriterFactory();
      std::unique_ptr<frame::ByteWriter> writer =
          writers(Joined(folder_, ANIMATION_NAME), format_.rules);
      writer->Write(bytes.data(), bytes.size());
      writer->Commit();
      written->push_back(ANIMATION_NAME);
    }
#endif
    if (video_) {
      meter.Note(std::string("writing ") + VIDEO_NAME);
      try {
        video_->Finish();
        written->push_back(VIDEO_NAME);
      } catch (const frame::RunError& error) {
        VideoFailed(error);
      }
      video_.reset();
    }
    return videoFailed_ ? 1 : status;
  }

 private:
  // What a frame feeds besides its file: the poster, the contact sheet, the animation, the video.
  void Feed(int64_t index, int64_t number, const frame::Image& frame) {
    const frame::Image flat = FlattenOverChecker(frame);
    if (static_cast<size_t>(index) == job_.plan.size() / 2) {
      poster_ = Shrink(flat, animationFactor_);
    }
    const auto pick = std::lower_bound(picks_.begin(), picks_.end(), index);
    if (pick != picks_.end() && *pick == index) {
      thumbnails_[static_cast<size_t>(pick - picks_.begin())] =
          Thumbnail{static_cast<int32_t>(number), Shrink(flat, thumbnailFactor_)};
    }
#ifdef VEXTREL_HAVE_WEBP
    animation_.Put(Shrink(flat, animationFactor_));
#endif
    try {
      if (video_) {
        video_->Write(index, number, flat);
      }
    } catch (const frame::RunError& error) {
      VideoFailed(error);
    }
    written_ = index + 1;
  }
  // The video is the one output that may fail alone: the frames and pictures still count.
  void VideoFailed(const frame::RunError& error) {
    err_ << PROGRAM << ": " << VIDEO_NAME << " not written: " << error.what() << "\n";
    videoFailed_ = true;
    video_.reset();
  }

  const PreviewJob& job_;
  fs::path folder_;
  frame::SinkFormat format_;
  std::ostream& err_;
  std::vector<int64_t> picks_;
  std::vector<Thumbnail> thumbnails_;
  int32_t animationFactor_;
  int32_t thumbnailFactor_;
  frame::Image poster_;  // the middle frame at the animation's size
#ifdef VEXTREL_HAVE_WEBP
  AnimationFeed animation_;
#endif
  std::unique_ptr<frame::FrameSink> frames_;
  std::unique_ptr<frame::FrameSink> video_;
  bool videoFailed_ = false;
  int64_t written_ = 0;
};

}  // namespace

void CheckPreviewFolder(const PreviewSettings& settings) {
  const std::string& outDir = settings.outDir;
  if (outDir.empty()) {
    return;
  }
  const frame::PathStatus status = frame::Files().status(outDir);
  if (status.link) {
    throw frame::UsageError("--out-dir: " + outDir +
                            " is a symbolic link; refusing to write through it");
  }
  if (status.exists && !status.folder) {
    throw frame::UsageError("--out-dir: " + outDir + " is a file, not a folder");
  }
  std::vector<std::string> names;
  std::string problem;
  if (!settings.overwrite && status.folder && frame::Files().listFolder(outDir, &names, &problem) &&
      !names.empty()) {
    throw frame::UsageError("--out-dir: " + outDir +
                            " already holds files (--overwrite writes into it)");
  }
}

std::string FrameFilePattern(int64_t lastFrame, const char* extension) {
  size_t digits = std::to_string(lastFrame).size();
  return "frame-%0" + std::to_string(std::max<size_t>(4, digits)) + "d" + extension;
}

int RunPreviewJob(const PreviewJob& job, frame::FrameSource& source, frame::ProgressMeter& meter,
                  std::ostream& out, std::ostream& err) {
  const frame::FootageInfo& info = source.Info();
  bool created = false;
  const fs::path folder = MakeOutputFolder(job, &created);
  // A folder made here goes again if the run stops before anything is finished in it.
  std::optional<frame::UnfinishedEntry> unfinishedFolder;
  if (created) {
    unfinishedFolder.emplace(folder.u8string(), frame::UnfinishedEntry::FOLDER);
  }
  const std::string pattern =
      FrameFilePattern(job.plan.back().number, job.outputs.stillExtension.c_str());
  frame::CheckFolderWritable(Joined(folder, "probe"));

  frame::SinkFormat format;
  format.width = info.width;
  format.height = info.height;
  format.depth = job.pipeline.depth;
  format.rate = job.settings.rate;
  format.pixelAspect = job.pipeline.effect.pixelAspect;
  format.colour = info.colour;
  format.quality = job.settings.quality;
  format.frameCount = static_cast<int64_t>(job.plan.size());
  format.rules.overwrite = job.settings.overwrite;
  format.writers = job.outputs.writers;
  PreviewSink sink(job, folder, pattern, format, err);

  frame::PipelineReport report;
  try {
    report = frame::RunPipeline(job.pipeline, source, job.plan, sink);
  } catch (...) {
    meter.Finish();
    throw;
  }
  meter.Finish();

  const frame::FrameName frameName = frame::ParseFrameName(pattern, "frame files");
  auto nameOf = [&](size_t position) {
    return frame::FormatFrameName(frameName, static_cast<int32_t>(job.plan[position].number));
  };
  std::vector<std::string> written;
  if (report.written > 0) {
    const auto count = static_cast<size_t>(report.written);
    written.push_back(nameOf(0) + (count > 1 ? " to " + nameOf(count - 1) : std::string()));
  }
  int status = sink.FinishPictures(meter, &written);
  meter.Close();
  status = std::max(status, frame::PrintReport(report, err));

  if (report.interruptSignal != 0) {
    err << PROGRAM << ": stopped by signal " << report.interruptSignal << " after "
        << report.written << " of " << job.plan.size() << " frames; " << folder.u8string()
        << " holds them\n";
    status = frame::InterruptedStatus(report.interruptSignal);
  }
  out << "Preview of " << report.written << (report.written == 1 ? " frame" : " frames") << ", "
      << info.width << "x" << info.height << " at " << FormatFrameRate(job.settings.rate)
      << " fps, in " << folder.u8string() << "\n";
  for (const std::string& name : written) {
    out << "  " << name << "\n";
  }
  return status;
}

}  // namespace preview
