#include "tools/frame/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tools/frame/errors.h"
#include "tools/frame/interrupt.h"
#include "tools/frame/progress.h"

namespace cli {
namespace {

constexpr int MAX_DEFAULT_JOBS = 256;

std::string DescribeOutcome(const CommandOutcome& outcome) {
  std::string text = std::to_string(outcome.result);
  if (!outcome.message.empty()) {
    text += " (\"" + outcome.message + "\")";
  }
  return text;
}

// A failure, placed among the others by where it happened: set-up before the frames, set-down
// after them, each render at its frame.
struct Failure {
  int64_t position;
  int instance;
  std::string line;
  PF_Err result;
};

struct Read {
  size_t position;
  std::shared_ptr<const Image> input;
};

// What the threads share, under one lock.
class Flow {
 public:
  explicit Flow(size_t maxInFlight) : maxInFlight_(std::max<size_t>(1, maxInFlight)) {}

  // Source side: waits for room; false when the run stops.
  bool WaitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || inFlight_ < maxInFlight_; });
    return !stopped_;
  }
  void PutRead(Read read) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++inFlight_;
    reads_.push_back(std::move(read));
    changed_.notify_all();
  }
  void EndOfReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    readsEnded_ = true;
    changed_.notify_all();
  }

  // Instance side: the next frame read, or false when there are no more.
  bool TakeRead(Read* read) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !reads_.empty() || readsEnded_; });
    if (stopped_ || reads_.empty()) {
      return false;
    }
    *read = std::move(reads_.front());
    reads_.erase(reads_.begin());
    return true;
  }
  void PutRendered(size_t position, Image output) {
    std::lock_guard<std::mutex> lock(mutex_);
    rendered_.emplace(position, std::move(output));
    changed_.notify_all();
  }
  void InstanceEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++instancesEnded_;
    changed_.notify_all();
  }

  // Sink side: frame `position` once rendered, or false when it will never come.
  bool TakeRendered(size_t position, size_t instances, Image* output) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return stopped_ || rendered_.count(position) != 0 || instancesEnded_ == instances;
    });
    auto found = rendered_.find(position);
    if (stopped_ || found == rendered_.end()) {
      return false;
    }
    *output = std::move(found->second);
    rendered_.erase(found);
    return true;
  }
  // `spent`, written, is kept for a later render to fill: the memory of a frame is reused, not
  // asked for and cleared again for every frame.
  void Written(Image spent) {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    if (spares_.size() < maxInFlight_) {
      spares_.push_back(std::move(spent));
    }
    changed_.notify_all();
  }
  // An image written before, or an empty one.
  Image TakeSpare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) {
      return Image{};
    }
    Image spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
  }

  // The first exception of any thread stops every other at its next step.
  void Fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) {
      error_ = error;
    }
    failed_ = true;
    Stop();
  }
  // A frame that cannot be read ends the reads only: the frames before it are still rendered
  // and written, and its error comes out once they are.
  void ReadFailed(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) {
      error_ = error;
    }
    readsEnded_ = true;
    changed_.notify_all();
  }
  // Whether nothing but a read failed, so that the sink may be finished with the frames before.
  bool OnlyReadFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_ && !failed_;
  }
  void Stop() {
    stopped_ = true;
    changed_.notify_all();
  }
  void StopLocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    Stop();
  }
  std::exception_ptr Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t maxInFlight_;
  size_t inFlight_ = 0;
  std::vector<Read> reads_;
  bool readsEnded_ = false;
  std::map<size_t, Image> rendered_;
  std::vector<Image> spares_;
  size_t instancesEnded_ = 0;
  bool stopped_ = false;
  bool failed_ = false;  // an instance or the sink threw
  std::exception_ptr error_;
};

void ReadFrames(FrameSource& source, const std::vector<FramePlan>& plan, int depth, Flow& flow,
                int* interruptSignal) {
  try {
    std::shared_ptr<const Image> last;
    int64_t lastIndex = -1;
    for (size_t position = 0; position < plan.size(); ++position) {
      if (!flow.WaitForRoom()) {
        break;
      }
      if (int signal = InterruptSignal(); signal != 0) {
        *interruptSignal = signal;
        break;
      }
      // A still or a pattern yields one image for every frame: read once, shared.
      if (!last || plan[position].index != lastIndex ||
          source.Info().kind == FootageInfo::SEQUENCE || source.Info().kind == FootageInfo::VIDEO) {
        last = std::make_shared<const Image>(source.ReadFrame(plan[position].index, depth));
        lastIndex = plan[position].index;
      }
      flow.PutRead(Read{position, last});
    }
  } catch (...) {
    flow.ReadFailed(std::current_exception());
  }
  flow.EndOfReads();
}

