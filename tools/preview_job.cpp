/*
 * Renders a planned range of frames into a folder and makes a contact sheet, a poster, an
 * animation and a video from them. RunPreviewJob passes RenderRange a sink that writes each
 * finished frame to its file and keeps shrunken copies in preallocated slots. An AnimationFeed
 * takes one of these copies over a mutex to its own encoder thread while rendering goes on. The
 * sheet, poster and animation are finished after rendering ends. The video comes last, because
 * FlatFramesAhead reads the finished frame files back at full size.
 */
#include "tools/preview_job.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/frame_name.h"
#include "tools/frame_range.h"
#include "tools/image_files.h"
#include "tools/frame/pam_io.h"
#include "tools/picture.h"
#include "tools/progress.h"
#include "tools/video.h"
#ifdef VEXTREL_HAVE_PNG
#include "tools/png_io.h"
#endif
#ifdef VEXTREL_HAVE_WEBP
#include "tools/animation.h"
#endif

namespace fs = std::filesystem;

namespace cli {
namespace {

constexpr const char* PROGRAM = "vextrel-render";
constexpr int32_t ANIMATION_MAX_WIDTH = 960;
// Goes to ShrinkFactorFor with the whole frame count, because AnimationFeed::Put doesn't wait for
// the encoder: if encoding is slow, nearly every frame can be in memory at once.
constexpr int64_t ANIMATION_BUDGET_BYTES = int64_t{256} << 20;  // frames held for the encoder
constexpr int32_t THUMBNAIL_MAX_WIDTH = 320;
constexpr int64_t THUMBNAIL_BUDGET_BYTES = int64_t{64} << 20;
constexpr int32_t CONTACT_SHEET_GAP = 8;

#ifdef VEXTREL_HAVE_PNG
// Has to agree with EncodeFrame and DecodeFrame, which choose their format by the same macro.
constexpr const char* FRAME_EXTENSION = ".png";
#else
constexpr const char* FRAME_EXTENSION = ".pam";
#endif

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

// The folder given by --out-dir (made when missing), or a new one that did not exist before.
fs::path MakeOutputFolder(const RenderOptions& options, const CliHooks& hooks, bool* created) {
  std::error_code error;
  if (!options.outDir.empty()) {
    fs::path folder = fs::u8path(options.outDir);
    // Caught here so that a plain file at this path gets its own message, not the general one from
    // create_directories.
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
      throw UsageError("--out-dir: " + options.outDir + " is a file, not a folder");
    }
    *created = fs::create_directories(folder, error);
    if (error) {
      throw UsageError("--out-dir: cannot make the folder " + options.outDir + ": " +
                       error.message());
    }
    return folder;
  }
  const fs::path parent = fs::u8path(hooks.previewParent.empty() ? "." : hooks.previewParent);
  const std::string stamp = hooks.previewStamp.empty() ? LocalStamp() : hooks.previewStamp;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    fs::path folder = parent / PreviewFolderName(stamp, attempt);
    // Creating the folder is itself the test for a free name, so two runs with the same stamp
    // can't both take it. A taken name gives false and the next attempt adds a suffix.
    if (fs::create_directory(folder, error)) {
      *created = true;
      return hooks.previewParent.empty() ? fs::u8path(PreviewFolderName(stamp, attempt)) : folder;
    }
    // Nothing stands at this path, so the name wasn't the trouble (the parent may be missing or
    // not writable) and further names wouldn't help.
    if (!fs::exists(folder)) {
      throw UsageError("cannot make the preview folder " + folder.u8string() + ": " +
                       error.message());
    }
  }
  throw UsageError("cannot make a new preview folder: every name for " + stamp + " is taken");
}

std::vector<uint8_t> EncodeFrame(const Image& image) {
#ifdef VEXTREL_HAVE_PNG
  return EncodePng(image, PngCompression::FAST);
#else
  return EncodePam(image);
#endif
}

// Reverses EncodeFrame; the video's frames come back through here, so the two must change
// together.
Image DecodeFrame(const std::string& path, int depth) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
#ifdef VEXTREL_HAVE_PNG
  return DecodePng(bytes, depth, path);
#else
  return DecodePam(bytes, depth, path);
#endif
}

// A picture file: the big contact sheet compressed fast, the small poster, to be passed
// around, compressed as --out files are.
std::vector<uint8_t> EncodePicture(const Picture& picture, bool fast) {
#ifdef VEXTREL_HAVE_PNG
  return EncodePng(PictureToImage(picture), fast ? PngCompression::FAST : PngCompression::SMALL);
#else
  (void)fast;
  return EncodePam(PictureToImage(picture));
#endif
}

