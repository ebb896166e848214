#include "tools/frame/gbk_text.h"

#include <cstdint>

#if !defined(_WIN32) && defined(__has_include)
#if __has_include(<iconv.h>)
#include <iconv.h>
#define VEXTREL_HAVE_ICONV 1
#endif
#endif

namespace cli {
namespace {

struct GbkCharacter {
  uint16_t gbk;        // lead byte << 8 | trail byte
  char32_t codePoint;  // Unicode
};

// The characters of the slider labels (数量 速度 角度 角度变化 雨滴大小 不透明度 来源深度) and of
// the about text's description (模拟深度的雨条纹), sorted by GBK code.
constexpr GbkCharacter GBK_TABLE[] = {
    {0xB1E4, U'\u53D8'},  // 变
    {0xB2BB, U'\u4E0D'},  // 不
    {0xB4F3, U'\u5927'},  // 大
    {0xB5C4, U'\u7684'},  // 的
    {0xB5CE, U'\u6EF4'},  // 滴
    {0xB6C8, U'\u5EA6'},  // 度
    {0xBBAF, U'\u5316'},  // 化
    {0xBDC7, U'\u89D2'},  // 角
    {0xC0B4, U'\u6765'},  // 来
    {0xC1BF, U'\u91CF'},  // 量
    {0xC3F7, U'\u660E'},  // 明
    {0xC4A3, U'\u6A21'},  // 模
    {0xC4E2, U'\u62DF'},  // 拟
    {0xC9EE, U'\u6DF1'},  // 深
    {0xCAFD, U'\u6570'},  // 数
    {0xCBD9, U'\u901F'},  // 速
    {0xCCF5, U'\u6761'},  // 条
    {0xCDB8, U'\u900F'},  // 透
    {0xCEC6, U'\u7EB9'},  // 纹
    {0xD0A1, U'\u5C0F'},  // 小
    {0xD3EA, U'\u96E8'},  // 雨
    {0xD4B4, U'\u6E90'},  // 源
};

constexpr char32_t REPLACEMENT = U'\uFFFD';

void AppendUtf8(char32_t codePoint, std::string* out) {
  auto byte = [out](uint32_t value) { out->push_back(static_cast<char>(value)); };
  const auto c = static_cast<uint32_t>(codePoint);
  if (c < 0x80u) {
    byte(c);
  } else if (c < 0x800u) {
    byte(0xC0u | (c >> 6));
    byte(0x80u | (c & 0x3Fu));
  } else if (c < 0x10000u) {
    byte(0xE0u | (c >> 12));
    byte(0x80u | ((c >> 6) & 0x3Fu));
    byte(0x80u | (c & 0x3Fu));
  } else {
    byte(0xF0u | (c >> 18));
    byte(0x80u | ((c >> 12) & 0x3Fu));
    byte(0x80u | ((c >> 6) & 0x3Fu));
    byte(0x80u | (c & 0x3Fu));
  }
}

char32_t LookUp(uint16_t gbk) {
  for (const GbkCharacter& entry : GBK_TABLE) {
    if (entry.gbk == gbk) {
      return entry.codePoint;
    }
  }
  return REPLACEMENT;
}

#ifdef VEXTREL_HAVE_ICONV
// Converts with iconv; an unconvertible sequence becomes U+FFFD and conversion goes on after it
// (one byte for a lone byte, two for a two-byte character).
bool ConvertWithIconv(std::string_view gbk, std::string* out) {
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    return false;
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
      bool twoBytes =
          static_cast<unsigned char>(gbk[position]) >= 0x81u && position + 1 < gbk.size();
      AppendUtf8(REPLACEMENT, out);
      position += twoBytes ? 2u : 1u;
    }
  }
  iconv_close(converter);
  return true;
}
#endif

}  // namespace

std::string GbkToUtf8ByTable(std::string_view gbk) {
  std::string out;
  for (size_t i = 0; i < gbk.size(); ++i) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80u) {
      out.push_back(static_cast<char>(lead));
    } else if (lead >= 0x81u && lead <= 0xFEu && i + 1 < gbk.size()) {
      const auto trail = static_cast<unsigned char>(gbk[i + 1]);
      AppendUtf8(LookUp(static_cast<uint16_t>(lead << 8 | trail)), &out);
      ++i;
    } else {
      AppendUtf8(REPLACEMENT, &out);
    }
  }
  return out;
}

bool GbkUsesIconv() {
#ifdef VEXTREL_HAVE_ICONV
  return true;
#else
  return false;
#endif
}

std::string GbkToUtf8(std::string_view gbk) {
#ifdef VEXTREL_HAVE_ICONV
  std::string out;
  if (ConvertWithIconv(gbk, &out)) {
    return out;
  }
#endif
  return GbkToUtf8ByTable(gbk);
}

}  // namespace cli
