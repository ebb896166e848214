// The vector operations of the streak drawing's lanes with SSE2 (every x86-64 processor): four
// 32-bit lanes, one block of four pixels per vector. Included only by the SSE2 tier's file and the
// tests.
// Internal linkage (see render/depth.h).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <wasm_simd128.h>
#endif

namespace {

struct Sse2 {
  static constexpr int LANES = 4;
  using F = __m128;   // floats
  using I = __m128i;  // integers
  using M = __m128;   // lane masks: all ones or zero

  static F SetF(float v) { return _mm_set1_ps(v); }
  static F Add(F a, F b) { return _mm_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  // Correctly rounded, as the scalar division.
  static F Div(F a, F b) { return _mm_div_ps(a, b); }
  static F Abs(F a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
  static F ToFloat(I a) { return _mm_cvtepi32_ps(a); }
  static I Truncate(F a) { return TruncateFloats(a); }
  // Every block of four lanes holds lane FIRST + block of v.
  template <int FIRST>
  static F SpreadRows(F v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(FIRST, FIRST, FIRST, FIRST));
  }

  static M Lt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static M Gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static M Le(F a, F b) { return _mm_cmple_ps(a, b); }
  static M IntGt(I a, I b) { return _mm_castsi128_ps(_mm_cmpgt_epi32(a, b)); }
  static M IntEq(I a, I b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b)); }
  static M And(M a, M b) { return _mm_and_ps(a, b); }
  static M Or(M a, M b) { return _mm_or_ps(a, b); }
  static M AndNot(M a, M b) { return _mm_andnot_ps(a, b); }  // b and not a
  static int Bits(M m) { return _mm_movemask_ps(m); }
  static F Select(M m, F yes, F no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); }
  // The lanes of the blocks whose bit is set (one block).
  static M BlockMask(int blocks) { return _mm_castsi128_ps(_mm_set1_epi32(-(blocks & 1))); }
  static I MaskI(I v, M m) { return _mm_and_si128(v, _mm_castps_si128(m)); }
  static I SelectLanes(M m, I yes, I no) {
    return _mm_or_si128(_mm_and_si128(_mm_castps_si128(m), yes),
                        _mm_andnot_si128(_mm_castps_si128(m), no));
  }

  static I SetI(int32_t v) { return _mm_set1_epi32(v); }
  static I Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static I Set64(uint64_t v) { return _mm_set1_epi64x(static_cast<long long>(v)); }
  static I Zero() { return _mm_setzero_si128(); }
  static I Iota() { return _mm_setr_epi32(0, 1, 2, 3); }
  static I LoadI(const int32_t* from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  }
  static I AddI(I a, I b) { return _mm_add_epi32(a, b); }
  static I SubI(I a, I b) { return _mm_sub_epi32(a, b); }
  static I MaxI(I a, I b) { return SelectI(_mm_cmpgt_epi32(a, b), a, b); }
  static I MinI(I a, I b) { return SelectI(_mm_cmplt_epi32(a, b), a, b); }
  static I AndI(I a, I b) { return _mm_and_si128(a, b); }
  static I OrI(I a, I b) { return _mm_or_si128(a, b); }
  template <int N>
  static I Slli32(I a) {
    return _mm_slli_epi32(a, N);
  }
  template <int N>
  static I Srli32(I a) {
    return _mm_srli_epi32(a, N);
  }
  template <int N>
  static I Srai32(I a) {
    return _mm_srai_epi32(a, N);
  }
  template <int N>
  static I Srli16(I a) {
    return _mm_srli_epi16(a, N);
  }
  static I Add16(I a, I b) { return _mm_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm_sub_epi16(a, b); }
  static I MulLo16(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I MulHiU16(I a, I b) { return _mm_mulhi_epu16(a, b); }
  static I UnpackLo8(I a, I b) { return _mm_unpacklo_epi8(a, b); }
  static I UnpackHi8(I a, I b) { return _mm_unpackhi_epi8(a, b); }
  static I UnpackLo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
  static I UnpackHi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
  static I UnpackLo32(I a, I b) { return _mm_unpacklo_epi32(a, b); }
  static I UnpackHi32(I a, I b) { return _mm_unpackhi_epi32(a, b); }
  static I PackUs16(I a, I b) { return _mm_packus_epi16(a, b); }
  static I PackS32(I a, I b) { return _mm_packs_epi32(a, b); }
  // Lanes 0 and 2 of every 128 bits of a, then those of b.
  static I EvenLanes(I a, I b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  // Lanes 1 and 3 of every 128 bits of a, then those of b.
  static I OddLanes(I a, I b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void Store(int32_t* to, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }
  static void StoreF(float* to, F v) { _mm_storeu_ps(to, v); }

  // ColumnSpan::Direct's ends of each lane's row base b, in double precision.
  static I RunStarts(F b, double lowTerm, double inverseGx, double slack) {
    const __m128d low = _mm_set1_pd(lowTerm);
    const __m128d inverse = _mm_set1_pd(inverseGx);
    const __m128d slackD = _mm_set1_pd(slack);
    const __m128d one = _mm_set1_pd(1.0);
    auto start = [&](__m128d bd) {
      return TruncateDoubles(
          _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_sub_pd(low, bd), inverse), slackD), one));
    };
    return _mm_unpacklo_epi64(start(_mm_cvtps_pd(b)), start(_mm_cvtps_pd(_mm_movehl_ps(b, b))));
  }
  static I RunEnds(F b, double highTerm, double inverseGx, double slack) {
    const __m128d high = _mm_set1_pd(highTerm);
    const __m128d inverse = _mm_set1_pd(inverseGx);
    const __m128d slackD = _mm_set1_pd(slack);
    auto end = [&](__m128d bd) {
      return TruncateDoubles(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(high, bd), inverse), slackD));
    };
    return _mm_unpacklo_epi64(end(_mm_cvtps_pd(b)), end(_mm_cvtps_pd(_mm_movehl_ps(b, b))));
  }

  // The 16 bytes at `offset` of each block, block i in the i-th 128 bits, and back.
  static I Gather(char* const* blocks, int offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0] + offset));
  }
  static void Scatter(char* const* blocks, int offset, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[0] + offset), v);
  }

 private:
  // x86's conversions truncate toward zero and give 0x80000000 for NaN and for values outside
  // the 32-bit range. WebAssembly's SSE2 headers convert lane by lane; its own saturating
  // conversions are one instruction each, with the x86 value put back in the lanes out of range.
