// The module loader on Windows (run under Wine): the real module, and modules that the host
// would refuse.
#include "harness/module_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModuleLoaderTest, FindsTheEntryPointThatThePropertyListNames) {
  harness::EffectModule module = harness::LoadEffectModule(VEXTREL_MODULE_PATH);
  ASSERT_EQ(module.error, "");
  EXPECT_NE(module.library, nullptr);
  EXPECT_EQ(module.entry_point_name, "MainEntry");
  EXPECT_NE(module.entry_point, nullptr);
  harness::UnloadEffectModule(module);
  EXPECT_EQ(module.library, nullptr);
  EXPECT_EQ(module.entry_point, nullptr);
}

TEST(ModuleLoaderTest, EachRefusalIsOneLineThatSaysWhy) {
  struct Case {
    const char* label;
    std::string path;
    std::string expected_start;
  };
  const Case cases[] = {
      {"missing file", VEXTREL_FIXTURE_DIR "/missing.aex", "cannot be loaded (Windows error 126"},
      {"not a module", VEXTREL_NOT_A_MODULE_PATH, "cannot be loaded (Windows error 193"},
      {"no property list", VEXTREL_NO_PIPL_PATH,
       "has no property list (resource PIPL 16000, language 1033)"},
      {"entry point missing", VEXTREL_WRONG_ENTRY_PATH,
       "lacks the entry point \"MainEntry\" that its property list names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const harness::EffectModule module = harness::LoadEffectModule(c.path);
    EXPECT_EQ(module.error.substr(0, c.expected_start.size()), c.expected_start) << module.error;
    EXPECT_EQ(module.error.find('\n'), std::string::npos) << module.error;
    EXPECT_EQ(module.library, nullptr);
    EXPECT_EQ(module.entry_point, nullptr);
  }
}

}  // namespace
