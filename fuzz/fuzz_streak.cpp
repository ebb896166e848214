// fuzz-streak: one streak drawn by DrawStreak8/DrawStreak16 into an image with inaccessible pages
// on both sides, from any floats (NaN, infinities, subnormals, huge values), any scale, any
// colour, images from 0x0 to 64x64 with padded or bottom-up rows.
//
// Checks, beyond the sanitizers and the guard pages:
//   - no byte outside the pixels is written (the image's sentinel bytes);
//   - no pixel outside the streak's clamped box changes;
//   - the image equals, byte for byte, the plain reference rasteriser's;
//   - 8 bits, with a positive vertical scale and a half-width that is not negative: each changed
//     pixel equals blend(colour with some coverage c <= the colour's alpha, old pixel).
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "harness/harness.h"
#include "render/blend.h"
#include "render/render.h"
#include "render/streak.h"
#include "tests/reference_render.h"

namespace {

// Released images kept for reuse, inaccessible in between: one for each layout met often.
constexpr size_t IMAGE_RESERVE = 16;

struct StreakCase {
  bool deep = false;
  bool under = false;
  harness::ImageSpec spec;
  RenderScale scale{};
  float halfWidth = 0.0f;
  float headX = 0.0f;
  float headY = 0.0f;
  float tailX = 0.0f;
  float tailY = 0.0f;
  PF_Pixel16 colour{};  // 8-bit cases use the low byte of each field
};

RenderScale DecodeScale(fuzz::Input& in, bool raw) {
  if (raw) {
    RenderScale scale{};
    scale.scaleXF = in.F32();
    scale.scaleYF = in.F32();
    scale.invScaleXF = in.F32();
    scale.invScaleYF = in.F32();
    return scale;
  }
  // The scales a host can give: downsample factors and a pixel aspect ratio.
  PF_InData in_data{};
  in_data.downsample_x = PF_RationalScale{int32_t(1 + in.Below(8)), 1 + in.Below(8)};
  in_data.downsample_y = PF_RationalScale{int32_t(1 + in.Below(8)), 1 + in.Below(8)};
  in_data.pixel_aspect_ratio = PF_RationalScale{int32_t(1 + in.Below(16)), 1 + in.Below(16)};
  return MakeRenderScale(&in_data);
}

// Raw bit patterns, or coordinates around a 64x64 image in steps of 1/16.
void DecodeGeometry(fuzz::Input& in, bool raw, StreakCase& c) {
  if (raw) {
    c.halfWidth = in.F32();
    c.headX = in.F32();
    c.headY = in.F32();
    c.tailX = in.F32();
    c.tailY = in.F32();
    return;
  }
  auto coordinate = [&in]() { return static_cast<float>(static_cast<int16_t>(in.U16())) / 16.0f; };
  c.halfWidth = static_cast<float>(in.U16()) / 256.0f;
  c.headX = coordinate();
  c.headY = coordinate();
  c.tailX = coordinate();
  c.tailY = coordinate();
}

void FillPixels(fuzz::Input& in, bool noise, harness::Image& image) {
  if (noise) {
    image.FillNoise(in.U32());
    return;
  }
  std::vector<uint8_t> bytes(size_t(image.Width()) * size_t(image.Height()) *
                             image.BytesPerPixel());
  for (uint8_t& byte : bytes) {
    byte = in.U8();
  }
  image.SetBytes(bytes);
}

void PrintCase(const StreakCase& c) {
  std::fprintf(stderr,
               "case: %s %s, image %" PRId32 "x%" PRId32 " padding %" PRId32
               "%s,\n"
               "  scale {%a, %a, %a, %a}, halfWidth %a, head (%a, %a), tail (%a, %a),\n"
               "  colour {%u, %u, %u, %u}\n",
               c.deep ? "DrawStreak16" : "DrawStreak8", c.under ? "under" : "over", c.spec.width,
               c.spec.height, c.spec.rowPadding, c.spec.bottomUp ? " bottom-up" : "",
               double(c.scale.scaleXF), double(c.scale.scaleYF), double(c.scale.invScaleXF),
               double(c.scale.invScaleYF), double(c.halfWidth), double(c.headX), double(c.headY),
               double(c.tailX), double(c.tailY), c.colour.alpha, c.colour.red, c.colour.green,
               c.colour.blue);
}

template <typename Pixel>
Pixel PixelAt(const std::vector<uint8_t>& bytes, int32_t width, int32_t x, int32_t y) {
  Pixel pixel;
  std::memcpy(&pixel, bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * sizeof(Pixel),
              sizeof(Pixel));
  return pixel;
}

// The checks below compare every pixel: they carry no coverage instrumentation (their branches
// say nothing about the code under test) and call no memcmp (which libFuzzer intercepts to learn
// compared bytes, at a cost per call).
#define VEXTREL_FUZZ_CHECK __attribute__((no_sanitize("coverage"), noinline))
#define VEXTREL_FUZZ_CHECK_INLINE __attribute__((no_sanitize("coverage")))

VEXTREL_FUZZ_CHECK_INLINE bool SamePixel(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

VEXTREL_FUZZ_CHECK_INLINE bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// Each changed pixel is blend(colour with some coverage c <= alpha, old pixel).
VEXTREL_FUZZ_CHECK bool CoverageWithinAlpha(const StreakCase& c, const std::vector<uint8_t>& before,
                                            const std::vector<uint8_t>& after,
                                            BlendFunc<PF_Pixel> blend) {
  const PF_Pixel colour{uint8_t(c.colour.alpha), uint8_t(c.colour.red), uint8_t(c.colour.green),
                        uint8_t(c.colour.blue)};
  for (int32_t y = 0; y < c.spec.height; ++y) {
    for (int32_t x = 0; x < c.spec.width; ++x) {
      const PF_Pixel old = PixelAt<PF_Pixel>(before, c.spec.width, x, y);
      const PF_Pixel now = PixelAt<PF_Pixel>(after, c.spec.width, x, y);
      if (SamePixel(old, now)) {
        continue;
      }
      bool found = false;
      for (uint32_t coverage = 0; coverage <= colour.alpha && !found; ++coverage) {
        PF_Pixel src = colour;
        src.alpha = uint8_t(coverage);
        PF_Pixel out = old;
        blend(&src, &out, &out);
        found = SamePixel(out, now);
      }
      if (!found) {
        std::fprintf(stderr, "pixel (%" PRId32 ", %" PRId32 ") is no blend of the colour\n", x, y);
        return false;
      }
    }
  }
  return true;
}

VEXTREL_FUZZ_CHECK bool OutsideBoxUnchanged(const StreakCase& c, const std::vector<uint8_t>& before,
                                            const std::vector<uint8_t>& after) {
  const reference::Box box = reference::StreakBox(c.scale, c.halfWidth, c.headX, c.headY, c.tailX,
                                                  c.tailY, c.spec.width, c.spec.height);
  const size_t pixel = c.deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
  for (int32_t y = 0; y < c.spec.height; ++y) {
    for (int32_t x = 0; x < c.spec.width; ++x) {
      const bool inside =
          box.draws && x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
      const size_t at = (size_t(y) * size_t(c.spec.width) + size_t(x)) * pixel;
      if (!inside && !SameBytes(before.data() + at, after.data() + at, pixel)) {
        std::fprintf(stderr, "pixel (%" PRId32 ", %" PRId32 ") outside the box changed\n", x, y);
        return false;
      }
    }
  }
  return true;
}

template <typename Pixel>
std::vector<uint8_t> ReferenceBytes(const StreakCase& c, const std::vector<uint8_t>& before) {
  auto frame = reference::Frame<Pixel>::FromBytes(c.spec.width, c.spec.height, before);
  if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16)) {
    reference::DrawStreak16(c.scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY, c.colour,
                            frame, c.under ? reference::Under16 : reference::Over16);
  } else {
    const PF_Pixel colour{uint8_t(c.colour.alpha), uint8_t(c.colour.red), uint8_t(c.colour.green),
                          uint8_t(c.colour.blue)};
    reference::DrawStreak8(c.scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY, colour, frame,
                           c.under ? reference::Under8 : reference::Over8);
  }
  return frame.Bytes();
}

