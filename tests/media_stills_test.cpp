// Stills and image sequences through OpenImageIO: the pixel rules, round trips per format, straight
// alpha, sequences on disk and resampling (tests/disk_failure_test.cpp has the writes that
// fail). Built with the library, in native builds only.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/tool_test.h"
#include "tools/frame/byte_writer.h"
#include "tools/frame/errors.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/image.h"
#include "tools/frame/pam_io.h"
#include "tools/frame/samples.h"
#include "tools/media/media.h"
#include "tools/media/still_io.h"
#include "tools/media/still_pixels.h"

namespace fs = std::filesystem;

namespace {

// Adds nothing to ToolTest. The separate name gives the tests that need Path() a suite of their
// own; GoogleTest does not allow TEST and TEST_F under one suite name, so the checks that touch no
// files use other suite names.
class MediaStillsTest : public vextrel_test::ToolTest {};

// Replaces whatever is at the path, without the overwrite rule of the sinks. Binary mode keeps CR
// LF and other bytes as given, and the temporary stream closes at the end of the statement, so the
// next read sees the whole file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes the bytes as numbers because a string literal turned into a std::string stops at its first
// zero byte, and many of the headers and samples built here contain zeros.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) {
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// A file that cannot be opened gives an empty string and no failure, so the caller's own check has
// to notice it.
std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file written by OpenImageIO as it is, with `type` samples of `channels` channels.
template <typename Sample>
void WriteRaw(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
              const std::vector<Sample>& samples, bool unassociated = true,
              OIIO::TypeDesc fileType = OIIO::TypeDesc::UNKNOWN, int bitsPerSample = 0) {
  // The spec holds the type stored in the file, while `type` describes the samples in memory;
  // write_image converts between them. That is how 16-bit samples end up as half floats in h.exr
  // below.
  OIIO::ImageSpec spec(width, height, channels,
                       fileType == OIIO::TypeDesc::UNKNOWN ? type : fileType);
  // Without this attribute OpenImageIO takes the colour as already multiplied by alpha. Passing
  // false is how a test makes a file that declares premultiplied colour.
  if (unassociated) {
    spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  if (bitsPerSample > 0) {
    spec.attribute("oiio:BitsPerSample", bitsPerSample);
  }
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
  // A failed ASSERT returns from this helper and not from the test that called it, so the test
  // goes on and may report a second failure when it opens the file.
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->open(path, spec)) << output->geterror();
  ASSERT_TRUE(output->write_image(type, samples.data())) << output->geterror();
  ASSERT_TRUE(output->close());
}

// The samples of a file as OpenImageIO gives them as `type`, with alpha as stored.
template <typename Sample>
std::vector<Sample> ReadRaw(const std::string& path, OIIO::TypeDesc type) {
  // Asks for alpha as stored. By default the library multiplies the colour of a straight-alpha
  // file by its alpha, and the test would then compare changed values.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(input);
  // ASSERT macros need a function that returns void, so a failed open is recorded by the EXPECT
  // above and the empty result keeps the null input from being used.
  if (!input) {
    return {};
  }
  const OIIO::ImageSpec& spec = input->spec();
  std::vector<Sample> samples(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(input->read_image(0, 0, 0, spec.nchannels, type, samples.data()));
  return samples;
}

// Opens the file anew on each call, so a comparison sees what is on disk and nothing a sink still
// holds. A still has the one frame 0.
frame::Image ReadStill(const std::string& path, int depth) {
  return media::OpenStill(path)->ReadFrame(0, depth);
}

// For a test that keeps its sink open over several frames; the sink has to be told the size and
// depth before the first Write.
frame::SinkFormat FormatFor(const frame::Image& image) {
  frame::SinkFormat format;
  format.width = image.width;
  format.height = image.height;
  format.depth = image.depth;
  return format;
}

// Size and depth come from the image and replace those in `format`, so callers set just the
// options they test. The default rules refuse an existing file: a test that writes a path twice
// must set rules.overwrite or remove the file first.
void WriteStill(const std::string& path, const frame::Image& image,
                frame::SinkFormat format = frame::SinkFormat{}) {
  format.width = image.width;
  format.height = image.height;
  format.depth = image.depth;
  std::unique_ptr<frame::FrameSink> sink = media::CreateStillSink(path, format);
  sink->Write(0, 0, image);
  sink->Finish();
}

// Every sample value of the depth in each colour channel, at full, small and middle alpha, and
// every alpha value; colour is 0 where alpha is 0 (premultiplied formats cannot keep it).
frame::Image EveryValue(int depth) {
  uint32_t full = frame::MaxSample(depth);
  // The third alpha is 85 at depth 8 and 10922 at depth 16. With alpha 1 a premultiplied colour is
  // at its smallest, which is the hardest case for dividing it back.
  const uint32_t alphas[] = {full, 1u, full / 3u};
  int32_t width = depth == 16 ? 256 : 32;
  // Four groups of full + 1 pixels, with enough rows to hold them. At depth 16 that is (131076 +
  // 255) / 256 = 513 rows, or 131328 pixels; at depth 8 it is (1024 + 255) / 32 = 39 rows, more
  // than the 32 needed.
  int32_t height = static_cast<int32_t>((4u * (full + 1u) + 255u) / static_cast<uint32_t>(width));
  frame::Image image = frame::MakeImage(width, height, depth);
  for (size_t i = 0; i < image.PixelCount(); ++i) {
    auto v = static_cast<uint32_t>(i % (full + 1u));
    // The pixels beyond the four groups would get group 4, past the end of `alphas`; the minimum
    // keeps them in group 3, where they repeat the start of the alpha ramp.
    size_t group = std::min<size_t>(i / (full + 1u), 3u);
    const uint32_t alpha = group < 3 ? alphas[group] : v;
    image.SetSample(i, 0, static_cast<uint16_t>(alpha == 0 ? 0 : v));
    image.SetSample(i, 1, static_cast<uint16_t>(alpha == 0 ? 0 : full - v));
    // 7 shares no factor with 256 or with 32769, so blue also runs through each value of the depth
    // once per group, in another order than red and green. A swap of channels therefore shows up.
    image.SetSample(i, 2, static_cast<uint16_t>(alpha == 0 ? 0 : (v * 7u) % (full + 1u)));
    image.SetSample(i, 3, static_cast<uint16_t>(alpha));
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// The pixel rules

TEST(MediaStillsRules, IntegerSamplesAtTheirEdges) {
  struct Case {
    uint32_t value;
    uint16_t at8;
    uint16_t at16;
  };
  // 16-bit v: (v x 255 + 32767) / 65535 and (v x 32768 + 32767) / 65535.
  const Case sixteen[] = {{0, 0, 0},           {1, 0, 1},           {2, 0, 1},
                          {3, 0, 2},           {128, 0, 64},        {129, 1, 65},
                          {32767, 127, 16384}, {32768, 128, 16384}, {65534, 255, 32767},
                          {65535, 255, 32768}};
  // 32767 and 32768 lie on both sides of the middle at depth 8: 8388352 / 65535 is 127 and 8388607
  // / 65535 is 128. At depth 16 both give 16384, since two file values share most host values.
  for (const Case& c : sixteen) {
    EXPECT_EQ(media::Sample16ToDepth(c.value, 8), c.at8) << c.value;
    EXPECT_EQ(media::Sample16ToDepth(c.value, 16), c.at16) << c.value;
  }
  // 8-bit v: unchanged at depth 8, (v x 32768 + 127) / 255 at depth 16.
  const Case eight[] = {
      {0, 0, 0}, {1, 1, 129}, {127, 127, 16320}, {128, 128, 16448}, {255, 255, 32768}};
  for (const Case& c : eight) {
    EXPECT_EQ(media::Sample8ToDepth(c.value, 8), c.at8) << c.value;
    EXPECT_EQ(media::Sample8ToDepth(c.value, 16), c.at16) << c.value;
  }
  // Host depth 16 at depth 8: (s x 255 + 16384) / 32768, ties up.
  const Case host[] = {
      {0, 0, 0}, {64, 0, 64}, {65, 1, 65}, {16384, 128, 16384}, {32768, 255, 32768}};
  // 64 and 65 sit around the first step: 32704 / 32768 is 0 and 32959 / 32768 is 1. 16384 is an
  // exact tie, 127.5, and (4177920 + 16384) / 32768 is exactly 128.
  for (const Case& c : host) {
    EXPECT_EQ(media::Host16ToDepth(c.value, 8), c.at8) << c.value;
    EXPECT_EQ(media::Host16ToDepth(c.value, 16), c.at16) << c.value;
  }
}

TEST(MediaStillsRules, FloatSamplesAreClampedAndRoundedHalfUp) {
  struct Case {
    float value;
    uint16_t at8;
    uint16_t at16;
  };
  // The value just under 0.5 / 32768 guards the way of rounding. Scaled, it is 0.5 less 2^-25;
  // adding 0.5 in single precision rounds that sum to 1.0 and would give 1 where 0 is right. NaN
  // has a row because it fails every ordered comparison, so a plain clamp can let it through to
  // the integer conversion.
  const Case cases[] = {
      {0.0f, 0, 0},
      {-0.5f, 0, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {1.0f, 255, 32768},
      {2.0f, 255, 32768},
      {std::numeric_limits<float>::infinity(), 255, 32768},
      {0.5f, 128, 16384},       // 127.5 rounds up
      {0.5f / 32768.0f, 0, 1},  // 0.5 rounds up
      {1.5f / 32768.0f, 0, 2},
      {std::nextafter(0.5f / 32768.0f, 0.0f), 0, 0},
      {0.25f, 64, 8192},  // 63.75
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media::FloatToDepth(c.value, 8), c.at8) << c.value;
    EXPECT_EQ(media::FloatToDepth(c.value, 16), c.at16) << c.value;
  }
}

// The write rules are the inverses of the read rules for every sample value.
TEST(MediaStillsRules, WriteRulesInvertTheReadRules) {
  // The loop includes 32768, the maximum of depth 16, which makes 32769 values. ASSERT stops at
  // the first wrong one, where EXPECT could print thousands of lines.
  for (uint32_t s = 0; s <= 32768u; ++s) {
    ASSERT_EQ(media::Sample16ToDepth(frame::DeepToWide(s), 16), s);
    ASSERT_EQ(media::FloatToDepth(media::HostToFloat(s, 16), 16), s);
  }
  for (uint32_t s = 0; s <= 255u; ++s) {
    ASSERT_EQ(media::FloatToDepth(media::HostToFloat(s, 8), 8), s);
  }
}

// The cases with a maximum of 255 or less land in 0 to 255 and the larger ones in 0 to 65535: 7 of
// 15 is 7 x 255 / 15 = 119, and 1023 of 1023 is 65535. Samples that already have the maximum 255
// or 65535 stay as they are.
TEST(MediaStillsRules, OtherMaxvalsScaleToTheNearestLibraryValue) {
  EXPECT_EQ(media::ScaleToLibraryRange(0, 1023), 0);
  EXPECT_EQ(media::ScaleToLibraryRange(1023, 1023), 65535);
  EXPECT_EQ(media::ScaleToLibraryRange(511, 1023), 32735);  // 32735.47
  EXPECT_EQ(media::ScaleToLibraryRange(512, 1023), 32800);  // 32799.53
  EXPECT_EQ(media::ScaleToLibraryRange(7, 15), 119);
  EXPECT_EQ(media::ScaleToLibraryRange(1, 1), 255);
  EXPECT_EQ(media::ScaleToLibraryRange(200, 255), 200);
  EXPECT_EQ(media::ScaleToLibraryRange(40000, 65535), 40000);
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST_F(MediaStillsTest, LosslessFormatsRoundTripEveryValueExactly) {
  for (int depth : {8, 16}) {
    frame::Image image = EveryValue(depth);
    for (const char* name : {"a.png", "a.tif", "a.exr", "a.pam", "a.dpx"}) {
      // The depth is part of the name because WriteStill refuses to replace a file, and each
      // format is written once per depth.
      std::string path = Path(std::to_string(depth) + name);
      WriteStill(path, image);
      std::unique_ptr<frame::FrameSource> source = media::OpenStill(path);
      EXPECT_EQ(source->Info().width, image.width);
      EXPECT_TRUE(source->Info().hasAlpha) << path;
      // In the EXR, c x a can need 30 bits where a float holds 24. The error left after dividing
      // by alpha is far below half a step of 1/32768, so rounding brings back the exact sample.
      EXPECT_TRUE(source->ReadFrame(0, depth) == image) << path;
    }
  }
}

TEST_F(MediaStillsTest, PamKeepsTheExactWritersBytes) {
  frame::Image image = EveryValue(16);
  WriteStill(Path("a.pam"), image);
  // Comparing the bytes and not the pixels fixes the header too, which a round trip through our
  // own reader could not tell apart from another valid one.
  std::vector<uint8_t> expected = frame::EncodePam(image);
  EXPECT_EQ(ReadBytes(Path("a.pam")), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(media::OpenStill(Path("a.pam"))->Info().bitsPerChannel, 16);
}

// EXR holds premultiplied float colour: the file's values are c x a, and reading divides them
// back; alpha 0 leaves transparent black.
TEST_F(MediaStillsTest, ExrIsPremultipliedInTheFile) {
  frame::Image image = frame::MakeImage(2, 1, 16);
  // The first pixel is 0.5, 0.25, 0.125 at alpha 0.5, so the file must hold 0.25, 0.125, 0.0625.
  // The second has colour under alpha 0, and its products are all 0, so that colour cannot come
  // back.
  const uint16_t pixels[] = {16384, 8192, 4096, 16384, 32768, 100, 0, 0};
  image.SetRgba(std::vector<uint16_t>(std::begin(pixels), std::end(pixels)));
  WriteStill(Path("a.exr"), image);
  std::vector<float> stored = ReadRaw<float>(Path("a.exr"), OIIO::TypeDesc::FLOAT);
  EXPECT_EQ(stored, (std::vector<float>{0.25f, 0.125f, 0.0625f, 0.5f, 0, 0, 0, 0}));
  frame::Image back = ReadStill(Path("a.exr"), 16);
  EXPECT_EQ(back.Rgba(), (std::vector<uint16_t>{16384, 8192, 4096, 16384, 0, 0, 0, 0}));

  // Half float on request: lossy beyond 11 significant bits.
  frame::SinkFormat half;
  half.halfFloat = true;
  frame::Image fine = frame::MakeImage(1, 1, 16);
  fine.SetRgba({32767, 1, 12345, 32768});
  WriteStill(Path("h.exr"), fine, half);
  // Between 0.5 and 1 half floats are 16/32768 apart, so 32767 goes to 32768. Between 0.25 and 0.5
  // they are 8/32768 apart, and 12345 / 8 = 1543.125 gives 1543 x 8 = 12344. The value 1 is 2^-15,
  // which a half holds exactly. Alpha is full, so premultiplying adds no loss.
  EXPECT_EQ(ReadStill(Path("h.exr"), 16).Rgba(), (std::vector<uint16_t>{32768, 1, 12344, 32768}));
}

TEST_F(MediaStillsTest, JpegIsWithinItsLossAndOpaque) {
  frame::Image image = frame::MakeImage(64, 32, 8);
  // Slow ramps, up to 252 across and 248 down, keep the JPEG loss small. Alpha 77 must be dropped
  // and not multiplied in: 252 would then come back near 76, far outside the tolerance below.
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      image.SetSample(x, y, 0, static_cast<uint16_t>(x * 4));
      image.SetSample(x, y, 1, static_cast<uint16_t>(y * 8));
      image.SetSample(x, y, 2, 128);
      image.SetSample(x, y, 3, 77);  // dropped
    }
  }
  WriteStill(Path("a.jpg"), image);
  std::unique_ptr<frame::FrameSource> source = media::OpenStill(Path("a.jpg"));
  EXPECT_FALSE(source->Info().hasAlpha);
  frame::Image back = source->ReadFrame(0, 8);
  int worst = 0;
  const std::vector<uint16_t> read = back.Rgba();
  const std::vector<uint16_t> written = image.Rgba();
  for (size_t i = 0; i < read.size(); ++i) {
    // Each fourth sample is alpha, which the file does not hold. It has to come back as exactly
    // 255, so it is checked apart from the lossy colour.
    if (i % 4 == 3) {
      ASSERT_EQ(read[i], 255);
    } else {
      worst = std::max(worst, std::abs(int{read[i]} - int{written[i]}));
    }
  }
  EXPECT_LE(worst, 6);  // a smooth image at the default quality 95 (5 measured)
}

// ---------------------------------------------------------------------------------------------
// Straight alpha and the conversions of files made by others

TEST_F(MediaStillsTest, HalfTransparentPixelsKeepTheirColour) {
  const std::vector<uint8_t> straight = {200, 100, 50, 128};
  WriteRaw(Path("a.png"), 1, 1, 4, OIIO::TypeDesc::UINT8, straight);
  WriteRaw(Path("a.tif"), 1, 1, 4, OIIO::TypeDesc::UINT8, straight);
  // A TIFF that says its colour is premultiplied (100, 50, 25 is 200, 100, 50 at alpha 128).
  WriteRaw(Path("p.tif"), 1, 1, 4, OIIO::TypeDesc::UINT8, std::vector<uint8_t>{100, 50, 25, 128},
           false);
  WriteRaw(Path("a.exr"), 1, 1, 4, OIIO::TypeDesc::FLOAT,
           std::vector<float>{0.25f, 0.125f, 0.0625f, 0.5f});
  EXPECT_EQ(ReadStill(Path("a.png"), 8).Rgba(), (std::vector<uint16_t>{200, 100, 50, 128}));
  EXPECT_EQ(ReadStill(Path("a.tif"), 8).Rgba(), (std::vector<uint16_t>{200, 100, 50, 128}));
  // 199 and not 200 is right: the file holds 100 at alpha 128, and 100 x 255 / 128 is 199.2. The
  // other two are 99.6 and 49.8, which round to 100 and 50.
  EXPECT_EQ(ReadStill(Path("p.tif"), 8).Rgba(), (std::vector<uint16_t>{199, 100, 50, 128}));
  // 0.25 / 0.5 gives 16384. WriteRaw set the straight-alpha attribute here as well, and the reader
  // must still treat EXR colour as premultiplied.
  EXPECT_EQ(ReadStill(Path("a.exr"), 16).Rgba(), (std::vector<uint16_t>{16384, 8192, 4096, 16384}));

  // And written straight: the PNG and TIFF files hold the colour as it is.
  frame::Image image = frame::MakeImage(1, 1, 8);
  image.SetRgba({200, 100, 50, 128});
  for (const char* name : {"w.png", "w.tif"}) {
    WriteStill(Path(name), image);
    // ReadRaw goes straight to the library, so an error made the same way in our writer and our
    // reader cannot cancel out.
    EXPECT_EQ(ReadRaw<uint8_t>(Path(name), OIIO::TypeDesc::UINT8),
              (std::vector<uint8_t>{200, 100, 50, 128}))
        << name;
  }
}

TEST_F(MediaStillsTest, SixteenBitAndFloatFilesFollowTheRules) {
  // The last word of each pixel is its alpha: 32767 for the first and 129 for the second. PNG
  // colour is straight, so even that small alpha must leave 32768, 65534 and 65535 to the plain
  // conversion rule.
  const std::vector<uint16_t> words = {0, 1, 2, 32767, 32768, 65534, 65535, 129};
  WriteRaw(Path("a.png"), 2, 1, 4, OIIO::TypeDesc::UINT16, words);
  EXPECT_EQ(ReadStill(Path("a.png"), 16).Rgba(),
            (std::vector<uint16_t>{0, 1, 1, 16384, 16384, 32767, 32768, 65}));
  EXPECT_EQ(ReadStill(Path("a.png"), 8).Rgba(),
            (std::vector<uint16_t>{0, 0, 0, 127, 128, 255, 255, 1}));

  // Both alphas are 1.0, so the division by alpha changes nothing and the results show the clamp
  // and the rounding alone. At depth 8, 1.5 / 32768 is about 0.01 of a step and becomes 0.
  const std::vector<float> floats = {0.5f, 0.5f / 32768.0f, -1.0f, 1.0f,
                                     2.0f, 1.5f / 32768.0f, 0.25f, 1.0f};
  WriteRaw(Path("a.exr"), 2, 1, 4, OIIO::TypeDesc::FLOAT, floats);
  EXPECT_EQ(ReadStill(Path("a.exr"), 16).Rgba(),
            (std::vector<uint16_t>{16384, 1, 0, 32768, 32768, 2, 8192, 32768}));
  EXPECT_EQ(ReadStill(Path("a.exr"), 8).Rgba(),
            (std::vector<uint16_t>{128, 0, 0, 255, 255, 0, 64, 255}));

  // An 8-bit grey file without alpha: grey replicated, opaque.
  WriteRaw(Path("g.png"), 2, 1, 1, OIIO::TypeDesc::UINT8, std::vector<uint8_t>{1, 128});
  // 1 becomes (32768 + 127) / 255 = 129 and 128 becomes (4194304 + 127) / 255 = 16448, the same
  // rule as for a colour file. The missing alpha is filled with the depth's maximum.
  EXPECT_EQ(ReadStill(Path("g.png"), 16).Rgba(),
            (std::vector<uint16_t>{129, 129, 129, 32768, 16448, 16448, 16448, 32768}));
}

TEST_F(MediaStillsTest, BitsPerChannelOfEachKindOfSource) {
  struct Case {
    const char* name;
    OIIO::TypeDesc fileType;
    // 0 leaves the attribute unset, and the file then has the full width of its type. Just the DPX
    // case asks for fewer bits, 10 inside a 16-bit type.
    int bitsPerSample;
    int expected;
  };
  const Case cases[] = {
      {"a.png", OIIO::TypeDesc::UINT8, 0, 8},    {"a.tif", OIIO::TypeDesc::UINT16, 0, 16},
      {"a.dpx", OIIO::TypeDesc::UINT16, 10, 10}, {"h.exr", OIIO::TypeDesc::HALF, 0, 16},
      {"f.exr", OIIO::TypeDesc::FLOAT, 0, 32},
  };
  const std::vector<uint16_t> samples(2 * 2 * 3, 40000);
  for (const Case& c : cases) {
    WriteRaw(Path(c.name), 2, 2, 3, OIIO::TypeDesc::UINT16, samples, true, c.fileType,
             c.bitsPerSample);
    std::unique_ptr<frame::FrameSource> source = media::OpenStill(Path(c.name));
    EXPECT_EQ(source->Info().bitsPerChannel, c.expected) << c.name;
    EXPECT_FALSE(source->Info().hasAlpha) << c.name;
    EXPECT_EQ(source->Info().frameCount, 1);
    // Index 3 is the alpha of the first pixel. None of these files has one, so it must be opaque
    // at the depth asked for, whatever the file's own type.
    EXPECT_EQ(source->ReadFrame(0, 16).Rgba()[3], 32768) << c.name;
  }
}

TEST_F(MediaStillsTest, NetpbmAtAnyMaxvalWithOneToFourChannels) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because the binary samples contain zero bytes.
    std::string bytes;
    int bits;
    bool alpha;
    std::vector<uint16_t> expected8;  // the first pixel at depth 8
  };
  const Case cases[] = {
      {"a.pgm", std::string("P5\n# grey\n1 1\n15\n") + '\x07', 8, false, {119, 119, 119, 255}},
      {"b.pgm", "P2 1 1 15 15\n", 8, false, {255, 255, 255, 255}},
      {"c.ppm",
       "P6 1 1 1023\n" + Bytes({0x01, 0xff, 0x03, 0xff, 0, 0}),
       10,
       false,
       {127, 255, 0, 255}},
      {"d.ppm", "P3\n1 1\n255\n10 20 30\n", 8, false, {10, 20, 30, 255}},
      {"e.pam",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
           Bytes({0xff, 0xff, 0x80, 0x00}),
       16,
       true,
       {255, 255, 255, 128}},
      {"f.pam",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + Bytes({1, 2, 3}),
       8,
       false,
       {1, 2, 3, 255}},
      {"g.pnm",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 3\nENDHDR\n" + Bytes({1, 2, 3, 3}),
       8,
       true,
       {85, 170, 255, 255}},
      // Lines ending in CR LF, the exact kind too.
      {"i.pam",
       "P7\r\nWIDTH 1\r\nHEIGHT 1\r\nDEPTH 4\r\nMAXVAL 255\r\nTUPLTYPE RGB_ALPHA\r\nENDHDR\r\n" +
           Bytes({1, 2, 3, 4}),
       8,
       true,
       {1, 2, 3, 4}},
  };
  // The sample 511 of 1023 in c.ppm takes two steps: 32735 in the library's 16-bit range, then
  // (32735 x 255 + 32767) / 65535 = 127. Above a maximum of 255 a sample is two bytes, high byte
  // first. g.pnm has no TUPLTYPE, so its four channels alone say that there is alpha, and its P7
  // header decides the kind, not the name's ending.
  for (const Case& c : cases) {
    WriteBytes(Path(c.name), c.bytes);
    std::unique_ptr<frame::FrameSource> source = media::OpenStill(Path(c.name));
    EXPECT_EQ(source->Info().bitsPerChannel, c.bits) << c.name;
    EXPECT_EQ(source->Info().hasAlpha, c.alpha) << c.name;
    EXPECT_EQ(source->ReadFrame(0, 8).Rgba(), c.expected8) << c.name;
  }
  // A 16-bit RGB PAM at MAXVAL 32768 gives the host's samples unchanged, as the exact reader does.
  WriteBytes(Path("h.pam"), "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 32768\nTUPLTYPE RGB\nENDHDR\n" +
                                Bytes({0x00, 0x01, 0x40, 0x00, 0x80, 0x00}));
  // The two-byte samples are 1, 16384 and 32768. The fourth value is the alpha that the file
  // lacks, at the maximum of depth 16.
  EXPECT_EQ(ReadStill(Path("h.pam"), 16).Rgba(), (std::vector<uint16_t>{1, 16384, 32768, 32768}));
}

TEST_F(MediaStillsTest, ExrDataWindowIsPlacedInTheDisplayWindow) {
  OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeDesc::FLOAT);
  // x and y place the 2 x 1 block of stored pixels, and full_width and full_height give the 4 x 3
  // frame they belong to. The reader must return the frame's size, not the block's.
  spec.x = 1;
  spec.y = 2;
  spec.full_width = 4;
  spec.full_height = 3;
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(Path("w.exr"));
  ASSERT_TRUE(output->open(Path("w.exr"), spec));
  const std::vector<float> samples = {1, 1, 1, 1, 0, 0, 0.5f, 0.5f};
  ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, samples.data()));
  ASSERT_TRUE(output->close());
  frame::Image image = ReadStill(Path("w.exr"), 8);
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 3);
  std::vector<uint16_t> expected(4 * 3 * 4, 0);
  const uint16_t inside[] = {255, 255, 255, 255, 0, 0, 255, 128};
  // Row 2, column 1 of a frame four pixels wide, four samples to a pixel: the copy starts at
  // sample 36. The second pixel's blue is 0.5 at alpha 0.5, which divides back to 255, and that
  // alpha is 127.5, rounded up to 128.
  std::copy(std::begin(inside), std::end(inside), expected.begin() + (2 * 4 + 1) * 4);
  EXPECT_EQ(image.Rgba(), expected);

  // A data window that starts left of and above the display window (at -1, -1 in a display
  // window at 0, 0): only its last pixel is in the frame.
  spec.x = -1;
  // With 2 x 2 pixels from -1, -1, the block covers columns and rows -1 and 0, while the frame is
  // 2 x 1 from 0, 0. They share the pixel at 0, 0; the frame's second pixel has no data and stays
  // transparent black. `spec` keeps the width of 2 from above.
  spec.y = -1;
  spec.height = 2;
  spec.full_width = 2;
  spec.full_height = 1;
  output = OIIO::ImageOutput::create(Path("before.exr"));
  ASSERT_TRUE(output->open(Path("before.exr"), spec));
  // The 9s belong to pixels outside the frame. They would clamp to 255, so a row or column placed
  // one off shows at once.
  const std::vector<float> rows = {9, 9, 9, 1, 9, 9, 9, 1, 9, 9, 9, 1, 1, 0.5f, 0, 1};
  ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, rows.data()));
  ASSERT_TRUE(output->close());
  EXPECT_EQ(ReadStill(Path("before.exr"), 8).Rgba(),
            (std::vector<uint16_t>{255, 128, 0, 255, 0, 0, 0, 0}));
}

