#include "tools/frame/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

#include "tools/frame/errors.h"
#include "tools/frame/file_system.h"

namespace cli {
namespace {

unsigned long ProcessId() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// The table of unfinished files and folders. A slot is claimed (FREE to FILLING), filled, and
// published (READY); the interrupt handler reads only READY slots. Atomics of int are lock-free,
// so the handler may read them.
enum SlotState : int { FREE = 0, FILLING = 1, READY = 2 };
constexpr size_t UNFINISHED_SLOTS = 256;
constexpr size_t UNFINISHED_PATH_BYTES = 4096;
enum SlotKind : int { SLOT_FILE = 0, SLOT_FOLDER = 1, SLOT_PROCESS = 2 };
struct UnfinishedSlot {
  std::atomic<int> state{FREE};
  int kind = SLOT_FILE;
  int64_t processId = 0;
  char path[UNFINISHED_PATH_BYTES] = {};
};
UnfinishedSlot unfinishedSlots[UNFINISHED_SLOTS];

// The creation of unfinished files, gated against the interrupt handler, which may run on
// another thread while writers go on: once the handler has begun, no creation starts (the writer
// waits there for the process to end), and the handler lets the creations under way finish before
// it removes what is unfinished, so no file can appear after the removal. Lock-free atomics,
// which the handler may use.
std::atomic<int> creationsUnderWay{0};
std::atomic<bool> removing{false};

void Pause() {
#ifdef _WIN32
  Sleep(1);
#else
  const timespec millisecond{0, 1000000};
  nanosleep(&millisecond, nullptr);
#endif
}

class CreationGate {
 public:
  CreationGate() {
    creationsUnderWay.fetch_add(1);
    if (removing.load()) {
      creationsUnderWay.fetch_sub(1);
      for (;;) {
        Pause();  // the handler ends the process
      }
    }
  }
  ~CreationGate() { creationsUnderWay.fetch_sub(1); }
  CreationGate(const CreationGate&) = delete;
  CreationGate& operator=(const CreationGate&) = delete;
};

// Waits, at most about a second, for the creations under way: one of them may be on the thread
// that runs the handler, and then it waits in vain (its file, if it got as far, is in the table
// and is removed with the rest).
void StopCreations() {
  removing.store(true);
  for (int waited = 0; creationsUnderWay.load() > 0 && waited < 1000; ++waited) {
    Pause();
  }
}

// Ends, removes or (when empty) removes the slot's target, if it is of `kind`.
void FinishSlot(const UnfinishedSlot& slot, int kind) {
  if (slot.state.load() != READY || slot.kind != kind) {
    return;
  }
#ifdef _WIN32
  if (kind == SLOT_FOLDER) {
    _rmdir(slot.path);
  } else if (kind == SLOT_FILE) {
    _unlink(slot.path);
  }
#else
  if (kind == SLOT_PROCESS) {
    kill(static_cast<pid_t>(slot.processId), SIGKILL);
  } else if (kind == SLOT_FOLDER) {
    rmdir(slot.path);
  } else {
    unlink(slot.path);
  }
#endif
}

// A name beside `path` that no other writer of this or another process uses.
std::filesystem::path TemporaryPath(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(ProcessId()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

[[noreturn]] void FailWrite(const std::string& path, const std::string& reason) {
  throw UsageError("cannot write " + path + ": " + reason);
}

std::vector<uint8_t> RealReadFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), error)) {
    throw UsageError("cannot read " + path + ": it is a folder");
  }
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  if (!file) {
    throw UsageError("cannot read " + path + ": " + std::strerror(errno));
  }
  std::vector<uint8_t> bytes;
  char buffer[65536];
  while (file) {
    file.read(buffer, sizeof(buffer));
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
  }
  if (file.bad()) {
    throw UsageError("cannot read " + path + ": read error");
  }
  return bytes;
}

