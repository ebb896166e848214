// The known compositing rules on the lanes of a vector: blocks of four neighbouring pixels of one
// row, as many blocks as the vector holds (Isa::LANES / 4), each block anywhere in memory. Written
// once over the instruction set (render/isa_*.h) and the depth (render/depth.h).
//
// `coverage` holds one coverage value per 32-bit lane (only its low 8 or 16 bits count, as for one
// pixel), `pass` the lanes of the pixels to composite and `passBits` its bits. The blocks are read
// and written back whole: a lane that does not pass is mixed with coverage 0, which gives its
// pixel back unchanged, whatever the pixel is. Both depths take the whole rule in lanes: the mix
// over opaque pixels, the general rule elsewhere. 16-bit values beyond full (32768), which no
// render produces and whose arithmetic wraps, are composited one by one (render/composite.h).
//
// Internal to render/; internal linkage (see render/depth.h).
#pragma once

#include <cstdint>

#include "render/composite.h"
#include "render/depth.h"

namespace {

// a b in every 32-bit lane, for a and b below 2^16 in every lane: the low and the high 16 bits of
// the unsigned 16-bit products (the upper 16-bit halves of the lanes multiply 0 by 0).
template <typename Isa>
VEXTREL_PIXEL_INLINE typename Isa::I MulU16(typename Isa::I a, typename Isa::I b) {
  return Isa::OrI(Isa::MulLo16(a, b), Isa::template Slli32<16>(Isa::MulHiU16(a, b)));
}

// floor(n / d) in every lane of the 16-bit rule's weighted channels: 0 <= n <= FULL d and
// 1 <= d <= FULL (FULL = 32768), given reciprocal = fl(1 / d).
//
// Exactness. Let x = n / d and q = floor(x) <= FULL. The estimate e = fl(fl(n) fl(1 / d)) carries
// three roundings to nearest, each of relative error at most u = 2^-24 (n <= 2^30 converts with
// one, d exactly; nothing is subnormal), so |e - x| <= x ((1 + u)^3 - 1) < FULL 3.01 u < 2^-8.
// Hence t = trunc(e) is q - 1, q or q + 1 (and 0 <= t <= FULL), and the remainder n - t d lies in
// [d, 2d), [0, d) or [-d, 0) accordingly: adding 1 where it is at least d and subtracting 1
// where it is negative gives q. Range: t and d are below 2^16, so t d is an exact 16 x 16-bit
// product (at most 2^30), and n, t d and n - t d lie well within signed 32-bit lanes.
template <typename Isa>
VEXTREL_PIXEL_INLINE typename Isa::I LaneQuotient16(typename Isa::I n, typename Isa::I d,
                                                    typename Isa::F reciprocal) {
  constexpr uint32_t FULL = Depth16::FULL;
  static_assert(MaxWeightSum<Depth16>() == FULL && FULL < 0x10000u,
                "divisors and quotients must be 16-bit operands");
  static_assert(uint64_t{FULL} * FULL <= (uint64_t{1} << 30),
                "numerators and products must fit signed 32-bit lanes");
  static_assert(FULL * 3.01 * 0x1p-24 < 1.0, "the estimate must lie within 1 of the quotient");
  using I = typename Isa::I;
  const I estimate = Isa::Truncate(Isa::Mul(Isa::ToFloat(n), reciprocal));
  const I remainder = Isa::SubI(n, MulU16<Isa>(estimate, d));
  const I one = Isa::SetI(1);
  const I up = Isa::MaskI(one, Isa::IntGt(remainder, Isa::SubI(d, one)));
  const I down = Isa::MaskI(one, Isa::IntGt(Isa::Zero(), remainder));
  return Isa::SubI(Isa::AddI(estimate, up), down);
}

// fl(1 / d) for LaneQuotient16, and 1 where d = 0.
template <typename Isa>
VEXTREL_PIXEL_INLINE typename Isa::F LaneReciprocal16(typename Isa::I d) {
  const typename Isa::I divisor = Isa::SelectLanes(Isa::IntEq(d, Isa::Zero()), Isa::SetI(1), d);
  return Isa::Div(Isa::SetF(1.0f), Isa::ToFloat(divisor));
}

template <typename Isa, typename Depth, StreakRule RULE>
struct LaneComposite {
  using I = typename Isa::I;
  using M = typename Isa::M;
  using Pixel = typename Depth::Pixel;
  using Channel = typename Depth::Channel;
  static constexpr int BLOCKS = Isa::LANES / 4;