// A data window at the far end of 32 bits: its pixels' places in the frame do not fit in 32 bits
// either, and are outside the frame.
TEST_F(MediaStillsTest, DataWindowFarOutsideTheDisplayWindowLeavesTheFrameEmpty) {
  OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeDesc::FLOAT);
  // The first pixel's column is the largest 32-bit integer and the second would be one more, so
  // the reader has to work out places in a wider type. A sum that wrapped around to a negative
  // number could pass a test against the right edge.
  spec.x = 2147483647;
  spec.full_width = 4;
  spec.full_height = 1;
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(Path("far.dpx"));
  ASSERT_TRUE(output->open(Path("far.dpx"), spec));
  // Opaque white, so that a single pixel placed in the frame by mistake differs from the
  // transparent black expected.
  const std::vector<float> samples(8, 1.0f);
  ASSERT_TRUE(output->write_image(OIIO::TypeDesc::FLOAT, samples.data()));
  ASSERT_TRUE(output->close());
  frame::Image image = ReadStill(Path("far.dpx"), 8);
  ASSERT_EQ(image.width, 4);
  EXPECT_EQ(image.Rgba(), std::vector<uint16_t>(4 * 1 * 4, 0));
}

// 10-bit samples filled three to a 32-bit word: rows that end inside a word lose their last
// sample in OpenImageIO's reader, so they are refused; rows of whole words are read exactly.
TEST_F(MediaStillsTest, TenBitFilledDpxRowsAreReadWholeOrRefused) {
  // Three pixels of four channels are 12 samples, which fill four words. Four pixels are 16
  // samples: five full words and one sample in a sixth, so that row ends inside a word.
  for (const int width : {3, 4}) {
    OIIO::ImageSpec spec(width, 2, 4, OIIO::TypeDesc::UINT16);
    spec.attribute("oiio:BitsPerSample", 10);
    spec.attribute("dpx:Packing", "Filled, method A");
    const std::string path = Path("filled" + std::to_string(width) + ".dpx");
    std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(output->open(path, spec));
    std::vector<uint16_t> samples;
    for (int pixel = 0; pixel < width * 2; ++pixel) {
      // Black with full alpha puts the one non-zero sample last in the pixel, and so last in the
      // row. A reader that loses the final sample of a row changes an alpha that the comparison
      // checks.
      samples.insert(samples.end(), {0, 0, 0, 65535});
    }
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT16, samples.data()));
    ASSERT_TRUE(output->close());
    if (width == 3) {
      std::vector<uint16_t> expected;
      for (int pixel = 0; pixel < width * 2; ++pixel) {
        expected.insert(expected.end(), {0, 0, 0, 32768});
      }
      EXPECT_EQ(ReadStill(path, 16).Rgba(), expected);
      continue;
    }
    try {
      media::OpenStill(path);
      ADD_FAILURE() << path << " was read";
    } catch (const frame::UsageError& error) {
      // The text is checked, and not just the exception type, so that a refusal for another reason
      // does not pass.
      EXPECT_NE(std::string(error.what())
                    .find("its rows of 16 10-bit samples end inside a "
                          "32-bit word"),
                std::string::npos)
          << error.what();
    }
  }
}

