// The PNG code of the media fallback (libpng), which goes when the OpenImageIO readers and
// writers come in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef VEXTREL_HAVE_PNG
#include "tools/fallback/png_io.h"
#include "tools/frame/errors.h"
#include "tools/frame/image.h"
#include "tools/preview/patterns.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A small image whose samples all differ, up to the depth's maximum.
cli::Image Ramp(int32_t width, int32_t height, int depth) {
  cli::Image image = cli::MakeImage(width, height, depth);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    image.samples[i] = static_cast<uint16_t>((i * 2654435761u) % (cli::MaxSample(depth) + 1));
  }
  image.samples[0] = static_cast<uint16_t>(cli::MaxSample(depth));
  return image;
}

TEST(CliPng, SampleConversions) {
  EXPECT_EQ(cli::PngSampleToDepth(255, 8, 16), 32768);
  EXPECT_EQ(cli::PngSampleToDepth(1, 8, 16), 129);  // (32768 + 127) / 255
  EXPECT_EQ(cli::PngSampleToDepth(128, 8, 16), 16448);
  EXPECT_EQ(cli::PngSampleToDepth(65535, 16, 16), 32768);
  EXPECT_EQ(cli::PngSampleToDepth(1, 16, 16), 1);  // (32768 + 32767) / 65535
  EXPECT_EQ(cli::PngSampleToDepth(65535, 16, 8), 255);
  EXPECT_EQ(cli::PngSampleToDepth(128, 16, 8), 0);  // (32640 + 32767) / 65535
  EXPECT_EQ(cli::PngSampleToDepth(129, 16, 8), 1);
  EXPECT_EQ(cli::PngSampleToDepth(200, 8, 8), 200);
  EXPECT_EQ(cli::DeepSampleToPng(32768), 65535);
  EXPECT_EQ(cli::DeepSampleToPng(16384), 32768);
  // Every 16-bit sample survives a trip through a 16-bit PNG.
  for (uint32_t v = 0; v <= 32768; ++v) {
    ASSERT_EQ(cli::PngSampleToDepth(cli::DeepSampleToPng(static_cast<uint16_t>(v)), 16, 16), v);
  }
}

TEST(CliPng, WrittenPicturesReadBackExactly) {
  for (int depth : {8, 16}) {
    cli::Image image = Ramp(7, 4, depth);
    EXPECT_EQ(cli::DecodePng(cli::EncodePng(image), depth, "x.png"), image) << depth;
  }
  // An 8-bit picture read at depth 16 takes the 8-bit rule, sample by sample.
  cli::Image eight = Ramp(3, 2, 8);
  cli::Image deep = cli::DecodePng(cli::EncodePng(eight), 16, "x.png");
  for (size_t i = 0; i < eight.samples.size(); ++i) {
    EXPECT_EQ(deep.samples[i], (eight.samples[i] * 32768u + 127u) / 255u);
  }
  EXPECT_THROW(cli::DecodePng(Bytes("\x89PNG\r\n\x1a\nnot really"), 8, "x.png"), cli::UsageError);
}

// The preview frames' fast compression reads back as the default.
TEST(CliPng, FastPngReadsBackAsTheDefault) {
  for (int depth : {8, 16}) {
    cli::Image image = cli::MakePattern("skyline", 96, 54, depth);
    std::vector<uint8_t> fast = cli::EncodePng(image, cli::PngCompression::FAST);
    EXPECT_NE(fast, cli::EncodePng(image));
    EXPECT_EQ(cli::DecodePng(fast, depth, "fast.png"), image) << depth;
  }
}
}  // namespace
#endif
