// The images that vextrel-render reads and writes, chosen by file name.
#pragma once

#include <string>

#include "tools/frame/numbers.h"
#include "tools/frame/image.h"

namespace cli {

// "pattern:NAME" drawn at `size`, or a .pam or .png file, whose own size then sets the frame
// size (a `sizeGiven` that differs from it is an error). Throws UsageError.
Image LoadInputImage(const std::string& source, int depth, FrameSize size, bool sizeGiven);

// Encodes by the extension (.pam or .png) and writes the file atomically. Throws UsageError.
void SaveOutputImage(const std::string& path, const Image& image);

}  // namespace cli