TEST_F(MediaStillsTest, PixelAspectRatioIsAnExactFraction) {
  frame::Image image = frame::MakeImage(3, 2, 8);
  for (const char* extension : {".png", ".jpg", ".tif", ".exr", ".dpx"}) {
    for (PF_RationalScale aspect :
         {PF_RationalScale{4, 3}, PF_RationalScale{10, 11}, PF_RationalScale{1, 1}}) {
      // The three numerators differ, so each ratio gets a file of its own and no write meets an
      // existing one.
      std::string path = Path(std::to_string(aspect.num) + extension);
      frame::SinkFormat format;
      format.pixelAspect = aspect;
      WriteStill(path, image, format);
      // EXR keeps the ratio as one float, so 10/11 is stored as about 0.909091. The reader has to
      // find the small fraction behind the number, as comparing num and den separately leaves no
      // tolerance.
      PF_RationalScale read = media::OpenStill(path)->Info().pixelAspect;
      EXPECT_EQ(read.num, aspect.num) << path;
      EXPECT_EQ(read.den, aspect.den) << path;
    }
  }
}

TEST_F(MediaStillsTest, UnsupportedAndCorruptFilesNameTheSupportedFormats) {
  WriteBytes(Path("a.bmp"), "BM");
  WriteBytes(Path("b.png"), "not a png at all");
  WriteBytes(Path("c.exr"), "v/1\x01 and then nothing");
  WriteBytes(Path("d.ppm"), "P6 2 2 255\nab");  // ends early
  WriteBytes(Path("e.pgm"), "P2 1 1 15 16\n");  // above MAXVAL
  WriteBytes(Path("f.pam"),
             "P7\nWIDTH 40000\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n");  // too wide
  for (const char* name : {"a.bmp", "b.png", "c.exr", "d.ppm", "e.pgm", "f.pam", "missing.png"}) {
    try {
      media::OpenStill(Path(name));
      ADD_FAILURE() << name << " was read";
    } catch (const frame::UsageError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(Path(name)), std::string::npos) << message;
      // One line for each error, even where the library's own message has several.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      // Two names are left out because their format is a supported one: one file does not exist,
      // and the other is too wide. A list of formats would not help there.
      if (std::string(name) != "missing.png" && std::string(name) != "f.pam") {
        EXPECT_NE(message.find(media::SupportedStillFormats()), std::string::npos) << message;
      }
    }
  }
  EXPECT_THROW(media::CreateStillSink(Path("out.gif"), frame::SinkFormat{}), frame::UsageError);
  // PPM can be read, as c.ppm above shows, but it has no writer. The refusal comes when the sink
  // is created, before a frame has been rendered for it.
  EXPECT_THROW(media::CreateStillSink(Path("out.ppm"), frame::SinkFormat{}), frame::UsageError);
}