struct InstanceReport {
  std::vector<Failure> failures;
  std::vector<std::string> hostProblems;
  std::optional<RecordSetting> record;
  int64_t lastPosition = -1;
};

void RenderFrames(const PipelineSettings& settings, const std::vector<FramePlan>& plan,
                  int instance, Flow& flow, InstanceReport& report) {
  try {
    EffectSettings effect = settings.effect;
    if (instance != 0) {
      effect.record.reset();
    }
    if (settings.meter != nullptr) {
      ProgressMeter* meter = settings.meter;
      effect.onProgress = [meter, instance](int32_t current, int32_t total) {
        meter->FrameProgress(instance, current, total);
      };
    }
    EffectRun run(effect);
    auto fail = [&](int64_t position, const std::string& what, const CommandOutcome& outcome) {
      report.failures.push_back(Failure{
          position, instance, what + " returned " + DescribeOutcome(outcome), outcome.result});
    };
    std::string failedCommand;
    CommandOutcome started = run.Start(&failedCommand);
    if (started.result != PF_Err_NONE) {
      fail(-1, failedCommand, started);
    } else {
      Read read;
      while (flow.TakeRead(&read)) {
        run.SetInput(read.input);
        const FramePlan& frame = plan[read.position];
        Image output = flow.TakeSpare();
        CommandOutcome rendered = run.RenderFrame(frame.time, &output);
        if (rendered.result != PF_Err_NONE) {
          fail(static_cast<int64_t>(read.position),
               settings.numberedFrames ? "the render of frame " + std::to_string(frame.number) +
                                             " (time " + std::to_string(frame.time) + ")"
                                       : "the render at time " + std::to_string(frame.time),
               rendered);
        }
        report.lastPosition = static_cast<int64_t>(read.position);
        if (settings.meter != nullptr) {
          settings.meter->FrameDone(instance);
        }
        flow.PutRendered(read.position, std::move(output));
      }
    }
    report.record = run.Record();
    CommandOutcome finished = run.Finish(&failedCommand);
    if (finished.result != PF_Err_NONE) {
      fail(static_cast<int64_t>(plan.size()), failedCommand, finished);
    }
    report.hostProblems = run.HostProblems();
  } catch (...) {
    flow.Fail(std::current_exception());
  }
  flow.InstanceEnded();
}

// Waits for the other threads whatever happens, so that none outlives what it refers to.
class Threads {
 public:
  ~Threads() {
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }
  template <typename... Args>
  void Start(Args&&... args) {
    threads_.emplace_back(std::forward<Args>(args)...);
  }
  void JoinAll() {
    for (std::thread& thread : threads_) {
      thread.join();
    }
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

PipelineReport Merge(std::vector<InstanceReport>& reports) {
  PipelineReport merged;
  std::vector<Failure> failures;
  for (InstanceReport& report : reports) {
    failures.insert(failures.end(), report.failures.begin(), report.failures.end());
    merged.hostProblems.insert(merged.hostProblems.end(), report.hostProblems.begin(),
                               report.hostProblems.end());
  }
  std::stable_sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) {
    return a.position != b.position ? a.position < b.position : a.instance < b.instance;
  });
  for (const Failure& failure : failures) {
    merged.failures.push_back(failure.line);
    if (merged.firstError == PF_Err_NONE) {
      merged.firstError = failure.result;
    }
  }
  // The record of the instance that rendered the last frame, as it left it.
  const InstanceReport* last = &reports.front();
  for (const InstanceReport& report : reports) {
    if (report.lastPosition > last->lastPosition) {
      last = &report;
    }
  }
  merged.lastRecord = last->record;
  return merged;
}

}  // namespace

std::vector<FramePlan> PlanFrames(FrameRange range, int32_t timeStep) {
  std::vector<FramePlan> plan;
  for (int64_t k = range.first; k <= range.last; ++k) {
    plan.push_back(FramePlan{k, k, static_cast<int32_t>(k * timeStep)});
  }
  return plan;
}

