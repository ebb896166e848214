// Whole-process figures for footage: a clip transcoded through the video source and sink, with
// or without the effect in between, and the check of what lossy coding leaves of the rain.
//
//   vextrel-footage-bench transcode IN OUT [--effect] [--serial] [--quality Q] [--frames N]
//     Decodes IN, renders each frame through the effect at its default sliders (--effect) or
//     passes it on as it is (the floor), and encodes OUT with IN's audio. Prints the seconds.
//     --serial: one thread asks for, renders and hands on each frame in turn.
//   vextrel-footage-bench read IN - [--effect] [--check-host] [--frames N]
//     Decodes and converts every frame of IN (and renders it with --effect), and prints the
//     seconds and, with --effect, the time of the effect stage alone (the frame set as the
//     emulated host's input world, the render into the output frame), as the tool renders: the
//     host's lifecycle checker off unless --check-host.
//   vextrel-footage-bench rain-check IN FOLDER [--qualities 12,16,20] [--as .webm] [--frames N]
//     Encodes the first N frames of IN with and without rain at each quality (as .mp4, or the
//     extension given) into FOLDER, and prints how much of the rain's contrast the middle frame
//     keeps; that frame is written as rain-lossless.pam and, after each coding, rain-qN.pam.
//
// Without --serial the three stages (decoding, the effect, encoding) run on their own threads
// with a few frames between them, the same for the floor and the effect.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/frame/bounded_queue.h"
#include "tools/frame/effect_run.h"
#include "tools/frame/errors.h"
#include "tools/frame/pam_io.h"
#include "tools/media/media.h"

namespace {

using frame::Image;

// The effect at its default sliders on the emulated host, frame k at time k x step.
class Rain {
 public:
  explicit Rain(const frame::FootageInfo& info, bool checkHost = false)
      : run_(Settings(info, checkHost)) {
    std::string failed;
    if (run_.Start(&failed).result != PF_Err_NONE) {
      throw frame::RunError("the effect failed " + failed);
    }
    step_ = info.rate->timeStep;
  }
  ~Rain() {
    std::string failed;
    run_.Finish(&failed);
  }
  Image Render(int64_t index, Image input) {
    Image output;
    Render(index, std::make_shared<const Image>(std::move(input)), &output);
    return output;
  }
  // Into `output`, whose memory is reused when it has the size (as the tool reuses its frames).
  void Render(int64_t index, std::shared_ptr<const Image> input, Image* output) {
    run_.SetInput(std::move(input));
    frame::CommandOutcome outcome = run_.RenderFrame(static_cast<int32_t>(index) * step_, output);
    if (outcome.result != PF_Err_NONE) {
      throw frame::RunError("the render of frame " + std::to_string(index) + " failed");
    }
  }

