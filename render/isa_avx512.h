// The vector operations of the streak drawing's lanes with AVX-512 (F and BW): sixteen 32-bit
// lanes, four blocks of four pixels (four rows' windows, or sixteen neighbouring columns) per
// vector, comparisons into mask registers. Every operation that moves data between lanes works
// within each 128-bit quarter, as SSE2's does. Included only by the AVX-512 tier's file, which is
// compiled for AVX-512. Internal linkage (see render/depth.h).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// Stateless static wrappers that give the AVX-512 intrinsics the operation names the four-lane
// structs use, so a drawing written against those names can handle four blocks per step here.
// Gather loads one block into each 128-bit quarter, the unpack, pack and even/odd operations keep
// each quarter to itself, and Scatter writes the quarters back in the same order. Comparisons
// yield an M with bit i for lane i, which Select, SelectLanes and MaskI consume. RunStarts and
// RunEnds work in double precision, eight lanes at a time, and rejoin the halves.
struct Avx512 {
  static constexpr int LANES = 16;
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;

  static F SetF(float v) { return _mm512_set1_ps(v); }
  static F Add(F a, F b) { return _mm512_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
  // Correctly rounded, as the scalar division.
  static F Div(F a, F b) { return _mm512_div_ps(a, b); }
  // Clears the sign bit through the integer AND, because the float AND intrinsic needs AVX-512DQ,
  // beyond the F and BW this tier is compiled for.
  static F Abs(F a) {
    return _mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x7FFFFFFF)));
  }
  static F ToFloat(I a) { return _mm512_cvtepi32_ps(a); }
  // Rounds toward zero (-2.9 gives -2); NaN and values outside the int32 range give INT32_MIN, as
  // with SSE2.
  static I Truncate(F a) { return _mm512_cvttps_epi32(a); }
  template <int FIRST>
  static F SpreadRows(F v) {
    constexpr int A = FIRST;
    constexpr int B = FIRST + 1;
    constexpr int C = FIRST + 2;
    constexpr int D = FIRST + 3;
    // Unlike the shuffles below, this crosses quarters: with FIRST = 4, lanes 4, 5, 6 and 7 each
    // fill one quarter. FIRST must be 0 to 12, since the permute uses only the low four index bits
    // and would wrap to lane 0.
    return _mm512_permutexvar_ps(_mm512_setr_epi32(A, A, A, A, B, B, B, B, C, C, C, C, D, D, D, D),
                                 v);
  }

  // Ordered comparisons: a NaN in either operand leaves the lane's bit clear.
  static M Lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OS); }
  static M Gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OS); }
  static M Le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OS); }
  static M IntGt(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
  static M IntEq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  static M And(M a, M b) { return static_cast<M>(a & b); }
  static M Or(M a, M b) { return static_cast<M>(a | b); }
  // b and not a: a = 0x000F with b = 0x00FF gives 0x00F0. The AND with b also drops the high bits
  // that ~ sets after promotion to int.
  static M AndNot(M a, M b) { return static_cast<M>(~a & b); }
  static int Bits(M m) { return static_cast<int>(m); }
  // The blend takes its last operand where the bit is set, hence no before yes.
  static F Select(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
  // Widens each of the low four bits to its block's four lanes: blocks = 0b0101 gives 0x0F0F.
  // Higher bits are ignored.
  static M BlockMask(int blocks) {
    unsigned lanes = 0;
    for (int block = 0; block < 4; ++block) {
      if ((blocks >> block) & 1) {
        lanes |= 0xFu << (4 * block);
      }
    }
    return static_cast<M>(lanes);
  }
  static I MaskI(I v, M m) { return _mm512_maskz_mov_epi32(m, v); }
  static I SelectLanes(M m, I yes, I no) { return _mm512_mask_blend_epi32(m, no, yes); }

  static I SetI(int32_t v) { return _mm512_set1_epi32(v); }
  static I Set16(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static I Set64(uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
  static I Zero() { return _mm512_setzero_si512(); }
  static I Iota() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  static I AddI(I a, I b) { return _mm512_add_epi32(a, b); }
  static I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I MaxI(I a, I b) { return _mm512_max_epi32(a, b); }
  static I MinI(I a, I b) { return _mm512_min_epi32(a, b); }
  static I AndI(I a, I b) { return _mm512_and_si512(a, b); }
  static I OrI(I a, I b) { return _mm512_or_si512(a, b); }
  template <int N>
  static I Slli32(I a) {
    return _mm512_slli_epi32(a, N);
  }
  template <int N>
  static I Srli32(I a) {
    return _mm512_srli_epi32(a, N);
  }
  template <int N>
  static I Srai32(I a) {
    return _mm512_srai_epi32(a, N);
  }
  template <int N>
  static I Srli16(I a) {
    return _mm512_srli_epi16(a, N);
  }
  static I Add16(I a, I b) { return _mm512_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm512_sub_epi16(a, b); }
  static I MulLo16(I a, I b) { return _mm512_mullo_epi16(a, b); }
  // High half of the unsigned 32-bit product, MulLo16 giving the low half: 0xFFFF * 0x0101 =
  // 0x0100FEFF gives 0x0100 here.
  static I MulHiU16(I a, I b) { return _mm512_mulhi_epu16(a, b); }
  static I UnpackLo8(I a, I b) { return _mm512_unpacklo_epi8(a, b); }
  static I UnpackHi8(I a, I b) { return _mm512_unpackhi_epi8(a, b); }
  static I UnpackLo16(I a, I b) { return _mm512_unpacklo_epi16(a, b); }
  static I UnpackHi16(I a, I b) { return _mm512_unpackhi_epi16(a, b); }
  static I UnpackLo32(I a, I b) { return _mm512_unpacklo_epi32(a, b); }
  static I UnpackHi32(I a, I b) { return _mm512_unpackhi_epi32(a, b); }
  // Reads the inputs as signed 16-bit, so 300 becomes 255 and -5 becomes 0. Each quarter gets a's
  // eight values, then b's, which reverses UnpackLo8 and UnpackHi8 against Zero().
  static I PackUs16(I a, I b) { return _mm512_packus_epi16(a, b); }
  static I PackS32(I a, I b) { return _mm512_packs_epi32(a, b); }
  static I EvenLanes(I a, I b) {
    return _mm512_castps_si512(
        _mm512_shuffle_ps(_mm512_castsi512_ps(a), _mm512_castsi512_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static I OddLanes(I a, I b) {
    return _mm512_castps_si512(
        _mm512_shuffle_ps(_mm512_castsi512_ps(a), _mm512_castsi512_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void Store(int32_t* to, I v) { _mm512_storeu_si512(to, v); }
  static void StoreF(float* to, F v) { _mm512_storeu_ps(to, v); }

  // Adding one before truncating gives, for non-negative results, the first integer strictly above
  // (low - b) * inverse - slack: low 10, b 2, inverse 0.5, slack 0.25 gives 3.75, then 4.75, then
  // 4. Keep the order of operations equal to the other structs', or rounding may move an end.
  static I RunStarts(F b, double lowTerm, double inverseGx, double slack) {
    const __m512d low = _mm512_set1_pd(lowTerm);
    const __m512d inverse = _mm512_set1_pd(inverseGx);
    const __m512d slackD = _mm512_set1_pd(slack);
    const __m512d one = _mm512_set1_pd(1.0);
    auto start = [&](__m256 half) {
      const __m512d bd = _mm512_cvtps_pd(half);
      return _mm512_cvttpd_epi32(_mm512_add_pd(
          _mm512_sub_pd(_mm512_mul_pd(_mm512_sub_pd(low, bd), inverse), slackD), one));
    };
    return Join(start(LowHalf(b)), start(HighHalf(b)));
  }
  // Here truncation alone gives the last integer not above the sum when it is non-negative: high
  // 20, b 2, inverse 0.5, slack 0.25 gives 9.25, then 9.
  static I RunEnds(F b, double highTerm, double inverseGx, double slack) {
    const __m512d high = _mm512_set1_pd(highTerm);
    const __m512d inverse = _mm512_set1_pd(inverseGx);
    const __m512d slackD = _mm512_set1_pd(slack);
    auto end = [&](__m256 half) {
      const __m512d bd = _mm512_cvtps_pd(half);
      return _mm512_cvttpd_epi32(
          _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(high, bd), inverse), slackD));
    };
    return Join(end(LowHalf(b)), end(HighHalf(b)));
  }

  // Reads 16 bytes through all four pointers whatever mask is in use, so each must be readable at
  // the byte offset, even for a block whose lanes are later discarded.
  static I Gather(char* const* blocks, int offset) {
    auto quarter = [&](int block) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[block] + offset));
    };
    I v = _mm512_castsi128_si512(quarter(0));
    v = _mm512_inserti32x4(v, quarter(1), 1);
    v = _mm512_inserti32x4(v, quarter(2), 2);
    return _mm512_inserti32x4(v, quarter(3), 3);
  }
  // Writes all four blocks in full; lanes that should stay unchanged must already carry their old
  // contents in v. No alignment is needed.
  static void Scatter(char* const* blocks, int offset, I v) {
    auto at = [&](int block) { return reinterpret_cast<__m128i*>(blocks[block] + offset); };
    _mm_storeu_si128(at(0), _mm512_castsi512_si128(v));
    _mm_storeu_si128(at(1), _mm512_extracti32x4_epi32(v, 1));
    _mm_storeu_si128(at(2), _mm512_extracti32x4_epi32(v, 2));
    _mm_storeu_si128(at(3), _mm512_extracti32x4_epi32(v, 3));
  }

 private:
  static __m256 LowHalf(F v) { return _mm512_castps512_ps256(v); }
  // Extracts as doubles because the eight-float extract needs AVX-512DQ; the casts change no bits.
  static __m256 HighHalf(F v) {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
  }
  // The cast leaves the upper half undefined until the insert fills it with lanes 8 to 15.
  static I Join(__m256i low, __m256i high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }
};

}  // namespace
