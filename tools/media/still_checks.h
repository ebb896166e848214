// Checks of a still's bytes made before OpenImageIO sees them, where its readers (or the
// libraries below them, which cannot be changed here) would leak, or allocate what a header
// announces before finding that the file cannot hold it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/still_io.h"

namespace cli {
namespace media {

// Throws UsageError ("PATH: not a readable LABEL file (...)") for:
//   - PNG: chunks that do not all lie inside the bytes up to IEND (libpng's error on reading past
//     the end unwinds by longjmp, and OpenImageIO's message is leaked);
//   - OpenEXR: a header attribute longer than the rest of the file (OpenEXR allocates an unknown
//     attribute's announced size first), or a data or display window of more pixels than
//     `limits` allow (OpenEXR sizes its tables by the data window when the file is opened).
//   - DPX: user data longer than the rest of the file, or an image element of more pixels than
//     `limits` allow (OpenImageIO allocates both as the header announces them).
// Other formats pass unchecked.
void CheckBeforeLibrary(const std::vector<uint8_t>& bytes, const char* library, const char* label,
                        const std::string& path, const StillLimits& limits);

}  // namespace media
}  // namespace cli