 private:
  static frame::EffectSettings Settings(const frame::FootageInfo& info, bool checkHost) {
    frame::EffectSettings settings;
    settings.timeScale = info.rate->timeScale;
    settings.timeStep = info.rate->timeStep;
    settings.localTimeStep = info.rate->timeStep;
    settings.pixelAspect = info.pixelAspect;
    settings.checkHost = checkHost;  // off, as the tool renders without --check-host
    return settings;
  }
  frame::EffectRun run_;
  int32_t step_ = 1;
};

frame::SinkFormat FormatFor(const frame::FootageInfo& info, const std::string& input,
                            int64_t frames, int quality) {
  frame::SinkFormat format;
  format.width = info.width;
  format.height = info.height;
  format.depth = 8;
  format.rate = *info.rate;
  format.pixelAspect = info.pixelAspect;
  format.colour = info.colour;
  format.quality = quality;
  format.audioFrom = input;
  format.audioStartMicroseconds = info.startMicroseconds;
  format.firstFrame = 0;
  format.frameCount = frames;
  format.rules.overwrite = true;
  return format;
}

// Reads, transforms and writes each frame in turn on this thread, as a simple caller does; the
// sink encodes behind on a thread of its own. Prints where this thread's time went.
void TranscodeSerially(frame::FrameSource& source, frame::FrameSink& sink, int64_t frames,
                       const std::function<Image(int64_t, Image)>& transform) {
  using Clock = std::chrono::steady_clock;
  Clock::duration reading{}, transforming{}, writing{};
  for (int64_t i = 0; i < frames; ++i) {
    Clock::time_point start = Clock::now();
    Image frame = source.ReadFrame(i, 8);
    Clock::time_point read = Clock::now();
    Image output = transform(i, std::move(frame));
    Clock::time_point transformed = Clock::now();
    sink.Write(i, i, output);
    writing += Clock::now() - transformed;
    transforming += transformed - read;
    reading += read - start;
  }
  Clock::time_point start = Clock::now();
  sink.Finish();
  auto perFrame = [frames](Clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(frames);
  };
  std::printf("  a frame: %.2f ms reading, %.2f ms rendering, %.2f ms writing; %.2f s finishing\n",
              perFrame(reading), perFrame(transforming), perFrame(writing),
              std::chrono::duration<double>(Clock::now() - start).count());
}

// Frames between two of the threads of Transcode.
constexpr size_t QUEUED_FRAMES = 3;

// Decodes, transforms and encodes on three threads; the first error stops all three.
void Transcode(frame::FrameSource& source, frame::FrameSink& sink, int64_t frames,
               const std::function<Image(int64_t, Image)>& transform) {
  frame::BoundedQueue<Image> decoded(QUEUED_FRAMES);
  frame::BoundedQueue<Image> rendered(QUEUED_FRAMES);
  std::exception_ptr readError;
  std::exception_ptr writeError;
  std::thread reader([&] {
    try {
      for (int64_t i = 0; i < frames; ++i) {
        decoded.Push(source.ReadFrame(i, 8));
      }
    } catch (...) {
      readError = std::current_exception();
    }
    decoded.Close();
  });
  std::thread writer([&] {
    int64_t index = 0;
    while (std::optional<Image> frame = rendered.Pop()) {
      if (!writeError) {
        try {
          sink.Write(index, index, *frame);
        } catch (...) {
          writeError = std::current_exception();
        }
      }
      ++index;
    }
  });
  int64_t index = 0;
  std::exception_ptr renderError;
  while (std::optional<Image> frame = decoded.Pop()) {
    if (!renderError) {
      try {
        rendered.Push(transform(index, std::move(*frame)));
      } catch (...) {
        renderError = std::current_exception();
      }
    }
    ++index;
  }
  rendered.Close();
  reader.join();
  writer.join();
  for (const std::exception_ptr& error : {readError, renderError, writeError}) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
  sink.Finish();
}

struct Options {
  std::string mode;
  std::string input;
  std::string output;
  bool effect = false;
  bool serial = false;
  bool checkHost = false;
  int quality = -1;
  int64_t frames = -1;
  std::vector<int> qualities{12, 14, 16, 18, 20, 23};
  std::string extension = ".mp4";  // of the rain check's clips
};

Options ParseOptions(int argc, char** argv) {
  if (argc < 4) {
    throw frame::UsageError(
        "usage: vextrel-footage-bench transcode IN OUT [--effect] [--serial] [--quality Q] "
        "[--frames N] | read IN - [--effect] [--check-host] | "
        "rain-check IN FOLDER [--qualities A,B,...] [--as .mp4|.webm] [--frames N]");
  }
  Options options;
  options.mode = argv[1];
  options.input = argv[2];
  options.output = argv[3];
  for (int i = 4; i < argc; ++i) {
    std::string option = argv[i];
    std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--effect") {
      options.effect = true;
    } else if (option == "--serial") {
      options.serial = true;
    } else if (option == "--check-host") {
      options.checkHost = true;
    } else if (option == "--quality") {
      options.quality = std::stoi(value);
      ++i;
    } else if (option == "--frames") {
      options.frames = std::stoll(value);
      ++i;
    } else if (option == "--as") {
      options.extension = value;
      ++i;
    } else if (option == "--qualities") {
      options.qualities.clear();
      for (std::string_view piece : frame::SplitText(value, ',')) {
        options.qualities.push_back(std::stoi(std::string(piece)));
      }
      ++i;
    } else {
      throw frame::UsageError("unknown option " + option);
    }
  }
  return options;
}