// ---------------------------------------------------------------------------------------------
// Hostile files

void PutBig32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  }
}

// The same in the other order, 40 42 0f 00 for 1000000, for the formats that store the low byte
// first.
void PutLittle32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  }
}

// A PNG whose IHDR announces width x height, its CRC made right.
std::string PngAnnouncing(std::string png, uint32_t width, uint32_t height) {
  // Eight bytes of signature, four of chunk length and four of chunk type come before the width at
  // 16. The height follows at 20.
  PutBig32(png, 16, width);
  PutBig32(png, 20, height);
  // The CRC covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is stored
  // after them at 29. With the old CRC the file could be refused as damaged, and the size check
  // would go untested.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  PutBig32(png, 29, static_cast<uint32_t>(crc));
  return png;
}

// A little-endian TIFF whose first directory announces width x height (as LONG values).
std::string TiffAnnouncing(std::string tiff, uint32_t width, uint32_t height) {
  // Reads `size` bytes, low byte first, by going from the last to the first. The cast to uint8_t
  // stops a char above 127 from filling the upper bits with ones.
  auto at = [&](size_t offset, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<uint8_t>(tiff[offset + static_cast<size_t>(i)]);
    }
    return value;
  };
  const size_t directory = at(4, 4);
  const uint32_t entries = at(directory, 2);
  for (uint32_t i = 0; i < entries; ++i) {
    // The directory is a two-byte count followed by entries of 12 bytes: tag at 0, type at 2,
    // count at 4, value at 8.
    const size_t entry = directory + 2 + 12 * i;
    const uint32_t tag = at(entry, 2);
    if (tag == 256 || tag == 257) {
      // A small file may hold its sides as 16-bit values, which stop at 65535. The type is changed
      // to 32 bits and the count set to 1, so the new value fits in the entry itself.
      tiff[entry + 2] = 4;  // LONG
      tiff[entry + 3] = 0;
      PutLittle32(tiff, entry + 4, 1);
      PutLittle32(tiff, entry + 8, tag == 256 ? width : height);
    }
  }
  return tiff;
}

