// The vector operations of the streak drawing's lanes in portable C++: four 32-bit lanes, one
// block of four pixels per vector, written with the GCC and Clang vector extensions, which every
// target lowers (to its own vector instructions where it has them, lane by lane where not). Each
// operation gives, lane for lane, what the SSE2 instruction of the same name in isa_sse2.h gives,
// so the same drawing (render/streak_tier.h) runs over it on any processor. Included only by the
// portable tier's file and the tests. Internal linkage (see render/depth.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace {

struct Portable {
  static constexpr int LANES = 4;
  using F = float __attribute__((vector_size(16)));
  using I = int32_t __attribute__((vector_size(16)));
  using M = I;  // lane masks: all ones or zero

  static F SetF(float v) { return F{v, v, v, v}; }
  static F Add(F a, F b) { return a + b; }
  static F Sub(F a, F b) { return a - b; }
  static F Mul(F a, F b) { return a * b; }
  // Correctly rounded, as the scalar division.
  static F Div(F a, F b) { return a / b; }
  static F Abs(F a) { return As<F>(As<I>(a) & SetI(0x7FFFFFFF)); }
  static F ToFloat(I a) { return __builtin_convertvector(a, F); }
  // Towards zero; INT32_MIN for a value outside the int32 range or NaN, as SSE2 gives.
  static I Truncate(F a) {
    const M inRange = (a >= SetF(-0x1p31f)) & (a < SetF(0x1p31f));
    return InRangeOr(__builtin_convertvector(As<F>(As<I>(a) & inRange), I), inRange);
  }
  template <int FIRST>
  static F SpreadRows(F v) {
    return __builtin_shufflevector(v, v, FIRST, FIRST, FIRST, FIRST);
  }

  // Ordered comparisons: false where a lane is NaN.
  static M Lt(F a, F b) { return a < b; }
  static M Gt(F a, F b) { return a > b; }
  static M Le(F a, F b) { return a <= b; }
  static M IntGt(I a, I b) { return a > b; }
  static M IntEq(I a, I b) { return a == b; }
  static M And(M a, M b) { return a & b; }
  static M Or(M a, M b) { return a | b; }
  static M AndNot(M a, M b) { return ~a & b; }  // b and not a
  static int Bits(M m) {
    return (m[0] & 1) | ((m[1] & 1) << 1) | ((m[2] & 1) << 2) | ((m[3] & 1) << 3);
  }
  static F Select(M m, F yes, F no) { return As<F>(SelectLanes(m, As<I>(yes), As<I>(no))); }
  static M BlockMask(int blocks) { return SetI(-(blocks & 1)); }
  static I MaskI(I v, M m) { return v & m; }
  static I SelectLanes(M m, I yes, I no) { return (m & yes) | (~m & no); }