// The name of a picture file: `name` as it is where PNG files are written, else as .pam.
std::string PictureName(const char* name) {
#ifdef VEXTREL_HAVE_PNG
  return name;
#else
  std::string pam = name;
  // Swaps what follows the last dot: "a.b.png" becomes "a.b.pam". A name without a dot just gains
  // ".pam".
  return pam.substr(0, pam.rfind('.')) + ".pam";
#endif
}

#ifdef VEXTREL_HAVE_WEBP
// When frame `index` of the plan starts, in milliseconds, rounded to nearest.
int64_t FrameStartMs(size_t index, const RenderOptions& options) {
  int64_t units = static_cast<int64_t>(index) * options.timeStep;
  // Adds half a unit before the integer division. At 30/1, frame 1 gives (2000 + 30) / 60 = 33 and
  // frame 2 gives (4000 + 30) / 60 = 67. Each start is computed from the index, so rounding errors
  // don't add up.
  return (units * 2000 + options.timeScale) / (int64_t{options.timeScale} * 2);
}

// Frames arrive from the rendering threads in any order; the encoder takes them in order on a
// thread of its own, so that encoding runs while the later frames render.
class AnimationFeed {
 public:
  AnimationFeed(size_t frames, int32_t width, int32_t height, const RenderOptions& options)
      : pending_(frames), encoder_(width, height, AnimationSettings()), options_(options) {
    // Started in the body, once all members are built, since Encode uses them at once.
    thread_ = std::thread([this] { Encode(); });
  }
  ~AnimationFeed() {
    // Still joinable when Finish was not reached, for example after a failed render. The encoder
    // may be waiting for a frame then, so it is released before the join; destroying a joinable
    // std::thread would end the program.
    if (thread_.joinable()) {
      Abandon();
      thread_.join();
    }
  }
  AnimationFeed(const AnimationFeed&) = delete;
  AnimationFeed& operator=(const AnimationFeed&) = delete;

  void Put(size_t index, Picture picture) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a stop no one will take the picture, so it is dropped instead of piling up.
    if (!stopped_) {
      pending_[index] = std::move(picture);
    }
    ready_.notify_all();
  }
  // Frames that will never come (the render stopped): the encoder stops waiting.
  void Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frames already in their slots are still encoded. With 0 to 3 and 5 delivered, the encoder
    // takes 0 to 3 and throws at 4.
    stopped_ = true;
    ready_.notify_all();
  }
  // Waits for the encoder; the file's bytes, or throws what it met.
  std::vector<uint8_t> Finish() {
    // Returns once every frame has been encoded or the encoder has stopped on an error. Call it
    // once, from the thread that owns the feed; a second join would throw.
    thread_.join();
    if (error_) {
      std::rethrow_exception(error_);
    }
    // The start of the frame after the last is the end of the animation, so the last frame keeps
    // its full duration: 30 frames at 30/1 end at 1000 ms.
    return encoder_.Finish(FrameStartMs(pending_.size(), options_));
  }

 private:
  void Encode() {
    try {
      for (size_t next = 0; next < pending_.size(); ++next) {
        Picture picture;
        {
          // Held just long enough to take the picture out; encoding happens after the lock is
          // released, so rendering threads can go on delivering.
          std::unique_lock<std::mutex> lock(mutex_);
          ready_.wait(lock, [&] { return stopped_ || pending_[next].has_value(); });
          if (!pending_[next]) {
            throw std::runtime_error("the frames stopped coming");
          }
          picture = std::move(*pending_[next]);
          pending_[next].reset();
        }
        encoder_.AddFrame(picture, FrameStartMs(next, options_));
      }
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is kept for Finish
      // to rethrow. Unwinding has already released the lock, so Abandon can take it.
      error_ = std::current_exception();
      Abandon();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<Picture>> pending_;
  bool stopped_ = false;
  AnimationEncoder encoder_;
  const RenderOptions& options_;
  // Written by the encoder thread and read after the join, which is why it needs no lock.
  std::exception_ptr error_;
  std::thread thread_;
};
#endif

// The frames read back from their files and flattened over the checkerboard, in order, with up
// to `ahead` of them being read at once on threads of their own.
class FlatFramesAhead {
 public:
  // At least one read is allowed; with zero, Next would launch nothing and report the end at once.
  FlatFramesAhead(std::vector<std::string> paths, int depth, size_t ahead)
      : paths_(std::move(paths)), depth_(depth), ahead_(std::max<size_t>(1, ahead)) {}

  // The next frame and true, or false after the last; rethrows what reading one met.
  bool Next(Picture* frame) {
    // Tops up the queue on each call. With `ahead` 3, the first call starts frames 0, 1 and 2 and
    // waits for 0; the second starts 3 and waits for 1. Taking from the front keeps the order,
    // whichever read ends first.
    while (pending_.size() < ahead_ && launched_ < paths_.size()) {
      const std::string& path = paths_[launched_++];
      int depth = depth_;
      pending_.push_back(std::async(std::launch::async, [&path, depth] {
        return FlattenOverChecker(DecodeFrame(path, depth));
      }));
    }
    if (pending_.empty()) {
      return false;
    }
    *frame = pending_.front().get();
    pending_.pop_front();
    return true;
  }

 private:
  std::vector<std::string> paths_;
  int depth_;
  size_t ahead_;
  size_t launched_ = 0;
  // Declared after paths_ so that it is destroyed first: futures from std::async wait for their
  // tasks, which still refer to strings in paths_.
  std::deque<std::future<Picture>> pending_;
};

ProgressStyle StyleFor(const RenderOptions& options, const CliHooks& hooks) {
  if (options.quiet) {
    return ProgressStyle::NONE;
  }
  return hooks.errIsTerminal ? ProgressStyle::BAR : ProgressStyle::LINES;
}

// "30", "29.97", "23.976": the rate to at most three places.
std::string FormatFrameRate(const RenderOptions& options) {
  if (options.timeStep == 1) {
    return std::to_string(options.timeScale);
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f",
                static_cast<double>(options.timeScale) / static_cast<double>(options.timeStep));
  std::string rate = text;
  // There are always three decimals, so the stripping stops at the point at the latest: "29.970"
  // becomes "29.97", and "25.000" becomes "25." and then "25".
  rate.erase(rate.find_last_not_of('0') + 1);
  if (rate.back() == '.') {
    rate.pop_back();
  }
  return rate;
}

std::string Joined(const fs::path& folder, const std::string& name) {
  return (folder / fs::u8path(name)).u8string();
}

}  // namespace