// An OpenEXR file whose data and display windows are 0,0 to width-1,height-1.
std::string ExrAnnouncing(std::string exr, uint32_t width, uint32_t height) {
  for (const char* name : {"dataWindow", "displayWindow"}) {
    // An attribute is its name and a zero, its type and a zero, a four-byte size and then the
    // value. The added 6 is "box2i" with its zero and the 4 is the size. Both attributes have to
    // be present, for a failed find is not noticed here.
    const size_t value =
        exr.find(std::string(name) + '\0' + "box2i" + '\0') + std::strlen(name) + 1 + 6 + 4;
    PutLittle32(exr, value, 0);
    PutLittle32(exr, value + 4, 0);
    // The window's last column and row are inclusive, so a width of 1000000 is stored as 999999.
    PutLittle32(exr, value + 8, width - 1);
    PutLittle32(exr, value + 12, height - 1);
  }
  return exr;
}

// A DPX file whose image element is width x height, in the file's byte order.
std::string DpxAnnouncing(std::string dpx, uint32_t width, uint32_t height) {
  // The first four bytes give the byte order: "SDPX" means high byte first. The sizes have to be
  // written in that order, or the reader would see other numbers.
  const bool big = dpx.compare(0, 4, "SDPX") == 0;
  auto put = [&](size_t at, uint32_t value) {
    big ? PutBig32(dpx, at, value) : PutLittle32(dpx, at, value);
  };
  put(772, width);
  put(776, height);
  return dpx;
}

// A baseline JPEG whose frame header announces width x height (16 bits each).
std::string JpegAnnouncing(std::string jpeg, uint16_t width, uint16_t height) {
  // After the two marker bytes come two of length and one of precision, so the height starts at 5
  // and the width at 7, high byte first. The height comes before the width here, unlike in the
  // other formats.
  const size_t frame = jpeg.find("\xff\xc0");
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xff);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xff);
  return jpeg;
}

