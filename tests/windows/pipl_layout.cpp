/*
 * Walks a binary property list from its 10-byte header to its last byte, and checks one particular
 * list against a table of expected values. WalkPipl copies each 16-byte property header and its
 * padded data into a view, and stops early with a test failure where the bytes run out.
 * ExpectVextrelPipl checks the size and the stated count first, then compares the views with its
 * table one by one. Numbers are read least significant byte first.
 */
#include "pipl_layout.h"

#include <gtest/gtest.h>

#include "plugin/effect_info.h"

namespace {

// Each byte is widened before its shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit. Bounds are not checked: the caller must know that offset + 3 lies in the
// list.
uint32_t ReadUint32(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

std::string Text(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset), size);
}

struct ExpectedProperty {
  size_t offset;
  const char* key;  // as stored: reversed
  // As stated in the file, which can be less than the data takes: "FNIe" states 2 and takes 4.
  uint32_t length;
  std::string data;
};

std::string Bytes(uint32_t value) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16),
                                static_cast<uint8_t>(value >> 24)};
  return Text(bytes, 0, 4);
}

}  // namespace

std::vector<PiplPropertyView> WalkPipl(const std::vector<uint8_t>& pipl) {
  std::vector<PiplPropertyView> properties;
  if (pipl.size() < 10) {
    ADD_FAILURE() << "a property list of " << pipl.size() << " bytes has no room for its header";
    return properties;
  }
  EXPECT_EQ(Text(pipl, 0, 6), std::string("\x01\x00\x00\x00\x00\x00", 6))
      << "reserved word 1, list version 0";
  const uint32_t count = ReadUint32(pipl, 6);
  size_t offset = 10;
  for (uint32_t i = 0; i < count; ++i) {
    // `offset` is at most the size here, so the unsigned subtraction cannot wrap.
    if (pipl.size() - offset < 16) {
      ADD_FAILURE() << "property " << i + 1 << " of " << count << " starts at " << offset
                    << ", past the end at " << pipl.size();
      return properties;
    }
    PiplPropertyView property;
    property.offset = offset;
    property.vendor = Text(pipl, offset, 4);
    property.key = Text(pipl, offset + 4, 4);
    property.id = ReadUint32(pipl, offset + 8);
    property.length = ReadUint32(pipl, offset + 12);
    // Rounds up to a multiple of 4: 2 becomes 4, 8 stays 8. A 64-bit size_t keeps a length near
    // the 32-bit limit from wrapping to 0.
    const size_t padded = (size_t{property.length} + 3) & ~size_t{3};
    if (pipl.size() - offset - 16 < padded) {
      ADD_FAILURE() << "property " << i + 1 << " (" << property.key << ") at " << offset
                    << " runs past the end at " << pipl.size();
      return properties;
    }
    property.data = Text(pipl, offset + 16, padded);
    properties.push_back(property);
    offset += 16 + padded;
  }
  EXPECT_EQ(offset, pipl.size()) << "the last property ends where the list ends";
  return properties;
}

void ExpectVextrelPipl(const std::vector<uint8_t>& pipl) {
  using namespace std::string_literals;
  // Offset, stored key, stated length, data with padding.
  const ExpectedProperty expected[] = {
      {10, "dnik", 4, "TKFe"s},
      {30, "eman", 8, "\x07Vextrel"s},
      {54, "gtac", 48, "\x2C$$$/AE/Effect/Category/Simulation=Simulation\0\0\0"s},
      {118, "4668", 12, "MainEntry\0\0\0"s},
      {146, "RVPe", 4, "\x02\0\0\0"s},
      {166, "RVSe", 4, "\x0D\0\0\0"s},
      {186, "REVe", 4, "\x00\x86\x10\x00"s},
      {206, "FNIe", 2, "\0\0\0\0"s},
      {226, "OLGe", 4, "\x06\x00\x20\x02"s},
      {246, "ANMe", 8, "\x07Vextrel"s},
      {270, "LFea", 4, "\0\0\0\0"s},
  };
  // Fatal, so that the count is not read from a list too short to hold it.
  ASSERT_EQ(pipl.size(), 290u);
  EXPECT_EQ(ReadUint32(pipl, 6), 11u) << "property count";
  const std::vector<PiplPropertyView> properties = WalkPipl(pipl);
  // Fatal too, since the loop indexes `expected` by the walked properties.
  ASSERT_EQ(properties.size(), std::size(expected));
  for (size_t i = 0; i < properties.size(); ++i) {
    const PiplPropertyView& actual = properties[i];
    SCOPED_TRACE("property " + std::to_string(i + 1) + " '" + expected[i].key + "'");
    EXPECT_EQ(actual.offset, expected[i].offset);
    EXPECT_EQ(actual.vendor, "MIB8");
    EXPECT_EQ(actual.key, expected[i].key);
    EXPECT_EQ(actual.id, 0u);
    EXPECT_EQ(actual.length, expected[i].length);
    EXPECT_EQ(actual.data, expected[i].data);
  }
  // The list carries the very values that global set-up reports.
  EXPECT_EQ(properties[6].data, Bytes(EFFECT_VERSION));
  // Flags of 0x02200006 lie in the file as 06 00 20 02, the bytes in the table.
  EXPECT_EQ(properties[8].data, Bytes(static_cast<uint32_t>(EFFECT_OUT_FLAGS)));
}
