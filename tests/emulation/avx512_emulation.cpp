// The AVX-512 tier (render/isa_avx512.h and render/streak_tier.h, unchanged) over SIMDe's
// portable AVX-512F/BW, compiled for AVX2: every _mm512_ name the tier uses stands for SIMDe's
// function of that name. SIMDe 0.7.4 lacks six of them; they are given here from two 256-bit
// halves, each half the AVX2 instruction of the same operation.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include "tests/emulation/avx512_emulation.h"

#include <simde/x86/avx512.h>

namespace {

__m256i LowHalfI(__m512i v) {
  return simde_mm512_castsi512_si256(v);
}
__m256i HighHalfI(__m512i v) {
  return simde_mm512_extracti64x4_epi64(v, 1);
}
__m512i JoinI(__m256i low, __m256i high) {
  return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(low), high, 1);
}
__m256d LowHalfD(__m512d v) {
  return simde_mm512_castpd512_pd256(v);
}
__m256d HighHalfD(__m512d v) {
  return simde_mm512_extractf64x4_pd(v, 1);
}
__m512d JoinD(__m256d low, __m256d high) {
  return simde_mm512_insertf64x4(simde_mm512_castpd256_pd512(low), high, 1);
}
__m256 LowHalfF(__m512 v) {
  return simde_mm512_castps512_ps256(v);
}
__m256 HighHalfF(__m512 v) {
  return _mm256_castpd_ps(HighHalfD(simde_mm512_castps_pd(v)));
}
__m512 JoinF(__m256 low, __m256 high) {
  return simde_mm512_castpd_ps(JoinD(_mm256_castps_pd(low), _mm256_castps_pd(high)));
}

__m512 EmulatedCvtepi32Ps(__m512i a) {
  return JoinF(_mm256_cvtepi32_ps(LowHalfI(a)), _mm256_cvtepi32_ps(HighHalfI(a)));
}
__m512d EmulatedCvtpsPd(__m256 a) {
  return JoinD(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
               _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
}
__m256i EmulatedCvttpdEpi32(__m512d a) {
  return _mm256_setr_m128i(_mm256_cvttpd_epi32(LowHalfD(a)), _mm256_cvttpd_epi32(HighHalfD(a)));
}
__m512i EmulatedCvttpsEpi32(__m512 a) {
  return JoinI(_mm256_cvttps_epi32(LowHalfF(a)), _mm256_cvttps_epi32(HighHalfF(a)));
}
__m512i EmulatedMulhiEpu16(__m512i a, __m512i b) {
  return JoinI(_mm256_mulhi_epu16(LowHalfI(a), LowHalfI(b)),
               _mm256_mulhi_epu16(HighHalfI(a), HighHalfI(b)));
}
__m512i EmulatedSraiEpi32(__m512i a, int count) {
  return JoinI(_mm256_srai_epi32(LowHalfI(a), count), _mm256_srai_epi32(HighHalfI(a), count));
}

}  // namespace

// The intrinsics' own names, which these stand for.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
#undef _mm512_cvtepi32_ps
#undef _mm512_cvtps_pd
#undef _mm512_cvttpd_epi32
#undef _mm512_cvttps_epi32
#undef _mm512_mulhi_epu16
#undef _mm512_srai_epi32
#define _mm512_cvtepi32_ps EmulatedCvtepi32Ps
#define _mm512_cvtps_pd EmulatedCvtpsPd
#define _mm512_cvttpd_epi32 EmulatedCvttpdEpi32
#define _mm512_cvttps_epi32 EmulatedCvttpsEpi32
#define _mm512_mulhi_epu16 EmulatedMulhiEpu16
#define _mm512_srai_epi32 EmulatedSraiEpi32
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

#include "render/isa_avx512.h"
#include "render/streak_tier.h"

const streak_internal::TierDrawing& EmulatedAvx512Drawing() {
  return TIER_DRAWING<Avx512>;
}
