// The host records' layout is asserted at compile time beside each declaration; these checks
// restate the totals at run time so that a build with the asserts disabled still fails loudly.
#include <gtest/gtest.h>

#include "host/host.h"
#include "render/render.h"

// Each row carries the record's name beside its size because the check in the loop below is one
// shared line, and the name is what tells a reader which record moved.
TEST(HostLayout, RecordSizesMatchTheHost) {
  struct Case {
    const char* name;
    size_t size;
    size_t expected;
  };
  const Case cases[] = {
      {"PF_InData", sizeof(PF_InData), 408},
      {"PF_OutData", sizeof(PF_OutData), 408},
      {"PF_ParamDef", sizeof(PF_ParamDef), 176},
      {"PF_LayerDef", sizeof(PF_LayerDef), 120},
      {"PF_FixedSliderDef", sizeof(PF_FixedSliderDef), 92},
      {"PF_InteractCallbacks", sizeof(PF_InteractCallbacks), 176},
      {"PF_UtilCallbacks", sizeof(PF_UtilCallbacks), 552},
      {"PF_ANSICallbacks", sizeof(PF_ANSICallbacks), 160},
      {"SPBasicSuite", sizeof(SPBasicSuite), 56},
      {"PF_Pixel", sizeof(PF_Pixel), 4},
      {"PF_Pixel16", sizeof(PF_Pixel16), 8},
      {"RainCache", sizeof(RainCache), 16},
  };
  for (const Case& c : cases) {
    // EXPECT and not ASSERT, so one changed record does not hide the others: the loop goes on and
    // reports each mismatch.
    EXPECT_EQ(c.size, c.expected) << c.name;
  }
}

TEST(HostLayout, CallbackOffsetsUsedByTheEffect) {
  // The callback tables are embedded in the records, so an entry's place is the table's offset
  // plus its own. The sum 0 puts `inter` first in PF_InData and `checkout_param` first in the
  // table.
  EXPECT_EQ(offsetof(PF_InData, inter) + offsetof(PF_InteractCallbacks, checkout_param), 0u);
  EXPECT_EQ(offsetof(PF_InData, inter) + offsetof(PF_InteractCallbacks, progress), 32u);
  EXPECT_EQ(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, sqrt), 312u);
  EXPECT_EQ(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, sprintf), 328u);
  EXPECT_EQ(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, strcpy), 336u);
  EXPECT_EQ(offsetof(PF_InData, pica_basicP), 384u);
  EXPECT_EQ(offsetof(PF_OutData, return_msg), 100u);
  EXPECT_EQ(offsetof(PF_OutData, sequence_data), 56u);
}