TEST_F(MediaStillsTest, HeadersAnnouncingAMillionByAMillionPixelsAreRefused) {
  const std::vector<uint8_t> small(8 * 6 * 3, 100);
  for (const char* name : {"small.png", "small.tif", "small.exr", "small.dpx", "small.jpg"}) {
    // Real files written by the library are the base, so that apart from the size each header is
    // well formed. EXR has no 8-bit type and is stored as half floats.
    WriteRaw(Path(name), 8, 6, 3, OIIO::TypeDesc::UINT8, small, false,
             std::string(name) == "small.exr" ? OIIO::TypeDesc(OIIO::TypeDesc::HALF)
                                              : OIIO::TypeDesc(OIIO::TypeDesc::UNKNOWN));
  }
  constexpr uint32_t MILLION = 1000000;
  WriteBytes(Path("huge.png"), PngAnnouncing(ReadBytes(Path("small.png")), MILLION, MILLION));
  WriteBytes(Path("huge.tif"), TiffAnnouncing(ReadBytes(Path("small.tif")), MILLION, MILLION));
  WriteBytes(Path("huge.exr"), ExrAnnouncing(ReadBytes(Path("small.exr")), MILLION, MILLION));
  WriteBytes(Path("huge.dpx"), DpxAnnouncing(ReadBytes(Path("small.dpx")), MILLION, MILLION));
  // 16-bit sides: the largest a JPEG can announce.
  WriteBytes(Path("huge.jpg"), JpegAnnouncing(ReadBytes(Path("small.jpg")), 65535, 65535));
  // The Netpbm headers can be typed out directly. They have little or no pixel data behind them,
  // so the announced size is all that the reader has to go by.
  WriteBytes(
      Path("huge.pam"),
      "P7\nWIDTH 1000000\nHEIGHT 1000000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  WriteBytes(Path("huge.pgm"), "P5 1000000 1000000 255\n");
  WriteBytes(Path("huge.ppm"), "P3 1000000 1000000 255\n1 2 3\n");
  for (const char* name : {"huge.png", "huge.tif", "huge.exr", "huge.dpx", "huge.jpg", "huge.pam",
                           "huge.pgm", "huge.ppm"}) {
    try {
      media::OpenStill(Path(name));
      ADD_FAILURE() << name << " was read";
    } catch (const frame::UsageError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(Path(name)), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // The bound of the fuzzer's reads: a file within MAX_IMAGE_SIDE, beyond the pixels allowed.
  media::StillLimits limits;
  // The small files have 8 x 6 = 48 pixels. 47 is one too few and must be refused, and 48 below
  // must pass, which shows that the bound itself is allowed.
  limits.maxPixels = 47;
  for (const char* name : {"small.png", "small.tif", "small.exr", "small.dpx", "small.jpg"}) {
    const std::string bytes = ReadBytes(Path(name));
    const char* library = media::FindStillFormat(name)->library;
    try {
      media::DecodeWithLibrary(std::vector<uint8_t>(bytes.begin(), bytes.end()), library, "X", name,
                               limits);
      ADD_FAILURE() << name << " was read";
    } catch (const frame::UsageError& error) {
      EXPECT_NE(std::string(error.what()).find("up to 47 pixels"), std::string::npos)
          << error.what();
    }
    limits.maxPixels = 48;
    EXPECT_EQ(media::DecodeWithLibrary(std::vector<uint8_t>(bytes.begin(), bytes.end()), library,
                                       "X", name, limits)
                  .pixels.width,
              8)
        << name;
    // Back to the refusing limit for the next file, since `limits` is shared by the whole loop.
    limits.maxPixels = 47;
  }
}

TEST_F(MediaStillsTest, DamagedHeadersAreRefusedBeforeTheLibraryReadsThem) {
  const std::vector<uint8_t> small(8 * 6 * 3, 100);
  WriteRaw(Path("small.png"), 8, 6, 3, OIIO::TypeDesc::UINT8, small);
  WriteRaw(Path("small.exr"), 8, 6, 3, OIIO::TypeDesc::UINT8, small, false, OIIO::TypeDesc::HALF);
  WriteRaw(Path("small.dpx"), 8, 6, 3, OIIO::TypeDesc::UINT8, small, false);
  const std::string png = ReadBytes(Path("small.png"));
  const std::string exr = ReadBytes(Path("small.exr"));
  const std::string dpx = ReadBytes(Path("small.dpx"));
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;
  };
  std::vector<Case> cases;
  // The last 12 bytes of a PNG are the whole IEND chunk: length, type and CRC, with no data. The
  // next case stops after 30 bytes, one byte into the CRC of IHDR.
  cases.push_back({"cut.png", png.substr(0, png.size() - 12), "ends before its IEND chunk"});
  cases.push_back({"header.png", png.substr(0, 30), "ends before its IEND chunk"});
  // An attribute of an unknown type announcing 800 MB, which OpenEXR would allocate.
  std::string unknown = exr;
  // Offset 8 is just after the magic number and the version, so this becomes the first attribute
  // of the header. The length 12 keeps the zeros that end the name and the type. The size, low
  // byte first, is 0x30000000 or 805306368 bytes.
  unknown.insert(8, std::string("junk\0opaque\0", 12) + Bytes({0x00, 0x00, 0x00, 0x30}));
  cases.push_back({"opaque.exr", unknown, "runs past the end of the file"});
  // A channel list one byte longer than its channels: OpenEXR would read on past it.
  std::string channels = exr;
  const size_t list = channels.find(std::string("channels\0chlist\0", 16)) + 16;
  // Three channels of 18 bytes and a closing zero make 55, so the low byte read here is the whole
  // size, and 56 is written in its place. The list itself does not change.
  PutLittle32(channels, list, static_cast<uint8_t>(channels[list]) + 1u);
  cases.push_back({"channels.exr", channels, "does not fill"});
  // A compression attribute of four bytes, which OpenEXR reads as one.
  std::string compression = exr;
  const size_t kind = compression.find(std::string("compression\0compression\0", 24)) + 24;
  // The five bytes replaced are the four-byte size and the single value byte; the new ones say
  // size 4 and supply four bytes. The attribute thus lies fully inside the file and is refused for
  // its size alone.
  compression.replace(kind, 5, Bytes({4, 0, 0, 0, 0, 0, 0, 0}));
  cases.push_back({"compression.exr", compression, "has 4 bytes"});
  // User data of 3 GB announced in a DPX file header, which OpenImageIO would allocate.
  std::string user = dpx;
  dpx.compare(0, 4, "SDPX") == 0 ? PutBig32(user, 32, 3000000000u)
                                 : PutLittle32(user, 32, 3000000000u);
  cases.push_back({"user.dpx", user, "user data runs past the end"});
  for (const Case& test : cases) {
    WriteBytes(Path(test.name), test.bytes);
    try {
      media::OpenStill(Path(test.name));
      ADD_FAILURE() << test.name << " was read";
    } catch (const frame::UsageError& error) {
      // Each case has its own piece of text, so a file refused for some other reason counts as a
      // failure.
      EXPECT_NE(std::string(error.what()).find(test.problem), std::string::npos) << error.what();
    }
  }
}

TEST(MediaStillsMemory, TheLibrarysReadsStayInsideTheBytes) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  media::MemoryReaderProxy reader(bytes, "memory");
  // Room for the full 8 bytes asked for below, more than the 5 there are, so a read that was not
  // cut short would still stay within `out`.
  uint8_t out[8] = {};
  EXPECT_EQ(reader.pread(out, 4, -1), 0u);  // OpenImageIO's own reader copies from before
  EXPECT_EQ(reader.pread(out, 4, 5), 0u);
  // From offset 3 two of the five bytes are left, so 8 asked for gives 2. A short count is how the
  // library learns that the data has ended.
  EXPECT_EQ(reader.pread(out, 8, 3), 2u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_FALSE(reader.seek(-1));
  EXPECT_FALSE(reader.seek(6));
  // Sets the position explicitly after the two refused seeks. One byte is left from 4, so the
  // first read takes it, the next gets 0, and the position rests at 5, the end.
  ASSERT_TRUE(reader.seek(4));
  EXPECT_EQ(reader.read(out, 8), 1u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(reader.read(out, 8), 0u);
  EXPECT_EQ(reader.tell(), 5);
}

// ---------------------------------------------------------------------------------------------
// Sequences

TEST(MediaStillsNames, HashesAreAZeroPaddedField) {
  struct Case {
    const char* pattern;
    int32_t frame;
    const char* expected;
  };
  // The hashes give a least width, not a fixed one: 12345 keeps its five digits in a field of
  // four. A minus sign counts towards the width, so -3 fills a field of two. "%%" stands for one
  // percent sign.
  const Case cases[] = {{"shot.####.exr", 7, "shot.0007.exr"},
                        {"shot.####.exr", 12345, "shot.12345.exr"},
                        {"a#b.png", 5, "a5b.png"},
                        {"f##.pam", -3, "f-3.pam"},
                        {"100%%-##.tif", 9, "100%-09.tif"}};
  for (const Case& c : cases) {
    EXPECT_EQ(frame::FormatFrameName(frame::ParseFrameName(c.pattern, "--out"), c.frame),
              c.expected)
        << c.pattern;
  }
  // A name may have one number field. Two runs of hashes are refused, and so is a %d field
  // together with hashes, since it would not be clear which one holds the frame number.
  for (const char* bad : {"a##b#.png", "%04d.####.png"}) {
    EXPECT_THROW(frame::ParseFrameName(bad, "--out"), frame::UsageError) << bad;
  }
  // A pattern needs a number field and the ending of a still format, in either case of letters. A
  // plain number is a single file, and a video ending is not a still even with a field.
  EXPECT_TRUE(media::IsSequencePattern("shot.####.exr"));
  EXPECT_TRUE(media::IsSequencePattern("shot.%04d.PNG"));
  EXPECT_FALSE(media::IsSequencePattern("shot.0001.exr"));
  EXPECT_FALSE(media::IsSequencePattern("clip.%04d.mp4"));
}

// Float values outside [0, 1] are clamped, and the tool says so once after the frames: how many
// samples (NaN and infinities among them) and the range of the values seen. A sequence sums its
// frames; files within [0, 1] give no remark.
TEST_F(MediaStillsTest, ClampedFloatValuesAreCountedAndReportedOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The four counted samples are 2.5, -0.5, the NaN and the infinity. The NaN counts as outside
  // but has no place in the range, which therefore runs from -0.5 to inf.
  const std::vector<float> hdr = {2.5f, -0.5f, nan, 1.0f, inf, 0.5f, 1.0f, 1.0f};
  WriteRaw(Path("hdr.exr"), 2, 1, 4, OIIO::TypeDesc::FLOAT, hdr);
  const std::string remark = Path("hdr.exr") +
                             ": 4 samples outside [0, 1] were clamped to it (values seen: -0.5 "
                             "to inf; 1 NaN read as 0)";
  std::unique_ptr<frame::FrameSource> still = media::OpenStill(Path("hdr.exr"));
  EXPECT_EQ(still->ReadFrame(0, 16).Rgba(),
            (std::vector<uint16_t>{32768, 0, 0, 32768, 32768, 16384, 32768, 32768}));
  EXPECT_EQ(still->Remarks(), std::vector<std::string>{remark});

  WriteRaw(Path("plain.exr"), 2, 1, 4, OIIO::TypeDesc::FLOAT,
           std::vector<float>{0.0f, 0.25f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_TRUE(media::OpenStill(Path("plain.exr"))->Remarks().empty());

  // Each file has one value above 1, namely 3 and 6. The remark must add up to 2 samples and give
  // the range over both files, with 0.5 as the smallest value seen.
  for (int number : {1, 2}) {
    WriteRaw(Path("seq." + std::to_string(number) + ".exr"), 2, 1, 4, OIIO::TypeDesc::FLOAT,
             std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 3.0f * static_cast<float>(number),
                                0.5f, 1.0f});
  }
  std::unique_ptr<frame::FrameSource> sequence = media::OpenSequence(Path("seq.#.exr"));
  sequence->ReadFrame(0, 8);
  sequence->ReadFrame(1, 8);
  EXPECT_EQ(sequence->Remarks(),
            std::vector<std::string>{Path("seq.#.exr") +
                                     ": 2 samples outside [0, 1] were clamped to it (values "
                                     "seen: 0.5 to 6)"});

  // Three output frames are asked for from one still, so a remark made per frame would appear
  // three times. The second search below starts after the first match and must find nothing.
  Outcome run = vextrel_test::RunTool(
      {"--input", Path("hdr.exr"), "--frames", "3", "--quiet", "--out", Path("o.#.png")});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string line = "vextrel-render: " + remark + "\n";
  const size_t at = run.err.find(line);
  EXPECT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << run.err;  // once
}

// The colour channels all take `value` and alpha is the depth's maximum, so premultiplying or
// weighting by alpha leaves the picture unchanged.
frame::Image Solid(int32_t width, int32_t height, int depth, uint16_t value) {
  frame::Image image = frame::MakeImage(width, height, depth);
  for (size_t i = 0; i < image.PixelCount(); ++i) {
    for (int c = 0; c < 4; ++c) {
      image.SetSample(i, c, c == 3 ? static_cast<uint16_t>(frame::MaxSample(depth)) : value);
    }
  }
  return image;
}

TEST_F(MediaStillsTest, SequenceFramesAreTheFilesOwnNumbers) {
  // The value in each file is its number less 1000, so frame index 0 must read 1. A source that
  // mixed up the order of the files would give the wrong value.
  for (int32_t number : {1001, 1002, 1003}) {
    WriteStill(Path("shot." + std::to_string(number) + ".png"),
               Solid(3, 2, 8, static_cast<uint16_t>(number - 1000)));
  }
  WriteBytes(Path("shot.7.png"), "not a frame of %04d");  // another field width: not a frame
  WriteBytes(Path("shot.1004.png.txt"), "");
  for (const char* pattern : {"shot.####.png", "shot.%04d.png"}) {
    std::unique_ptr<frame::FrameSource> source = media::OpenSequence(Path(pattern));
    EXPECT_EQ(source->Info().kind, frame::FootageInfo::SEQUENCE);
    EXPECT_EQ(source->Info().frameCount, 3);
    EXPECT_EQ(source->Info().width, 3);
    for (int64_t index = 0; index < 3; ++index) {
      EXPECT_EQ(source->FrameNumber(index), 1001 + index);
      EXPECT_EQ(source->ReadFrame(index, 8).Rgba()[0], index + 1);
    }
  }
  // The sink gives each frame the number it is told.
  frame::Image image = Solid(3, 2, 8, 9);
  std::unique_ptr<frame::FrameSink> sink =
      media::CreateStillSink(Path("out.####.exr"), FormatFor(image));
  // Index and number are separate arguments: 0 and 1 count the frames written, while 1001 and 1002
  // go into the names.
  sink->Write(0, 1001, image);
  sink->Write(1, 1002, image);
  sink->Finish();
  EXPECT_TRUE(fs::exists(Path("out.1001.exr")) && fs::exists(Path("out.1002.exr")));
}

TEST_F(MediaStillsTest, SequenceWithAGapNamesTheMissingFile) {
  // The numbers also pass from one digit to two. Sorted as text, 11 and 12 would come before 8, so
  // finding the gap at 10 depends on comparing them as numbers.
  for (int32_t number : {8, 9, 11, 12}) {
    WriteStill(Path("s." + std::to_string(number) + ".pam"), Solid(2, 2, 8, 1));
  }
  try {
    // The gap is reported when the sequence is opened, so a run does not get as far as the missing
    // frame before it stops.
    media::OpenSequence(Path("s.%d.pam"));
    ADD_FAILURE() << "a sequence with a gap was opened";
  } catch (const frame::UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(Path("s.10.pam") + " is missing"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(media::OpenSequence(Path("none.####.png")), frame::UsageError);
}

TEST_F(MediaStillsTest, FramesThatChangeMidRunAreRunErrors) {
  for (int32_t number : {1, 2, 3, 4}) {
    WriteStill(Path("s." + std::to_string(number) + ".png"), Solid(4, 4, 8, 50));
  }
  // The files are all good when the sequence is opened and are damaged afterwards, in three ways:
  // one is removed, one cut to half its bytes, one replaced by a wider picture. Failures at this
  // point must be RunError, where a bad file at opening is a UsageError.
  std::unique_ptr<frame::FrameSource> source = media::OpenSequence(Path("s.#.png"));
  fs::remove(Path("s.2.png"));
  std::string png = ReadBytes(Path("s.3.png"));
  WriteBytes(Path("s.3.png"), png.substr(0, png.size() / 2));
  // Removed first because WriteStill does not replace an existing file.
  fs::remove(Path("s.4.png"));
  WriteStill(Path("s.4.png"), Solid(5, 4, 8, 50));
  EXPECT_EQ(source->ReadFrame(0, 8).width, 4);
  for (int64_t index : {1, 2, 3}) {
    // Index 1 is the file numbered 2, as the sequence starts at 1. The message must name that file
    // and not the pattern.
    std::string name = Path("s." + std::to_string(index + 1) + ".png");
    try {
      source->ReadFrame(index, 8);
      ADD_FAILURE() << name << " was read";
    } catch (const frame::RunError& error) {
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
}

// The zlib stream of a PNG's IDAT chunks, and its rows (each led by its filter type) inflated.
struct PngData {
  std::string stream;
  std::string rows;
};

PngData PngDataOf(const std::string& png) {
  PngData data;
  // The chunks start after the 8-byte signature. Each has 4 bytes of length, 4 of type, its data
  // and 4 of CRC, so the next one is 12 + length further on.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i) {
      length = (length << 8) | static_cast<uint8_t>(png[at + i]);
    }
    if (png.compare(at + 4, 4, "IDAT") == 0) {
      // IDAT chunks are pieces of one zlib stream, cut at arbitrary places. They have to be joined
      // before they can be inflated.
      data.stream += png.substr(at + 8, length);
    }
    at += 12u + length;
  }
  // uncompress needs a buffer that is large enough from the start and sets `size` to what it used.
  // The 4 MiB cover the picture tested below, whose rows come to 513 x 2049 = 1051137 bytes; a
  // larger picture would fail the check for Z_OK.
  data.rows.resize(1u << 22);
  uLongf size = data.rows.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(data.rows.data()), &size,
                       reinterpret_cast<const Bytef*>(data.stream.data()), data.stream.size()),
            Z_OK);
  data.rows.resize(size);
  return data;
}

// Fast: zlib level 1 (the stream header's level field 0) and the Up filter (2) on every row;
// by default, libpng's level 6 (field 2) and adaptive filters.
TEST_F(MediaStillsTest, FastPngCompressionUsesLevelOneAndTheUpFilter) {
  frame::Image image = EveryValue(16);
  frame::SinkFormat fast;
  fast.fastCompression = true;
  WriteStill(Path("fast.png"), image, fast);
  WriteStill(Path("small.png"), image);
  EXPECT_TRUE(ReadStill(Path("fast.png"), 16) == image);
  // One byte for the filter type, then four channels of two bytes for each pixel: 1 + 256 x 8 =
  // 2049. The size check in the loop confirms this before the filter bytes are picked out.
  size_t rowBytes = 1u + static_cast<size_t>(image.width) * 8u;
  for (const char* name : {"fast.png", "small.png"}) {
    PngData data = PngDataOf(ReadBytes(Path(name)));
    ASSERT_EQ(data.rows.size(), rowBytes * static_cast<size_t>(image.height)) << name;
    std::set<int> filters;
    for (size_t row = 0; row < static_cast<size_t>(image.height); ++row) {
      filters.insert(data.rows[row * rowBytes]);
    }
    bool isFast = std::string(name) == "fast.png";
    // The top two bits of the stream's second byte hold the level field.
    EXPECT_EQ(static_cast<uint8_t>(data.stream[1]) >> 6, isFast ? 0 : 2) << name;
    if (isFast) {
      EXPECT_EQ(filters, std::set<int>{2});
    } else {
      EXPECT_GT(filters.size(), 1u);
    }
  }
}

TEST_F(MediaStillsTest, ExistingFilesAreReplacedOnlyWithOverwrite) {
  frame::Image image = Solid(2, 2, 8, 3);
  WriteStill(Path("a.png"), image);
  // The same call that just worked must now fail, since the file exists. The new value 4 read back
  // at the end shows that the overwrite really replaced the picture.
  EXPECT_THROW(WriteStill(Path("a.png"), image), frame::UsageError);
  frame::SinkFormat format;
  format.rules.overwrite = true;
  WriteStill(Path("a.png"), Solid(2, 2, 8, 4), format);
  EXPECT_EQ(ReadStill(Path("a.png"), 8).Rgba()[0], 4);
}

// ---------------------------------------------------------------------------------------------
// Resampling

TEST_F(MediaStillsTest, ResampledFramesKeepConstantsAndDoNotBleed) {
  for (int depth : {8, 16}) {
    uint16_t value = depth == 8 ? 77 : 12345;
    // The same name is written at both depths, so the second round needs leave to overwrite.
    WriteStill(Path("c.pam"), Solid(64, 48, depth, value), [] {
      frame::SinkFormat format;
      format.rules.overwrite = true;
      return format;
    }());
    // One size is smaller than the 64 x 48 source and one larger. The comparison is exact, so the
    // filter weights must add up to one at the borders as well, where part of the filter lies
    // outside the picture.
    for (auto size : {std::pair<int32_t, int32_t>{17, 13}, {128, 96}}) {
      std::unique_ptr<frame::FrameSource> source =
          media::ResampleSource(media::OpenStill(Path("c.pam")), size.first, size.second);
      EXPECT_EQ(source->Info().width, size.first);
      frame::Image frame = source->ReadFrame(0, depth);
      EXPECT_TRUE(frame == Solid(size.first, size.second, depth, value)) << depth;
    }
  }
  // Transparent red beside opaque blue: no red reaches the blue, whatever the alpha.
  frame::Image image = frame::MakeImage(16, 16, 8);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      image.SetSample(x, y, 0, x < 8 ? 255 : 0);
      image.SetSample(x, y, 2, x < 8 ? 0 : 255);
      image.SetSample(x, y, 3, x < 8 ? 0 : 255);
    }
  }
  // PAM keeps the red under alpha 0, where a premultiplied format would have lost it. The
  // resampler therefore really gets the hidden colour that it must not spread.
  WriteStill(Path("edge.pam"), image);
  frame::Image frame =
      media::ResampleSource(media::OpenStill(Path("edge.pam")), 5, 5)->ReadFrame(0, 8);
  for (size_t i = 0; i < frame.PixelCount(); ++i) {
    EXPECT_EQ(frame.Sample(i, 0), 0) << i;
    // Pixels with no alpha have no blue to check, but the red check above applies to them too:
    // hidden red must not be carried over either.
    if (frame.Sample(i, 3) > 0) {
      EXPECT_EQ(frame.Sample(i, 2), 255) << i;
    }
  }
}

}  // namespace
