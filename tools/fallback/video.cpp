/*
 * Finds a program on PATH and has ffmpeg turn a stream of RGB frames into an MP4. WriteVideo
 * starts the child with two pipes: the calling thread feeds frames to its standard input while a
 * second thread collects what it prints on standard error. Closing the input pipe is what ends the
 * encoding; the child is then waited for, the reader joined, and the temporary file renamed or
 * removed. On Windows both functions are stubs that report failure.
 */
#include "tools/fallback/video.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace cli {

#ifdef _WIN32

std::string FindProgram(const std::string&) {
  return std::string();
}

std::string WriteVideo(const std::string&, const std::string&, const VideoFormat&,
                       const VideoFrames&) {
  return "this build starts no programs";
}

#else

namespace {

// Folders usually carry the execute bit too, so access() alone would accept them; stat() follows
// symbolic links, so a link to a program passes.
bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Options before -i describe the raw input, which has no header to tell its size or rate; those
// after it shape the output. A 641x359 input is cropped to 640x358. The rate is passed as a
// fraction, so 30000/1001 stays exact.
std::vector<std::string> VideoArguments(const std::string& ffmpeg, const std::string& output,
                                        const VideoFormat& format) {
  return {ffmpeg,
          "-hide_banner",
          "-loglevel",
          "error",
          "-f",
          "rawvideo",
          "-pix_fmt",
          "rgb24",
          "-video_size",
          std::to_string(format.width) + "x" + std::to_string(format.height),
          "-framerate",
          std::to_string(format.rate.timeScale) + "/" + std::to_string(format.rate.timeStep),
          "-i",
          "pipe:0",
          "-an",
          "-vf",
          "crop=trunc(iw/2)*2:trunc(ih/2)*2",  // 4:2:0 needs even sides
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-crf",
          "18",
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+faststart",
          "-f",
          "mp4",
          "-y",
          output};
}

// Writes all of `size` bytes; false when the reader has gone (EPIPE) or another error occurred.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  // A pipe may accept only part of a frame, so each pass moves on by what was taken.
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The last line with something on it.
std::string LastLine(const std::string& text) {
  // For "one\ntwo\n", end is 6 and the newline before it is at 3, so 3 characters from 4 give
  // "two".
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) {
    return std::string();
  }
  size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// Closes the descriptors that are still open, whatever path leaves WriteVideo.
struct Descriptors {
  int fds[4] = {-1, -1, -1, -1};  // input read, input write, errors read, errors write
  ~Descriptors() {
    for (int& fd : fds) {
      CloseOne(fd);
    }
  }
  // Setting -1 keeps the destructor from closing a number that the system may have handed out
  // again.
  static void CloseOne(int& fd) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
};

std::string Describe(int status, const std::string& errors) {
  std::string what =
      WIFEXITED(status)     ? "ffmpeg exited with status " + std::to_string(WEXITSTATUS(status))
      : WIFSIGNALED(status) ? "ffmpeg was stopped by signal " + std::to_string(WTERMSIG(status))
                            : "ffmpeg failed";
  std::string last = LastLine(errors);
  return last.empty() ? what : what + ": " + last;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return IsExecutableFile(name) ? name : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    // An empty entry means the current folder: "/a::/b" tries /a, then ".", then /b.
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (IsExecutableFile(candidate)) {
      return candidate;
    }
    if (end == std::string::npos) {
      return std::string();
    }
    start = end + 1;
  }
}

std::string WriteVideo(const std::string& ffmpeg, const std::string& path,
                       const VideoFormat& format, const VideoFrames& frames) {
  // A reader that goes away makes write() fail with EPIPE rather than end this process.
  signal(SIGPIPE, SIG_IGN);
  const std::string temporary = TemporaryPathFor(path);
  const UnfinishedEntry unfinished(temporary, UnfinishedEntry::FILE);
  Descriptors d;
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of the stream from it. The copies made by dup2 below don't carry the flag.
  if (pipe2(d.fds, O_CLOEXEC) != 0 || pipe2(d.fds + 2, O_CLOEXEC) != 0) {
    return "cannot make a pipe for ffmpeg";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, d.fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, d.fds[3], 2);
  std::vector<std::string> arguments = VideoArguments(ffmpeg, temporary, format);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    // These pointers lead into `arguments`, which must stay unchanged until the spawn.
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself.
  if (spawned != 0) {
    return "cannot start " + ffmpeg + ": " + std::generic_category().message(spawned);
  }
  // Until it has been waited for: a Ctrl-C kills it before removing its unfinished file.
  std::optional<UnfinishedEntry> running;
  running.emplace(static_cast<int64_t>(pid));
  // With these copies left open, a dead ffmpeg would cause no EPIPE and the reader would never see
  // end of file.
  Descriptors::CloseOne(d.fds[0]);
  Descriptors::CloseOne(d.fds[3]);

  std::string errors;
  // Drained alongside the writing: a full error pipe would block ffmpeg, which would then stop
  // taking frames.
  std::thread reader([&errors, fd = d.fds[2]] {
    char buffer[4096];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return;
      }
      errors.append(buffer, static_cast<size_t>(got));
      // Only the tail matters for the message: 69000 bytes are cut to the last 16384.
      if (errors.size() > 65536) {
        errors.erase(0, errors.size() - 16384);
      }
    }
  });
  bool delivered = true;
  Picture frame;
  try {
    while (delivered && frames(&frame)) {
      delivered = WriteAll(d.fds[1], frame.rgb.data(), frame.rgb.size());
    }
  } catch (...) {
    // The order matters: ffmpeg exits on end of input, which ends the wait and the reader, and a
    // thread still joinable during unwinding would terminate the process.
    Descriptors::CloseOne(d.fds[1]);
    waitpid(pid, nullptr, 0);
    reader.join();
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
    throw;
  }
  Descriptors::CloseOne(d.fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Once waited for, the process number may be reused, so it must no longer be registered for
  // killing.
  running.reset();
  // `errors` belongs to the reader until this join.
  reader.join();
  std::error_code error;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && delivered) {
    std::filesystem::rename(std::filesystem::u8path(temporary), std::filesystem::u8path(path),
                            error);
    if (!error) {
      return std::string();
    }
  }
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::u8path(temporary), ignored);
  // Set only by a failed rename.
  if (error) {
    return "cannot rename ffmpeg's file to " + path + ": " + error.message();
  }
  // Reached with status 0 only when a write failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return "ffmpeg stopped reading frames but reported success";
  }
  return Describe(status, errors);
}

#endif

}  // namespace cli