harness::Host& SquareRootHost() {
  static harness::Host* host = [] {
    auto* made = new harness::Host;
    made->SetLogEnabled(false);
    return made;
  }();
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::SetGuardedImageReserve(IMAGE_RESERVE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  StreakCase c;
  const uint8_t flags = in.U8();
  c.deep = (flags & 1u) != 0;
  c.under = (flags & 2u) != 0;
  const bool rawScale = (flags & 8u) != 0;
  const bool rawGeometry = (flags & 16u) != 0;
  const bool noise = (flags & 32u) != 0;
  const size_t pixelSize = c.deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
  c.spec.width = int32_t(in.Below(65));
  c.spec.height = int32_t(in.Below(65));
  c.spec.deep = c.deep;
  c.spec.rowPadding = int32_t(in.Below(4) * pixelSize);
  c.spec.bottomUp = (flags & 4u) != 0;
  c.spec.guardBefore = true;
  c.spec.guardAfter = true;
  c.scale = DecodeScale(in, rawScale);
  DecodeGeometry(in, rawGeometry, c);
  if (c.deep) {
    c.colour = PF_Pixel16{in.U16(), in.U16(), in.U16(), in.U16()};
  } else {
    c.colour = PF_Pixel16{in.U8(), in.U8(), in.U8(), in.U8()};
  }

  harness::Image image(c.spec);
  FillPixels(in, noise, image);
  const std::vector<uint8_t> before = image.Bytes();

  harness::Host& host = SquareRootHost();
  {
    const harness::CurrentHostScope scope(host);
    if (c.deep) {
      DrawStreak16(&host.InData(), &c.scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY,
                   c.colour, &image.World(), c.under ? BlendUnder16 : BlendOver16);
    } else {
      const PF_Pixel colour{uint8_t(c.colour.alpha), uint8_t(c.colour.red), uint8_t(c.colour.green),
                            uint8_t(c.colour.blue)};
      DrawStreak8(&host.InData(), &c.scale, c.halfWidth, c.headX, c.headY, c.tailX, c.tailY, colour,
                  &image.World(), c.under ? BlendUnder8 : BlendOver8);
    }
  }
  const std::vector<uint8_t> after = image.Bytes();
#ifdef FUZZ_AFTER_DRAW  // the corpus replay (fuzz/corpus_streaks.cpp) looks at every image
  FUZZ_AFTER_DRAW(after);
#endif

  if (!image.CheckPadding().empty()) {
    PrintCase(c);
    fuzz::Fail("bytes outside the pixels were written");
  }
  if (!OutsideBoxUnchanged(c, before, after)) {
    PrintCase(c);
    fuzz::Fail("a pixel outside the clamped box changed");
  }
  const std::vector<uint8_t> expected =
      c.deep ? ReferenceBytes<PF_Pixel16>(c, before) : ReferenceBytes<PF_Pixel>(c, before);
  if (after != expected) {
    PrintCase(c);
    fuzz::Fail("the image differs from the reference rasteriser's");
  }
  const bool boundedCoverage = c.scale.scaleYF > 0.0f && c.halfWidth >= 0.0f;
  if (!c.deep && boundedCoverage &&
      !CoverageWithinAlpha(c, before, after, c.under ? BlendUnder8 : BlendOver8)) {
    PrintCase(c);
    fuzz::Fail("a changed pixel is not the colour blended with a coverage <= its alpha");
  }
  return 0;
}
