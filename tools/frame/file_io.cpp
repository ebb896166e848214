#include "tools/frame/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include "tools/frame/errors.h"
#include "tools/frame/file_system.h"

namespace frame {
namespace {

// The table of unfinished files and folders. A slot is claimed (FREE to FILLING), filled, and
// published (READY); the interrupt handler reads only READY slots. Atomics of int are lock-free,
// so the handler may read them.
enum SlotState : int { FREE = 0, FILLING = 1, READY = 2 };
constexpr size_t UNFINISHED_SLOTS = 256;
constexpr size_t UNFINISHED_PATH_BYTES = 4096;
struct UnfinishedSlot {
  std::atomic<int> state{FREE};
  UnfinishedEntry::Kind kind = UnfinishedEntry::FILE;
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
  const timespec millisecond{0, 1000000};
  nanosleep(&millisecond, nullptr);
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

// Removes or (when empty) removes the slot's target, if it is of `kind`.
void FinishSlot(const UnfinishedSlot& slot, UnfinishedEntry::Kind kind) {
  if (slot.state.load() != READY || slot.kind != kind) {
    return;
  }
  if (kind == UnfinishedEntry::FOLDER) {
    rmdir(slot.path);
  } else {
    unlink(slot.path);
  }
}

constexpr std::string_view TEMPORARY_END = ".vextrel-tmp";
constexpr size_t TEMPORARY_HEAD_BYTES = 32;

std::string HexDigits(uint64_t bits) {
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(bits));
  return digits;
}

// FNV-1a of the file's name, as 16 hexadecimal digits: the same name gives the same digits in
// every run, so that a later run finds the temporaries of a killed one.
std::string NameHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return HexDigits(hash);
}

// ".HEAD~HASH.": the part of a temporary name that names the file it is for.
std::string TemporaryLead(std::string_view name) {
  size_t cut = std::min(name.size(), TEMPORARY_HEAD_BYTES);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
    --cut;  // not within a UTF-8 sequence
  }
  return "." + std::string(name.substr(0, cut)) + "~" + NameHash(name) + ".";
}

std::string RandomDigits() {
  std::random_device random;
  return HexDigits((uint64_t{random()} << 32) ^ uint64_t{random()});
}

#ifdef _WIN32
constexpr int NEW_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
constexpr int NEW_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
#endif

#ifndef _WIN32
// The process that made `name`, when it is a temporary file made for one of the files whose
// leads are `wanted`; 0 when it is not.
int64_t LeftoverProcess(const std::string& name, const std::set<std::string>& wanted) {
  if (name.size() <= TEMPORARY_END.size() ||
      name.compare(name.size() - TEMPORARY_END.size(), TEMPORARY_END.size(), TEMPORARY_END) != 0) {
    return 0;
  }
  const std::string rest = name.substr(0, name.size() - TEMPORARY_END.size());
  const size_t randomDot = rest.rfind('.');
  if (randomDot == std::string::npos || randomDot == 0 || rest.size() - randomDot != 17) {
    return 0;
  }
  const size_t pidDot = rest.rfind('.', randomDot - 1);
  if (pidDot == std::string::npos || wanted.count(rest.substr(0, pidDot + 1)) == 0) {
    return 0;
  }
  const std::string pid = rest.substr(pidDot + 1, randomDot - pidDot - 1);
  if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoll(pid);
}
#endif

[[noreturn]] void FailWrite(const std::string& path, const std::string& reason) {
  throw UsageError("cannot write " + path + ": " + reason);
}

[[noreturn]] void FailRead(const std::string& path, const std::string& reason) {
  throw UsageError("cannot read " + path + ": " + reason);
}

#ifndef _WIN32
// What a file that is not a regular one is, for messages; "" for a regular file or a block device.
const char* StreamKind(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a named pipe (FIFO)";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  return "";
}

// Opened without blocking (a named pipe with no writer would block open() for good), and refused
// unless it is a regular file or a block device.
std::vector<uint8_t> RealReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    FailRead(path, std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat found {};
  if (fstat(fd, &found) != 0) {
    FailRead(path, std::strerror(errno));
  }
  if (S_ISDIR(found.st_mode)) {
    FailRead(path, "it is a folder");
  }
  if (*StreamKind(found.st_mode) != '\0') {
    FailRead(path, std::string("it is ") + StreamKind(found.st_mode) + ", not a file");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      FailRead(path, std::strerror(errno));
    }
    if (got == 0) {
      return bytes;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}
#else
std::vector<uint8_t> RealReadFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), error)) {
    FailRead(path, "it is a folder");
  }
  std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
  if (!file) {
    FailRead(path, std::strerror(errno));
  }
  std::vector<uint8_t> bytes;
  char buffer[65536];
  while (file) {
    file.read(buffer, sizeof(buffer));
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
  }
  if (file.bad()) {
    FailRead(path, "read error");
  }
  return bytes;
}
#endif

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