std::string PreviewFolderName(const std::string& stamp, int attempt) {
  return "vextrel-preview-" + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "");
}

std::string FrameFilePattern(int32_t lastFrame, const char* extension) {
  // The last frame sets the width for all names: 99 gives %04d, 12345 gives %05d.
  size_t digits = std::to_string(lastFrame).size();
  return "frame-%0" + std::to_string(std::max<size_t>(4, digits)) + "d" + extension;
}

int RunPreviewJob(const RenderOptions& options, const EffectSettings& effect, const CliHooks& hooks,
                  std::ostream& out, std::ostream& err) {
  // The plan and the input come before the folder, so a bad input leaves no empty folder behind.
  // The plan must not be empty: front() and back() are used below.
  const std::vector<FramePlan> plan = PlanFrames(*options.frames, options.timeStep);
  const Image input = LoadInputImage(options.input, options.depth, options.size, options.sizeGiven);

  bool created = false;
  const fs::path folder = MakeOutputFolder(options, hooks, &created);
  // A folder made here goes again if Ctrl-C comes before anything is finished in it.
  std::unique_ptr<UnfinishedEntry> unfinishedFolder;
  // A folder that was already there belongs to the user and is not registered for removal.
  if (created) {
    unfinishedFolder =
        std::make_unique<UnfinishedEntry>(folder.u8string(), UnfinishedEntry::FOLDER);
  }
  const FrameName frameName =
      ParseFrameName(FrameFilePattern(plan.back().frame, FRAME_EXTENSION), "frame files");
  // Tried with the first frame's path before any rendering time is spent.
  CheckFolderWritable(Joined(folder, FormatFrameName(frameName, plan.front().frame)));

  // What the frames feed besides their files: thumbnails and the animation.
  const std::vector<int64_t> picks =
      ContactSheetPicks(static_cast<int64_t>(plan.size()), CONTACT_SHEET_MAX_CELLS);
  // Maps a plan index to its thumbnail slot, or -1 for none: picks {0, 5} give pickSlot[0] = 0 and
  // pickSlot[5] = 1.
  std::vector<int64_t> pickSlot(plan.size(), -1);
  for (size_t i = 0; i < picks.size(); ++i) {
    pickSlot[static_cast<size_t>(picks[i])] = static_cast<int64_t>(i);
  }
  std::vector<Thumbnail> thumbnails(picks.size());
  const int32_t animationFactor =
      ShrinkFactorFor(input.width, input.height, static_cast<int64_t>(plan.size()),
                      ANIMATION_MAX_WIDTH, ANIMATION_BUDGET_BYTES);
  const size_t posterIndex = plan.size() / 2;
  Picture poster;
  const int32_t thumbnailFactor =
      ShrinkFactorFor(input.width, input.height, static_cast<int64_t>(picks.size()),
                      THUMBNAIL_MAX_WIDTH, THUMBNAIL_BUDGET_BYTES);
#ifdef VEXTREL_HAVE_WEBP
  // Must use the same factor as the Shrink call in the sink, so that the pictures have the size
  // the encoder was made for.
  AnimationFeed animation(plan.size(), input.width / animationFactor,
                          input.height / animationFactor, options);
#endif

  ProgressMeter meter(err, StyleFor(options, hooks), static_cast<int64_t>(plan.size()),
                      static_cast<int>(SplitIntoRuns(plan.size(), options.jobs).size()),
                      hooks.terminalColumns, hooks.clock ? hooks.clock : SteadyClock());
  RangeSettings range;
  range.effect = effect;
  range.jobs = options.jobs;
  range.meter = &meter;
  // May run on several rendering threads at once. The poster and the thumbnails need no lock,
  // since each is written for one index and read after RenderRange returns.
  const FrameSink sink = [&](size_t index, const FramePlan& frame, const Image& output) {
    WriteFileAtomically(Joined(folder, FormatFrameName(frameName, frame.frame)),
                        EncodeFrame(output));
    const Picture flat = FlattenOverChecker(output);
    if (index == posterIndex) {
      poster = Shrink(flat, animationFactor);
    }
    if (pickSlot[index] >= 0) {
      thumbnails[static_cast<size_t>(pickSlot[index])] =
          Thumbnail{frame.frame, Shrink(flat, thumbnailFactor)};
    }
#ifdef VEXTREL_HAVE_WEBP
    animation.Put(index, Shrink(flat, animationFactor));
#endif
  };
  RangeReport report;
  try {
    report = RenderRange(range, input, plan, sink);
  } catch (...) {
    meter.Finish();
    throw;
  }
  meter.Finish();

  // Reported failures set the exit status but don't stop the job; the remaining files are still
  // attempted.
  int status = report.failures.empty() && report.hostProblems.empty() ? 0 : 1;
  std::vector<std::string> written = {
      FormatFrameName(frameName, plan.front().frame) +
      (plan.size() > 1 ? " to " + FormatFrameName(frameName, plan.back().frame) : std::string())};
  struct Still {
    std::string name;
    Picture picture;
    bool fast;
  };
  for (const Still& still :
       {Still{PictureName(CONTACT_SHEET_NAME), ContactSheet(thumbnails, CONTACT_SHEET_GAP), true},
        Still{PictureName(POSTER_NAME), poster, false}}) {
    meter.Note("writing " + still.name);
    WriteFileAtomically(Joined(folder, still.name), EncodePicture(still.picture, still.fast));
    written.push_back(still.name);
  }
#ifdef VEXTREL_HAVE_WEBP
  meter.Note(std::string("writing ") + ANIMATION_NAME);
  // Apart from a UsageError, a failed animation costs the exit status but not the video that
  // follows.
  try {
    WriteFileAtomically(Joined(folder, ANIMATION_NAME), animation.Finish());
    written.push_back(ANIMATION_NAME);
  } catch (const UsageError&) {
    throw;
  } catch (const std::exception& error) {
    err << PROGRAM << ": " << ANIMATION_NAME << " not written: " << error.what() << "\n";
    status = 1;
  }
#endif
  const std::string ffmpeg = FindProgram(hooks.ffmpeg);
  // Without ffmpeg the video is left out, and the status stays as it is.
  if (!ffmpeg.empty()) {
    meter.Note(std::string("writing ") + VIDEO_NAME + " with " + ffmpeg);
    std::vector<std::string> paths;
    for (const FramePlan& frame : plan) {
      paths.push_back(Joined(folder, FormatFrameName(frameName, frame.frame)));
    }
    // Reading the files back limits the full-size frames in memory to about one per job.
    FlatFramesAhead frames(paths, options.depth, static_cast<size_t>(options.jobs));
    VideoFormat format{input.width, input.height, FrameRate{options.timeScale, options.timeStep}};
    std::string problem = WriteVideo(ffmpeg, Joined(folder, VIDEO_NAME), format,
                                     [&frames](Picture* frame) { return frames.Next(frame); });
    if (problem.empty()) {
      written.push_back(VIDEO_NAME);
    } else {
      err << PROGRAM << ": " << VIDEO_NAME << " not written: " << problem << "\n";
      status = 1;
    }
  }
  // The meter writes to `err` too, so the collected messages wait until it is closed.
  meter.Close();

  for (const std::string& failure : report.failures) {
    err << PROGRAM << ": " << failure << "\n";
  }
  for (const std::string& problem : report.hostProblems) {
    err << PROGRAM << ": host check: " << problem << "\n";
  }
  out << "Preview of " << plan.size() << (plan.size() == 1 ? " frame" : " frames") << ", "
      << input.width << "x" << input.height << " at " << FormatFrameRate(options) << " fps, in "
      << folder.u8string() << "\n";
  for (const std::string& name : written) {
    out << "  " << name << "\n";
  }
  return status;
}

}  // namespace cli
