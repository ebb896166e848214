// Netpbm images: the one header reader of P2, P3, P5, P6 and P7 (PAM), and PAM with TUPLTYPE
// RGB_ALPHA as exact copies of the host's pixel buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/frame/image.h"

namespace frame {

// Throws for `problem`, a fault in a Netpbm file's bytes.
using NetpbmFail = std::function<void(const std::string& problem)>;

struct NetpbmHeader {
  char kind = 0;  // the digit of the magic number: '2', '3', '5', '6' or '7'
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t maxval = 0;
  std::string tupleType;  // PAM only: its TUPLTYPE lines, joined by spaces
  size_t dataStart = 0;   // of the binary samples, or of the first plain sample
};

// Reads the header of a P2, P3, P5, P6 or P7 file. PAM header lines come in any order, with
// comment lines ('#') and blank lines between them, each field once (TUPLTYPE any number of
// times). Faults go to `fail`; sides outside 1 to MAX_IMAGE_SIDE throw UsageError naming `source`.
NetpbmHeader ReadNetpbmHeader(const std::vector<uint8_t>& bytes, std::string_view source,
                              const NetpbmFail& fail);

// The samples in file order, each at most MAXVAL. A plain file's (P2, P3) are numbers apart by
// white space or comments; a binary file's take one byte each up to MAXVAL 255, else two
// (big-endian), and a PAM has no data beyond them. Nothing is allocated before the data for every
// sample is found.
std::vector<uint16_t> ReadNetpbmSamples(const std::vector<uint8_t>& bytes,
                                        const NetpbmHeader& header, const NetpbmFail& fail);

// The header lines that EncodePam writes, each ending in one line feed:
// P7, WIDTH, HEIGHT, DEPTH 4, MAXVAL (255 or 32768), TUPLTYPE RGB_ALPHA, ENDHDR; then samples
// R, G, B, A per pixel, 16-bit ones big-endian.
std::vector<uint8_t> EncodePam(const Image& image);

// Reads a PAM as ReadNetpbmHeader does, strict about the rest: DEPTH 4, TUPLTYPE RGB_ALPHA,
// MAXVAL 255 for `depth` 8 or 32768 for 16 (`depth` 0: the file's own), no sample above MAXVAL, and
// exactly the data that the header announces. Throws UsageError naming `source` and what was wrong.
Image DecodePam(const std::vector<uint8_t>& bytes, int depth, std::string_view source);

}  // namespace frame
