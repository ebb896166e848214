// What a run's frames take in memory, what the process has, and the instances that fit in it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tools/frame/errors.h"
#include "tools/frame/pipeline.h"

namespace frame {
namespace {

constexpr int MAX_DEFAULT_JOBS = 256;
constexpr uint64_t FILE_BYTES = 8;    // a pixel of a still's file: at most four 16-bit samples
constexpr uint64_t FLOAT_BYTES = 16;  // four floats
constexpr uint64_t THREAD_STACK = uint64_t{8} << 20;
// The address space that glibc reserves for the malloc arena of each thread (RLIMIT_AS counts it).
constexpr uint64_t THREAD_ARENA = uint64_t{64} << 20;
// Frames a video encoder holds in its own format (look-ahead and reference frames), at most 4
// bytes a pixel.
constexpr uint64_t ENCODER_FRAMES = 32;

// A pixel of an Image, in the host's layout.
uint64_t ImageBytes(int depth) {
  return depth == 16 ? 8u : 4u;
}

uint64_t PixelsOf(int32_t width, int32_t height) {
  return static_cast<uint64_t>(std::max(0, width)) * static_cast<uint64_t>(std::max(0, height));
}

uint64_t OutputBytes(const FrameMemory& frame, uint64_t instances) {
  const uint64_t pixels = PixelsOf(frame.width, frame.height);
  // Each instance encodes the files of its frames: a PAM file's bytes, or the float conversion
  // for a still's encoder and its bytes.
  const uint64_t files = instances * (pixels * FLOAT_BYTES + pixels * FILE_BYTES);
  const uint64_t video = pixels * ImageBytes(frame.depth) + ENCODER_FRAMES * pixels * 4u;
  switch (frame.output) {
    case OutputStage::PAM:
      return instances * pixels * ImageBytes(frame.depth);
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
  const uint64_t source = PixelsOf(frame.sourceWidth, frame.sourceHeight);
  const uint64_t pixels = PixelsOf(frame.width, frame.height);
  const uint64_t image = ImageBytes(frame.depth);
  // The decoder's buffers, the frame converted from them, and the copy handed on.
  uint64_t bytes = frame.decodeBytes + 2u * source * image;
  if (frame.resampled) {
    bytes += source * FLOAT_BYTES + pixels * FLOAT_BYTES + pixels * image;
  }
  // Each frame in flight: its input and the output image it holds from reading to writing. The
  // effect's worlds are views over these two, with no memory of their own.
  bytes += static_cast<uint64_t>(std::max<size_t>(1, inFlight)) * 2u * pixels * image;
  bytes += OutputBytes(frame, instances);
  // The reading thread, the instances and the output's threads: the video encoder's, and the
  // animation's of a preview.
  const uint64_t outputThreads = frame.output == OutputStage::VIDEO     ? 1u
                                 : frame.output == OutputStage::PREVIEW ? 2u
                                                                        : 0u;
  bytes += (1u + instances + outputThreads) * (THREAD_STACK + (addressSpace ? THREAD_ARENA : 0u));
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

}  // namespace frame