  KnownComposite<Depth, RULE> scalar;
  I upper;  // 16-bit lanes FULL, red, green, blue of the colour, in every 64 bits

  explicit LaneComposite(const Pixel& colour)
      : scalar{MakeStreakColour<Depth>(colour)},
        upper(Isa::Set64(uint64_t{Depth::FULL} | (uint64_t{colour.red} << 16) |
                         (uint64_t{colour.green} << 32) | (uint64_t{colour.blue} << 48))) {}

  void operator()(Channel c, Pixel* p) const { scalar(c, p); }

  // The BLOCKS blocks of four pixels at blocks[0..BLOCKS-1].
  VEXTREL_PIXEL_INLINE void Blocks(I coverage, M pass, int passBits, char* const* blocks) const {
    if constexpr (sizeof(Channel) == 1) {
      if constexpr (RULE == StreakRule::OVER) {
        Over8(coverage, pass, passBits, blocks);
      } else {
        Under8(coverage, pass, passBits, blocks);
      }
    } else {
      if constexpr (RULE == StreakRule::OVER) {
        Over16(coverage, pass, passBits, blocks);
      } else {
        Under16(coverage, pass, passBits, blocks);
      }
    }
  }

 private:
  // The passing lanes one by one through the one-pixel rule.
  VEXTREL_PIXEL_INLINE void OneByOne(I coverage, int bits, char* const* blocks) const {
    alignas(64) int32_t values[Isa::LANES];
    Isa::Store(values, coverage);
    for (int lane = 0; lane < Isa::LANES; ++lane) {
      if ((bits >> lane) & 1) {
        scalar(static_cast<Channel>(static_cast<uint32_t>(values[lane])),
               reinterpret_cast<Pixel*>(blocks[lane >> 2]) + (lane & 3));
      }
    }
  }

  // Two 8-bit pixels per 128 bits widened to 16-bit lanes, c in each pixel's four lanes:
  // MixOverOpaque lane by lane. Lane sums c Uc + (255 - c) Lc <= 65025 fit 16 bits, the alpha
  // lane is 255 c + 255 (255 - c) = 65025, and mulhi(x, 0x8081) >> 7 is DivideBy255(x). With
  // c = 0 a lane gives its pixel back for any alpha (255 L / 255 = L).
  VEXTREL_PIXEL_INLINE I MixOpaque8(I lower, I c) const {
    const I rest = Isa::Sub16(Isa::Set16(255), c);
    const I x = Isa::Add16(Isa::MulLo16(upper, c), Isa::MulLo16(lower, rest));
    return Isa::template Srli16<7>(Isa::MulHiU16(x, Isa::Set16(0x8081)));
  }

  // Two 16-bit pixels per 128 bits, c <= 32768 in each pixel's four lanes: MixOverOpaque lane by
  // lane, 32-bit products from the low and high halves of the unsigned 16-bit multiplies, the
  // alpha lane (32768 c + 32768 (32768 - c)) >> 15 = 32768. The 32-bit results (at most 65535)
  // are narrowed to their low 16 bits by sign-extending them and packing with signed saturation,
  // which then never saturates. With c = 0 a lane gives its pixel back for any value v
  // (32768 v >> 15 = v, and 32768 * 65535 < 2^31).
  VEXTREL_PIXEL_INLINE I MixOpaque16(I lower, I c) const {
    const I rest = Isa::Sub16(Isa::Set16(static_cast<int>(Depth::FULL)), c);
    const I upperLow = Isa::MulLo16(upper, c);
    const I upperHigh = Isa::MulHiU16(upper, c);
    const I lowerLow = Isa::MulLo16(lower, rest);
    const I lowerHigh = Isa::MulHiU16(lower, rest);
    const I first = Isa::template Srli32<15>(
        Isa::AddI(Isa::UnpackLo16(upperLow, upperHigh), Isa::UnpackLo16(lowerLow, lowerHigh)));
    const I second = Isa::template Srli32<15>(
        Isa::AddI(Isa::UnpackHi16(upperLow, upperHigh), Isa::UnpackHi16(lowerLow, lowerHigh)));
    return Isa::PackS32(Isa::template Srai32<16>(Isa::template Slli32<16>(first)),
                        Isa::template Srai32<16>(Isa::template Slli32<16>(second)));
  }

  // The 32-bit lanes of the 16-bit alphas: pixels 0, 1 of each block in `first`, 2, 3 in
  // `second`.
  static VEXTREL_PIXEL_INLINE I Alphas16(I first, I second) {
    const I alphaMask = Isa::Set64(0xFFFF);
    return Isa::EvenLanes(Isa::AndI(first, alphaMask), Isa::AndI(second, alphaMask));
  }