#ifdef __EMSCRIPTEN__
  static I TruncateFloats(F a) {
    const v128_t v = reinterpret_cast<v128_t>(a);
    const v128_t inRange = wasm_v128_and(wasm_f32x4_ge(v, wasm_f32x4_splat(-2147483648.0f)),
                                         wasm_f32x4_lt(v, wasm_f32x4_splat(2147483648.0f)));
    return reinterpret_cast<I>(
        wasm_v128_bitselect(wasm_i32x4_trunc_sat_f32x4(v), wasm_i32x4_splat(INT32_MIN), inRange));
  }
  // Two doubles into lanes 0 and 1, zero in lanes 2 and 3.
  static I TruncateDoubles(__m128d a) {
    const v128_t v = reinterpret_cast<v128_t>(a);
    const v128_t inRange = wasm_v128_and(wasm_f64x2_gt(v, wasm_f64x2_splat(-2147483649.0)),
                                         wasm_f64x2_lt(v, wasm_f64x2_splat(2147483648.0)));
    // Lane i of the 64-bit masks as 32-bit lane i; lanes 2 and 3 keep the conversion's zeros.
    const v128_t keep = wasm_i32x4_shuffle(inRange, wasm_i32x4_splat(-1), 0, 2, 4, 4);
    return reinterpret_cast<I>(
        wasm_v128_bitselect(wasm_i32x4_trunc_sat_f64x2_zero(v), wasm_i32x4_splat(INT32_MIN), keep));
  }
#else
  static I TruncateFloats(F a) {
    return _mm_cvttps_epi32(a);
  }
  static I TruncateDoubles(__m128d a) {
    return _mm_cvttpd_epi32(a);
  }
#endif
  static I SelectI(I m, I yes, I no) {
    return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
  }
};

}  // namespace
