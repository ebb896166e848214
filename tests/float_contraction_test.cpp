// Floating-point contraction: every build compiles a * b + c as a rounded product and a rounded
// sum (-ffp-contract=off), never as one fused multiply-add, which rounds once and so gives other
// bytes. On x86-64 the computations are compiled with FMA allowed, so that a build that lost the
// flag would contract here as aarch64 compilers do by default.
#include <gtest/gtest.h>

#include <cstdint>

#include "render/isa_portable.h"

#if defined(__x86_64__)
#define VEXTREL_FMA_ALLOWED __attribute__((target("fma"), noinline))
#else
#define VEXTREL_FMA_ALLOWED __attribute__((noinline))
#endif

namespace {

VEXTREL_FMA_ALLOWED float FloatSquarePlus(float a, float c) {
  return a * a + c;
}
VEXTREL_FMA_ALLOWED double DoubleSquarePlus(double a, double c) {
  return a * a + c;
}
VEXTREL_FMA_ALLOWED void LanesSquarePlus(float a, float c, float* sums) {
  const Portable::F lanes = Portable::SetF(a);
  Portable::StoreF(sums, Portable::Add(Portable::Mul(lanes, lanes), Portable::SetF(c)));
}

// a * a - (1 + 2 e) with a = 1 + e: the exact product 1 + 2 e + e^2 rounds (to even) to 1 + 2 e,
// so the rounded form gives 0 and the fused one e^2.
TEST(FloatingPoint, ProductsAndSumsAreRoundedOneByOne) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("fma")) {
    GTEST_SKIP() << "this processor has no fused multiply-add to contract to";
  }
#endif
  // Read through volatile, so that the compiler cannot fold the computations beforehand.
  volatile float af = 1.0f + 0x1p-12f;
  volatile float cf = -(1.0f + 0x1p-11f);
  volatile double ad = 1.0 + 0x1p-27;
  volatile double cd = -(1.0 + 0x1p-26);
  EXPECT_EQ(FloatSquarePlus(af, cf), 0.0f);
  EXPECT_EQ(DoubleSquarePlus(ad, cd), 0.0);
  float sums[4];
  LanesSquarePlus(af, cf, sums);
  for (float sum : sums) {
    EXPECT_EQ(sum, 0.0f);
  }
}

}  // namespace
