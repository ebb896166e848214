// The one seam through which every output file is written: our own writers, OpenImageIO's I/O
// proxy and FFmpeg's AVIOContext all put their bytes into a ByteWriter. Tests replace the factory
// with one whose writers fail (ENOSPC, EIO, EACCES after N bytes) to check what each sink leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace frame {

// A file being written. The bytes go to a temporary file beside the final name; Commit makes
// the file appear under its name, complete. A writer destroyed without Commit removes its
// temporary file, so no half-written file is ever seen under the final name.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;

  // Writes all `size` bytes at the current position and moves past them; throws RunError
  // "cannot write PATH: <the system's message>" (strerror of the errno) when they cannot be.
  virtual void Write(const void* data, size_t size) = 0;
  // Moves the position (muxers and TIFF go back to fill in headers); throws RunError.
  virtual void Seek(uint64_t offset) = 0;
  virtual uint64_t Position() const = 0;
  // The file's size so far (the furthest byte written).
  virtual uint64_t Size() const = 0;
  // Flushes, closes and renames the temporary file to the final name; throws RunError. Without
  // WriteRules::overwrite the rename never replaces a file: a file made under the name since it
  // was checked (by another run) stays, and the commit fails naming it.
  virtual void Commit() = 0;
  // The final name, for messages.
  virtual const std::string& Path() const = 0;
};

// Rules for creating an output file, checked when the writer is opened.
struct WriteRules {
  // An existing file at the name is replaced only when true (--overwrite); a symbolic link at
  // the name, a file that is not writable (by its permission bits, or by this user as open(2)
  // would tell) and another user's file in a sticky folder are refused even then.
  bool overwrite = false;
};

// Refuses, as UsageError, what the rules refuse at `path`: a symbolic link or a folder there, an
// existing file without `overwrite`, a read-only file. Nothing there passes. OpenFileWriter checks
// this itself; the tools check every output name before any work.
void CheckWriteTarget(const std::string& path, const WriteRules& rules);

// Opens a writer for `path`; throws RunError when the temporary file cannot be created, and
// UsageError for what WriteRules refuse.
using ByteWriterFactory =
    std::function<std::unique_ptr<ByteWriter>(const std::string& path, const WriteRules& rules)>;

// The factory of real files (tools/frame/file_writer.cpp). A character device or a pipe at the
// name (with --overwrite, as for any name that exists) is written into directly: no temporary
// file, and nothing renamed over the device node.
std::unique_ptr<ByteWriter> OpenFileWriter(const std::string& path, const WriteRules& rules);
ByteWriterFactory FileWriterFactory();

}  // namespace frame
