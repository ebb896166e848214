/*
 * Turns the tool's input and output names into images and files: a load draws a named pattern or
 * decodes a file, and a save encodes the image and writes it. HasExtension picks the format in
 * both directions, so DecodeInputFile and SaveOutputImage each hold a branch for every format. The
 * PNG branches exist only with VEXTREL_HAVE_PNG; without it a .png name falls through to the
 * UsageError.
 */
#include "tools/image_files.h"

#include <string_view>

#include "tools/frame/file_io.h"
#include "tools/frame/pam_io.h"
#include "tools/patterns.h"
#ifdef VEXTREL_HAVE_PNG
#include "tools/png_io.h"
#endif

namespace cli {
namespace {

// Folds only the path's ASCII capitals, so `extension` must be lower case: "A.PAM" matches ".pam".
bool HasExtension(std::string_view path, std::string_view extension) {
  // Keeps the subtraction below from wrapping around.
  if (path.size() < extension.size()) {
    return false;
  }
  std::string_view tail = path.substr(path.size() - extension.size());
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != extension[i]) {
      return false;
    }
  }
  return true;
}

Image DecodeInputFile(const std::string& path, int depth) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (HasExtension(path, ".pam")) {
    return DecodePam(bytes, depth, path);
  }
#ifdef VEXTREL_HAVE_PNG
  if (HasExtension(path, ".png")) {
    return DecodePng(bytes, depth, path);
  }
#endif
  throw UsageError("--input: \"" + path + "\" is not a kind of file this build reads");
}

}  // namespace

Image LoadInputImage(const std::string& source, int depth, FrameSize size, bool sizeGiven) {
  constexpr std::string_view PATTERN_PREFIX = "pattern:";
  if (std::string_view(source).substr(0, PATTERN_PREFIX.size()) == PATTERN_PREFIX) {
    return MakePattern(std::string_view(source).substr(PATTERN_PREFIX.size()), size.width,
                       size.height, depth);
  }
  Image image = DecodeInputFile(source, depth);
  // Without sizeGiven, `size` matters only to patterns and a file of any size passes.
  if (sizeGiven && (image.width != size.width || image.height != size.height)) {
    throw UsageError("--size: " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " differs from the size of " + source + " (" + std::to_string(image.width) +
                     "x" + std::to_string(image.height) + "); a file's size sets the frame size");
  }
  return image;
}

void SaveOutputImage(const std::string& path, const Image& image) {
  if (HasExtension(path, ".pam")) {
    WriteFileAtomically(path, EncodePam(image));
    return;
  }
#ifdef VEXTREL_HAVE_PNG
  if (HasExtension(path, ".png")) {
    WriteFileAtomically(path, EncodePng(image));
    return;
  }
#endif
  throw UsageError("--out: \"" + path + "\" is not a kind of file this build writes");
}

}  // namespace cli
