// The known compositing rules on the lanes of a vector: blocks of four neighbouring pixels of one
// row, as many blocks as the vector holds (Isa::LANES / 4), each block anywhere in memory. Written
// once over the instruction set (render/isa_*.h) and the depth (render/depth.h).
//
// `coverage` holds one coverage value per 32-bit lane (only its low 8 or 16 bits count, as for one
// pixel), `pass` the lanes of the pixels to composite and `passBits` its bits. The blocks are read
// and written back whole: a lane that does not pass is mixed with coverage 0, which gives its
// pixel back unchanged, whatever the pixel is. When the lane-wise rule (the mix over an opaque
// pixel) does not cover every passing pixel, those are composited one by one (render/composite.h).
//
// Internal to render/; internal linkage (see render/depth.h).
#pragma once

#include <cstdint>

#include "render/composite.h"
#include "render/depth.h"

namespace {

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
  void Blocks(I coverage, M pass, int passBits, char* const* blocks) const {
    if constexpr (sizeof(Channel) == 1) {
      if constexpr (RULE == StreakRule::OVER) {
        Over8(coverage, pass, passBits, blocks);
      } else {
        Under8(coverage, passBits, blocks);
      }
    } else {
      if constexpr (RULE == StreakRule::OVER) {
        Over16(coverage, pass, passBits, blocks);
      } else {
        Under16(coverage, passBits, blocks);
      }
    }
  }

 private:
  // The passing lanes one by one through the one-pixel rule.
  void OneByOne(I coverage, int bits, char* const* blocks) const {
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
  I MixOpaque8(I lower, I c) const {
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
  I MixOpaque16(I lower, I c) const {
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
  static I Alphas16(I first, I second) {
    const I alphaMask = Isa::Set64(0xFFFF);
    return Isa::EvenLanes(Isa::AndI(first, alphaMask), Isa::AndI(second, alphaMask));
  }

  // c c in every 32-bit lane: UnpackLo32 of it spreads pixels 0, 1 of each block, UnpackHi32
  // pixels 2, 3, over four 16-bit lanes each.
  static I CoveragePairs(I c) { return Isa::OrI(c, Isa::template Slli32<16>(c)); }

  void Over8(I coverage, M pass, int passBits, char* const* blocks) const {
    const I pixels = Isa::Gather(blocks, 0);
    const I alphaMask = Isa::SetI(0xFF);
    const M opaque = Isa::IntEq(Isa::AndI(pixels, alphaMask), alphaMask);
    if (Isa::Bits(Isa::AndNot(opaque, pass)) != 0) {
      OneByOne(coverage, passBits, blocks);
      return;
    }
    const I pairs = CoveragePairs(Isa::AndI(Isa::MaskI(coverage, pass), alphaMask));
    const I zero = Isa::Zero();
    const I low = MixOpaque8(Isa::UnpackLo8(pixels, zero), Isa::UnpackLo32(pairs, pairs));
    const I high = MixOpaque8(Isa::UnpackHi8(pixels, zero), Isa::UnpackHi32(pairs, pairs));
    Isa::Scatter(blocks, 0, Isa::PackUs16(low, high));
  }

  // Nothing changes where the coverage is 0 or the image pixel is opaque.
  void Under8(I coverage, int passBits, char* const* blocks) const {
    const I pixels = Isa::Gather(blocks, 0);
    const I alphaMask = Isa::SetI(0xFF);
    const M unchanged = Isa::Or(Isa::IntEq(Isa::AndI(pixels, alphaMask), alphaMask),
                                Isa::IntEq(Isa::AndI(coverage, alphaMask), Isa::Zero()));
    const int bits = passBits & ~Isa::Bits(unchanged);
    if (bits != 0) {
      OneByOne(coverage, bits, blocks);
    }
  }

  void Over16(I coverage, M pass, int passBits, char* const* blocks) const {
    const I first = Isa::Gather(blocks, 0);
    const I second = Isa::Gather(blocks, 16);
    const I full = Isa::SetI(static_cast<int32_t>(Depth::FULL));
    const I c = Isa::AndI(Isa::MaskI(coverage, pass), Isa::SetI(0xFFFF));
    const M opaque = Isa::IntEq(Alphas16(first, second), full);
    const M beyondFull = Isa::IntGt(c, full);
    if (Isa::Bits(Isa::AndNot(Isa::AndNot(beyondFull, opaque), pass)) != 0) {
      OneByOne(coverage, passBits, blocks);
      return;
    }
    const I pairs = CoveragePairs(c);
    const I low = MixOpaque16(first, Isa::UnpackLo32(pairs, pairs));
    const I high = MixOpaque16(second, Isa::UnpackHi32(pairs, pairs));
    Isa::Scatter(blocks, 0, low);
    Isa::Scatter(blocks, 16, high);
  }

  // Nothing changes where the coverage is 0 or the image pixel's alpha is 32768.
  void Under16(I coverage, int passBits, char* const* blocks) const {
    const I first = Isa::Gather(blocks, 0);
    const I second = Isa::Gather(blocks, 16);
    const I full = Isa::SetI(static_cast<int32_t>(Depth::FULL));
    const M unchanged = Isa::Or(Isa::IntEq(Alphas16(first, second), full),
                                Isa::IntEq(Isa::AndI(coverage, Isa::SetI(0xFFFF)), Isa::Zero()));
    const int bits = passBits & ~Isa::Bits(unchanged);
    if (bits != 0) {
      OneByOne(coverage, bits, blocks);
    }
  }
};

}  // namespace
