// Names with a frame-number field: the printf forms taken, those refused, and the files that a
// sequence input's pattern takes.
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

// A file belongs to the pattern when it is exactly the name that the pattern gives its number.
TEST(FrameName, MatchesOnlyTheNamesItGives) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    int32_t frame;
  };
  const Case cases[] = {
      {"f%d.png", "f7.png", true, 7},
      {"f%d.png", "f07.png", false, 0},
      {"f%d.png", "f+7.png", false, 0},
      {"f%d.png", "f-2147483648.png", true, INT32_MIN},
      {"f%d.png", "f2147483648.png", false, 0},
      {"f%d.png", "f.png", false, 0},
      {"f%d.png", "f-.png", false, 0},
      {"f%04d.png", "f0007.png", true, 7},
      {"f%04d.png", "f12345.png", true, 12345},
      {"f%04d.png", "f-003.png", true, -3},
      {"f%04d.png", "f7.png", false, 0},
      {"x.%2d.png", "x. 0.png", true, 0},
      {"x.%2d.png", "x.   0.png", false, 0},
      {"x.%4d.png", "x.  -5.png", true, -5},
      // Eleven or more digits: a field that wide is all padding up to the int32 range.
      {"f###########.png", "f00000000012.png", true, 12},
      {"f%012d.png", "f-00000000005.png", true, -5},
  };
  for (const Case& c : cases) {
    int32_t frame = 0;
    EXPECT_EQ(frame::MatchFrameName(frame::ParseFrameName(c.pattern, "--input"), c.path, &frame),
              c.matches)
        << c.pattern << " " << c.path;
    EXPECT_EQ(frame, c.frame) << c.pattern << " " << c.path;
  }
}

}  // namespace
