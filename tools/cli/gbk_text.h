// GBK (code page 936) text from the effect, shown on a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Converts GBK bytes to UTF-8: by iconv on Linux, by MultiByteToWideChar on Windows. ASCII passes
// through; a byte sequence that cannot be converted becomes U+FFFD (one byte for a lone byte, two
// for a two-byte character), and so does all of the text beyond ASCII when the C library has no
// GBK converter.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace cli
