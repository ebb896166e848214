#include "tools/app/render_cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <set>

#include "tools/cli/gbk_text.h"
#include "tools/cli/options.h"
#include "tools/frame/effect_run.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/file_system.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/interrupt.h"
#include "tools/frame/names.h"
#include "tools/frame/pam_files.h"
#include "tools/frame/pipeline.h"
#include "tools/frame/progress.h"
#include "tools/preview/patterns.h"
#include "tools/preview/preview_job.h"
#ifdef VEXTREL_HAVE_MEDIA
#include "tools/media/media.h"
#endif

#ifdef _WIN32
#include "harness/module_loader.h"
#endif

namespace app {
namespace {

constexpr const char* PROGRAM = "vextrel-render";

// Footage chosen by name: the source that --input names and the sink that --out names, from the
// media library where the build has it, else PAM files and patterns only. MEDIA_FILES: whether
// this build reads and writes more than PAM files (false on Windows).
#ifdef VEXTREL_HAVE_MEDIA
constexpr bool MEDIA_FILES = true;

// What `open` makes, its UsageError naming `option` where the media library's does not.
template <typename Open>
auto NamingOption(const char* option, Open open) {
  try {
    return open();
  } catch (const frame::UsageError& error) {
    throw frame::UsageError(frame::StartsWith(error.what(), option)
                                ? error.what()
                                : option + std::string(": ") + error.what());
  }
}
#else
constexpr bool MEDIA_FILES = false;
constexpr const char* PAM_ONLY =
    "this build of vextrel-render (Windows) reads and writes PAM "
    "files only; the Linux build reads and writes stills, image "
    "sequences and videos";
#endif

// pattern:NAME drawn at `size`, or a still, an image sequence or a video by its name. Throws
// UsageError naming --input. `check` is asked before a still's pixels are decoded.
std::unique_ptr<frame::FrameSource> OpenInput(const std::string& input, frame::FrameSize size,
                                              const frame::DecodeCheck& check) {
  if (frame::IsPatternInput(input)) {
    return preview::OpenPattern(std::string_view(input).substr(frame::PATTERN_PREFIX.size()),
                                size.width, size.height);
  }
  constexpr std::string_view STANDARD_INPUT[] = {"-",          "pipe:",     "pipe:0",
                                                 "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
  if (std::find(std::begin(STANDARD_INPUT), std::end(STANDARD_INPUT), input) !=
      std::end(STANDARD_INPUT)) {
    frame::FailValue("--input", input,
                     "is standard input, which the tool does not read: it reads a video twice "
                     "(once to count its frames), so give the file's name");
  }
  const frame::PathStatus status = frame::Files().status(input);
  if (status.stream) {
    throw frame::UsageError(
        "--input: " + input +
        " is a named pipe, a socket or a character device, not a file; give the "
        "name of a file");
  }
#ifdef VEXTREL_HAVE_MEDIA
  return NamingOption("--input", [&]() -> std::unique_ptr<frame::FrameSource> {
    // A file of that very name is read as it is, before any frame number field is looked for
    // ("take#2.png", "p%04d.png").
    if (!(status.exists && !status.folder) && media::IsStillName(input) &&
        frame::ParseFrameName(input, "--input").hasField) {
      return media::OpenSequence(input, check);
    }
    if (media::IsStillName(input)) {
      return media::OpenStill(input, check);
    }
    return media::OpenVideo(input);
  });
#else
  (void)check;  // a PAM file's pixels are checked once the file is open
  if (frame::HasExtension(input, ".pam")) {
    return frame::OpenPamStill(input);
  }
  throw frame::UsageError("--input: \"" + input + "\": " + PAM_ONLY + ", and pattern:NAME");
#endif
}

// What --out names, by its name: PAM files, stills or a video.
frame::OutputStage OutputStageOf(const std::string& out) {
  if (frame::HasExtension(out, ".pam")) {
    return frame::OutputStage::PAM;
  }
#ifdef VEXTREL_HAVE_MEDIA
  return media::IsStillName(out) ? frame::OutputStage::STILL : frame::OutputStage::VIDEO;
#else
  return frame::OutputStage::STILL;
#endif
}

// Refuses a name that would be taken for a video but names no format written (a folder, a name
// without an extension, an extension of no format written), naming the formats that are.
void CheckOutputFormat(const std::string& out) {
#ifdef VEXTREL_HAVE_MEDIA
  // The extensions of the video sink's formats (media::CreateVideoSink).
  std::string videos;
  bool written = false;
  for (const char* extension : {".mp4", ".mov", ".webm", ".mkv"}) {
    written = written || frame::HasExtension(out, extension);
    videos += (videos.empty() ? "" : ", ") + std::string(extension);
  }
  if (OutputStageOf(out) != frame::OutputStage::VIDEO || written) {
    return;
  }
  const std::string formats =
      "--out names a still (" + media::WritableStillFormats() + ") or a video (" + videos + ")";
  const std::filesystem::path path = std::filesystem::u8path(out);
  if (frame::Files().isFolder(out) || out.back() == '/' || path.filename() == "." ||
      path.filename() == "..") {
    frame::FailValue("--out", out,
                     "is a folder; " + formats + ", such as rain.png, rain-%04d.png or rain.mp4");
  }
  const std::string extension = path.extension().u8string();
  if (extension.empty()) {
    frame::FailValue("--out", out, "has no extension to choose the format by; " + formats);
  }
  throw frame::UsageError("--out: \"" + out + "\": " + extension + " is not a format that " +
                          PROGRAM + " writes; " + formats);
#else
  (void)out;  // every name that is not a PAM file is refused when the sink is made
#endif
}

// The sink for --out; UsageError naming the supported formats when the name is none of them.
std::unique_ptr<frame::FrameSink> CreateOutput(const std::string& out,
                                               const frame::SinkFormat& format) {
  const frame::OutputStage stage = OutputStageOf(out);
  if (stage == frame::OutputStage::PAM) {
    return frame::CreatePamSink(out, format);
  }
#ifdef VEXTREL_HAVE_MEDIA
  return NamingOption("--out", [&] {
    return stage == frame::OutputStage::STILL ? media::CreateStillSink(out, format)
                                              : media::CreateVideoSink(out, format);
  });
#else
  throw frame::UsageError("--out: \"" + out + "\": " + PAM_ONLY + "; use .pam");
#endif
}

// Where the preview job's files go: its stills (frames, contact sheet, poster) and preview.mp4,
// which a build without the media library refuses.
preview::PreviewOutputs PreviewOutputsFor(const CliHooks& hooks) {
  preview::PreviewOutputs outputs;
#ifdef VEXTREL_HAVE_MEDIA
  outputs.stills = media::CreateStillSink;
  outputs.stillExtension = ".png";
  outputs.video = media::CreateVideoSink;
#else
  outputs.stills = frame::CreatePamSink;
  outputs.stillExtension = ".pam";
  outputs.video = [](const std::string&,
                     const frame::SinkFormat&) -> std::unique_ptr<frame::FrameSink> {
    throw frame::UsageError(PAM_ONLY);
  };
#endif
  if (hooks.previewVideo) {
    outputs.video = hooks.previewVideo;
  }
  outputs.writers = hooks.writers;
  return outputs;
}

// The about text as a terminal shows it: UTF-8, each carriage return a line feed, and a final
// line feed.
std::string AboutForTerminal(const std::string& gbk) {
  std::string text = cli::GbkToUtf8(gbk);
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text + "\n";
}

// What the pipeline of a render or of the preview job runs with.
frame::PipelineSettings PipelineFor(const cli::RenderOptions& options, PF_FilterProc entryPoint,
                                    const CliHooks& hooks, int jobs, frame::ProgressMeter* meter) {
  frame::PipelineSettings pipeline;
  pipeline.jobs = jobs;
  pipeline.depth = options.depth;
  pipeline.meter = meter;
  frame::EffectSettings& settings = pipeline.effect;
  settings.sliders = options.sliders;
  settings.timeStep = options.timeStep;
  settings.localTimeStep = options.localTimeStep.value_or(options.timeStep);
  settings.timeScale = options.timeScale;
  settings.shutter = options.shutter;
  settings.downsampleX = options.downsampleX;
  settings.downsampleY = options.downsampleY;
  settings.pixelAspect = options.pixelAspect;
  settings.record = options.record;
  settings.entryPoint = entryPoint;
  settings.prepareHost = hooks.prepareHost;
  settings.checkHost = options.checkHost;
  return pipeline;
}

// The system's text for a write to standard output that failed.
std::string StandardOutputFailure() {
  const int error = errno;
  return std::string("cannot write to standard output: ") +
         (error != 0 ? std::strerror(error) : "the write failed");
}

// Writes `text` to standard output at once; a write that fails ("No space left on device") is a
// RunError.
void WriteOut(std::ostream& out, const std::string& text) {
  errno = 0;
  out << text;
  out.flush();
  if (!out) {
    throw frame::RunError(StandardOutputFailure());
  }
}

void PrintRecord(const std::optional<frame::RecordSetting>& record, PF_Err result,
                 std::ostream& out) {
  std::string text = "record none\n";
  if (record) {
    char travel[64];
    std::snprintf(travel, sizeof(travel), "%.17g", record->travel);
    text = "record " + std::to_string(record->time) + " " + travel + "\n";
  }
  WriteOut(out, text + "result " + std::to_string(result) + "\n");
}

bool IsHeld(const frame::FootageInfo& info) {
  return info.kind == frame::FootageInfo::GENERATED || info.kind == frame::FootageInfo::STILL;
}

// The frame range of --duration: frames 0 to n-1 at the frame rate.
frame::FrameRange DurationRange(const cli::RenderOptions& options, const std::string& duration) {
  if (options.timeStep <= 0 || options.timeScale == 0) {
    throw frame::UsageError("--duration: needs a time step and a time scale above 0");
  }
  const int64_t frames = frame::ParseDurationFrames(
      duration, "--duration", {options.timeScale, options.timeStep}, cli::MAX_FRAMES_PER_RUN);
  return frame::FrameRange{0, static_cast<int32_t>(frames - 1)};
}

void CheckRange(frame::FrameRange range, int32_t timeStep) {
  int64_t count = int64_t{range.last} - range.first + 1;
  if (count > cli::MAX_FRAMES_PER_RUN) {
    throw frame::UsageError("--frames: " + std::to_string(count) +
                            " frames asked for; one run renders at most " +
                            std::to_string(cli::MAX_FRAMES_PER_RUN));
  }
  for (int64_t frame : {int64_t{range.first}, int64_t{range.last}}) {
    int64_t time = frame * timeStep;
    if (time < INT32_MIN || time > INT32_MAX) {
      throw frame::UsageError("--frames: frame " + std::to_string(frame) +
                              " lies outside the 32-bit time range at --time-step " +
                              std::to_string(timeStep));
    }
  }
}

// The footage's frames that --frames selects (by index from 0), or all of them.
frame::FrameRange FootageRange(const cli::RenderOptions& options, const frame::FootageInfo& info) {
  if (options.timeGiven) {
    throw frame::UsageError(
        "--time: footage frame k renders at k x the time step; --frames selects the frames");
  }
  if (options.timed.duration) {
    throw frame::UsageError("--duration: the footage has its own length (" +
                            std::to_string(info.frameCount) +
                            " frames); --frames A..B selects some");
  }
  if (info.frameCount < 1) {
    throw frame::UsageError("--input: " + info.path + " holds no frames");
  }
  const int64_t lastIndex = info.frameCount - 1;
  if (!options.frames) {
    return frame::FrameRange{0, static_cast<int32_t>(std::min<int64_t>(lastIndex, INT32_MAX))};
  }
  const frame::FrameRange range = *options.frames;
  if (range.first < 0 || range.last > lastIndex) {
    throw frame::UsageError("--frames: " + std::to_string(range.first) + ".." +
                            std::to_string(range.last) + " is outside the footage's frames 0.." +
                            std::to_string(lastIndex) + " (by index from 0)");
  }
  return range;
}

// Frame k of the footage at current_time k x time step; a still or a pattern is held for
// --frames or --duration, or is the one frame at --time.
std::vector<frame::FramePlan> PlanFor(const cli::RenderOptions& options,
                                      const frame::FrameSource& source) {
  const bool held = IsHeld(source.Info());
  const std::optional<std::string>& duration = options.timed.duration;
  std::optional<frame::FrameRange> range =
      held ? options.frames : FootageRange(options, source.Info());
  if (held && options.action == cli::CliAction::PREVIEW) {
    range = DurationRange(options, duration.value_or(cli::DEFAULT_PREVIEW_DURATION));
  } else if (held && duration) {
    range = DurationRange(options, *duration);
  }
  if (!range) {
    return {frame::FramePlan{0, 0, options.time}};
  }
  CheckRange(*range, options.timeStep);
  std::vector<frame::FramePlan> plan = frame::PlanFrames(*range, options.timeStep);
  for (frame::FramePlan& frame : plan) {
    frame.number = held ? frame.number : source.FrameNumber(frame.index);
    frame.index = held ? 0 : frame.index;
  }
  return plan;
}

// A side of a file input at the downsample factor, rounded up.
int32_t ReducedSide(int32_t full, PF_RationalScale factor) {
  const int64_t den = factor.den;
  int64_t scaled = (int64_t{full} * factor.num + den - 1) / den;
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, 1, frame::MAX_IMAGE_SIDE));
}

// What a frame of the run takes, for footage of width x height at `bits` per channel whose
// decoder takes `decodeBytes`. A file input is resampled to --downsample's reduced size, unless it
// is a PAM file (or a sequence of them): the host's buffer exactly, at that size already.
frame::FrameMemory MemoryOf(const cli::RenderOptions& options, int32_t width, int32_t height,
                            int bits, uint64_t decodeBytes) {
  frame::FrameMemory memory;
  memory.sourceWidth = width;
  memory.sourceHeight = height;
  memory.depth = options.depthGiven ? options.depth : (bits > 8 ? 16 : 8);
  memory.decodeBytes = decodeBytes;
  auto isFull = [](PF_RationalScale factor) { return int64_t{factor.num} == int64_t{factor.den}; };
  memory.resampled = !frame::IsPatternInput(options.input) &&
                     !(isFull(options.downsampleX) && isFull(options.downsampleY)) &&
                     !frame::HasExtension(options.input, ".pam");
  memory.width = memory.resampled ? ReducedSide(width, options.downsampleX) : width;
  memory.height = memory.resampled ? ReducedSide(height, options.downsampleY) : height;
  memory.output = options.action == cli::CliAction::PREVIEW ? frame::OutputStage::PREVIEW
                                                            : OutputStageOf(options.out);
  return memory;
}

// The footage that --input names, with the options that depend on it settled, and what its
// frames take in memory.
struct Footage {
  std::unique_ptr<frame::FrameSource> source;
  frame::FrameMemory memory;
  frame::MemoryBudget budget;
};

// Opens the footage that --input names and settles the options that depend on it: a video's
// rate, the depth of a deep source, the footage's pixel aspect ratio, and --downsample's reduced
// size (a PAM input is the host's buffer at that size already, and only the factors change). One
// frame must fit in the memory available, which is checked before a still's pixels are decoded
// and before any frame is read.
Footage OpenFootage(cli::RenderOptions& options) {
  Footage footage;
  footage.budget = frame::AvailableMemoryBudget();
  const bool file = !frame::IsPatternInput(options.input);
  const std::string what = file ? "--input: " + options.input : std::string("--size");
  // A sequence asks it of every frame it reads, while `options` lives.
  frame::DecodeCheck check = [&options, budget = footage.budget, what](
                                 int32_t width, int32_t height, int bits, uint64_t decodeBytes) {
    frame::CheckOneFrameFits(MemoryOf(options, width, height, bits, decodeBytes), budget, what);
  };
  footage.source = OpenInput(options.input, options.size, check);
  std::unique_ptr<frame::FrameSource>& source = footage.source;
  const frame::FootageInfo info = source->Info();
  // A video decoder holds reference frames of its own, up to 8 bytes a pixel.
  constexpr uint64_t VIDEO_DECODER_FRAMES = 16;
  const uint64_t decoder = info.kind == frame::FootageInfo::VIDEO
                               ? VIDEO_DECODER_FRAMES * 8u * static_cast<uint64_t>(info.width) *
                                     static_cast<uint64_t>(info.height)
                               : 0u;
  footage.memory = MemoryOf(options, info.width, info.height, info.bitsPerChannel, decoder);
  frame::CheckOneFrameFits(footage.memory, footage.budget, what);
  if (file && options.sizeGiven &&
      (info.width != options.size.width || info.height != options.size.height)) {
    throw frame::UsageError("--size: " + std::to_string(options.size.width) + "x" +
                            std::to_string(options.size.height) + " differs from the size of " +
                            options.input + " (" + std::to_string(info.width) + "x" +
                            std::to_string(info.height) + "); a file's size sets the frame size");
  }
  if (info.kind == frame::FootageInfo::VIDEO && info.rate) {
    cli::ApplyFrameRate(options, *info.rate);
  }
  options.depth = footage.memory.depth;  // --depth, or the footage's
  if (file && !options.pixelAspectGiven) {
    options.pixelAspect = info.pixelAspect;
  }
  if (info.kind == frame::FootageInfo::STILL) {
    // Read now, so that a still that cannot be used stops the run before any work.
    frame::Image held = source->ReadFrame(0, options.depth);
    source = frame::HoldImage(std::move(held), info, source->Remarks());
  }
  if (footage.memory.resampled) {
#ifdef VEXTREL_HAVE_MEDIA
    source = media::ResampleSource(std::move(source), footage.memory.width, footage.memory.height);
#else
    throw frame::UsageError(
        std::string("--downsample: resampling a file input needs the media library; ") + PAM_ONLY);
#endif
  }
  return footage;
}

// The instances that render: --jobs, or as many as the cores and the memory allow; fewer than
// --jobs asks when the memory holds no more, which `err` is told.
int JobsFor(const cli::RenderOptions& options, const Footage& footage, size_t frames,
            std::ostream& err) {
  if (options.jobs == 0) {
    return options.record ? 1 : frame::DefaultJobsFor(footage.memory, footage.budget);
  }
  if (options.record && options.jobs > 1 && frames > 1) {
    throw frame::UsageError(
        "--jobs: a --record is the state of one instance, so frames from it render with "
        "--jobs 1");
  }
  const int fitting = frame::JobsThatFit(footage.memory, footage.budget, options.jobs);
  if (fitting < options.jobs && frames > 1) {
    err << PROGRAM << ": --jobs " << options.jobs << ": " << fitting
        << (fitting == 1 ? " instance fits" : " instances fit") << " in the "
        << frame::FormatBytes(footage.budget.bytes) << " available (" << footage.budget.bound
        << "); rendering with " << fitting << "\n";
    return fitting;
  }
  return options.jobs;
}

frame::SinkFormat FormatFor(const cli::RenderOptions& options, const frame::FrameSource& source,
                            const std::vector<frame::FramePlan>& plan, const CliHooks& hooks) {
  const frame::FootageInfo& info = source.Info();
  frame::SinkFormat format;
  format.width = info.width;
  format.height = info.height;
  format.depth = options.depth;
  format.rate = frame::FrameRate{options.timeScale, options.timeStep};
  format.pixelAspect = options.pixelAspect;
  format.colour = info.colour;
  format.fieldOrder = info.fieldOrder;
  format.quality = options.quality;
  format.halfFloat = options.halfFloat;
  if (info.kind == frame::FootageInfo::VIDEO) {
    format.audioFrom = info.path;
    format.audioStartMicroseconds = info.startMicroseconds;
  }
  format.firstFrame = plan.front().index;
  format.frameCount = static_cast<int64_t>(plan.size());
  format.rules.overwrite = options.overwrite;
  format.writers = hooks.writers;
  return format;
}

// The name of each planned frame under `name`.
std::vector<std::string> FrameFiles(const frame::FrameName& name,
                                    const std::vector<frame::FramePlan>& plan) {
  std::vector<std::string> files;
  for (const frame::FramePlan& frame : plan) {
    files.push_back(frame::FormatFrameName(name, static_cast<int32_t>(frame.number)));
  }
  return files;
}

// A file in the folder of a numbered output that the pattern gives for some number: a frame of
// an earlier run, which new frames would mix with. "" when there is none.
std::string EarlierFrameOf(const frame::FrameName& name) {
  const std::filesystem::path prefix = std::filesystem::u8path(name.prefix);
  frame::FrameName inFolder = name;
  inFolder.prefix = prefix.filename().u8string();
  std::vector<std::string> files;
  std::string problem;
  frame::Files().listFolder(prefix.parent_path().u8string(), &files, &problem);
  for (const std::string& file : files) {
    int32_t number = 0;
    if (frame::MatchFrameName(inFolder, file, &number)) {
      return file;
    }
  }
  return std::string();
}

// What the checks of the output names found, for the run and its last line.
struct OutputCheck {
  std::vector<std::string> names;   // every file the run writes, in plan order
  bool amongEarlierFrames = false;  // --overwrite into a folder with frames of an earlier run
  bool replacesVideo = false;       // a video that replaces an existing file
};

// The files the footage is read from; none for a pattern.
std::vector<std::string> InputFiles(const frame::FootageInfo& info,
                                    const std::vector<frame::FramePlan>& plan) {
  if (info.kind == frame::FootageInfo::GENERATED) {
    return {};
  }
  if (info.kind != frame::FootageInfo::SEQUENCE) {
    return {info.path};
  }
  return FrameFiles(frame::ParseFrameName(info.path, "--input"), plan);
}

// Refuses an output that is one of the input files (the same file, under its name or through a
// link), as ffmpeg does: the file would be gone before the run has read it all, and a run that
// fails midway would leave neither.
void CheckNotAnInput(const std::vector<std::string>& outputs,
                     const std::vector<std::string>& inputs, const std::string& input) {
  std::set<std::pair<uint64_t, uint64_t>> read;
  for (const std::string& file : inputs) {
    const frame::PathStatus status = frame::Files().status(file);
    if (status.inode != 0) {
      read.emplace(status.device, status.inode);
    }
  }
  for (const std::string& name : outputs) {
    const frame::PathStatus status = frame::Files().status(name);
    if (status.inode != 0 && read.count({status.device, status.inode}) != 0) {
      throw frame::UsageError("--out: " + name + " is the file that --input " + input +
                              " reads; write the output to another name");
    }
  }
}

// Every name the run writes, checked before any work: the frame-number field where several
// frames go to files, a folder that exists, no input written over, and the overwrite, link and
// read-only rules.
OutputCheck CheckOutputNames(const cli::RenderOptions& options,
                             const std::vector<frame::FramePlan>& plan,
                             const frame::FootageInfo& info) {
  const std::string& out = options.out;
  CheckOutputFormat(out);
  OutputCheck check;
  if (OutputStageOf(out) == frame::OutputStage::VIDEO) {
    if (plan.size() == 1 && IsHeld(info) && !options.frames && !options.timed.duration) {
      frame::FailValue("--out", out,
                       "is a video, which needs --frames A..B or --duration over a still or "
                       "a pattern");
    }
    check.names.push_back(out);
    const frame::PathStatus status = frame::Files().status(out);
    check.replacesVideo = status.exists && !status.stream;
  } else {
    // A frame number field (%04d, ####) for a sequence of files: PAM files, or stills where the
    // build writes them. A malformed field (two fields, a stray '%') is refused here.
    const bool numbered = (OutputStageOf(out) == frame::OutputStage::PAM || MEDIA_FILES) &&
                          frame::ParseFrameName(out, "--out").hasField;
    if (plan.size() > 1 && !numbered && options.timed.duration) {
      throw frame::UsageError(
          "--duration: renders frames 0 to n-1, so --out needs a frame number field (such as "
          "rain-%04d.png) or a video name");
    }
    if (plan.size() > 1 && !numbered && !options.frames && !IsHeld(info)) {
      frame::FailValue("--out", out,
                       "is one still, and " + info.path + " has " + std::to_string(plan.size()) +
                           " frames: give a name with a frame number field (such as "
                           "rain-%04d.png), a video (such as rain.mp4), or --frames N for one "
                           "frame");
    }
    if (plan.size() > 1 && !numbered) {
      frame::FailValue("--out", out,
                       "has no frame number field for --frames (such as rain-%04d.png)");
    }
    if (numbered && plan.size() == 1 && !options.frames && !options.timed.duration &&
        IsHeld(info)) {
      frame::FailValue("--out", out,
                       "has a frame number field, which needs --frames A..B or --duration");
    }
    const frame::FrameName name = frame::ParseFrameName(out, "--out");
    if (name.hasField) {
      const std::string earlier = EarlierFrameOf(name);
      if (!earlier.empty() && !options.overwrite) {
        throw frame::UsageError("--out: the folder of " + out + " already holds frames of it (" +
                                earlier + "; --overwrite writes among them)");
      }
      check.amongEarlierFrames = !earlier.empty();
    }
    check.names = FrameFiles(name, plan);
  }
  std::set<std::string> folders;
  for (const std::string& name : check.names) {
    if (folders.insert(frame::FolderOf(name)).second) {
      frame::CheckFolderWritable(name);
    }
    frame::CheckWriteTarget(name, frame::WriteRules{options.overwrite});
  }
  CheckNotAnInput(check.names, InputFiles(info, plan), options.input);
  return check;
}

frame::ProgressMeter MakeMeter(const cli::RenderOptions& options, const CliHooks& hooks,
                               size_t frames, int instances, std::ostream& err,
                               bool linesWhenPiped) {
  using Style = frame::ProgressStyle;
  const Style piped = linesWhenPiped ? Style::LINES : Style::NONE;
  const Style style = options.quiet ? Style::NONE : (hooks.errIsTerminal ? Style::BAR : piped);
  return frame::ProgressMeter(err, style, static_cast<int64_t>(frames),
                              std::min(instances, static_cast<int>(std::max<size_t>(1, frames))),
                              hooks.terminalColumns,
                              hooks.clock ? hooks.clock : frame::SteadyClock());
}

// What the first `written` of the run's files went to: "rainy.mp4", "out.0001.png to
// out.0048.png"; "" when nothing was written.
std::string WrittenFiles(const std::vector<std::string>& names, int64_t written) {
  if (written <= 0) {
    return std::string();
  }
  const size_t last = std::min(names.size(), static_cast<size_t>(written)) - 1;
  return last == 0 ? names[0] : names[0] + " to " + names[last];
}

// A video that replaces an existing file is put in place only when every frame of the run is in
// it: a run that is stopped or fails leaves the earlier file as it was.
class CompleteVideoOnly final : public frame::FrameSink {
 public:
  CompleteVideoOnly(std::unique_ptr<frame::FrameSink> video, size_t frames)
      : video_(std::move(video)), frames_(static_cast<int64_t>(frames)) {}
  void Write(int64_t index, int64_t number, const frame::Image& frame) override {
    video_->Write(index, number, frame);
    ++written_;
  }
  void Finish() override {
    if (written_ == frames_) {
      video_->Finish();
    }
  }
  std::vector<std::string> Remarks() const override { return video_->Remarks(); }

