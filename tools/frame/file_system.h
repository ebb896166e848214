// What the tool asks of the file system while it checks a command, before it renders: the one
// seam that tests and the command-line fuzzer replace with a file system of their own. Writing
// goes through ByteWriter (byte_writer.h) and is not part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frame {

// What lstat says of a path, as far as the output rules need it, and what the path names when
// links are followed, as far as the input rules need it.
struct PathStatus {
  bool exists = false;
  bool link = false;  // a symbolic link (not followed)
  bool folder = false;
  bool writable = true;  // some write permission bit is set
  // This user may open it for writing, as cp and ffmpeg would (access(2) with the effective
  // user): false for another user's file without write permission for others.
  bool userMayWrite = true;
  // It is another user's file in a folder with the sticky bit, where only its owner (or the
  // folder's) may replace it.
  bool stickyOther = false;
  // Followed: a named pipe, a socket or a character device, which cannot be read as a file.
  bool stream = false;
  // Followed: the file's device and inode (0 and 0 when unknown), to tell the same file under
  // two names (links) apart from two files.
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct FileSystem {
  // The bytes of a file; throws UsageError "cannot read PATH: reason".
  std::vector<uint8_t> (*readFile)(const std::string& path);
  // The names in a folder ("" is the current one), without "." and ".."; false when it cannot be
  // listed, with the reason in `problem`.
  bool (*listFolder)(const std::string& folder, std::vector<std::string>* names,
                     std::string* problem);
  // The path itself, not followed when it is a link.
  PathStatus (*status)(const std::string& path);
  // Whether a path names a folder, following links.
  bool (*isFolder)(const std::string& path);
  // Whether a new file can be made beside `path` (a temporary file made under a name nobody can
  // guess, never following a link, and removed); the reason when not.
  bool (*canCreateBeside)(const std::string& path, std::string* problem);
};

// The file system in use: the real one unless a test has set another.
const FileSystem& Files();

// Puts `files` in place of the real file system for the whole process (null: the real one
// again); returns what was in use. For tests and fuzzers, before any other thread starts.
const FileSystem* ReplaceFiles(const FileSystem* files);

}  // namespace frame
