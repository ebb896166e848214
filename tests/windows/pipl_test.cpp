// The generated plug-in property list, and how the module loader finds the entry point in it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "harness/module_loader.h"
#include "pipl_layout.h"
#include "resources/pipl_description.h"

namespace {

using namespace std::string_literals;

// The display name is at index 1, both in the description and in the walked list. The change is
// made to a copy, so VEXTREL_PIPL stays as it is for the other tests.
std::vector<PiplProperty> WithDisplayName(const char* name) {
  std::vector<PiplProperty> properties(std::begin(VEXTREL_PIPL), std::end(VEXTREL_PIPL));
  properties[1].text = name;
  return properties;
}

TEST(PiplTest, ModuleListMatchesTheLayoutByteForByte) {
  ExpectVextrelPipl(BuildPipl(VEXTREL_PIPL));
}

// A localised display name moves the later properties and the end of the list with its length.
TEST(PiplTest, DisplayNameLengthSetsPaddingAndLaterOffsets) {
  // 255 is the largest count that the single length byte can hold. The string has a variable of
  // its own because a Case keeps only a pointer to its characters.
  const std::string longName(255, 'x');
  struct Case {
    const char* label;
    const char* name;
    uint32_t statedLength;
    std::string data;
    size_t categoryOffset;
    size_t size;
  };
  // The stated length is the count byte plus the text, rounded up to 4. The GBK name has 10 bytes:
  // 1 + 10 = 11, padded to 12, so the category starts at 30 + 16 + 12 = 58 and the list grows by 4
  // to 294.
  const Case cases[] = {
      {"English", "Vextrel", 8, "\x07Vextrel"s, 54, 290},
      {"GBK, three more bytes", "Vextrel \xD3\xEA", 12, "\x0AVextrel \xD3\xEA\0"s, 58, 294},
      {"no padding", "\xD3\xEA!", 4, "\x03\xD3\xEA!"s, 50, 286},
      {"longest", longName.c_str(), 256, "\xFF"s + longName, 302, 538},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<PiplProperty> description = WithDisplayName(c.name);
    const std::vector<uint8_t> pipl = BuildPipl(description.data(), description.size());
    ASSERT_EQ(pipl.size(), c.size);
    const std::vector<PiplPropertyView> properties = WalkPipl(pipl);
    // Fatal, because properties up to index 9 are read below.
    ASSERT_EQ(properties.size(), 11u);
    EXPECT_EQ(properties[1].length, c.statedLength);
    EXPECT_EQ(properties[1].data, c.data);
    EXPECT_EQ(properties[2].offset, c.categoryOffset);
    EXPECT_EQ(properties[9].data, "\x07Vextrel"s) << "the match name never changes";
    EXPECT_EQ(harness::PiplEntryPointName(pipl.data(), pipl.size()), "MainEntry");
  }
}

// Tries a name one byte past the longest that fits, then a key of three characters and a code of
// five where four are needed.
TEST(PiplTest, RejectsTextsThatDoNotFitTheirFields) {
  const std::string tooLong(256, 'x');
  const std::vector<PiplProperty> longName = WithDisplayName(tooLong.c_str());
  EXPECT_THROW(BuildPipl(longName.data(), longName.size()), std::invalid_argument);
  const PiplProperty shortKey[] = {PiplUint32("eVR", 0)};
  EXPECT_THROW(BuildPipl(shortKey), std::invalid_argument);
  const PiplProperty longCode[] = {PiplCode("kind", "eFKTX")};
  EXPECT_THROW(BuildPipl(longCode), std::invalid_argument);
}

TEST(PiplEntryPointNameTest, FindsTheNameOnlyInAWellFormedProperty) {
  const std::vector<uint8_t> full = BuildPipl(VEXTREL_PIPL);
  const PiplProperty noEntryPoint[] = {PiplCode("kind", "eFKT"), PiplUint16("eINF", 0)};
  // 'AAAA' in a property of length 4: no terminating zero.
  const PiplProperty unterminated[] = {PiplUint32("8664", 0x41414141)};
  // The first property states 2 bytes but takes 4, so the next one starts at 30, not 28. A reader
  // that steps by the stated length alone misses "Go".
  const PiplProperty afterOddLengths[] = {PiplUint16("eINF", 0), PiplPascalString("name", "ab"),
                                          PiplCString("8664", "Go")};
  struct Case {
    const char* label;
    std::vector<uint8_t> pipl;
    std::string expected;
  };
  // In the full list the entry point property starts at 118 and its data at 134. A cut at 140
  // therefore keeps six letters of the name and no ending zero; a cut at 118 drops the whole
  // property while the header still counts 11.
  const Case cases[] = {
      {"the module's list", full, "MainEntry"},
      {"after odd lengths", BuildPipl(afterOddLengths), "Go"},
      {"cut inside the entry point's data", {full.begin(), full.begin() + 140}, ""},
      {"cut at a property boundary", {full.begin(), full.begin() + 118}, ""},
      {"cut inside the header", {full.begin(), full.begin() + 6}, ""},
      {"empty", {}, ""},
      {"no entry point property", BuildPipl(noEntryPoint), ""},
      {"unterminated name", BuildPipl(unterminated), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness::PiplEntryPointName(c.pipl.data(), c.pipl.size()), c.expected) << c.label;
  }
}

}  // namespace