 private:
  std::unique_ptr<frame::FrameSink> video_;  // destroyed unfinished: its temporary file is removed
  int64_t frames_;
  int64_t written_ = 0;
};

// The last line of a stopped run: how far it got and what is on disk.
std::string StoppedLine(int signal, int64_t written, size_t frames, const std::string& out,
                        const OutputCheck& check) {
  std::string line = std::string(PROGRAM) + ": stopped by signal " + std::to_string(signal);
  if (written == 0) {
    return line + " before the first frame was written; nothing written\n";
  }
  line += " after " + std::to_string(written) + " of " + std::to_string(frames) + " frames; ";
  if (OutputStageOf(out) == frame::OutputStage::VIDEO) {
    return line + out +
           (check.replacesVideo ? " is left as it was (an unfinished video does not replace it)\n"
                                : " holds them\n");
  }
  const std::string folder = frame::FolderOf(out).empty() ? "." : frame::FolderOf(out);
  if (!check.amongEarlierFrames) {
    return line + folder + " holds them\n";
  }
  auto fileName = [](const std::string& name) {
    return std::filesystem::u8path(name).filename().u8string();
  };
  return line + "new in " + folder + ": " + fileName(check.names[0]) + " to " +
         fileName(check.names[static_cast<size_t>(written) - 1]) + "; older frames of " +
         fileName(out) + " there remain\n";
}

// What the source and the sink changed or left out, once each, after the frames.
void PrintRemarks(const frame::FrameSource& source, const frame::FrameSink& sink,
                  std::ostream& err) {
  for (const std::vector<std::string>& remarks : {source.Remarks(), sink.Remarks()}) {
    for (const std::string& remark : remarks) {
      err << PROGRAM << ": " << remark << "\n";
    }
  }
}

// Renders the planned frames into --out; returns the exit status. Standard error carries only
// what went wrong (and a progress bar on a terminal), so that scripts can compare it.
int RenderFrames(cli::RenderOptions& options, PF_FilterProc entryPoint, const CliHooks& hooks,
                 std::ostream& out, std::ostream& err) {
  Footage footage;
  try {
    footage = OpenFootage(options);
  } catch (...) {
    if (frame::InterruptSignal() == 0) {
      throw;
    }
  }
  if (frame::InterruptSignal() != 0) {
    // A signal while the footage was opened (a long video is read through to count its frames).
    err << StoppedLine(frame::InterruptSignal(), 0, 0, options.out, OutputCheck());
    return frame::InterruptedStatus(frame::InterruptSignal());
  }
  std::unique_ptr<frame::FrameSource>& source = footage.source;
  const std::vector<frame::FramePlan> plan = PlanFor(options, *source);
  const int jobs = JobsFor(options, footage, plan.size(), err);
  const OutputCheck check = CheckOutputNames(options, plan, source->Info());
  if (hooks.checkOnly) {
    return 0;
  }
  frame::RemoveLeftoverTemporaries(check.names);
  std::unique_ptr<frame::FrameSink> sink =
      CreateOutput(options.out, FormatFor(options, *source, plan, hooks));
  if (check.replacesVideo) {
    sink = std::make_unique<CompleteVideoOnly>(std::move(sink), plan.size());
  }

  // Footage shows plain lines where standard error is no terminal, and a closing summary; exact
  // frames (over a pattern, or the one frame of a still) keep standard error as it was.
  const frame::FootageInfo::Kind kind = source->Info().kind;
  const bool footageRun = kind != frame::FootageInfo::GENERATED &&
                          (kind != frame::FootageInfo::STILL || plan.size() > 1);
  frame::ProgressMeter meter = MakeMeter(options, hooks, plan.size(), jobs, err, footageRun);
  frame::PipelineSettings settings = PipelineFor(options, entryPoint, hooks, jobs, &meter);
  settings.numberedFrames =
      options.frames.has_value() || options.timed.duration.has_value() || !IsHeld(source->Info());
  frame::PipelineReport report;
  try {
    report = frame::RunPipeline(settings, *source, plan, *sink);
  } catch (...) {
    meter.Abandon();
    throw;
  }
  meter.Finish(footageRun ? WrittenFiles(check.names, report.written) : std::string());
  PrintRemarks(*source, *sink, err);
  int status = frame::PrintReport(report, err);
  if (options.printRecord) {
    PrintRecord(report.lastRecord, report.firstError, out);
  }
  if (report.interruptSignal != 0) {
    err << StoppedLine(report.interruptSignal, report.written, plan.size(), options.out, check);
    return frame::InterruptedStatus(report.interruptSignal);
  }
  return status;
}

int RunPreview(cli::RenderOptions& options, PF_FilterProc entryPoint, const CliHooks& hooks,
               std::ostream& out, std::ostream& err) {
  Footage footage = OpenFootage(options);
  std::unique_ptr<frame::FrameSource>& source = footage.source;
  preview::PreviewJob job;
  job.plan = PlanFor(options, *source);
  const int jobs = JobsFor(options, footage, job.plan.size(), err);
  job.settings = {
      options.outDir, options.overwrite, {options.timeScale, options.timeStep}, options.quality};
  if (hooks.checkOnly) {
    // The job itself checks the folder just before it makes it.
    preview::CheckPreviewFolder(job.settings);
    return 0;
  }
  frame::ProgressMeter meter = MakeMeter(options, hooks, job.plan.size(), jobs, err, true);
  job.pipeline = PipelineFor(options, entryPoint, hooks, jobs, &meter);
  job.outputs = PreviewOutputsFor(hooks);
  job.parent = hooks.previewParent;
  job.stamp = hooks.previewStamp;
  return preview::RunPreviewJob(job, *source, meter, out, err);
}

#ifdef _WIN32
// Keeps a loaded module for the duration of one command.
struct LoadedModule {
  harness::EffectModule module;
  ~LoadedModule() {
    if (module.entryPoint != nullptr) {
      harness::UnloadEffectModule(module);
    }
  }
};
#endif

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const CliHooks& hooks) {
  cli::RenderOptions options = cli::ParseRenderOptions(args);
  if (options.action == cli::CliAction::HELP || options.action == cli::CliAction::VERSION) {
    WriteOut(out, options.action == cli::CliAction::HELP ? cli::HelpText(preview::PatternHelp())
                                                         : cli::VersionText() + "\n");
    return 0;
  }
  PF_FilterProc entryPoint = nullptr;
#ifdef _WIN32
  LoadedModule loaded;
  if (!options.modulePath.empty()) {
    loaded.module = harness::LoadEffectModule(options.modulePath);
    if (loaded.module.entryPoint == nullptr) {
      throw frame::UsageError("--module: " + options.modulePath + ": " + loaded.module.error);
    }
    entryPoint = loaded.module.entryPoint;
  }
#endif
  if (options.action == cli::CliAction::ABOUT || options.action == cli::CliAction::ABOUT_RAW) {
    if (hooks.checkOnly) {
      return 0;
    }
    std::string about = frame::AboutTextBytes(entryPoint);
    WriteOut(out, options.action == cli::CliAction::ABOUT_RAW ? about : AboutForTerminal(about));
    return 0;
  }
  if (options.action == cli::CliAction::PREVIEW) {
    return RunPreview(options, entryPoint, hooks, out, err);
  }
  return RenderFrames(options, entryPoint, hooks, out, err);
}

// The exit status of the command, which reports what failed on `err`.
int RunCaught(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const CliHooks& hooks) {
  try {
    return Run(args, out, err, hooks);
  } catch (const frame::UsageError& error) {
    err << PROGRAM << ": " << error.what() << "\n";
    return 2;
  } catch (const frame::RunError& error) {
    err << PROGRAM << ": " << error.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << PROGRAM << ": not enough memory for images of this size\n";
    return 2;
  }
}

}  // namespace

// The command's last writes to standard output are flushed: a write that failed there makes a
// run that succeeded fail (exit 1); a failed run has said what failed.
int RunRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CliHooks& hooks) {
  const int status = RunCaught(args, out, err, hooks);
  errno = 0;
  out.flush();
  if (out || status != 0) {
    return status;
  }
  err << PROGRAM << ": " << StandardOutputFailure() << "\n";
  return 1;
}

}  // namespace app
