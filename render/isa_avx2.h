// The vector operations of the streak drawing's lanes with AVX2: eight 32-bit lanes, two blocks of
// four pixels (two rows' windows, or eight neighbouring columns) per vector; every operation that
// moves data between lanes works within each 128-bit half, as SSE2's does. Included only by the
// AVX2 tier's file, which is compiled for AVX2. Internal linkage (see render/depth.h).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// Stateless: lane code takes this struct as a set of types and static operations. Masks (M) share
// the float vector type; a comparison fills a lane with all ones or all zeros, so masks combine
// with bitwise operations and convert to integer vectors by a cast that changes no bits.
struct Avx2 {
  static constexpr int LANES = 8;
  using F = __m256;
  using I = __m256i;
  using M = __m256;

  static F SetF(float v) { return _mm256_set1_ps(v); }
  static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  // Correctly rounded, as the scalar division.
  static F Div(F a, F b) { return _mm256_div_ps(a, b); }
  // Clears the sign bit only, so -0 becomes +0 and a NaN stays a NaN.
  static F Abs(F a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
  static F ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
  // Rounds toward zero, as a C++ cast does; a NaN or a value outside the int32 range gives
  // 0x80000000.
  static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
  // Repeats two neighbouring lanes of v, four times each, to give each block its own row value:
  // FIRST = 2 yields v2 v2 v2 v2 v3 v3 v3 v3. The permute crosses the 128-bit halves, and FIRST
  // may run from 0 to 6.
  template <int FIRST>
  static F SpreadRows(F v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(FIRST, FIRST, FIRST, FIRST, FIRST + 1,
                                                         FIRST + 1, FIRST + 1, FIRST + 1));
  }

  // The ordered comparisons of SSE's cmplt, cmpgt and cmple.
  static M Lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static M Gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static M Le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
  static M IntGt(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
  static M IntEq(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  static M And(M a, M b) { return _mm256_and_ps(a, b); }
  static M Or(M a, M b) { return _mm256_or_ps(a, b); }
  // The first operand is the inverted one: the result is (not a) and b.
  static M AndNot(M a, M b) { return _mm256_andnot_ps(a, b); }
  // Lane i's sign bit becomes bit i, so a full mask gives 255.
  static int Bits(M m) { return _mm256_movemask_ps(m); }
  // The intrinsic takes the value for a clear mask first, hence the swapped arguments; it looks
  // only at each lane's sign bit.
  static F Select(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
  // Bit 0 of blocks turns on lanes 0 to 3 and bit 1 lanes 4 to 7: blocks = 2 leaves 0 in the lower
  // half and 2 in the upper, and the comparison with zero makes that a full mask.
  static M BlockMask(int blocks) {
    const I bits =
        _mm256_and_si256(_mm256_set1_epi32(blocks), _mm256_setr_epi32(1, 1, 1, 1, 2, 2, 2, 2));
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(bits, _mm256_setzero_si256()));
  }
  static I MaskI(I v, M m) { return _mm256_and_si256(v, _mm256_castps_si256(m)); }
  // Blends byte by byte on each byte's top bit, so m must hold whole lanes of ones or zeros.
  static I SelectLanes(M m, I yes, I no) {
    return _mm256_blendv_epi8(no, yes, _mm256_castps_si256(m));
  }

  static I SetI(int32_t v) { return _mm256_set1_epi32(v); }
  static I Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static I Set64(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  static I Zero() { return _mm256_setzero_si256(); }
  static I Iota() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
  static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I MaxI(I a, I b) { return _mm256_max_epi32(a, b); }
  static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
  static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
  static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
  template <int N>
  static I Slli32(I a) {
    return _mm256_slli_epi32(a, N);
  }
  template <int N>
  static I Srli32(I a) {
    return _mm256_srli_epi32(a, N);
  }
  template <int N>
  static I Srai32(I a) {
    return _mm256_srai_epi32(a, N);
  }
  template <int N>
  static I Srli16(I a) {
    return _mm256_srli_epi16(a, N);
  }
  static I Add16(I a, I b) { return _mm256_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
  static I MulLo16(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I MulHiU16(I a, I b) { return _mm256_mulhi_epu16(a, b); }
  static I UnpackLo8(I a, I b) { return _mm256_unpacklo_epi8(a, b); }
  static I UnpackHi8(I a, I b) { return _mm256_unpackhi_epi8(a, b); }
  static I UnpackLo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
  static I UnpackHi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
  static I UnpackLo32(I a, I b) { return _mm256_unpacklo_epi32(a, b); }
  static I UnpackHi32(I a, I b) { return _mm256_unpackhi_epi32(a, b); }
  // Reads signed 16-bit values and saturates them to 0..255. Within each half, a's eight bytes
  // come before b's.
  static I PackUs16(I a, I b) { return _mm256_packus_epi16(a, b); }
  // Saturates to the signed range, so 32768 would come out as 32767.
  static I PackS32(I a, I b) { return _mm256_packs_epi32(a, b); }
  // Result order is a0 a2 b0 b2 in the lower half and a4 a6 b4 b6 in the upper.
  static I EvenLanes(I a, I b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static I OddLanes(I a, I b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void Store(int32_t* to, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v); }
  static void StoreF(float* to, F v) { _mm256_storeu_ps(to, v); }

  // The vector form of the lower end in ColumnSpan::Direct, with the same order of double
  // operations but without the clamp to the box. With lowTerm -1, b -5 and inverseGx 2 the end is
  // 8; less the slack plus 1 it is just under 9 and truncates to column 8. Doubles fit four to a
  // vector, so each half of b is widened separately.
  static I RunStarts(F b, double lowTerm, double inverseGx, double slack) {
    const __m256d low = _mm256_set1_pd(lowTerm);
    const __m256d inverse = _mm256_set1_pd(inverseGx);
    const __m256d slackD = _mm256_set1_pd(slack);
    const __m256d one = _mm256_set1_pd(1.0);
    auto start = [&](__m128 half) {
      const __m256d bd = _mm256_cvtps_pd(half);
      return _mm256_cvttpd_epi32(_mm256_add_pd(
          _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(low, bd), inverse), slackD), one));
    };
    return _mm256_setr_m128i(start(_mm256_castps256_ps128(b)), start(_mm256_extractf128_ps(b, 1)));
  }
  // The upper end needs no added 1, since truncation already rounds a non-negative end down:
  // highTerm 1, b -5 and inverseGx 2 give 12 plus the slack, hence column 12.
  static I RunEnds(F b, double highTerm, double inverseGx, double slack) {
    const __m256d high = _mm256_set1_pd(highTerm);
    const __m256d inverse = _mm256_set1_pd(inverseGx);
    const __m256d slackD = _mm256_set1_pd(slack);
    auto end = [&](__m128 half) {
      const __m256d bd = _mm256_cvtps_pd(half);
      return _mm256_cvttpd_epi32(
          _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(high, bd), inverse), slackD));
    };
    return _mm256_setr_m128i(end(_mm256_castps256_ps128(b)), end(_mm256_extractf128_ps(b, 1)));
  }

  // Reads 16 bytes at the same byte offset from each of two blocks, with no alignment needed;
  // blocks[0] fills the lower half.
  static I Gather(char* const* blocks, int offset) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0] + offset));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[1] + offset));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
  }
  // The inverse of Gather. The second block is stored last, so its bytes win where the two
  // overlap.
  static void Scatter(char* const* blocks, int offset, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[0] + offset), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[1] + offset),
                     _mm256_extracti128_si256(v, 1));
  }
};

}  // namespace
