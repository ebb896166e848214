// The vector operations of the streak drawing's lanes with Advanced SIMD (NEON, every aarch64
// processor): four 32-bit lanes, one block of four pixels per vector, each operation giving what
// the SSE2 operation of the same name in isa_sse2.h gives in every lane whose value the drawing
// keeps. Included only by the NEON tier's file and the tests. Internal linkage (see
// render/depth.h).
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace {

struct Neon {
  static constexpr int LANES = 4;
  using F = float32x4_t;
  using I = int32x4_t;
  using M = uint32x4_t;  // lane masks: all ones or zero

  static F SetF(float v) { return vdupq_n_f32(v); }
  static F Add(F a, F b) { return vaddq_f32(a, b); }
  static F Sub(F a, F b) { return vsubq_f32(a, b); }
  static F Mul(F a, F b) { return vmulq_f32(a, b); }
  // Correctly rounded, as the scalar division.
  static F Div(F a, F b) { return vdivq_f32(a, b); }
  static F Abs(F a) { return vabsq_f32(a); }
  static F ToFloat(I a) { return vcvtq_f32_s32(a); }
  // Towards zero. Outside the int32 range NEON saturates where SSE2 gives INT32_MIN; the drawing
  // keeps no such lane.
  static I Truncate(F a) { return vcvtq_s32_f32(a); }
  template <int FIRST>
  static F SpreadRows(F v) {
    return vdupq_laneq_f32(v, FIRST);
  }

  // Ordered comparisons: false where a lane is NaN.
  static M Lt(F a, F b) { return vcltq_f32(a, b); }
  static M Gt(F a, F b) { return vcgtq_f32(a, b); }
  static M Le(F a, F b) { return vcleq_f32(a, b); }
  static M IntGt(I a, I b) { return vcgtq_s32(a, b); }
  static M IntEq(I a, I b) { return vceqq_s32(a, b); }
  static M And(M a, M b) { return vandq_u32(a, b); }
  static M Or(M a, M b) { return vorrq_u32(a, b); }
  static M AndNot(M a, M b) { return vbicq_u32(b, a); }  // b and not a
  static int Bits(M m) {
    static const int32_t SHIFTS[4] = {0, 1, 2, 3};
    const uint32x4_t bits = vshlq_u32(vshrq_n_u32(m, 31), vld1q_s32(SHIFTS));
    return static_cast<int>(vaddvq_u32(bits));
  }
  static F Select(M m, F yes, F no) { return vbslq_f32(m, yes, no); }
  static M BlockMask(int blocks) { return vdupq_n_u32(static_cast<uint32_t>(-(blocks & 1))); }
  static I MaskI(I v, M m) { return vandq_s32(v, vreinterpretq_s32_u32(m)); }
  static I SelectLanes(M m, I yes, I no) { return vbslq_s32(m, yes, no); }

  static I SetI(int32_t v) { return vdupq_n_s32(v); }
  static I Set16(int v) { return vreinterpretq_s32_u16(vdupq_n_u16(static_cast<uint16_t>(v))); }
  static I Set64(uint64_t v) { return vreinterpretq_s32_u64(vdupq_n_u64(v)); }
  static I Zero() { return vdupq_n_s32(0); }
  static I Iota() {
    static const int32_t IOTA[4] = {0, 1, 2, 3};
    return vld1q_s32(IOTA);
  }
  static I LoadI(const int32_t* from) { return vld1q_s32(from); }
  static I AddI(I a, I b) { return vaddq_s32(a, b); }
  static I SubI(I a, I b) { return vsubq_s32(a, b); }
  static I MaxI(I a, I b) { return vmaxq_s32(a, b); }
  static I MinI(I a, I b) { return vminq_s32(a, b); }
  static I AndI(I a, I b) { return vandq_s32(a, b); }
  static I OrI(I a, I b) { return vorrq_s32(a, b); }
  template <int N>
  static I Slli32(I a) {
    return vshlq_n_s32(a, N);
  }
  template <int N>
  static I Srli32(I a) {
    return vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(a), N));
  }
  template <int N>
  static I Srai32(I a) {
    return vshrq_n_s32(a, N);
  }
  template <int N>
  static I Srli16(I a) {
    return vreinterpretq_s32_u16(vshrq_n_u16(U16(a), N));
  }
  static I Add16(I a, I b) { return vreinterpretq_s32_u16(vaddq_u16(U16(a), U16(b))); }
  static I Sub16(I a, I b) { return vreinterpretq_s32_u16(vsubq_u16(U16(a), U16(b))); }
  static I MulLo16(I a, I b) { return vreinterpretq_s32_u16(vmulq_u16(U16(a), U16(b))); }
  static I MulHiU16(I a, I b) {
    const uint32x4_t low = vmull_u16(vget_low_u16(U16(a)), vget_low_u16(U16(b)));
    const uint32x4_t high = vmull_high_u16(U16(a), U16(b));
    return vreinterpretq_s32_u16(
        vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high)));
  }
  static I UnpackLo8(I a, I b) { return vreinterpretq_s32_u8(vzip1q_u8(U8(a), U8(b))); }
  static I UnpackHi8(I a, I b) { return vreinterpretq_s32_u8(vzip2q_u8(U8(a), U8(b))); }
  static I UnpackLo16(I a, I b) { return vreinterpretq_s32_u16(vzip1q_u16(U16(a), U16(b))); }
  static I UnpackHi16(I a, I b) { return vreinterpretq_s32_u16(vzip2q_u16(U16(a), U16(b))); }
  static I UnpackLo32(I a, I b) { return vzip1q_s32(a, b); }
  static I UnpackHi32(I a, I b) { return vzip2q_s32(a, b); }
  static I PackUs16(I a, I b) {
    return vreinterpretq_s32_u8(
        vcombine_u8(vqmovun_s16(vreinterpretq_s16_s32(a)), vqmovun_s16(vreinterpretq_s16_s32(b))));
  }
  static I PackS32(I a, I b) {
    return vreinterpretq_s32_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b)));
  }
  static I EvenLanes(I a, I b) { return vuzp1q_s32(a, b); }
  static I OddLanes(I a, I b) { return vuzp2q_s32(a, b); }
  static void Store(int32_t* to, I v) { vst1q_s32(to, v); }
  static void StoreF(float* to, F v) { vst1q_f32(to, v); }

  static I RunStarts(F b, double lowTerm, double inverseGx, double slack) {
    auto start = [&](float64x2_t bd) {
      return vcvtq_s64_f64(vaddq_f64(
          vsubq_f64(vmulq_f64(vsubq_f64(vdupq_n_f64(lowTerm), bd), vdupq_n_f64(inverseGx)),
                    vdupq_n_f64(slack)),
          vdupq_n_f64(1.0)));
    };
    return Narrow(start(vcvt_f64_f32(vget_low_f32(b))), start(vcvt_high_f64_f32(b)));
  }
  static I RunEnds(F b, double highTerm, double inverseGx, double slack) {
    auto end = [&](float64x2_t bd) {
      return vcvtq_s64_f64(
          vaddq_f64(vmulq_f64(vsubq_f64(vdupq_n_f64(highTerm), bd), vdupq_n_f64(inverseGx)),
                    vdupq_n_f64(slack)));
    };
    return Narrow(end(vcvt_f64_f32(vget_low_f32(b))), end(vcvt_high_f64_f32(b)));
  }

  // The 16 bytes at `offset` of the block, and back; no alignment assumed.
  static I Gather(char* const* blocks, int offset) {
    return vreinterpretq_s32_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(blocks[0] + offset)));
  }
  static void Scatter(char* const* blocks, int offset, I v) {
    vst1q_u8(reinterpret_cast<uint8_t*>(blocks[0] + offset), vreinterpretq_u8_s32(v));
  }

 private:
  static uint16x8_t U16(I v) { return vreinterpretq_u16_s32(v); }
  static uint8x16_t U8(I v) { return vreinterpretq_u8_s32(v); }
  // The two 64-bit lanes' low halves of each, as SSE2's conversion to int32 gives them in range.
  static I Narrow(int64x2_t low, int64x2_t high) {
    return vcombine_s32(vmovn_s64(low), vmovn_s64(high));
  }
};

}  // namespace