  // c c in every 32-bit lane: UnpackLo32 of it spreads pixels 0, 1 of each block, UnpackHi32
  // pixels 2, 3, over four 16-bit lanes each.
  static VEXTREL_PIXEL_INLINE I CoveragePairs(I c) {
    return Isa::OrI(c, Isa::template Slli32<16>(c));
  }

  // The 8-bit rule (Over of render/depth.h, any alphas) on every lane, in single precision:
  // U over L with wu = 255 Ua, wl = La (255 - Ua) and d = wu + wl, each channel
  // trunc(fl(n / d)) with n = wu Uc + wl Lc, alpha Ua + La - trunc(fl(Ua La / 255)); upper when
  // d = 0 (Ua = La = 0: the rule returns the upper pixel when La = 0). Lanes that do not pass
  // keep their pixel.
  //
  // Exactness. Every product and sum is an integer below 2^24 (wu, wl <= 65025, n <= 255 d,
  // Ua La <= 65025), so it is exact in single precision. For integers n, d with n + d < 2^24 the
  // correctly rounded quotient truncates to floor(n / d): with q = floor(n / d), n / d lies in
  // [q, q + 1 - 1/d], and rounding moves it by at most half an ulp of q + 1, (q + 1) 2^-24 <
  // 1/d since (q + 1) d <= n + d < 2^24. Here n + d <= 256 d <= 256 * 65025 < 2^24, and for the
  // alpha n + d <= 65025 + 255. The rule's alpha wraps nowhere (at most 255), nor do its weights.
  VEXTREL_PIXEL_INLINE I General8(I pixels, I coverage, M pass) const {
    using F = typename Isa::F;
    const I byteMask = Isa::SetI(0xFF);
    const I c = Isa::AndI(coverage, byteMask);
    const I pa = Isa::AndI(pixels, byteMask);
    const F pixelRed = Isa::ToFloat(Isa::AndI(Isa::template Srli32<8>(pixels), byteMask));
    const F pixelGreen = Isa::ToFloat(Isa::AndI(Isa::template Srli32<16>(pixels), byteMask));
    const F pixelBlue = Isa::ToFloat(Isa::template Srli32<24>(pixels));
    const auto& colour = scalar.colour.colour;
    const F streakRed = Isa::SetF(static_cast<float>(colour.red));
    const F streakGreen = Isa::SetF(static_cast<float>(colour.green));
    const F streakBlue = Isa::SetF(static_cast<float>(colour.blue));
    const I streakPixels =
        Isa::OrI(c, Isa::SetI(static_cast<int32_t>((uint32_t{colour.red} << 8) |
                                                   (uint32_t{colour.green} << 16) |
                                                   (uint32_t{colour.blue} << 24))));
    const bool streakOver = RULE == StreakRule::OVER;
    const I ua = streakOver ? c : pa;
    const I la = streakOver ? pa : c;
    const F uaf = Isa::ToFloat(ua);
    const F laf = Isa::ToFloat(la);
    const F full = Isa::SetF(255.0f);
    const F wu = Isa::Mul(full, uaf);
    const F wl = Isa::Mul(laf, Isa::Sub(full, uaf));
    const F d = Isa::Add(wu, wl);
    const M empty = Isa::Le(d, Isa::SetF(0.0f));
    const F divisor = Isa::Select(empty, Isa::SetF(1.0f), d);
    auto channel = [&](F upperChannel, F lowerChannel) {
      const F n = Isa::Add(Isa::Mul(wu, upperChannel), Isa::Mul(wl, lowerChannel));
      return Isa::Truncate(Isa::Div(n, divisor));
    };
    const I red = streakOver ? channel(streakRed, pixelRed) : channel(pixelRed, streakRed);
    const I green =
        streakOver ? channel(streakGreen, pixelGreen) : channel(pixelGreen, streakGreen);
    const I blue = streakOver ? channel(streakBlue, pixelBlue) : channel(pixelBlue, streakBlue);
    const I alpha = Isa::SubI(Isa::AddI(ua, la), Isa::Truncate(Isa::Div(Isa::Mul(uaf, laf), full)));
    const I mixed =
        Isa::OrI(Isa::OrI(alpha, Isa::template Slli32<8>(red)),
                 Isa::OrI(Isa::template Slli32<16>(green), Isa::template Slli32<24>(blue)));
    const I upperPixels = streakOver ? streakPixels : pixels;
    return Isa::SelectLanes(pass, Isa::SelectLanes(empty, upperPixels, mixed), pixels);
  }

