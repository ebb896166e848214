// Whole-file reads, the check that a folder takes new files, and the table of unfinished work
// that a second interrupt removes. Files are written through ByteWriter (byte_writer.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frame {

// The file's bytes; throws UsageError "cannot read PATH: reason".
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Refuses, as UsageError "cannot write PATH: reason", a path longer than the system takes (4095
// bytes) or a file name longer than 255 bytes, which no file system takes.
void CheckPathLength(const std::string& path);

// Makes sure a file can be created in the folder that `path` names a file in, by creating and
// removing a temporary file there; throws UsageError "cannot write PATH: reason" when not.
void CheckFolderWritable(const std::string& path);

// Creates a new, empty temporary file beside `path`, under a name nobody can guess and with
// O_CREAT|O_EXCL|O_NOFOLLOW, so that nothing planted under that name is opened or followed:
// ".HEAD~HASH.PID.RANDOM.vextrel-tmp", where HEAD is the start of the file's name (at most 32
// bytes), HASH identifies the whole name and RANDOM is 64 random bits, so that the name stays
// within 255 bytes whatever the file's name. Returns its descriptor, with its path in
// `temporary`; -1 with errno set when it cannot be made.
int CreateTemporaryBeside(const std::string& path, std::string* temporary);

// Removes what runs that were killed (SIGKILL, a crash) left while writing any of `paths`: the
// temporary files beside them (the names CreateTemporaryBeside makes for them) that are regular
// files of this user and whose process has ended. Links are never followed.
void RemoveLeftoverTemporaries(const std::vector<std::string>& paths);

// Keeps a path in the table of unfinished work while it lives: a temporary file being written
// (each ByteWriter of a real file keeps its own), a folder made for output, which is removed only
// if it is still empty. Destroying the entry removes nothing: it marks the work finished.
class UnfinishedEntry {
 public:
  enum Kind { FILE, FOLDER };
  UnfinishedEntry(const std::string& path, Kind kind);
  ~UnfinishedEntry();
  UnfinishedEntry(const UnfinishedEntry&) = delete;
  UnfinishedEntry& operator=(const UnfinishedEntry&) = delete;

 private:
  int slot_;  // -1 when the table was full or the path too long
};

// Stops the creation of unfinished files for good (a writer that would start one waits for the
// process to end; those under way are let finish), then removes every unfinished file and every
// empty unfinished folder in the table. Only calls that are safe in a signal handler (lock-free
// atomics, nanosleep, unlink, rmdir), so the interrupt handler may call it; nothing else does.
void RemoveUnfinished();

}  // namespace frame
