// Names that number frames: a printf-like "%d" field in a file name ("rain-%04d.png"), or a run
// of hashes ("rain-####.png").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace frame {

// A file name split around its one frame-number field. Accepted fields: %d, %Nd and %0Nd
// (N up to 2 digits), and N hashes, which stand for %0Nd ("####" is "%04d"); "%%" stands for a
// literal '%' and "%#" for a literal '#'. Any other '%' is an error.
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

// Whether `path` is the name of a frame under `name`, and which: exactly the name that
// FormatFrameName gives for that number, so that %d matches "f7.png" only (not "f07.png"),
// %04d "f0007.png" (and "f12345.png", wider than the field), and %2d "x. 0.png" (not "x.   0.png").
bool MatchFrameName(const FrameName& name, std::string_view path, int32_t* number);

}  // namespace frame