PipelineReport RunPipeline(const PipelineSettings& settings, FrameSource& source,
                           const std::vector<FramePlan>& plan, FrameSink& sink) {
  const size_t instances =
      std::max<size_t>(1, std::min(plan.size(), static_cast<size_t>(std::max(1, settings.jobs))));
  Flow flow(settings.maxInFlight != 0 ? settings.maxInFlight : 2 * instances);
  std::vector<InstanceReport> reports(instances);
  int interruptSignal = 0;
  int64_t written = 0;
  {
    Threads threads;
    threads.Start(ReadFrames, std::ref(source), std::cref(plan), settings.depth, std::ref(flow),
                  &interruptSignal);
    for (size_t i = 0; i < instances; ++i) {
      threads.Start(RenderFrames, std::cref(settings), std::cref(plan), static_cast<int>(i),
                    std::ref(flow), std::ref(reports[i]));
    }
    try {
      Image output;
      for (size_t position = 0; position < plan.size(); ++position) {
        if (!flow.TakeRendered(position, instances, &output)) {
          break;
        }
        sink.Write(static_cast<int64_t>(position), plan[position].number, output);
        ++written;
        flow.Written(std::move(output));
      }
    } catch (...) {
      flow.Fail(std::current_exception());
    }
    flow.StopLocked();
    threads.JoinAll();
  }
  if (std::exception_ptr error = flow.Error()) {
    if (flow.OnlyReadFailed() && written > 0) {
      sink.Finish();  // the frames before the one that could not be read, complete
    }
    std::rethrow_exception(error);
  }
  if (written > 0) {
    sink.Finish();  // a stop before the first frame leaves no output (no video without frames)
  }
  PipelineReport report = Merge(reports);
  report.written = written;
  // A signal after the last frame was read still stops the run: the caller skips what follows.
  report.interruptSignal = interruptSignal != 0 ? interruptSignal : InterruptSignal();
  return report;
}

int PrintReport(const PipelineReport& report, std::ostream& err) {
  for (const std::string& failure : report.failures) {
    err << "vextrel-render: " << failure << "\n";
  }
  for (const std::string& problem : report.hostProblems) {
    err << "vextrel-render: host check: " << problem << "\n";
  }
  return report.firstError == PF_Err_NONE && report.failures.empty() && report.hostProblems.empty()
             ? 0
             : 1;
}

namespace {

constexpr uint64_t IMAGE_BYTES = 8;   // a pixel of an Image: four 16-bit samples
constexpr uint64_t FLOAT_BYTES = 16;  // four floats
constexpr uint64_t THREAD_STACK = uint64_t{8} << 20;
// The address space that glibc reserves for the malloc arena of each thread (RLIMIT_AS counts it).
constexpr uint64_t THREAD_ARENA = uint64_t{64} << 20;
// Frames a file writer holds: those queued for it (FanOutSettings::queued) and the one it encodes.
constexpr uint64_t FRAMES_PER_WRITER = 3;
// Frames a video encoder holds in its own format (look-ahead and reference frames), at most 4
// bytes a pixel.
constexpr uint64_t ENCODER_FRAMES = 32;

uint64_t PixelsOf(int32_t width, int32_t height) {
  return static_cast<uint64_t>(std::max(0, width)) * static_cast<uint64_t>(std::max(0, height));
}

uint64_t OutputBytes(const FrameMemory& frame, uint64_t writers) {
  const uint64_t pixels = PixelsOf(frame.width, frame.height);
  // The frames waiting for each writer, the float conversion of the encoder and its bytes.
  const uint64_t files = writers * (FRAMES_PER_WRITER * pixels * IMAGE_BYTES +
                                    pixels * FLOAT_BYTES + pixels * IMAGE_BYTES);
  const uint64_t video = pixels * IMAGE_BYTES + ENCODER_FRAMES * pixels * 4u;
  switch (frame.output) {
    case OutputStage::PAM:
      return pixels * 4u * static_cast<uint64_t>(frame.depth / 8);
    case OutputStage::STILL:
      return files;
    case OutputStage::VIDEO:
      return video;
    case OutputStage::PREVIEW:
      return files + video;
  }
  return files + video;
}

#ifndef _WIN32
// The value of a "Name:  123 kB" line of /proc/meminfo, in bytes; 0 when missing.
uint64_t MemInfoBytes(const std::string& name) {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) * 1024u;
    }
  }
  return 0;
}

// The first number in a file ("max" and a missing file give nullopt).
std::optional<uint64_t> NumberIn(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  if (!(file >> word) || word.empty() ||
      word.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::strtoull(word.c_str(), nullptr, 10);
}

// Fields of /proc/self/statm in bytes: 0 the whole address space, 5 data and stack.
uint64_t StatmBytes(int field) {
  std::ifstream statm("/proc/self/statm");
  uint64_t value = 0;
  for (int i = 0; i <= field && statm >> value; ++i) {
  }
  return statm ? value * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0u;
}

void LowerBy(MemoryBudget* budget, uint64_t bytes, const char* bound, bool addressSpace) {
  if (budget->bytes == 0 || bytes < budget->bytes) {
    budget->bytes = bytes;
    budget->bound = bound;
    budget->addressSpace = addressSpace;
  }
}

void BoundByLimit(MemoryBudget* budget, int resource, int statmField, const char* bound) {
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  const uint64_t used = StatmBytes(statmField);
  const uint64_t cap = limit.rlim_cur;
  LowerBy(budget, cap > used ? cap - used : 0u, bound, resource == RLIMIT_AS);
}

// memory.max less memory.current of this process's control group and of each above it.
void BoundByControlGroup(MemoryBudget* budget) {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.compare(0, 3, "0::") != 0) {
      continue;
    }
    std::string group = line.substr(3);
    for (;;) {
      const std::string folder = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
      const std::optional<uint64_t> max = NumberIn(folder + "/memory.max");
      if (max) {
        const uint64_t current = NumberIn(folder + "/memory.current").value_or(0);
        LowerBy(budget, *max > current ? *max - current : 0u, "the cgroup's memory.max", false);
      }
      const size_t slash = group.find_last_of('/');
      if (group == "/" || slash == std::string::npos) {
        break;
      }
      group = slash == 0 ? "/" : group.substr(0, slash);
    }
  }
}
#endif

}  // namespace

