// Names that number frames: a printf-like "%d" field in a file name ("rain-%04d.png"), or a run
// of hashes ("rain-####.png").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// A file name split around its one frame-number field. Accepted fields: %d, %Nd and %0Nd
// (N up to 2 digits), and N hashes, which stand for %0Nd ("####" is "%04d"); "%%" stands for a
// literal '%'. Any other '%' is an error.
struct FrameName {
  std::string prefix;  // "%%" already turned into '%'
  std::string suffix;
  bool hasField = false;
  bool zeroPad = false;
  int width = 0;
};

// Throws UsageError naming `what` for a malformed or repeated field.
FrameName ParseFrameName(std::string_view text, std::string_view what);

// The name for frame k; without a field, the name itself.
std::string FormatFrameName(const FrameName& name, int32_t frame);

}  // namespace cli