  // Four 16-bit pixels per block, one 32-bit lane per pixel and field.
  struct Fields16 {
    I alpha;
    I red;
    I green;
    I blue;
  };

  // The fields of the pixels 0, 1 (`first`) and 2, 3 (`second`) of each block.
  static VEXTREL_PIXEL_INLINE Fields16 Split16(I first, I second) {
    const I low = Isa::SetI(0xFFFF);
    const I alphaRed = Isa::EvenLanes(first, second);
    const I greenBlue = Isa::OddLanes(first, second);
    return Fields16{Isa::AndI(alphaRed, low), Isa::template Srli32<16>(alphaRed),
                    Isa::AndI(greenBlue, low), Isa::template Srli32<16>(greenBlue)};
  }

  // The pixels of fields below 2^16 back into their blocks.
  static VEXTREL_PIXEL_INLINE void Join16(const Fields16& p, char* const* blocks) {
    const I alphaRed = Isa::OrI(p.alpha, Isa::template Slli32<16>(p.red));
    const I greenBlue = Isa::OrI(p.green, Isa::template Slli32<16>(p.blue));
    Isa::Scatter(blocks, 0, Isa::UnpackLo32(alphaRed, greenBlue));
    Isa::Scatter(blocks, 16, Isa::UnpackHi32(alphaRed, greenBlue));
  }

  static VEXTREL_PIXEL_INLINE Fields16 SelectFields(M m, const Fields16& yes, const Fields16& no) {
    return Fields16{Isa::SelectLanes(m, yes.alpha, no.alpha), Isa::SelectLanes(m, yes.red, no.red),
                    Isa::SelectLanes(m, yes.green, no.green),
                    Isa::SelectLanes(m, yes.blue, no.blue)};
  }

  // The lanes where the coverage c or a field of the image pixel exceeds full.
  static VEXTREL_PIXEL_INLINE M BeyondFull16(const Fields16& image, I c) {
    const I full = Isa::SetI(static_cast<int32_t>(Depth::FULL));
    return Isa::Or(Isa::Or(Isa::IntGt(c, full), Isa::IntGt(image.alpha, full)),
                   Isa::Or(Isa::Or(Isa::IntGt(image.red, full), Isa::IntGt(image.green, full)),
                           Isa::IntGt(image.blue, full)));
  }

  // The 16-bit rule (Over of render/depth.h) on every lane, for alphas and channels at most full
  // (so that nothing wraps): U over L with wu = Ua, wl = ((32768 - Ua) La) >> 15 and d = wu + wl,
  // each channel floor((wu Uc + wl Lc) / d) (LaneQuotient16: the numerator is at most 32768 d),
  // alpha Ua + La - ((Ua La) >> 15); upper when d = 0 (Ua = La = 0: the rule returns the upper
  // pixel when La = 0). Where only La = 0 the mix gives U exactly (wl = 0), and where only Ua = 0
  // it gives L (wl = La), as the rule's early returns do. Products are 16 x 16-bit (MulU16).
  VEXTREL_PIXEL_INLINE Fields16 General16(const Fields16& image, I c) const {
    const auto& colour = scalar.colour.colour;
    const Fields16 streak{c, Isa::SetI(colour.red), Isa::SetI(colour.green),
                          Isa::SetI(colour.blue)};
    const bool streakOver = RULE == StreakRule::OVER;
    const Fields16& u = streakOver ? streak : image;
    const Fields16& l = streakOver ? image : streak;
    const I full = Isa::SetI(static_cast<int32_t>(Depth::FULL));
    const I wu = u.alpha;
    const I wl = Isa::template Srli32<15>(MulU16<Isa>(Isa::SubI(full, u.alpha), l.alpha));
    const I d = Isa::AddI(wu, wl);
    const typename Isa::F reciprocal = LaneReciprocal16<Isa>(d);
    auto channel = [&](I upperChannel, I lowerChannel) {
      const I n = Isa::AddI(MulU16<Isa>(wu, upperChannel), MulU16<Isa>(wl, lowerChannel));
      return LaneQuotient16<Isa>(n, d, reciprocal);
    };
    const I alpha = Isa::SubI(Isa::AddI(u.alpha, l.alpha),
                              Isa::template Srli32<15>(MulU16<Isa>(u.alpha, l.alpha)));
    const Fields16 mixed{alpha, channel(u.red, l.red), channel(u.green, l.green),
                         channel(u.blue, l.blue)};
    return SelectFields(Isa::IntEq(d, Isa::Zero()), u, mixed);
  }

