// The plug-in property list: a list of typed properties that the host reads from the module's
// resources before it calls any code, and the builder that lays one out byte for byte.
//
// Layout (all integers little-endian): a 16-bit word 1, a 32-bit list version 0 and a 32-bit
// property count, then the properties back to back. Each property is the vendor code '8BIM', its
// key, a 32-bit id 0, a 32-bit data length and the data, zero-padded to a multiple of 4 bytes.
// A four-character code is a 32-bit integer whose most significant byte is its first character,
// so in the file its characters appear reversed ("MIB8" for '8BIM').
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class PiplDataKind {
  CODE,           // a four-character code
  PASCAL_STRING,  // a length byte and that many bytes of text, no terminating zero
  C_STRING,       // text and its terminating zero
  VERSION,        // two 16-bit words: major, then minor
  UINT32,
  UINT16,  // states a length of 2; the padding makes it take 4 bytes
};

struct PiplProperty {
  const char* key;  // four-character code
  PiplDataKind kind;
  const char* text;  // CODE, PASCAL_STRING and C_STRING
  uint32_t value;    // UINT32 and UINT16; VERSION holds major << 16 | minor
};

constexpr PiplProperty PiplCode(const char* key, const char* code) {
  return {key, PiplDataKind::CODE, code, 0};
}
constexpr PiplProperty PiplPascalString(const char* key, const char* text) {
  return {key, PiplDataKind::PASCAL_STRING, text, 0};
}
constexpr PiplProperty PiplCString(const char* key, const char* text) {
  return {key, PiplDataKind::C_STRING, text, 0};
}
constexpr PiplProperty PiplVersion(const char* key, uint16_t major, uint16_t minor) {
  return {key, PiplDataKind::VERSION, nullptr, uint32_t{major} << 16 | minor};
}
constexpr PiplProperty PiplUint32(const char* key, uint32_t value) {
  return {key, PiplDataKind::UINT32, nullptr, value};
}
constexpr PiplProperty PiplUint16(const char* key, uint16_t value) {
  return {key, PiplDataKind::UINT16, nullptr, value};
}

// Lays out the list. Throws std::invalid_argument for a key or code that is not four
// characters long and for a Pascal string longer than 255 bytes.
std::vector<uint8_t> BuildPipl(const PiplProperty* properties, size_t count);

template <size_t N>
std::vector<uint8_t> BuildPipl(const PiplProperty (&properties)[N]) {
  return BuildPipl(properties, N);
}
