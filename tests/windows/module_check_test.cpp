// Reads the built module file as the host's loader sees it: its exports, imports and resources.
// Usage: vextrel-module-check --module PATH [GoogleTest options]
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "harness/module_loader.h"
#include "pe_reader.h"
#include "pipl_layout.h"

namespace {

PeImage image;  // the module file, read once by main

// Types and names are matched in the text form that ReadPeImage gives them: a numeric id becomes
// "#" and its decimal digits, so the manifest's type 24 is "#24", while a type stored as a string,
// such as "PIPL", stays bare. The language is not compared; the tests check it on the result. The
// pointer leads into `image`.
const PeResource* FindResource(const std::string& type, const std::string& name) {
  for (const PeResource& resource : image.resources) {
    if (resource.type == type && resource.name == name) {
      return &resource;
    }
  }
  return nullptr;
}

TEST(ModuleCheckTest, IsAReproducible64BitDll) {
  EXPECT_EQ(image.machine, 0x8664);
  EXPECT_NE(image.characteristics & 0x2000, 0) << "IMAGE_FILE_DLL";
  EXPECT_EQ(image.timeDateStamp, 0u) << "no time stamp, so that builds are reproducible";
}

TEST(ModuleCheckTest, ExportsMainEntryAloneUnderTheModuleName) {
  EXPECT_EQ(image.exportName, "Vextrel.aex");
  // Comparing the whole list makes a second exported name fail the test just as a missing one
  // does.
  EXPECT_EQ(image.exports, std::vector<std::string>{"MainEntry"});
}

TEST(ModuleCheckTest, ImportsOnlyDllsThatWindowsProvides) {
  // Sorted in a copy, so the order of the import table does not matter; spelling, letter case and
  // number of entries still do.
  std::vector<std::string> imports = image.importedDlls;
  std::sort(imports.begin(), imports.end());
  EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
}

TEST(ModuleCheckTest, CarriesThePropertyListAndTheManifestOnly) {
  // With exactly two resources, and both found below, there is no room for a third one, such as
  // the same property list in another language.
  ASSERT_EQ(image.resources.size(), 2u);
  const PeResource* pipl = FindResource("PIPL", "#16000");
  ASSERT_NE(pipl, nullptr) << "resource PIPL 16000";
  EXPECT_EQ(pipl->language, 1033u);
  ExpectVextrelPipl(pipl->data);
  const PeResource* manifest = FindResource("#24", "#2");
  ASSERT_NE(manifest, nullptr) << "resource RT_MANIFEST 2";
  EXPECT_EQ(manifest->language, 1033u);
}

TEST(ModuleCheckTest, PropertyListNamesTheExportedEntryPoint) {
  const PeResource* pipl = FindResource("PIPL", "#16000");
  ASSERT_NE(pipl, nullptr);
  // Stops the test here when the list is empty, before exports[0] is read.
  ASSERT_EQ(image.exports.size(), 1u);
  EXPECT_EQ(harness::PiplEntryPointName(pipl->data.data(), pipl->data.size()), image.exports[0]);
}

TEST(ModuleCheckTest, ManifestRunsAsInvoker) {
  const PeResource* manifest = FindResource("#24", "#2");
  ASSERT_NE(manifest, nullptr);
  const std::string text(manifest->data.begin(), manifest->data.end());
  EXPECT_NE(text.find("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
                      "manifestVersion=\"1.0\">"),
            std::string::npos)
      << text;
  const std::string level = "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>";
  const size_t first = text.find(level);
  EXPECT_NE(first, std::string::npos) << text;
  // The search goes on behind the first match with the bare element name, so a second level is
  // found whatever its value.
  EXPECT_EQ(text.find("requestedExecutionLevel", first + level.size()), std::string::npos)
      << "one requested execution level";
  const size_t trust = text.find("<trustInfo");
  EXPECT_TRUE(trust != std::string::npos && trust < first && first < text.find("</trustInfo>"))
      << "the level lies inside the trust information";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* modulePath = nullptr;
  // GoogleTest has already taken its own options out of argv. The bound i + 1 < argc keeps the
  // path's index in range, so a trailing --module without a path ends in the usage message.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--module") == 0) {
      modulePath = argv[i + 1];
    }
  }
  if (modulePath == nullptr) {
    std::fprintf(stderr, "usage: vextrel-module-check --module PATH [GoogleTest options]\n");
    return 2;
  }
  // Reading before the tests run turns an unreadable file into one message and status 1, instead
  // of a failure in each test.
  try {
    image = ReadPeImage(ReadFileBytes(modulePath));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vextrel-module-check: %s: %s\n", modulePath, error.what());
    return 1;
  }
  return RUN_ALL_TESTS();
}
