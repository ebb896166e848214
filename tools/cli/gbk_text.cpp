#include "tools/cli/gbk_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace cli {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the GBK sequence that starts at `position`: two bytes from a lead byte (0x81 to
// 0xFE) with a byte after it, else one.
size_t SequenceLength(std::string_view gbk, size_t position) {
  const auto lead = static_cast<unsigned char>(gbk[position]);
  return lead >= 0x81u && lead <= 0xFEu && position + 1 < gbk.size() ? 2u : 1u;
}

#ifdef _WIN32
constexpr UINT GBK_CODE_PAGE = 936;

// One GBK sequence as UTF-8; empty when the code page has no character for it.
std::string ConvertSequence(std::string_view sequence) {
  wchar_t wide[2];
  const int wideLength = MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, sequence.data(),
                                             static_cast<int>(sequence.size()), wide, 2);
  if (wideLength <= 0) {
    return std::string();
  }
  char utf8[8];
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8, sizeof(utf8), nullptr, nullptr);
  return length > 0 ? std::string(utf8, static_cast<size_t>(length)) : std::string();
}

void Convert(std::string_view gbk, std::string* out) {
  for (size_t position = 0; position < gbk.size();) {
    const size_t length = SequenceLength(gbk, position);
    const std::string converted = ConvertSequence(gbk.substr(position, length));
    out->append(converted.empty() ? std::string(REPLACEMENT) : converted);
    position += length;
  }
}
#else
// Each byte beyond ASCII as U+FFFD, two for a two-byte character: what is shown when the C
// library has no GBK converter.
void ReplaceBeyondAscii(std::string_view gbk, std::string* out) {
  for (size_t position = 0; position < gbk.size();) {
    const size_t length = SequenceLength(gbk, position);
    if (static_cast<unsigned char>(gbk[position]) < 0x80u) {
      out->push_back(gbk[position]);
    } else {
      out->append(REPLACEMENT);
    }
    position += length;
  }
}

// An unconvertible sequence becomes U+FFFD and conversion goes on after it.
void Convert(std::string_view gbk, std::string* out) {
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ReplaceBeyondAscii(gbk, out);
    return;
  }
  char buffer[256];
  size_t position = 0;
  while (position < gbk.size()) {
    char* input = const_cast<char*>(gbk.data() + position);
    size_t inputLeft = gbk.size() - position;
    char* output = buffer;
    size_t outputLeft = sizeof(buffer);
    size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    out->append(buffer, static_cast<size_t>(output - buffer));
    position = gbk.size() - inputLeft;
    if (result == static_cast<size_t>(-1) && output == buffer && position < gbk.size()) {
      // Nothing converted: this sequence cannot be. Skip it.
      out->append(REPLACEMENT);
      position += SequenceLength(gbk, position);
    }
  }
  iconv_close(converter);
}
#endif

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  Convert(gbk, &out);
  return out;
}

}  // namespace cli
