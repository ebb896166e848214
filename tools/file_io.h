// Whole-file reads, and writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The file's bytes; throws UsageError "cannot read PATH: reason".
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes the bytes to a temporary file in the same folder and renames it to `path` once it is
// complete, replacing any file there. On failure the temporary file is removed, `path` is left as
// it was, and UsageError "cannot write PATH: reason" is thrown.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// Makes sure a file can be created in the folder that `path` names a file in, by creating and
// removing a temporary file there; throws UsageError "cannot write PATH: reason" when not.
void CheckFolderWritable(const std::string& path);

}  // namespace cli
