// Netpbm PAM (P7) images with TUPLTYPE RGB_ALPHA: exact copies of the host's pixel buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/frame/image.h"

namespace frame {

// One line of a PAM header: its first word and the rest, with the blanks around each trimmed.
struct PamHeaderLine {
  std::string_view line;  // the whole line, trimmed
  std::string_view key;
  std::string_view value;
};

// Reads the lines of a PAM header from `start` (just after the P7 line), skipping empty lines and
// comments ('#'), trimming the characters of `blanks`, and calls `onLine` with each until it
// returns true (the ENDHDR line). Returns the offset just after that line's line feed, or nothing
// when the text ends first.
std::optional<size_t> ReadPamHeaderLines(std::string_view text, size_t start,
                                         std::string_view blanks,
                                         const std::function<bool(const PamHeaderLine&)>& onLine);

// The header lines that EncodePam writes, each ending in one line feed:
// P7, WIDTH, HEIGHT, DEPTH 4, MAXVAL (255 or 32768), TUPLTYPE RGB_ALPHA, ENDHDR; then samples
// R, G, B, A per pixel, 16-bit ones big-endian.
std::vector<uint8_t> EncodePam(const Image& image);

// Reads a PAM whose header lines come in any order, with comment lines ('#') and blank lines
// between them. Strict about the rest: DEPTH 4, TUPLTYPE RGB_ALPHA, MAXVAL 255 for `depth` 8 or
// 32768 for 16, no sample above MAXVAL, and exactly the data that the header announces.
// Throws UsageError naming `source` and what was wrong.
// The MAXVAL that the header gives (0 when none); throws UsageError for a malformed header.
uint64_t PamMaxval(const std::vector<uint8_t>& bytes, std::string_view source);

Image DecodePam(const std::vector<uint8_t>& bytes, int depth, std::string_view source);

}  // namespace frame
