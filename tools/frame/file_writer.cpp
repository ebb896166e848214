// The ByteWriter of real files: a temporary file beside the final name, renamed when complete.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/frame/byte_writer.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/file_system.h"

namespace cli {
namespace {

#ifdef _WIN32
using FileOffset = __int64;
int OpenNew(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long WriteSome(int fd, const void* data, size_t size) {
  unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}
bool SeekTo(int fd, uint64_t offset) {
  return _lseeki64(fd, static_cast<FileOffset>(offset), SEEK_SET) >= 0;
}
int CloseFile(int fd) {
  return _close(fd);
}
int RemoveFile(const std::string& path) {
  return _unlink(path.c_str());
}
bool ReplaceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
unsigned long ProcessId() {
  return static_cast<unsigned long>(_getpid());
}
#else
int OpenNew(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
// A character device or a pipe at the name (/dev/null, a FIFO) is written into where it is:
// renaming a file over it would replace the device node.
bool IsDeviceOrPipe(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}
int OpenExisting(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}
long long WriteSome(int fd, const void* data, size_t size) {
  return write(fd, data, size);
}
bool SeekTo(int fd, uint64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
int CloseFile(int fd) {
  return close(fd);
}
int RemoveFile(const std::string& path) {
  return unlink(path.c_str());
}
bool ReplaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}
unsigned long ProcessId() {
  return static_cast<unsigned long>(getpid());
}
#endif

std::string SystemMessage(int error) {
  return std::strerror(error);
}

// ".NAME.tmp-PID-N" in the folder of `path`.
std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + ".tmp-" + std::to_string(ProcessId()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

void CheckWriteTarget(const std::string& path, const WriteRules& rules) {
  const PathStatus status = Files().status(path);
  if (!status.exists) {
    return;  // nothing there
  }
  if (status.link) {
    throw UsageError(path + " is a symbolic link; refusing to write through it");
  }
  if (status.folder) {
    throw UsageError(path + " is a folder");
  }
  if (!rules.overwrite) {
    throw UsageError(path + " exists (--overwrite replaces it)");
  }
  if (!status.writable) {
    throw UsageError(path + " is read-only; not replacing it");
  }
}

namespace {

// Writes a temporary file and renames it to the name when committed; with no temporary name,
// writes into the device or pipe at the name itself.
class FileWriter final : public ByteWriter {
 public:
  FileWriter(std::string path, std::string temporary, int fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {
    if (!temporary_.empty()) {
      unfinished_.emplace(temporary_, UnfinishedEntry::FILE);
    }
  }
  ~FileWriter() override {
    if (fd_ >= 0) {
      CloseFile(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
      RemoveFile(temporary_);
    }
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Write(const void* data, size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      long long written = WriteSome(fd_, bytes, size);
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
    if (!SeekTo(fd_, offset)) {
      Fail(errno);
    }
    position_ = offset;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  void Commit() override {
    int fd = fd_;
    fd_ = -1;
    if (CloseFile(fd) != 0) {
      Fail(errno);
    }
    if (!temporary_.empty() && !ReplaceFile(temporary_, path_)) {
      Fail(errno);
    }
    committed_ = true;
  }
  const std::string& Path() const override { return path_; }

 private:
  [[noreturn]] void Fail(int error) {
    throw RunError("cannot write " + path_ + ": " + SystemMessage(error));
  }

  std::string path_;
  std::string temporary_;  // "" for a device or pipe written in place
  // The temporary file, removed by a second interrupt, which ends the process at once.
  std::optional<UnfinishedEntry> unfinished_;
  int fd_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace

std::unique_ptr<ByteWriter> OpenFileWriter(const std::string& path, const WriteRules& rules) {
  CheckWriteTarget(path, rules);
#ifndef _WIN32
  if (IsDeviceOrPipe(path)) {
    int fd = OpenExisting(path);
    if (fd < 0) {
      throw RunError("cannot write " + path + ": " + SystemMessage(errno));
    }
    return std::make_unique<FileWriter>(path, std::string(), fd);
  }
#endif
  std::string temporary = TemporaryNameFor(path);
  int fd = OpenNew(temporary);
  if (fd < 0) {
    throw RunError("cannot write " + path + ": " + SystemMessage(errno));
  }
  return std::make_unique<FileWriter>(path, temporary, fd);
}

ByteWriterFactory FileWriterFactory() {
  return
      [](const std::string& path, const WriteRules& rules) { return OpenFileWriter(path, rules); };
}

}  // namespace cli