uint64_t RunMemoryBytes(const FrameMemory& frame, int jobs, size_t inFlight, bool addressSpace) {
  const auto instances = static_cast<uint64_t>(std::max(1, jobs));
  const uint64_t writers = std::min<uint64_t>(instances, std::max(1, frame.maxWriters));
  const uint64_t source = PixelsOf(frame.sourceWidth, frame.sourceHeight);
  const uint64_t pixels = PixelsOf(frame.width, frame.height);
  const uint64_t worldBytes = frame.depth == 16 ? 8u : 4u;
  // The decoder's buffers, the frame converted from them, and the copy handed on.
  uint64_t bytes = frame.decodeBytes + 2u * source * IMAGE_BYTES;
  if (frame.resampled) {
    bytes += source * FLOAT_BYTES + pixels * FLOAT_BYTES + pixels * IMAGE_BYTES;
  }
  bytes += instances * 2u * pixels * worldBytes;  // each instance's input and output worlds
  // Each frame in flight: its input and output images, and an output image kept for reuse.
  bytes += static_cast<uint64_t>(std::max<size_t>(1, inFlight)) * 3u * pixels * IMAGE_BYTES;
  bytes += OutputBytes(frame, writers);
  // The reading thread, the instances and the writers.
  bytes += (1u + instances + writers) * (THREAD_STACK + (addressSpace ? THREAD_ARENA : 0u));
  return bytes;
}

MemoryBudget AvailableMemoryBudget() {
  MemoryBudget budget;
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (GlobalMemoryStatusEx(&status)) {
    budget.bytes = status.ullAvailPhys;
    budget.bound = "the free physical memory";
  }
#else
  budget.bytes = MemInfoBytes("MemAvailable");
  budget.bound = "MemAvailable";
  if (budget.bytes == 0) {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
      budget.bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
      budget.bound = "the free physical memory";
    }
  }
  BoundByLimit(&budget, RLIMIT_AS, 0, "RLIMIT_AS");
  BoundByLimit(&budget, RLIMIT_DATA, 5, "RLIMIT_DATA");
  BoundByControlGroup(&budget);
#endif
  return budget;
}

uint64_t AvailableMemory() {
  return AvailableMemoryBudget().bytes;
}

std::string FormatBytes(uint64_t bytes) {
  char text[64];
  if (bytes >= (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof(text), "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  } else if (bytes >= (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
  } else {
    std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

void CheckOneFrameFits(const FrameMemory& frame, const MemoryBudget& budget,
                       const std::string& what) {
  const uint64_t needed = RunMemoryBytes(frame, 1, 1, budget.addressSpace);
  if (budget.bytes == 0 || needed <= budget.bytes) {
    return;
  }
  throw UsageError(what + ": one frame of " + std::to_string(frame.width) + "x" +
                   std::to_string(frame.height) + " needs " + FormatBytes(needed) +
                   " of memory (decoding, the effect's worlds and writing it); " +
                   FormatBytes(budget.bytes) + " is available (" + budget.bound + ")");
}

int JobsThatFit(const FrameMemory& frame, const MemoryBudget& budget, int jobs) {
  int fitting = 1;
  while (budget.bytes != 0 && fitting < jobs &&
         RunMemoryBytes(frame, fitting + 1, 2u * static_cast<size_t>(fitting + 1),
                        budget.addressSpace) <= budget.bytes) {
    ++fitting;
  }
  return budget.bytes == 0 ? jobs : fitting;
}

int DefaultJobsFor(const FrameMemory& frame, const MemoryBudget& budget) {
  const int cores = static_cast<int>(std::min(std::max(1u, std::thread::hardware_concurrency()),
                                              static_cast<unsigned>(MAX_DEFAULT_JOBS)));
  MemoryBudget half = budget;
  half.bytes = std::max<uint64_t>(1u, budget.bytes / 2u);  // 0 would read as no bound at all
  return budget.bytes == 0 ? cores : JobsThatFit(frame, half, cores);
}

}  // namespace cli
