// Checks of a still's bytes made before OpenImageIO sees them, where its readers (or the
// libraries below them, which cannot be changed here) would leak, or allocate what a header
// announces before finding that the file cannot hold it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/still_io.h"

namespace media {

// Throws UsageError ("PATH: not a readable LABEL file (...)") for:
//   - PNG: chunks that do not all lie inside the bytes up to IEND, or a stream that libpng cannot
//     read (`limits.check` is asked once its header is read);
//   - OpenEXR: a header attribute longer than the rest of the file, a value whose size differs
//     from what OpenEXR reads for its type, or a data or display window of more pixels than
//     `limits` allow;
//   - DPX: user data longer than the rest of the file, or image data that the file cannot hold.
// Other formats pass unchecked. still_checks.cpp gives the finding that each check answers.
void CheckBeforeLibrary(const std::vector<uint8_t>& bytes, const char* library, const char* label,
                        const std::string& path, const StillLimits& limits);

}  // namespace media
