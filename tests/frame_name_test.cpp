// Output names with a frame-number field: the printf forms taken, and those refused.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/frame/errors.h"
#include "tools/frame/frame_name.h"

namespace {

TEST(FrameName, FieldsAndRefusals) {
  struct Case {
    const char* pattern;
    int32_t frame;
    const char* expected;
  };
  const Case cases[] = {
      {"rain-%04d.png", 7, "rain-0007.png"},
      {"rain-%04d.png", 12345, "rain-12345.png"},
      {"f%d.pam", -3, "f-3.pam"},
      {"f%04d.pam", -3, "f-003.pam"},
      {"a%%b%3d.pam", 5, "a%b  5.pam"},
      {"100%%.pam", 9, "100%.pam"},
  };
  for (const Case& c : cases) {
    frame::FrameName name = frame::ParseFrameName(c.pattern, "--out");
    EXPECT_EQ(frame::FormatFrameName(name, c.frame), c.expected) << c.pattern;
  }
  EXPECT_FALSE(frame::ParseFrameName("100%%.pam", "--out").hasField);
  for (const char* bad : {"%s.png", "%d-%d.png", "%.png", "%x.png", "%123d.png"}) {
    EXPECT_THROW(frame::ParseFrameName(bad, "--out"), frame::UsageError) << bad;
  }
}

}  // namespace