  // The rule on the passing lanes of the pixels at first and second, where every passing value
  // lies within the range; else the passing lanes one by one.
  VEXTREL_PIXEL_OUTLINE void Mix16(I first, I second, I coverage, M pass, int passBits,
                                   char* const* blocks) const {
    const I c = Isa::AndI(Isa::MaskI(coverage, pass), Isa::SetI(0xFFFF));
    const Fields16 image = Split16(first, second);
    if (!scalar.colour.inRange || Isa::Bits(Isa::And(BeyondFull16(image, c), pass)) != 0) {
      OneByOne(coverage, passBits, blocks);
      return;
    }
    Join16(SelectFields(pass, General16(image, c), image), blocks);
  }

  VEXTREL_PIXEL_INLINE void Over8(I coverage, M pass, int /*passBits*/, char* const* blocks) const {
    const I pixels = Isa::Gather(blocks, 0);
    const I alphaMask = Isa::SetI(0xFF);
    const M opaque = Isa::IntEq(Isa::AndI(pixels, alphaMask), alphaMask);
    if (Isa::Bits(Isa::AndNot(opaque, pass)) != 0) {
      Isa::Scatter(blocks, 0, General8(pixels, coverage, pass));
      return;
    }
    const I pairs = CoveragePairs(Isa::AndI(Isa::MaskI(coverage, pass), alphaMask));
    const I zero = Isa::Zero();
    const I low = MixOpaque8(Isa::UnpackLo8(pixels, zero), Isa::UnpackLo32(pairs, pairs));
    const I high = MixOpaque8(Isa::UnpackHi8(pixels, zero), Isa::UnpackHi32(pairs, pairs));
    Isa::Scatter(blocks, 0, Isa::PackUs16(low, high));
  }

  // Nothing changes where the coverage is 0 or the image pixel is opaque.
  VEXTREL_PIXEL_INLINE void Under8(I coverage, M pass, int passBits, char* const* blocks) const {
    const I pixels = Isa::Gather(blocks, 0);
    const I alphaMask = Isa::SetI(0xFF);
    const M unchanged = Isa::Or(Isa::IntEq(Isa::AndI(pixels, alphaMask), alphaMask),
                                Isa::IntEq(Isa::AndI(coverage, alphaMask), Isa::Zero()));
    if ((passBits & ~Isa::Bits(unchanged)) != 0) {
      Isa::Scatter(blocks, 0, General8(pixels, coverage, pass));
    }
  }

  VEXTREL_PIXEL_INLINE void Over16(I coverage, M pass, int passBits, char* const* blocks) const {
    const I first = Isa::Gather(blocks, 0);
    const I second = Isa::Gather(blocks, 16);
    const I full = Isa::SetI(static_cast<int32_t>(Depth::FULL));
    const I c = Isa::AndI(Isa::MaskI(coverage, pass), Isa::SetI(0xFFFF));
    const M opaque = Isa::IntEq(Alphas16(first, second), full);
    const M beyondFull = Isa::IntGt(c, full);
    if (Isa::Bits(Isa::AndNot(Isa::AndNot(beyondFull, opaque), pass)) != 0) {
      Mix16(first, second, coverage, pass, passBits, blocks);
      return;
    }
    const I pairs = CoveragePairs(c);
    const I low = MixOpaque16(first, Isa::UnpackLo32(pairs, pairs));
    const I high = MixOpaque16(second, Isa::UnpackHi32(pairs, pairs));
    Isa::Scatter(blocks, 0, low);
    Isa::Scatter(blocks, 16, high);
  }

  // Nothing changes where the coverage is 0 or the image pixel's alpha is 32768.
  VEXTREL_PIXEL_INLINE void Under16(I coverage, M pass, int passBits, char* const* blocks) const {
    const I first = Isa::Gather(blocks, 0);
    const I second = Isa::Gather(blocks, 16);
    const I full = Isa::SetI(static_cast<int32_t>(Depth::FULL));
    const M unchanged = Isa::Or(Isa::IntEq(Alphas16(first, second), full),
                                Isa::IntEq(Isa::AndI(coverage, Isa::SetI(0xFFFF)), Isa::Zero()));
    if ((passBits & ~Isa::Bits(unchanged)) != 0) {
      Mix16(first, second, coverage, pass, passBits, blocks);
    }
  }
};

}  // namespace
