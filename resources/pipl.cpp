/*
 * Encodes an array of typed properties as one little-endian byte vector. BuildPipl writes the list
 * header, then encodes each property's data into a vector of its own, because the length field
 * comes before the data and depends on its size. The Append helpers push onto the end of the
 * vector they are given, so the order of calls is the byte order of the result.
 */
#include "resources/pipl.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Low byte first; bits above the sixteenth are dropped, so 0x12345 appends 45 23.
void AppendUint16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFFu));
  out.push_back(static_cast<uint8_t>(value >> 8 & 0xFFu));
}

void AppendUint32(std::vector<uint8_t>& out, uint32_t value) {
  AppendUint16(out, value & 0xFFFFu);
  AppendUint16(out, value >> 16);
}

// The code's first character is the integer's most significant byte.
void AppendCode(std::vector<uint8_t>& out, const char* code) {
  // The null test must come first, because strlen may not be given null.
  if (code == nullptr || std::strlen(code) != 4) {
    throw std::invalid_argument("a four-character code must have four characters: \"" +
                                std::string(code != nullptr ? code : "") + "\"");
  }
  for (int i = 3; i >= 0; --i) {
    out.push_back(static_cast<uint8_t>(code[i]));
  }
}

std::vector<uint8_t> PropertyData(const PiplProperty& property) {
  std::vector<uint8_t> data;
  switch (property.kind) {
    case PiplDataKind::CODE:
      AppendCode(data, property.text);
      break;
    case PiplDataKind::PASCAL_STRING: {
      const size_t length = std::strlen(property.text);
      if (length > 255) {
        throw std::invalid_argument("property '" + std::string(property.key) +
                                    "': a Pascal string holds at most 255 bytes, not " +
                                    std::to_string(length));
      }
      data.push_back(static_cast<uint8_t>(length));
      data.insert(data.end(), property.text, property.text + length);
      break;
    }
    case PiplDataKind::C_STRING:
      // The + 1 copies the terminating zero too: "MainEntry" gives 10 bytes.
      data.insert(data.end(), property.text, property.text + std::strlen(property.text) + 1);
      break;
    case PiplDataKind::VERSION:
      // Major goes first: 13.0 gives 0D 00 00 00, where AppendUint32 would put the minor word
      // first.
      AppendUint16(data, property.value >> 16);
      AppendUint16(data, property.value & 0xFFFFu);
      break;
    case PiplDataKind::UINT32:
      AppendUint32(data, property.value);
      break;
    case PiplDataKind::UINT16:
      AppendUint16(data, property.value);
      break;
  }
  return data;
}

size_t RoundUpTo4(size_t size) {
  // Adding 3 and clearing the two low bits keeps 8 at 8 and takes 10 to 12.
  return (size + 3) & ~size_t{3};
}

// Strings state their padded length, trailing zeros included; numbers state their own size.
size_t StatedLength(PiplDataKind kind, size_t dataSize) {
  const bool isString = kind == PiplDataKind::PASCAL_STRING || kind == PiplDataKind::C_STRING;
  return isString ? RoundUpTo4(dataSize) : dataSize;
}

}  // namespace

std::vector<uint8_t> BuildPipl(const PiplProperty* properties, size_t count) {
  std::vector<uint8_t> out;
  AppendUint16(out, 1);  // reserved word
  AppendUint32(out, 0);  // list version
  AppendUint32(out, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const PiplProperty& property = properties[i];
    const std::vector<uint8_t> data = PropertyData(property);
    AppendCode(out, "8BIM");
    AppendCode(out, property.key);
    AppendUint32(out, 0);  // property id
    // The 10 bytes of "MainEntry" state 12, while a UINT16 states 2 and still fills 4.
    AppendUint32(out, static_cast<uint32_t>(StatedLength(property.kind, data.size())));
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + RoundUpTo4(data.size()) - data.size(), 0);
  }
  return out;
}