#ifndef _WIN32
// Another user's file in a folder with the sticky bit, which only the file's owner, the folder's
// owner or root may replace.
bool InStickyFolderOfOthers(const std::string& path, const struct stat& file) {
  const std::string folder = std::filesystem::u8path(path).parent_path().u8string();
  struct stat found {};
  if (stat(folder.empty() ? "." : folder.c_str(), &found) != 0) {
    return false;
  }
  const uid_t user = geteuid();
  return (found.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user && found.st_uid != user;
}
#endif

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
  status.userMayWrite = status.link || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  status.stickyOther = !status.link && InStickyFolderOfOthers(path, found);
  struct stat followed {};
  if (stat(path.c_str(), &followed) == 0) {
    status.stream = *StreamKind(followed.st_mode) != '\0';
    status.device = static_cast<uint64_t>(followed.st_dev);
    status.inode = static_cast<uint64_t>(followed.st_ino);
  }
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
  std::string probe;
  const CreationGate gate;
  const int fd = CreateTemporaryBeside(path, &probe);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

constexpr FileSystem REAL_FILES = {RealReadFile, RealListFolder, RealStatus, RealIsFolder,
                                   RealCanCreateBeside};
std::atomic<const FileSystem*> filesInUse{&REAL_FILES};

}  // namespace

const FileSystem& Files() {
  return *filesInUse.load();
}

const FileSystem* ReplaceFiles(const FileSystem* files) {
  return filesInUse.exchange(files != nullptr ? files : &REAL_FILES);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  return Files().readFile(path);
}

void CheckPathLength(const std::string& path) {
#ifndef _WIN32
  constexpr size_t MAX_PATH_BYTES = 4095;
  constexpr size_t MAX_NAME_BYTES = 255;
  if (path.size() > MAX_PATH_BYTES) {
    FailWrite(path.substr(0, 40) + "...", "the path is " + std::to_string(path.size()) +
                                              " bytes, longer than the " +
                                              std::to_string(MAX_PATH_BYTES) + " a path may have");
  }
  const size_t name = std::filesystem::u8path(path).filename().u8string().size();
  if (name > MAX_NAME_BYTES) {
    FailWrite(path, "its name is " + std::to_string(name) + " bytes, longer than the " +
                        std::to_string(MAX_NAME_BYTES) + " a file name may have");
  }
#else
  (void)path;
#endif
}

void CheckFolderWritable(const std::string& path) {
  CheckPathLength(path);
  const std::string folder = std::filesystem::u8path(path).parent_path().u8string();
  if (!Files().isFolder(folder.empty() ? "." : folder)) {
    FailWrite(path, "its folder does not exist");
  }
  std::string problem;
  if (!Files().canCreateBeside(path, &problem)) {
    FailWrite(path, problem);
  }
}

int CreateTemporaryBeside(const std::string& path, std::string* temporary) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  const std::string lead = TemporaryLead(file.filename().u8string());
  const std::string pid = std::to_string(getpid());
  for (int attempt = 0;; ++attempt) {
    *temporary = (file.parent_path() / std::filesystem::u8path(lead + pid + "." + RandomDigits() +
                                                               std::string(TEMPORARY_END)))
                     .u8string();
    const int fd = open(temporary->c_str(), NEW_FILE_FLAGS, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) {
      return fd;
    }
  }
}

void RemoveLeftoverTemporaries(const std::vector<std::string>& paths) {
#ifndef _WIN32
  std::map<std::string, std::set<std::string>> leads;  // by folder
  for (const std::string& path : paths) {
    const std::filesystem::path file = std::filesystem::u8path(path);
    leads[file.parent_path().u8string()].insert(TemporaryLead(file.filename().u8string()));
  }
  for (const auto& [folder, wanted] : leads) {
    std::vector<std::string> names;
    std::string unlisted;
    RealListFolder(folder, &names, &unlisted);  // what could be listed
    for (const std::string& name : names) {
      const int64_t pid = LeftoverProcess(name, wanted);
      if (pid <= 0 || pid == static_cast<int64_t>(getpid())) {
        continue;
      }
      const std::string path = folder.empty() ? name : folder + "/" + name;
      struct stat found {};
      if (lstat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) && found.st_uid == geteuid() &&
          kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        unlink(path.c_str());
      }
    }
  }
#else
  (void)paths;
#endif
}

UnfinishedEntry::UnfinishedEntry(const std::string& path, Kind kind) : slot_(-1) {
  for (size_t i = 0; i < UNFINISHED_SLOTS && path.size() < UNFINISHED_PATH_BYTES; ++i) {
    int expected = FREE;
    UnfinishedSlot& slot = unfinishedSlots[i];
    if (slot.state.compare_exchange_strong(expected, FILLING)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.kind = kind;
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
  // Folders last, once their files are gone.
  for (UnfinishedEntry::Kind kind : {UnfinishedEntry::FILE, UnfinishedEntry::FOLDER}) {
    for (const UnfinishedSlot& slot : unfinishedSlots) {
      FinishSlot(slot, kind);
    }
  }
}

}  // namespace frame