int TranscodeCommand(const Options& options) {
  auto started = std::chrono::steady_clock::now();
  std::unique_ptr<frame::FrameSource> source = media::OpenVideo(options.input);
  const frame::FootageInfo& info = source->Info();
  int64_t frames = options.frames > 0 ? std::min(options.frames, info.frameCount) : info.frameCount;
  std::unique_ptr<frame::FrameSink> sink = media::CreateVideoSink(
      options.output, FormatFor(info, options.input, frames, options.quality));
  std::optional<Rain> rain;
  if (options.effect) {
    rain.emplace(info);
  }
  auto transform = [&](int64_t index, Image frame) {
    if (rain) {
      return rain->Render(index, std::move(frame));
    }
    return frame;
  };
  if (options.serial) {
    TranscodeSerially(*source, *sink, frames, transform);
  } else {
    Transcode(*source, *sink, frames, transform);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s%s %lld frames %dx%d: %.3f s (%.2f ms a frame)\n",
              options.effect ? "effect" : "floor", options.serial ? " (serial)" : "",
              static_cast<long long>(frames), info.width, info.height, seconds,
              1000.0 * seconds / static_cast<double>(frames));
  return 0;
}

// Processor time of the calling thread: on a loaded machine it varies less than wall time.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The source alone: every frame decoded and converted at depth 8 on this thread.
int ReadCommand(const Options& options) {
  auto started = std::chrono::steady_clock::now();
  std::unique_ptr<frame::FrameSource> source = media::OpenVideo(options.input);
  int64_t frames = options.frames > 0 ? std::min(options.frames, source->Info().frameCount)
                                      : source->Info().frameCount;
  std::optional<Rain> rain;
  if (options.effect) {
    rain.emplace(source->Info(), options.checkHost);
  }
  std::chrono::steady_clock::duration rendering{};
  double renderingCpu = 0;
  Image output;
  for (int64_t i = 0; i < frames; ++i) {
    auto frame = std::make_shared<const Image>(source->ReadFrame(i, 8));
    if (rain) {
      auto start = std::chrono::steady_clock::now();
      double startCpu = ThreadCpuSeconds();
      rain->Render(i, frame, &output);
      renderingCpu += ThreadCpuSeconds() - startCpu;
      rendering += std::chrono::steady_clock::now() - start;
    }
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("read%s %lld frames: %.3f s (%.2f ms a frame", rain ? " and render" : "",
              static_cast<long long>(frames), seconds,
              1000.0 * seconds / static_cast<double>(frames));
  if (rain) {
    std::printf(
        "; the effect stage %.2f ms a frame, %.2f ms of this thread's processor time",
        std::chrono::duration<double, std::milli>(rendering).count() / static_cast<double>(frames),
        1000.0 * renderingCpu / static_cast<double>(frames));
  }
  std::printf(")\n");
  return 0;
}

// BT.709 luma of an 8-bit pixel, in eighths of a level.
int Luma8(const Image& image, int32_t x, int32_t y) {
  return (2126 * image.Sample(x, y, 0) + 7152 * image.Sample(x, y, 1) +
          722 * image.Sample(x, y, 2)) *
         8 / 10000;
}

std::vector<Image> ReadAll(const std::string& path, int64_t frames) {
  std::unique_ptr<frame::FrameSource> source = media::OpenVideo(path);
  std::vector<Image> images;
  for (int64_t i = 0; i < frames; ++i) {
    images.push_back(source->ReadFrame(i, 8));
  }
  return images;
}

void WriteFrames(const std::string& path, const frame::SinkFormat& format,
                 const std::vector<Image>& frames) {
  std::unique_ptr<frame::FrameSink> sink = media::CreateVideoSink(path, format);
  for (size_t i = 0; i < frames.size(); ++i) {
    sink->Write(static_cast<int64_t>(i), static_cast<int64_t>(i), frames[i]);
  }
  sink->Finish();
}

// The frame as a PAM file, to look at (ffmpeg and most viewers read it).
void WritePam(const std::string& path, const Image& image) {
  std::vector<uint8_t> bytes = frame::EncodePam(image);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// How much of the rain's luma contrast survives: over the pixels where the rain changes the
// luma by at least one level, the projection of the coded difference (coded rainy minus coded
// clean) on the true one (1: all kept, 0: erased), and the share of those pixels that keep at
// least half of their difference.
int RainCheckCommand(const Options& options) {
  std::unique_ptr<frame::FrameSource> source = media::OpenVideo(options.input);
  const frame::FootageInfo& info = source->Info();
  int64_t frames = std::min<int64_t>(options.frames > 0 ? options.frames : 24, info.frameCount);
  std::vector<Image> clean;
  std::vector<Image> rainy;
  {
    Rain rain(info);
    for (int64_t i = 0; i < frames; ++i) {
      clean.push_back(source->ReadFrame(i, 8));
      rainy.push_back(rain.Render(i, clean.back()));
    }
  }
  std::filesystem::create_directories(options.output);
  size_t middle = static_cast<size_t>(frames / 2);
  WritePam(options.output + "/rain-lossless.pam", rainy[middle]);
  std::printf("quality  kept  pixels-kept  kbit/s  (rain pixels: luma changed by >= 1 level)\n");
  for (int quality : options.qualities) {
    frame::SinkFormat format = FormatFor(info, "", frames, quality);
    std::string cleanPath =
        options.output + "/clean-q" + std::to_string(quality) + options.extension;
    std::string rainyPath =
        options.output + "/rain-q" + std::to_string(quality) + options.extension;
    WriteFrames(cleanPath, format, clean);
    WriteFrames(rainyPath, format, rainy);
    Image codedClean = ReadAll(cleanPath, frames)[middle];
    Image codedRainy = ReadAll(rainyPath, frames)[middle];
    WritePam(options.output + "/rain-q" + std::to_string(quality) + ".pam", codedRainy);
    double dot = 0;
    double norm = 0;
    int64_t pixels = 0;
    int64_t kept = 0;

    for (int32_t y = 0; y < info.height; ++y) {
      for (int32_t x = 0; x < info.width; ++x) {
        int truth = Luma8(rainy[middle], x, y) - Luma8(clean[middle], x, y);
        if (std::abs(truth) < 8) {
          continue;
        }
        int coded = Luma8(codedRainy, x, y) - Luma8(codedClean, x, y);
        dot += static_cast<double>(truth) * coded;
        norm += static_cast<double>(truth) * truth;
        ++pixels;
        kept += (truth > 0 ? coded * 2 >= truth : coded * 2 <= truth) ? 1 : 0;
      }
    }
    double seconds = static_cast<double>(frames) * info.rate->timeStep / info.rate->timeScale;
    double kbits = static_cast<double>(std::filesystem::file_size(rainyPath)) * 8 / 1000 / seconds;
    std::printf("%7d  %4.2f  %11.2f  %6.0f  (%lld pixels)\n", quality, norm > 0 ? dot / norm : 0,
                pixels > 0 ? static_cast<double>(kept) / static_cast<double>(pixels) : 0, kbits,
                static_cast<long long>(pixels));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = ParseOptions(argc, argv);
    if (options.mode == "transcode") {
      return TranscodeCommand(options);
    }
    if (options.mode == "read") {
      return ReadCommand(options);
    }
    if (options.mode == "rain-check") {
      return RainCheckCommand(options);
    }
    throw frame::UsageError("unknown mode " + options.mode);
  } catch (const frame::UsageError& error) {
    std::fprintf(stderr, "vextrel-footage-bench: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vextrel-footage-bench: %s\n", error.what());
    return 1;
  }
}