  static I SetI(int32_t v) { return I{v, v, v, v}; }
  static I Set16(int v) {
    const auto h = static_cast<uint16_t>(v);
    return As<I>(U16{h, h, h, h, h, h, h, h});
  }
  static I Set64(uint64_t v) { return As<I>(U64{v, v}); }
  static I Zero() { return SetI(0); }
  static I Iota() { return I{0, 1, 2, 3}; }
  static I LoadI(const int32_t* from) {
    I v;
    std::memcpy(&v, from, sizeof v);
    return v;
  }
  // Wrapping, as the vector instructions do.
  static I AddI(I a, I b) { return As<I>(As<U32>(a) + As<U32>(b)); }
  static I SubI(I a, I b) { return As<I>(As<U32>(a) - As<U32>(b)); }
  static I MaxI(I a, I b) { return SelectLanes(a > b, a, b); }
  static I MinI(I a, I b) { return SelectLanes(a < b, a, b); }
  static I AndI(I a, I b) { return a & b; }
  static I OrI(I a, I b) { return a | b; }
  template <int N>
  static I Slli32(I a) {
    return As<I>(As<U32>(a) << N);
  }
  template <int N>
  static I Srli32(I a) {
    return As<I>(As<U32>(a) >> N);
  }
  template <int N>
  static I Srai32(I a) {
    return a >> N;
  }
  template <int N>
  static I Srli16(I a) {
    return As<I>(As<U16>(a) >> N);
  }
  static I Add16(I a, I b) { return As<I>(As<U16>(a) + As<U16>(b)); }
  static I Sub16(I a, I b) { return As<I>(As<U16>(a) - As<U16>(b)); }
  static I MulLo16(I a, I b) { return As<I>(As<U16>(a) * As<U16>(b)); }
  static I MulHiU16(I a, I b) {
    const U32x8 product =
        __builtin_convertvector(As<U16>(a), U32x8) * __builtin_convertvector(As<U16>(b), U32x8);
    return As<I>(__builtin_convertvector(product >> 16, U16));
  }
  static I UnpackLo8(I a, I b) {
    return As<I>(__builtin_shufflevector(As<U8>(a), As<U8>(b), 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                         21, 6, 22, 7, 23));
  }
  static I UnpackHi8(I a, I b) {
    return As<I>(__builtin_shufflevector(As<U8>(a), As<U8>(b), 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                         13, 29, 14, 30, 15, 31));
  }
  static I UnpackLo16(I a, I b) {
    return As<I>(__builtin_shufflevector(As<U16>(a), As<U16>(b), 0, 8, 1, 9, 2, 10, 3, 11));
  }
  static I UnpackHi16(I a, I b) {
    return As<I>(__builtin_shufflevector(As<U16>(a), As<U16>(b), 4, 12, 5, 13, 6, 14, 7, 15));
  }
  static I UnpackLo32(I a, I b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
  static I UnpackHi32(I a, I b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
  // The signed 16-bit lanes of a, then b, saturated to unsigned 8 bits.
  static I PackUs16(I a, I b) {
    auto narrow = [](I v) {
      const I16 s = As<I16>(v);
      const I16 low = I16{} + 0;
      const I16 high = I16{} + 255;
      const I16 clamped = SelectI16(s < low, low, SelectI16(s > high, high, s));
      return __builtin_convertvector(clamped, U8x8);
    };
    return As<I>(__builtin_shufflevector(narrow(a), narrow(b), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                         12, 13, 14, 15));
  }
  // The signed 32-bit lanes of a, then b, saturated to signed 16 bits.
  static I PackS32(I a, I b) {
    auto narrow = [](I v) {
      const I low = SetI(-32768);
      const I high = SetI(32767);
      return __builtin_convertvector(SelectLanes(v < low, low, SelectLanes(v > high, high, v)),
                                     I16x4);
    };
    return As<I>(__builtin_shufflevector(narrow(a), narrow(b), 0, 1, 2, 3, 4, 5, 6, 7));
  }
  // Lanes 0 and 2 of a, then those of b.
  static I EvenLanes(I a, I b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6); }
  // Lanes 1 and 3 of a, then those of b.
  static I OddLanes(I a, I b) { return __builtin_shufflevector(a, b, 1, 3, 5, 7); }
  static void Store(int32_t* to, I v) { std::memcpy(to, &v, sizeof v); }
  static void StoreF(float* to, F v) { std::memcpy(to, &v, sizeof v); }

  // ColumnSpan::Direct's ends of each lane's row base b, in double precision.
  // (The four-double vectors stay local or go by reference: passed by value, their calling
  // convention would differ between x86-64 processors with and without AVX.)
  static I RunStarts(F b, double lowTerm, double inverseGx, double slack) {
    const D bd = __builtin_convertvector(b, D);
    const D start = (((lowTerm - bd) * inverseGx) - slack) + 1.0;
    return TruncateD(start);
  }
  static I RunEnds(F b, double highTerm, double inverseGx, double slack) {
    const D bd = __builtin_convertvector(b, D);
    const D end = ((highTerm - bd) * inverseGx) + slack;
    return TruncateD(end);
  }

  // The 16 bytes at `offset` of the block, and back; no alignment assumed.
  static I Gather(char* const* blocks, int offset) {
    I v;
    std::memcpy(&v, blocks[0] + offset, sizeof v);
    return v;
  }
  static void Scatter(char* const* blocks, int offset, I v) {
    std::memcpy(blocks[0] + offset, &v, sizeof v);
  }

 private:
  using U32 = uint32_t __attribute__((vector_size(16)));
  using U16 = uint16_t __attribute__((vector_size(16)));
  using I16 = int16_t __attribute__((vector_size(16)));
  using U8 = uint8_t __attribute__((vector_size(16)));
  using U64 = uint64_t __attribute__((vector_size(16)));
  using U32x8 = uint32_t __attribute__((vector_size(32)));
  using U8x8 = uint8_t __attribute__((vector_size(8)));
  using I16x4 = int16_t __attribute__((vector_size(8)));
  using D = double __attribute__((vector_size(32)));
  using I64x4 = int64_t __attribute__((vector_size(32)));

  template <typename To, typename From>
  static To As(From v) {
    static_assert(sizeof(To) == sizeof(From), "a reinterpretation keeps the size");
    return __builtin_bit_cast(To, v);
  }
  static I InRangeOr(I converted, M inRange) {
    return SelectLanes(inRange, converted, SetI(INT32_MIN));
  }
  static I16 SelectI16(I16 m, I16 yes, I16 no) { return (m & yes) | (~m & no); }
  // Towards zero; INT32_MIN outside the int32 range or for NaN, as SSE2 gives.
  static I TruncateD(const D& a) {
    const I64x4 inRange = (a > -2147483649.0) & (a < 2147483648.0);
    const D safe = __builtin_bit_cast(D, __builtin_bit_cast(I64x4, a) & inRange);
    return InRangeOr(__builtin_convertvector(safe, I), __builtin_convertvector(inRange, I));
  }
};

}  // namespace