bool RealListFolder(const std::string& folder, std::vector<std::string>* names,
                    std::string* problem) {
  std::error_code error;
  std::filesystem::directory_iterator entries(
      folder.empty() ? std::filesystem::path(".") : std::filesystem::u8path(folder), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    names->push_back(entries->path().filename().u8string());
  }
  if (error) {
    *problem = error.message();
    return false;
  }
  return true;
}

PathStatus RealStatus(const std::string& path) {
  PathStatus status;
#ifndef _WIN32
  struct stat found {};
  if (lstat(path.c_str(), &found) != 0) {
    return status;
  }
  status.link = S_ISLNK(found.st_mode);
  status.folder = S_ISDIR(found.st_mode);
  // Permission bits, not access(): as root every file passes access(W_OK).
  status.writable = (found.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
#else
  struct _stat64 found {};
  if (_stat64(path.c_str(), &found) != 0) {
    return status;
  }
  status.folder = (found.st_mode & _S_IFDIR) != 0;
  status.writable = (found.st_mode & _S_IWRITE) != 0;
#endif
  status.exists = true;
  return status;
}

bool RealIsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

bool RealCanCreateBeside(const std::string& path, std::string* problem) {
  const std::filesystem::path probe = TemporaryPath(std::filesystem::u8path(path));
  const UnfinishedEntry unfinished(probe.u8string(), UnfinishedEntry::FILE);
  {
    const CreationGate gate;
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    if (!file) {
      *problem = std::strerror(errno);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::remove(probe, error);
  return true;
}

constexpr FileSystem REAL_FILES = {RealReadFile, RealListFolder, RealStatus, RealIsFolder,
                                   RealCanCreateBeside};
std::atomic<const FileSystem*> filesInUse{&REAL_FILES};

}  // namespace

const FileSystem& RealFiles() {
  return REAL_FILES;
}

const FileSystem& Files() {
  return *filesInUse.load();
}

const FileSystem* ReplaceFiles(const FileSystem* files) {
  return filesInUse.exchange(files != nullptr ? files : &REAL_FILES);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  return Files().readFile(path);
}

void CheckFolderWritable(const std::string& path) {
  const std::string folder = std::filesystem::u8path(path).parent_path().u8string();
  if (!Files().isFolder(folder.empty() ? "." : folder)) {
    FailWrite(path, "its folder does not exist");
  }
  std::string problem;
  if (!Files().canCreateBeside(path, &problem)) {
    FailWrite(path, problem);
  }
}

std::string TemporaryPathFor(const std::string& path) {
  return TemporaryPath(std::filesystem::u8path(path)).u8string();
}

UnfinishedEntry::UnfinishedEntry(const std::string& path, Kind kind) : slot_(-1) {
  if (path.size() < UNFINISHED_PATH_BYTES) {
    Claim(path.c_str(), path.size() + 1, kind == FOLDER ? SLOT_FOLDER : SLOT_FILE, 0);
  }
}

UnfinishedEntry::UnfinishedEntry(int64_t processId) : slot_(-1) {
  Claim("", 1, SLOT_PROCESS, processId);
}

void UnfinishedEntry::Claim(const char* path, size_t size, int kind, int64_t processId) {
  for (size_t i = 0; i < UNFINISHED_SLOTS; ++i) {
    int expected = FREE;
    UnfinishedSlot& slot = unfinishedSlots[i];
    if (slot.state.compare_exchange_strong(expected, FILLING)) {
      std::memcpy(slot.path, path, size);
      slot.kind = kind;
      slot.processId = processId;
      slot.state.store(READY);
      slot_ = static_cast<int>(i);
      return;
    }
  }
}

UnfinishedEntry::~UnfinishedEntry() {
  if (slot_ >= 0) {
    unfinishedSlots[static_cast<size_t>(slot_)].state.store(FREE);
  }
}

void RemoveUnfinished() {
  StopCreations();
  // Programs first, so that none writes a file again; folders last, once their files are gone.
  for (int kind : {SLOT_PROCESS, SLOT_FILE, SLOT_FOLDER}) {
    for (const UnfinishedSlot& slot : unfinishedSlots) {
      FinishSlot(slot, kind);
    }
  }
}

}  // namespace cli
