// The ByteWriter of real files: a temporary file beside the final name, renamed when complete.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "tools/frame/byte_writer.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/file_system.h"

namespace frame {
namespace {

// Windows' write() takes an unsigned int count: at most 1 GiB a call on every system.
constexpr size_t WRITE_CHUNK = size_t{1} << 30;

#ifdef _WIN32
bool ReplaceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
// Without MOVEFILE_REPLACE_EXISTING the move fails when the name exists.
bool PutInPlace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
  return false;
}
#else
// A character device or a pipe at the name (/dev/null, a FIFO) is written into where it is:
// renaming a file over it would replace the device node.
bool IsDeviceOrPipe(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}
bool ReplaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}
// Puts the file in place only if nothing has the name (another run may have made it since the
// checks): renameat2 with RENAME_NOREPLACE, or, where the file system lacks it, a hard link
// (which fails when the name exists) and the removal of the temporary name. EEXIST when taken.
bool PutInPlace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return false;
  }
  if (link(from.c_str(), to.c_str()) != 0) {
    return false;
  }
  unlink(from.c_str());
  return true;
}
#endif

[[noreturn]] void FailRun(const std::string& path, int error) {
  throw RunError("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

void CheckWriteTarget(const std::string& path, const WriteRules& rules) {
  CheckPathLength(path);
  const PathStatus status = Files().status(path);
  if (!status.exists) {
    return;  // nothing there
  }
  // In this order: the first that applies is the one reported.
  const std::pair<bool, const char*> refusals[] = {
      {status.link, " is a symbolic link; refusing to write through it"},
      {status.folder, " is a folder"},
      {!rules.overwrite, " exists (--overwrite replaces it)"},
      {!status.writable, " is read-only; not replacing it"},
      {!status.userMayWrite, " is not writable by this user; not replacing it"},
      {status.stickyOther,
       " belongs to another user in a folder with the sticky bit, where only its owner may "
       "replace it; not replacing it"},
  };
  for (const auto& [refused, why] : refusals) {
    if (refused) {
      throw UsageError(path + why);
    }
  }
}

namespace {

// Writes a temporary file and renames it to the name when committed; with no temporary name,
// writes into the device or pipe at the name itself.
class FileWriter final : public ByteWriter {
 public:
  FileWriter(std::string path, std::string temporary, int fd, const WriteRules& rules)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd), rules_(rules) {
    if (!temporary_.empty()) {
      unfinished_.emplace(temporary_, UnfinishedEntry::FILE);
    }
  }
  ~FileWriter() override {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
      unlink(temporary_.c_str());
    }
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Write(const void* data, size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const auto written = write(fd_, bytes, static_cast<unsigned>(std::min(size, WRITE_CHUNK)));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        Fail(errno);
      }
      if (written == 0) {
        Fail(ENOSPC);
      }
      bytes += written;
      size -= static_cast<size_t>(written);
      position_ += static_cast<uint64_t>(written);
      if (position_ > size_) {
        size_ = position_;
      }
    }
  }
  void Seek(uint64_t offset) override {
    if (lseek64(fd_, static_cast<int64_t>(offset), SEEK_SET) < 0) {
      Fail(errno);
    }
    position_ = offset;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  void Commit() override {
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
      Fail(errno);
    }
    if (!temporary_.empty()) {
      if (rules_.overwrite ? !ReplaceFile(temporary_, path_) : !PutInPlace(temporary_, path_)) {
        if (errno == EEXIST) {
          throw RunError("cannot write " + path_ +
                         ": another program made a file of that name during the run; not "
                         "replacing it (--overwrite replaces it)");
        }
        Fail(errno);
      }
    }
    committed_ = true;
  }
  const std::string& Path() const override { return path_; }

 private:
  [[noreturn]] void Fail(int error) { FailRun(path_, error); }

  std::string path_;
  std::string temporary_;  // "" for a device or pipe written in place
  // The temporary file, removed by a second interrupt, which ends the process at once.
  std::optional<UnfinishedEntry> unfinished_;
  int fd_;
  WriteRules rules_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace

std::unique_ptr<ByteWriter> OpenFileWriter(const std::string& path, const WriteRules& rules) {
  CheckWriteTarget(path, rules);
#ifndef _WIN32
  if (IsDeviceOrPipe(path)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      FailRun(path, errno);
    }
    return std::make_unique<FileWriter>(path, std::string(), fd, rules);
  }
#endif
  std::string temporary;
  const int fd = CreateTemporaryBeside(path, &temporary);
  if (fd < 0) {
    FailRun(path, errno);
  }
  return std::make_unique<FileWriter>(path, temporary, fd, rules);
}

ByteWriterFactory FileWriterFactory() {
  return &OpenFileWriter;
}

}  // namespace frame
