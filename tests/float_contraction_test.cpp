// Floating-point contraction: every build compiles a * b + c as a rounded product and a rounded
// sum (-ffp-contract=off), never as one fused multiply-add, which rounds once and so gives other
// bytes. On x86-64 this file is compiled with FMA allowed (tests/CMakeLists.txt), so that a
// build that lost the flag would contract here as aarch64 compilers do by default.
#include <gtest/gtest.h>

#include <cstdint>

#include "render/isa_portable.h"

namespace {

// a * a - (1 + 2 e) with a = 1 + e: the exact product 1 + 2 e + e^2 rounds (to even) to 1 + 2 e,
// so the rounded form gives 0 and the fused one e^2.
TEST(FloatingPoint, ProductsAndSumsAreRoundedOneByOne) {
  volatile float af = 1.0f + 0x1p-12f;
  volatile float cf = -(1.0f + 0x1p-11f);
  const float a = af;
  const float c = cf;
  EXPECT_EQ(a * a + c, 0.0f);

  volatile double ad = 1.0 + 0x1p-27;
  volatile double cd = -(1.0 + 0x1p-26);
  const double b = ad;
  const double d = cd;
  EXPECT_EQ(b * b + d, 0.0);

  // The same in the lanes of the portable tier's vectors.
  const Portable::F lanes = Portable::SetF(a);
  float sums[4];
  Portable::StoreF(sums, Portable::Add(Portable::Mul(lanes, lanes), Portable::SetF(c)));
  for (float sum : sums) {
    EXPECT_EQ(sum, 0.0f);
  }
}

}  // namespace
