// GBK (code page 936) text from the effect, shown on a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Converts GBK bytes to UTF-8. ASCII passes through; a byte sequence that cannot be converted
// becomes U+FFFD. Uses the C library's iconv where there is one (glibc), else GbkToUtf8ByTable.
std::string GbkToUtf8(std::string_view gbk);

// The conversion by a table of the GBK characters that the effect's labels and about text use;
// any other two-byte character becomes U+FFFD. The fallback where iconv is missing (mingw).
std::string GbkToUtf8ByTable(std::string_view gbk);

// True when GbkToUtf8 uses iconv.
bool GbkUsesIconv();

}  // namespace cli
