// Video in and out through FFmpeg's libraries: tiny clips written by the video sink (and, where
// the sink cannot make them, by the ffmpeg program) and read back by the video source.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "tests/tool_test.h"
#include "tools/frame/errors.h"
#include "tools/frame/interrupt.h"
#include "tools/frame/samples.h"
#include "tools/media/media.h"
#include "tools/media/video_common.h"

namespace media {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test's files, deleted with everything in it when the object goes out
// of scope. Tests declare it before the sources and sinks that use it, so those are destroyed
// first and have let go of their files by the time the folder is removed.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vextrel-video-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer. A vector adds no
    // terminator of its own, hence the explicit zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The returned pointer points into `name`; assigning it to the path copies the text before
    // that buffer dies.
    path_ = mkdtemp(name.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Bare file names, in whatever order the directory yields them. Leftovers under a temporary name
  // show up here too, which the test of an unfinished sink depends on.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  fs::path path_;
};

// How many times `part` occurs in `text`.
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one character after the last match, so overlapping matches count
  // separately: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Deterministic samples with every channel varying, alpha included.
frame::Image Pattern(int32_t width, int32_t height, int depth, uint32_t seed) {
  std::vector<uint16_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
  // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same samples on every
  // platform. The added constant keeps seed 0 from starting at state 0.
  uint32_t state = seed * 2654435761u + 12345u;
  uint32_t full = frame::MaxSample(depth);
  for (uint16_t& sample : rgba) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, so the lowest eight are
    // dropped. The remainder is taken by full + 1 to let full scale itself occur: 0 to 255 at
    // depth 8.
    sample = static_cast<uint16_t>((state >> 8) % (full + 1));
  }
  return frame::ImageFromRgba(width, height, depth, rgba);
}

// A smooth picture that lossy codecs keep well: gradients, with alpha rising left to right.
frame::Image Smooth(int32_t width, int32_t height, int depth, int frame) {
  frame::Image image = frame::MakeImage(width, height, depth);
  uint32_t full = frame::MaxSample(depth);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto ux = static_cast<uint32_t>(x);
      const auto uy = static_cast<uint32_t>(y);
      // Integer division keeps the gradient just under full scale: at depth 8 and width 64 the
      // last column is 255 * 63 / 64 = 251.
      image.SetSample(x, y, 0, static_cast<uint16_t>(full * ux / static_cast<uint32_t>(width)));
      image.SetSample(x, y, 1, static_cast<uint16_t>(full * uy / static_cast<uint32_t>(height)));
      // The third channel is flat within a frame and steps with the frame number: 51, 102, 153,
      // 204 at depth 8, then 51 again for frame 4. Neighbouring frames thus differ by far more
      // than the codec bounds allow, so reading the wrong neighbour fails the comparison.
      image.SetSample(x, y, 2,
                      static_cast<uint16_t>(full * static_cast<uint32_t>(frame % 4 + 1) / 5u));
      // Alpha runs from a quarter of full scale to just under three quarters: 63 to 188 at depth 8
      // and width 64. It never reaches opaque, so a file that dropped its alpha differs by at
      // least 67 in that case.
      image.SetSample(
          x, y, 3,
          static_cast<uint16_t>(full / 4u + full / 2u * ux / static_cast<uint32_t>(width)));
    }
  }
  return image;
}

// The base format of these tests, at 24000/1001 frames a second. Fields not set here keep their
// defaults; tests override what they examine, such as rate, colour tags, quality or audio.
frame::SinkFormat Format(int32_t width, int32_t height, int depth) {
  frame::SinkFormat format;
  format.width = width;
  format.height = height;
  format.depth = depth;
  format.rate = frame::FrameRate{24000, 1001};
  return format;
}

// Writes the frames in order, numbered from 0, through a new video sink. Finish is what makes the
// file stay: a sink destroyed without it leaves nothing behind, as a test below checks.
void WriteClip(const std::string& path, const frame::SinkFormat& format,
               const std::vector<frame::Image>& frames) {
  std::unique_ptr<frame::FrameSink> sink = CreateVideoSink(path, format);
  for (size_t i = 0; i < frames.size(); ++i) {
    sink->Write(static_cast<int64_t>(i), static_cast<int64_t>(i), frames[i]);
  }
  sink->Finish();
}

// Makes a fixture with the ffmpeg program (given a minute); the arguments follow
// "ffmpeg -v error -y".
void RunFfmpeg(const std::string& arguments) {
  // The string goes through the shell, so callers quote filter expressions themselves. -nostdin
  // keeps ffmpeg off the terminal, and `timeout` turns a hang into a nonzero status. The ASSERT
  // below returns from this helper alone; the calling test goes on with its next statement.
  std::string command = "timeout 60 ffmpeg -nostdin -v error -y " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The largest difference between two images' colour (alpha separately).
struct Difference {
  uint32_t colour = 0;
  uint32_t alpha = 0;
};
// Both images must have the same size and depth, since the loop is bounded by the first one's
// sample count.
Difference Compare(const frame::Image& a, const frame::Image& b) {
  Difference difference;
  const std::vector<uint16_t> samplesA = a.Rgba();
  const std::vector<uint16_t> samplesB = b.Rgba();
  for (size_t i = 0; i < samplesA.size(); ++i) {
    // The samples are unsigned 16-bit values, so they are widened to int to let the difference go
    // negative before abs.
    uint32_t d = static_cast<uint32_t>(std::abs(int{samplesA[i]} - int{samplesB[i]}));
    // Samples lie in groups of four with alpha last, so index 7 is the second pixel's alpha. The
    // reference picks which of the two maxima this sample may raise.
    uint32_t& largest = i % 4 == 3 ? difference.alpha : difference.colour;
    largest = std::max(largest, d);
  }
  return difference;
}

// Three scales meet here: 8-bit samples up to 255, the host's deep samples up to 32768 and wide
// file samples up to 65535. The loop includes 32768 because that is the deep scale's full value,
// not one past it.
TEST(HostSampleScaling, SixteenBitsRoundTripEveryHostValue) {
  for (uint32_t h = 0; h <= 32768; ++h) {
    ASSERT_EQ(frame::WideToDeep(frame::DeepToWide(h)), h);
  }
  EXPECT_EQ(frame::EightToDeep(255), 32768);
  EXPECT_EQ(frame::EightToDeep(128), 16448);  // (128 * 32768 + 127) / 255
  EXPECT_EQ(frame::WideToEight(65535), 255);
  EXPECT_EQ(frame::WideToEight(32896), 128);  // 128 * 257 stays 128
  // 16448 is what 8-bit 128 became above, so this closes the trip from 8 bits to deep and back.
  EXPECT_EQ(frame::DeepToEight(16448), 128);
}

// The host counts time in 32-bit units, so the time step multiplied by the frame count must fit in
// an int32. Rates are also expected in lowest terms: 50/2 comes back as 25/1.
TEST(HostRate, ExactWhenItFitsElseTheClosestThatDoes) {
  struct Case {
    int64_t num, den, frames;
    uint32_t scale;
    int32_t step;
  };
  // In the last row 2147483647 / 3000000 gives a largest step of 715, far below the 100000 of the
  // exact fraction. 19001/634 is about 29.97003, and 634 * 3000000 = 1902000000 fits.
  const Case cases[] = {
      {24000, 1001, 240, 24000, 1001},
      {25, 1, 250, 25, 1},
      {50, 2, 10, 25, 1},
      {30000, 1001, 2000000, 30000, 1001},  // 1001 * 2000000 fits int32
      // A variable-rate clip's average over 3 000 000 frames: step at most 715.
      {2997003, 100000, 3000000, 19001, 634},
  };
  for (const Case& c : cases) {
    frame::FrameRate rate = HostRate(c.num, c.den, c.frames);
    EXPECT_EQ(rate.timeScale, c.scale) << c.num << "/" << c.den;
    EXPECT_EQ(rate.timeStep, c.step) << c.num << "/" << c.den;
    // The product is formed in 64 bits so that the check cannot itself overflow on a step that is
    // too large.
    EXPECT_LE(static_cast<int64_t>(rate.timeStep) * c.frames, INT32_MAX);
  }
}

// A frame of an 8-bit `format` whose samples vary from one to the next in every plane.
FramePtr PatternFrame(AVPixelFormat format, int width, int height) {
  FramePtr frame = NewFrame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Format, width and height have to be set before this call, which sizes the planes from them. An
  // alignment of 0 lets the library choose one, so rows may end in padding.
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  // Packed formats such as ARGB use the first plane alone and planar YUV 4:2:0 uses three, so the
  // first null pointer ends the walk.
  for (int p = 0; p < 4 && frame->data[p] != nullptr; ++p) {
    // Planes 1 and 2 hold chroma, whose rows are halved in 4:2:0 and rounded up: a height of 17
    // has 9 chroma rows.
    const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
    for (int y = 0; y < rows; ++y) {
      // The whole row is filled, padding included, so no byte the scaler might read is left
      // uninitialised.
      for (int x = 0; x < frame->linesize[p]; ++x) {
        frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 7 + y * 13 + p * 61);
      }
    }
  }
  return frame;
}

// Each plane's samples (not the padding at the rows' ends).
std::vector<uint8_t> PlaneBytes(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  std::vector<uint8_t> bytes;
  for (int p = 0; p < 4 && frame.data[p] != nullptr; ++p) {
    const int rows =
        p == 1 || p == 2 ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height;
    // The row's length without padding: 132 bytes for 33 ARGB pixels, 33 for luma and 17 for 4:2:0
    // chroma. Padding contents are not part of the picture and could differ between two equal
    // frames.
    const int rowBytes = av_image_get_linesize(format, frame.width, p);
    for (int y = 0; y < rows; ++y) {
      // The cast makes the row offset a pointer-sized product instead of an int one.
      const uint8_t* row = frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p];
      bytes.insert(bytes.end(), row, row + rowBytes);
    }
  }
  return bytes;
}

// The conversion graph gives what libswscale gives when set up by hand with the matrix's own
// coefficient table (which falls back to BT.601's for the matrices it lacks) and the YUV side's
// range: for every matrix tag, both ranges, and both ways between YUV and the host's ARGB.
TEST(VideoConversion, EveryMatrixAndRangeAsLibswscaleGivesThem) {
  // Odd sides make the halved chroma planes round up, to 17 by 9, so the edge handling is compared
  // as well.
  const int width = 33;
  const int height = 17;
  const std::pair<AVPixelFormat, AVPixelFormat> ways[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_ARGB},
                                                          {AV_PIX_FMT_ARGB, AV_PIX_FMT_YUV420P}};
  for (const auto& [from, to] : ways) {
    FramePtr in = PatternFrame(from, width, height);
    for (int tag = 0; tag < AVCOL_SPC_NB; ++tag) {
      for (bool fullRange : {false, true}) {
        const auto matrix = static_cast<AVColorSpace>(tag);
        // The result is compared byte for byte with the converter's, so a change of scaling flags
        // on either side that alters the output has to be made on both. The context is a raw
        // pointer and is freed by hand below.
        SwsContext* scaler =
            sws_getContext(width, height, from, width, height, to,
                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                           nullptr, nullptr, nullptr);
        ASSERT_NE(scaler, nullptr);
        const int* table = sws_getCoefficients(tag);
        const int yuvRange = fullRange ? 1 : 0;
        // The ARGB side is always full range; the tested range applies to the YUV side alone,
        // whichever end that is. The last three arguments are neutral: brightness 0, and contrast
        // and saturation of 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(scaler, table, from == AV_PIX_FMT_ARGB ? 1 : yuvRange, table,
                                 to == AV_PIX_FMT_ARGB ? 1 : yuvRange, 0, 1 << 16, 1 << 16);
        FramePtr expected = NewFrame();
        // The destination frame starts empty; sws_scale_frame allocates its buffers when it has
        // none.
        ASSERT_GE(sws_scale_frame(scaler, expected.get(), in.get()), 0);
        sws_freeContext(scaler);

        FrameConverter converter(width, height, from, to, matrix, fullRange, 2);
        FramePtr out = NewFrame();
        ASSERT_GE(converter.Convert(in.get(), out.get()), 0);
        EXPECT_EQ(out->format, to);
        EXPECT_EQ(PlaneBytes(*out), PlaneBytes(*expected))
            << av_get_pix_fmt_name(from) << " to " << av_get_pix_fmt_name(to) << ", matrix " << tag
            << (fullRange ? ", full range" : ", limited range");
      }
    }
  }
}

TEST(VideoFfv1, RoundTripIsExactAtBothDepths) {
  TempFolder folder;
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    std::string path = folder.File("clip" + std::to_string(depth) + ".mkv");
    std::vector<frame::Image> frames;
    for (uint32_t i = 0; i < 3; ++i) {
      // Adding the depth to the seed gives the two clips different pictures: seeds 8 to 10 and 16
      // to 18.
      frames.push_back(Pattern(64, 48, depth, i + static_cast<uint32_t>(depth)));
    }
    WriteClip(path, Format(64, 48, depth), frames);

    std::unique_ptr<frame::FrameSource> source = OpenVideo(path);
    const frame::FootageInfo& info = source->Info();
    EXPECT_EQ(info.kind, frame::FootageInfo::VIDEO);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.frameCount, 3);
    EXPECT_EQ(info.bitsPerChannel, depth);
    EXPECT_TRUE(info.hasAlpha);
    ASSERT_TRUE(info.rate.has_value());
    EXPECT_EQ(info.rate->timeScale, 24000u);
    EXPECT_EQ(info.rate->timeStep, 1001);
    for (int64_t i = 0; i < 3; ++i) {
      // FFV1 is lossless, so even this noise must come back equal sample for sample, alpha
      // included.
      EXPECT_TRUE(source->ReadFrame(i, depth) == frames[static_cast<size_t>(i)]) << "frame " << i;
    }
    // Back to the start, and across depths by the stated rules.
    frame::Image other = source->ReadFrame(0, depth == 8 ? 16 : 8);
    // The stored frame was written at one depth and is now read at the other, so each sample is
    // converted before comparing. From 8 bits, 128 must become 16448; from deep, the value goes to
    // the wide 16-bit scale first and from there to 8 bits.
    const std::vector<uint16_t> first = frames[0].Rgba();
    const std::vector<uint16_t> again = other.Rgba();
    for (size_t i = 0; i < again.size(); ++i) {
      uint32_t v = first[i];
      uint32_t expected =
          depth == 8 ? frame::EightToDeep(v) : frame::WideToEight(frame::DeepToWide(v));
      ASSERT_EQ(again[i], expected) << "sample " << i;
    }
  }
}

// Every output kind read back: size (odd sizes padded only for H.264), frame count, exact rate,
// colour tags, alpha, and the codec's loss within a stated bound.
TEST(VideoOutputs, ReadBackWithTheirCountRateTagsAndAlpha) {
  // One output kind: the file name picks the container, `depth` is what is written and read, and
  // `minBits` is the least precision the file must report. The two bounds are the largest sample
  // errors tolerated, so 128 at depth 16 is 128 out of 32768.
  struct Case {
    const char* name;
    int depth;
    bool alpha;
    int minBits;
    bool padsOddSize;
    uint32_t colourBound;  // in the samples of the depth
    uint32_t alphaBound;
  };
  const Case cases[] = {
      {"clip.mp4", 8, false, 8, true, 16, 0},  {"clip.mov", 16, true, 10, false, 128, 64},
      {"clip.mov", 8, true, 10, false, 2, 1},  {"clip.webm", 8, true, 8, false, 6, 2},
      {"clip.mkv", 16, true, 16, false, 0, 0},
  };
  TempFolder folder;
  int index = 0;
  for (const Case& c : cases) {
    for (int32_t width : {64, 63}) {
      // Two sizes are run, 64x48 and 63x47, the second odd on both sides.
      int32_t height = width == 64 ? 48 : 47;
      SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(c.depth) + ", " +
                   std::to_string(width) + "x" + std::to_string(height));
      // "clip.mov" occurs twice in the table and each case runs at two sizes, so a running number
      // keeps the files apart.
      std::string path = folder.File(std::to_string(index++) + c.name);
      frame::SinkFormat format = Format(width, height, c.depth);
      format.colour = frame::ColourTags{1, 1, 1, 1};  // BT.709, limited range
      format.pixelAspect = PF_RationalScale{4, 3};
      std::vector<frame::Image> frames;
      for (int i = 0; i < 5; ++i) {
        frames.push_back(Smooth(width, height, c.depth, i));
      }
      WriteClip(path, format, frames);

      std::unique_ptr<frame::FrameSource> source = OpenVideo(path);
      const frame::FootageInfo& info = source->Info();
      // Rounds up to even: 63 becomes 64, while 64 stays 64.
      int32_t paddedWidth = c.padsOddSize ? (width + 1) & ~1 : width;
      int32_t paddedHeight = c.padsOddSize ? (height + 1) & ~1 : height;
      ASSERT_EQ(info.width, paddedWidth);
      ASSERT_EQ(info.height, paddedHeight);
      EXPECT_EQ(info.frameCount, 5);
      ASSERT_TRUE(info.rate.has_value());
      EXPECT_EQ(info.rate->timeScale, 24000u);
      EXPECT_EQ(info.rate->timeStep, 1001);
      // Matroska keeps a display size in whole pixels, which rounds 4/3.
      double aspect = static_cast<double>(info.pixelAspect.num) / info.pixelAspect.den;
      // A tolerance of 0 asks for exactly 4/3, which .mp4 and .mov store as a fraction. In
      // Matroska a 64 pixel wide picture is shown 85 wide instead of 85.33, and 85/64 = 1.328 lies
      // within 0.02.
      EXPECT_NEAR(aspect, 4.0 / 3.0, c.padsOddSize || std::string(c.name) == "clip.mov" ? 0 : 0.02);
      EXPECT_EQ(info.hasAlpha, c.alpha);
      EXPECT_GE(info.bitsPerChannel, c.minBits);
      // The .mkv output holds RGB, so its matrix tag reads 0, the identity, although 1 was asked
      // for. Its range tag is not compared.
      bool rgb = std::string(c.name) == "clip.mkv";
      EXPECT_EQ(info.colour.matrix, rgb ? 0 : 1);
      EXPECT_EQ(info.colour.transfer, 1);
      EXPECT_EQ(info.colour.primaries, 1);
      if (!rgb) {
        EXPECT_EQ(info.colour.range, 1);
      }
      for (int i = 0; i < 5; ++i) {
        frame::Image read = source->ReadFrame(i, c.depth);
        frame::Image expected = frames[static_cast<size_t>(i)];
        // A file without alpha must read back fully opaque, whatever alpha was written, so the
        // expectation is made opaque too. That is why the .mp4 row can demand an alpha error of 0.
        if (!c.alpha) {
          for (size_t p = 0; p < expected.PixelCount(); ++p) {
            expected.SetSample(p, 3, static_cast<uint16_t>(frame::MaxSample(c.depth)));
          }
        }
        frame::Image cropped = frame::MakeImage(width, height, c.depth);
        for (int32_t y = 0; y < height; ++y) {
          // Copies the top left part of each row, as long as the unpadded image's row. For an
          // unpadded file this copies the whole picture.
          std::copy_n(read.Row(y), cropped.RowBytes(), cropped.Row(y));
        }
        Difference difference = Compare(cropped, expected);
        EXPECT_LE(difference.colour, c.colourBound) << "frame " << i;
        EXPECT_LE(difference.alpha, c.alphaBound) << "frame " << i;
        if (paddedWidth > width) {
          // The padding repeats the edge column.
          for (int32_t y = 0; y < height; ++y) {
            for (int ch = 0; ch < 3; ++ch) {
              // Column `width` is the first padded one and `width - 1` the last real one. The
              // allowance of 8 leaves room for the codec's loss.
              EXPECT_LE(std::abs(read.Sample(width, y, ch) - read.Sample(width - 1, y, ch)), 8)
                  << "row " << y;
            }
          }
        }
      }
    }
  }
}

// Clips from outside: 10-bit ProRes 422 and H.265, a variable-rate clip, H.264 in Matroska (no
// frame count in the container), and the BT.709 tags of an H.264 stream carried into each output.
TEST(VideoInputs, TenBitProResAndTaggedH264) {
  TempFolder folder;
  std::string prores = folder.File("in.mov");
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -c:v prores_ks -profile:v 3 "
      "-pix_fmt yuv422p10le " +
      prores);
  std::unique_ptr<frame::FrameSource> source = OpenVideo(prores);
  // Precision comes from the stream's pixel format, 10 bits here, even though frames are handed
  // out at depth 8 or 16.
  EXPECT_EQ(source->Info().bitsPerChannel, 10);
  EXPECT_FALSE(source->Info().hasAlpha);
  EXPECT_EQ(source->Info().frameCount, 4);
  EXPECT_EQ(source->Info().rate->timeScale, 25u);
  EXPECT_EQ(source->Info().rate->timeStep, 1);
  frame::Image frame = source->ReadFrame(3, 16);
  EXPECT_EQ(frame.depth, 16);
  // A file without alpha reads as opaque, which is 32768 at depth 16.
  EXPECT_EQ(frame.Sample(0, 0, 3), 32768);

  std::string hevc = folder.File("hevc.mp4");
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=24000/1001 -frames:v 5 -c:v libx265 "
      "-x265-params log-level=none -pix_fmt yuv420p10le " +
      hevc);
  source = OpenVideo(hevc);
  EXPECT_EQ(source->Info().bitsPerChannel, 10);
  EXPECT_EQ(source->Info().frameCount, 5);
  EXPECT_EQ(source->Info().rate->timeScale, 24000u);
  EXPECT_EQ(source->Info().rate->timeStep, 1001);
  EXPECT_EQ(source->ReadFrame(4, 16).depth, 16);

  // Variable rate: frames 40 ms apart, every other one 13 ms late; taken frame by frame.
  std::string variable = folder.File("variable.mkv");
  // Times are N * 40 + (N mod 2) * 13 ms: 0, 53, 80, 133 and so on. The backslash keeps the comma
  // inside the expression instead of ending the filter. Passthrough and the 1/1000 encoder time
  // base keep the uneven times from being evened out or rounded to 1/25 s.
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 "
      "-vf 'settb=1/1000,setpts=N*40+mod(N\\,2)*13' -fps_mode passthrough -enc_time_base 1:1000 "
      "-c:v ffv1 " +
      variable);
  source = OpenVideo(variable);
  EXPECT_EQ(source->Info().frameCount, 10);
  frame::FrameRate rate = *source->Info().rate;
  EXPECT_LE(static_cast<int64_t>(rate.timeStep) * 10, INT32_MAX);
  // An irregular clip has no one right rate, so a band is checked. The last frame is at 373 ms,
  // nine gaps after the first, which is about 24.1 a second; by the nominal 40 ms it is 25.
  EXPECT_NEAR(static_cast<double>(rate.timeScale) / rate.timeStep, 25.0, 2.5);
  for (int64_t i = 0; i < 10; ++i) {
    EXPECT_EQ(source->ReadFrame(i, 8).width, 64);
  }

  std::string h264 = folder.File("in.mkv");
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=30000/1001 -frames:v 7 -c:v libx264 "
      "-pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 "
      "-color_range tv " +
      h264);
  source = OpenVideo(h264);
  // Held as a reference because `source` is not replaced again in this test; above, Info() is
  // called afresh after each new file is opened.
  const frame::FootageInfo& info = source->Info();
  EXPECT_EQ(info.frameCount, 7);
  EXPECT_EQ(info.rate->timeScale, 30000u);
  EXPECT_EQ(info.rate->timeStep, 1001);
  EXPECT_EQ(info.colour.matrix, 1);
  EXPECT_EQ(info.colour.transfer, 1);
  EXPECT_EQ(info.colour.primaries, 1);
  EXPECT_EQ(info.colour.range, 1);
  for (const char* name : {"out.mp4", "out.mov", "out.webm"}) {
    frame::SinkFormat format = Format(info.width, info.height, 8);
    format.rate = *info.rate;
    format.colour = info.colour;
    std::vector<frame::Image> frames;
    for (int64_t i = 0; i < info.frameCount; ++i) {
      // The second and third outputs start reading at frame 0 again after the last frame, so the
      // source also has to go back.
      frames.push_back(source->ReadFrame(i, 8));
    }
    WriteClip(folder.File(name), format, frames);
    std::unique_ptr<frame::FrameSource> copy = OpenVideo(folder.File(name));
    EXPECT_EQ(copy->Info().colour.matrix, 1) << name;
    EXPECT_EQ(copy->Info().colour.transfer, 1) << name;
    EXPECT_EQ(copy->Info().colour.primaries, 1) << name;
    EXPECT_EQ(copy->Info().frameCount, 7) << name;
  }
}

// A late frame asked for first (found by seeking where the timestamps allow it) equals the same
// frame reached by decoding every frame before it.
TEST(VideoInputs, ALateFrameFirstEqualsTheSameFrameDecodedInOrder) {
  TempFolder folder;
  for (const char* name : {"gop.mp4", "gop.mkv", "ntsc.mkv"}) {
    SCOPED_TRACE(name);
    std::string path = folder.File(name);
    // Matroska times are in whole milliseconds by default, so the 33.37 ms frames of the
    // 30000/1001 clip get uneven rounded times, unlike the 40 ms ones at 25 a second. Finding a
    // frame from its time is harder there.
    std::string rate = std::string(name) == "ntsc.mkv" ? "30000/1001" : "25";
    // Key frames come every 30 frames, so frames 250 and 260 both follow the one at 240 and frame
    // 130 follows the one at 120. The two B-frames make decoding order differ from display order.
    RunFfmpeg("-f lavfi -i testsrc2=size=64x48:rate=" + rate +
              " -frames:v 300 -c:v libx264 -preset ultrafast -g 30 -bf 2 " + path);
    std::unique_ptr<frame::FrameSource> inOrder = OpenVideo(path);
    std::vector<frame::Image> frames;
    for (int64_t i = 0; i <= 260; ++i) {
      frame::Image frame = inOrder->ReadFrame(i, 8);
      // Keeps 12 of the 261 decoded frames: index 0 is frame 130, and indexes 1 to 11 are frames
      // 250 to 260. The comparisons below depend on this layout.
      if (i == 130 || i >= 250) {
        frames.push_back(std::move(frame));
      }
    }
    // A new source has no decoding position yet, so its first request is for frame 250 with
    // nothing before it read.
    std::unique_ptr<frame::FrameSource> late = OpenVideo(path);
    EXPECT_TRUE(late->ReadFrame(250, 8) == frames[1]);
    EXPECT_TRUE(late->ReadFrame(260, 8) == frames[11]);
    EXPECT_TRUE(late->ReadFrame(130, 8) == frames[0]);  // back again
  }
}

// The audio stream of a file, decoded: its samples (the first channel, as float) and the
// stream's duration in seconds.
struct DecodedAudio {
  std::vector<float> samples;
  int sampleRate = 0;
  double duration = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
};
// Opens a decoder for one stream. The stream's parameters must be copied in before avcodec_open2,
// as they carry the codec's setup data. The packet time base lets the decoder correct frame times
// when it drops priming samples.
CodecPtr OpenDecoderFor(const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  CodecPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), stream.codecpar);
  decoder->pkt_timebase = stream.time_base;
  EXPECT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  return decoder;
}

// Sample `s` of the first channel of a decoded audio frame, as float.
float FirstChannelSample(const AVFrame& frame, int s) {
  // Interleaved formats keep all channels in the first buffer, so the first channel's sample 3 in
  // stereo is at index 6. Planar formats give each channel a buffer and need no stride. Dividing
  // by 32768 maps 16-bit samples to -1 up to just under 1.
  const int channels = frame.ch_layout.nb_channels;
  switch (frame.format) {
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(
                 reinterpret_cast<const int16_t*>(frame.extended_data[0])[s * channels]) /
             32768.0f;
    case AV_SAMPLE_FMT_S16P:
      return static_cast<float>(reinterpret_cast<const int16_t*>(frame.extended_data[0])[s]) /
             32768.0f;
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(frame.extended_data[0])[s];
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(frame.extended_data[0])[s * channels];
    default:
      ADD_FAILURE() << "sample format " << frame.format;
      return 0;
  }
}

DecodedAudio DecodeAudio(const std::string& path) {
  DecodedAudio audio;
  int error = 0;
  InputPtr input = OpenInput(path, &error);
  // ASSERT macros work only in functions returning void, so this records the failure with EXPECT
  // and returns early with the empty result.
  EXPECT_TRUE(input) << path;
  if (!input) {
    return audio;
  }
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  EXPECT_GE(index, 0) << path;
  if (index < 0) {
    return audio;
  }
  AVStream* stream = input->streams[index];
  audio.codec = stream->codecpar->codec_id;
  CodecPtr decoder = OpenDecoderFor(*stream);
  audio.sampleRate = decoder->sample_rate;
  PacketPtr packet = NewPacket();
  FramePtr frame = NewFrame();
  // Takes all frames the decoder has ready. Both "needs more input" and "end of stream" are
  // negative results and end the loop.
  auto take = [&]() {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      for (int s = 0; s < frame->nb_samples; ++s) {
        audio.samples.push_back(FirstChannelSample(*frame, s));
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      // One packet may yield no frame, one or several. Emptying the decoder after each send leaves
      // it ready to accept the next packet.
      avcodec_send_packet(decoder.get(), packet.get());
      take();
    }
    av_packet_unref(packet.get());
  }
  // A null packet marks the end of input and makes the decoder release the frames it still holds;
  // without it the last samples would be missing from the count.
  avcodec_send_packet(decoder.get(), nullptr);
  take();
  // Some containers, Matroska among them, may give no duration per stream; the whole file's
  // duration, in microseconds, then stands in.
  if (stream->duration != AV_NOPTS_VALUE) {
    audio.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else {
    audio.duration = static_cast<double>(input->duration) / AV_TIME_BASE;
  }
  return audio;
}

// Two clips with sound: PCM in packets of one frame each (1920 samples at 48 Hz and 25 fps) in
// Matroska, and AAC in MP4. Rendered from frame 10 to 29, each output's audio lasts those 20
// frames: PCM copied exactly into .mov and .mkv; copied AAC within its packets; encoded AAC
// (.mp4) and Opus (.webm) within a codec frame or two. A run stopped after 12 frames keeps the
// audio of those 12, copied or encoded, though the stop (as a signal makes it) comes before the
// frames under way are written.
TEST(VideoAudio, CarriedWithItsDurationAndCutToTheFrames) {
  TempFolder folder;
  std::string pcm = folder.File("in-pcm.mkv");
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
      "sine=frequency=330:sample_rate=48000:samples_per_frame=1920:duration=2 "
      "-frames:v 50 -c:v ffv1 -c:a pcm_s16le " +
      pcm);
  std::string aac = folder.File("in-aac.mp4");
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
      "sine=frequency=330:sample_rate=48000:duration=2 "
      "-frames:v 50 -c:v libx264 -preset ultrafast -c:a aac " +
      aac);
  DecodedAudio original = DecodeAudio(pcm);
  // The furthest sample compared below belongs to frame 29, so at least 30 frames of 1920 samples
  // must exist before indexing into them.
  ASSERT_GE(original.samples.size(), 30u * 1920u);

  // `input` refers to one of the two path strings above, which outlive the table. A
  // `framesWritten` below the 20 frames announced marks a stopped run.
  struct Case {
    const std::string& input;
    const char* name;
    AVCodecID codec;
    double tolerance;  // seconds; 0: exact, sample for sample
    int64_t framesWritten;
  };
  // One AAC packet holds 1024 samples, 21.3 ms at 48 kHz. The 0.021 used for Opus is just over its
  // usual 20 ms frame.
  const double aacFrame = 1024.0 / 48000;
  const Case cases[] = {
      {pcm, "pcm.mov", AV_CODEC_ID_PCM_S16LE, 0, 20},
      {pcm, "pcm.mkv", AV_CODEC_ID_PCM_S16LE, 0, 20},
      {pcm, "stopped.mkv", AV_CODEC_ID_PCM_S16LE, 0, 12},
      {pcm, "pcm.mp4", AV_CODEC_ID_AAC, aacFrame, 20},
      {pcm, "pcm.webm", AV_CODEC_ID_OPUS, 0.021, 20},
      {pcm, "stopped.webm", AV_CODEC_ID_OPUS, 0.021, 12},
      {aac, "aac.mp4", AV_CODEC_ID_AAC, 2 * aacFrame, 20},
      {aac, "aac.mov", AV_CODEC_ID_AAC, 2 * aacFrame, 20},
      {aac, "stopped.mp4", AV_CODEC_ID_AAC, 2 * aacFrame, 12},
      {aac, "aac.webm", AV_CODEC_ID_OPUS, 0.021 + aacFrame, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<frame::FrameSource> source = OpenVideo(c.input);
    ASSERT_EQ(source->Info().frameCount, 50);
    frame::SinkFormat format = Format(64, 48, 8);
    format.rate = frame::FrameRate{25, 1};
    format.audioFrom = c.input;
    // The sink is told which frames of the clip it will get, so that it can cut the sound to
    // match. The frames themselves are numbered from 0 in Write, while the source is read from
    // frame 10.
    format.firstFrame = 10;
    format.frameCount = 20;
    std::unique_ptr<frame::FrameSink> sink = CreateVideoSink(folder.File(c.name), format);
    const bool stopped = c.framesWritten < format.frameCount;
    // The request is made before the first Write and cleared after Finish. It is held outside the
    // sink, so leaving it set would carry it over into the next case.
    frame::RequestInterrupt(stopped ? SIGINT : 0);
    for (int64_t i = 0; i < c.framesWritten; ++i) {
      sink->Write(i, i, source->ReadFrame(10 + i, 8));
    }
    sink->Finish();
    frame::RequestInterrupt(0);
    double seconds = static_cast<double>(c.framesWritten) / 25;
    DecodedAudio cut = DecodeAudio(folder.File(c.name));
    EXPECT_EQ(cut.codec, c.codec);
    // The small addition absorbs floating-point rounding where the tolerance is 0.
    EXPECT_NEAR(cut.duration, seconds, c.tolerance + 1e-9);
    if (c.tolerance == 0) {
      // 20 frames must give exactly 38400 samples and the stopped run of 12 frames 23040: one
      // sample more or less is a failure.
      ASSERT_EQ(cut.samples.size(), static_cast<size_t>(c.framesWritten) * 1920u);
      for (size_t i = 0; i < cut.samples.size(); ++i) {
        // Frame 10 starts at sample 19200 of the clip, so output sample 0 must equal that one.
        ASSERT_EQ(cut.samples[i], original.samples[10 * 1920 + i]) << "sample " << i;
      }
    } else {
      // Measured from the samples that really decode, independently of the duration the file
      // states. It gets twice the slack of the stated duration.
      double decoded = static_cast<double>(cut.samples.size()) / cut.sampleRate;
      EXPECT_NEAR(decoded, seconds, 2 * c.tolerance);
    }
  }
}

// Renders frames [firstFrame, firstFrame + count) of `input` into `output` with its sound;
// the sink's remarks.
std::vector<std::string> Rerender(const std::string& input, const std::string& output,
                                  int64_t firstFrame, int64_t count, frame::SinkFormat format) {
  std::unique_ptr<frame::FrameSource> source = OpenVideo(input);
  const frame::FootageInfo& info = source->Info();
  // Size, rate and the audio fields are overwritten from the clip in this by-value copy. Depth and
  // the remaining settings are taken from the caller.
  format.width = info.width;
  format.height = info.height;
  format.rate = *info.rate;
  format.audioFrom = input;
  format.firstFrame = firstFrame;
  format.frameCount = count;
  // The clip's own start time is passed on so that its sound can be lined up with its first
  // picture, which matters when the two do not start together.
  format.audioStartMicroseconds = info.startMicroseconds;
  std::unique_ptr<frame::FrameSink> sink = CreateVideoSink(output, format);
  for (int64_t i = 0; i < count; ++i) {
    sink->Write(i, i, source->ReadFrame(firstFrame + i, format.depth));
  }
  sink->Finish();
  return sink->Remarks();
}

// Each audio codec into each container: copied where the muxer takes it at normal strictness,
// else encoded (AAC in .mp4 and .mov, Opus in .webm); the sound lasts the 10 frames rendered
// (copied, within a packet: FLAC's are 96 ms).
TEST(VideoAudio, EveryCodecIntoEveryContainer) {
  TempFolder folder;
  struct Input {
    const char* name;
    const char* encoder;
    AVCodecID codec;
  };
  // The order of these rows is the index into `held` below, so a new input needs an entry at the
  // same place in every container.
  const Input inputs[] = {
      {"aac", "aac", AV_CODEC_ID_AAC},
      {"mp3", "libmp3lame", AV_CODEC_ID_MP3},
      {"opus", "libopus", AV_CODEC_ID_OPUS},
      {"flac", "flac", AV_CODEC_ID_FLAC},
      {"pcm", "pcm_s16le", AV_CODEC_ID_PCM_S16LE},
      {"ac3", "ac3", AV_CODEC_ID_AC3},
  };
  // What each container ends up holding for each input, in the order above.
  struct Container {
    const char* extension;
    AVCodecID held[6];
  };
  const AVCodecID aac = AV_CODEC_ID_AAC;
  const AVCodecID opus = AV_CODEC_ID_OPUS;
  const Container containers[] = {
      {".mp4", {aac, AV_CODEC_ID_MP3, opus, aac, aac, AV_CODEC_ID_AC3}},
      {".mov", {aac, AV_CODEC_ID_MP3, aac, aac, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_AC3}},
      {".webm", {opus, opus, opus, opus, opus, opus}},
      {".mkv",
       {aac, AV_CODEC_ID_MP3, opus, AV_CODEC_ID_FLAC, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_AC3}},
  };
  for (size_t i = 0; i < std::size(inputs); ++i) {
    const Input& input = inputs[i];
    std::string clip = folder.File(std::string("in-") + input.name + ".mkv");
    // 20 frames at 25 a second make 0.8 s. The render takes frames 5 to 14, from 0.2 s to 0.6 s,
    // which leaves sound on both sides of the cut.
    RunFfmpeg(
        "-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-frames:v 20 -t 0.8 -c:v ffv1 -c:a " +
        std::string(input.encoder) + " " + clip);
    for (const Container& container : containers) {
      std::string out = folder.File(std::string(input.name) + container.extension);
      SCOPED_TRACE(out);
      Rerender(clip, out, 5, 10, Format(32, 24, 8));
      DecodedAudio audio = DecodeAudio(out);
      EXPECT_EQ(audio.codec, container.held[i]) << avcodec_get_name(audio.codec);
      double seconds = static_cast<double>(audio.samples.size()) / audio.sampleRate;
      // The window around 0.4 s is wide enough for one surplus packet of the longest kind, FLAC's
      // 96 ms.
      EXPECT_NEAR(seconds, 0.4, 0.1);
    }
  }
}

// --quality runs one way on every codec (JPEG included): each end and the middle are valid, and a
// higher value gives a larger file of the same frames.
TEST(VideoQuality, HigherIsBetterOnEveryCodecAndEveryValueIsValid) {
  struct Scale {
    int worst, best, middle;
  };
  // On these codec scales a lower number is better. Quality 1 maps to worst and 100 to best,
  // linearly and rounded: for 51 to 0, quality 50 is 51 - 51 * 49 / 99 = 25.8, hence 26.
  const Scale scales[] = {{51, 0, 26}, {63, 0, 32}, {64, 1, 33}};
  for (const Scale& scale : scales) {
    EXPECT_EQ(CodecQuality(1, scale.worst, scale.best), scale.worst);
    EXPECT_EQ(CodecQuality(50, scale.worst, scale.best), scale.middle);
    EXPECT_EQ(CodecQuality(100, scale.worst, scale.best), scale.best);
  }
  TempFolder folder;
  std::vector<frame::Image> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    // Noise hardly compresses, so the file size follows the quantiser closely and the sizes at the
    // three settings stay well apart.
    frames.push_back(Pattern(64, 48, 8, i));
  }
  for (const std::string extension : {".mp4", ".mov", ".webm", ".jpg"}) {
    // Starts again for each extension, so the first file has only to be non-empty and sizes are
    // never compared across codecs.
    uintmax_t previous = 0;
    for (int quality : {1, 50, 100}) {
      std::string path = folder.File(std::to_string(quality) + extension);
      SCOPED_TRACE(path);
      frame::SinkFormat format = Format(64, 48, 8);
      format.quality = quality;
      // JPEG is a still format and goes through the still sink, with a single frame.
      if (extension == ".jpg") {
        std::unique_ptr<frame::FrameSink> still = CreateStillSink(path, format);
        still->Write(0, 0, frames[0]);
        still->Finish();
      } else {
        WriteClip(path, format, frames);
      }
      EXPECT_GT(fs::file_size(path), previous);
      previous = fs::file_size(path);
    }
  }
}

// When a file's first bright picture (a flash: the mean of the first plane's bytes above 160,
// in 8-bit Y or BGRA) and its first loud sample (a beep, above 0.25) play, in seconds on the
// file's clock.
struct FlashAndBeep {
  // Both start at -1, which means not found; the caller checks for 0 or more before taking their
  // difference.
  double flash = -1;
  double beep = -1;
};
FlashAndBeep FindFlashAndBeep(const std::string& path) {
  FlashAndBeep found;
  int error = 0;
  InputPtr input = OpenInput(path, &error);
  EXPECT_TRUE(input) << path;
  if (!input) {
    return found;
  }
  // Index 0 is the picture and index 1 the sound, in this array, in `decoders` and in the `k`
  // passed to `take`.
  const int indexes[] = {av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                         av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
  CodecPtr decoders[2];
  for (int k = 0; k < 2; ++k) {
    EXPECT_GE(indexes[k], 0) << path;
    if (indexes[k] < 0) {
      return found;
    }
    // Both decoders are opened before any packet is read, because the packets of the two streams
    // come interleaved.
    decoders[k] = OpenDecoderFor(*input->streams[indexes[k]]);
  }
  PacketPtr packet = NewPacket();
  FramePtr frame = NewFrame();
  auto take = [&](int k) {
    const double base = av_q2d(input->streams[indexes[k]]->time_base);
    while (avcodec_receive_frame(decoders[k].get(), frame.get()) >= 0) {
      // The frame's time in the stream's own unit, turned into seconds, so picture and sound can
      // be compared although their time bases differ.
      const double time = static_cast<double>(frame->best_effort_timestamp) * base;
      if (k == 0 && found.flash < 0) {
        // Counts bytes per row, not pixels. BGRA includes alpha, so an opaque black picture
        // already averages 255 / 4, about 64, which still lies well below 160.
        const int bytes = frame->format == AV_PIX_FMT_BGRA ? frame->width * 4 : frame->width;
        uint64_t sum = 0;
        for (int y = 0; y < frame->height; ++y) {
          const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
          sum = std::accumulate(row, row + bytes, sum);
        }
        // The threshold is multiplied out in 64 bits instead of dividing the sum.
        if (sum > 160u * static_cast<uint64_t>(bytes) * static_cast<uint64_t>(frame->height)) {
          found.flash = time;
        }
      }
      // Runs for sound alone and ends at the first loud sample. The sample's place within its
      // frame is added to the frame's time: sample 480 at 48 kHz adds 10 ms.
      for (int s = 0; k == 1 && found.beep < 0 && s < frame->nb_samples; ++s) {
        if (std::abs(FirstChannelSample(*frame, s)) > 0.25f) {
          found.beep = time + static_cast<double>(s) / frame->sample_rate;
        }
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    for (int k = 0; k < 2; ++k) {
      if (packet->stream_index == indexes[k]) {
        avcodec_send_packet(decoders[k].get(), packet.get());
        take(k);
      }
    }
    av_packet_unref(packet.get());
  }
  // Both decoders are drained at the end, since a flash or beep may sit in frames they still hold
  // back.
  for (int k = 0; k < 2; ++k) {
    avcodec_send_packet(decoders[k].get(), nullptr);
    take(k);
  }
  return found;
}

// Picture and sound stay within a frame of each other: a flash and a beep at the same moment
// in a clip of irregular frame times (every other frame from 0.4 s to 1.6 s of a 30 fps clip
// left out: an average of 25.5 fps) and in one whose first 15 frames cannot be decoded (cut
// before its second key frame, the sound kept from the cut).
TEST(VideoAudio, PictureAndSoundStayWithinAFrame) {
  TempFolder folder;
  const std::string irregular = folder.File("irregular.mov");
  // The flash is drawn at frame 90 of 30 a second, 3.0 s, where the beep starts. The filter then
  // drops odd frames 13 to 47, 18 of 120, leaving 102 in 4 s. The flash becomes frame 72, and
  // played evenly at 25.5 a second that is 2.82 s, several frames ahead of the beep unless the
  // sink and source account for the uneven times.
  RunFfmpeg(
      "-f lavfi -i \"color=c=black:s=64x48:r=30:d=4,format=yuv420p,"
      "geq=lum='if(between(N,90,92),235,16)':cb=128:cr=128,"
      "select='not(between(n,12,48)*mod(n,2))'\" -f lavfi -i "
      "\"aevalsrc='if(between(t,3.0,3.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=4\" "
      "-fps_mode vfr -c:v libx264 -preset ultrafast -bf 0 -c:a pcm_s16le " +
      irregular);
  const std::string whole = folder.File("whole.mkv");
  // Key frames fall on every 25th frame, and -sc_threshold 0 stops the flash from causing another.
  // The flash at frame 50 and the beep are both at 2.0 s.
  RunFfmpeg(
      "-f lavfi -i \"color=c=black:s=64x48:r=25:d=4,format=yuv420p,"
      "geq=lum='if(eq(N,50),235,16)':cb=128:cr=128\" -f lavfi -i "
      "\"aevalsrc='if(between(t,2.0,2.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=4\" "
      "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "
      "-c:a pcm_s16le " +
      whole);
  const std::string cut = folder.File("cut.mkv");
  // The cut at 0.4 s starts at frame 10, and -copyinkf keeps frames that precede a key frame.
  // Frames 10 to 24 therefore have nothing to decode from, and frame 25 is the first usable
  // picture.
  RunFfmpeg("-i " + whole + " -ss 0.4 -c copy -copyinkf " + cut);
  for (const std::string& input : {irregular, cut}) {
    std::unique_ptr<frame::FrameSource> source = OpenVideo(input);
    const frame::FrameRate rate = *source->Info().rate;
    const int64_t frames = source->Info().frameCount;
    // The length of one frame in seconds, from the rate reported for this clip; it is the largest
    // gap allowed between flash and beep.
    const double frame = static_cast<double>(rate.timeStep) / rate.timeScale;
    for (const char* extension : {".mkv", ".mp4"}) {
      const std::string output = input + extension;
      SCOPED_TRACE(output);
      Rerender(input, output, 0, frames, Format(64, 48, 8));
      FlashAndBeep found = FindFlashAndBeep(output);
      ASSERT_GE(found.flash, 0);
      ASSERT_GE(found.beep, 0);
      EXPECT_LE(std::abs(found.beep - found.flash), frame);
    }
  }
}

// Subtitles are copied, cut and shifted with the frames, where the container holds their codec;
// elsewhere the sink says so once.
TEST(VideoMetadata, SubtitlesAreCarriedWhereTheContainerHoldsThem) {
  TempFolder folder;
  const std::string cues = folder.File("cues.srt");
  // The unnamed stream is closed at the end of this statement, so the cue file is complete before
  // ffmpeg reads it.
  std::ofstream(cues) << "1\n00:00:01,000 --> 00:00:02,000\nrain\n\n"
                         "2\n00:00:03,000 --> 00:00:03,500\nmore rain\n";
  const std::string clip = folder.File("clip.mkv");
  RunFfmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=sample_rate=48000 -i " +
            cues + " -map 0:v -map 1:a -map 2:s -frames:v 100 -t 4 -c:v ffv1 -c:a pcm_s16le " +
            "-c:s srt " + clip);
  // Frames 10 to 84 (0.4 s to 3.4 s): the cues from 0.6 s and 2.6 s; the second, which starts
  // within them, is kept whole.
  EXPECT_TRUE(Rerender(clip, folder.File("out.mkv"), 10, 75, Format(32, 24, 8)).empty());
  int error = 0;
  InputPtr output = OpenInput(folder.File("out.mkv"), &error);
  ASSERT_TRUE(output);
  const int text = av_find_best_stream(output.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  const int video = av_find_best_stream(output.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(text, 0);
  EXPECT_EQ(output->streams[text]->codecpar->codec_id, AV_CODEC_ID_SUBRIP);
  std::vector<int64_t> cueMilliseconds;  // from the first frame
  // Matroska's times are in milliseconds by default, so the subtitle's time less the video's start
  // is directly in milliseconds. With the cut at 400 ms, the cues at 1000 and 3000 become 600 and
  // 2600.
  const int64_t videoStart = output->streams[video]->start_time;
  PacketPtr packet = NewPacket();
  while (av_read_frame(output.get(), packet.get()) >= 0) {
    if (packet->stream_index == text) {
      cueMilliseconds.push_back(packet->pts - videoStart);
    }
    av_packet_unref(packet.get());
  }
  EXPECT_EQ(cueMilliseconds, (std::vector<int64_t>{600, 2600}));

  for (const char* name : {"out.mp4", "out.webm"}) {
    const std::string path = folder.File(name);
    const std::string muxer = std::string(name) == "out.mp4" ? "mp4" : "webm";
    // Comparing the whole list checks both the wording and that there is one remark and no other.
    EXPECT_EQ(Rerender(clip, path, 10, 75, Format(32, 24, 8)),
              std::vector<std::string>{"the subtitles of " + clip + " (subrip) are not carried: " +
                                       muxer + " files do not hold them"});
    output = OpenInput(path, &error);
    ASSERT_TRUE(output);
    EXPECT_LT(av_find_best_stream(output.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0), 0);
  }
  // The tool prints the remark once, after the frames.
  vextrel_test::Outcome run = vextrel_test::RunTool(
      {"--input", clip, "--frames", "0..4", "--quiet", "--out", folder.File("t.mp4")});
  EXPECT_EQ(run.status, 0);
  // The line is searched for with its prefix and newline, and counted, so a remark repeated per
  // frame would fail.
  EXPECT_EQ(Occurrences(run.err, "vextrel-render: the subtitles of " + clip +
                                     " (subrip) are not carried: mp4 files do not hold them\n"),
            1)
      << run.err;
}

// A portrait clip's display rotation is applied as ffmpeg's autorotate applies it: each frame
// equals, sample for sample, the frame that the ffmpeg program writes upright.
TEST(VideoMetadata, DisplayRotationIsAppliedAsFfmpegDoes) {
  TempFolder folder;
  const std::string plain = folder.File("plain.mov");
  // PNG video is lossless, so the two ways of turning the picture can be compared for equality.
  RunFfmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -c:v png " + plain);
  for (int degrees : {90, 180, 270}) {
    SCOPED_TRACE(degrees);
    const std::string turned = folder.File("turned" + std::to_string(degrees) + ".mov");
    // A stream copy leaves the stored 64x48 pictures untouched and changes just the rotation in
    // the metadata.
    RunFfmpeg("-i " + plain + " -c copy -metadata:s:v:0 rotate=" + std::to_string(degrees) + " " +
              turned);
    const std::string upright = folder.File("upright" + std::to_string(degrees) + ".png");
    // ffmpeg turns the picture itself when it decodes, which makes this still the reference.
    RunFfmpeg("-i " + turned + " -frames:v 1 " + upright);
    std::unique_ptr<frame::FrameSource> source = OpenVideo(turned);
    // A quarter turn either way swaps the sides; a half turn keeps them.
    EXPECT_EQ(source->Info().width, degrees == 180 ? 64 : 48);
    EXPECT_EQ(source->Info().height, degrees == 180 ? 48 : 64);
    EXPECT_TRUE(source->ReadFrame(0, 8) == OpenStill(upright)->ReadFrame(0, 8));
  }
}

// Interlaced H.264 (top field first) keeps its field order into H.264, ProRes and FFV1.
TEST(VideoMetadata, FieldOrderIsCarried) {
  TempFolder folder;
  const std::string interlaced = folder.File("interlaced.mkv");
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -c:v libx264 -flags +ildct+ilme "
      "-top 1 " +
      interlaced);
  std::unique_ptr<frame::FrameSource> source = OpenVideo(interlaced);
  // An assertion, because if the fixture were not read as interlaced, the carrying checks below
  // would mean nothing.
  ASSERT_EQ(source->Info().fieldOrder, AV_FIELD_TT);
  for (const char* name : {"out.mp4", "out.mov", "out.mkv"}) {
    frame::SinkFormat format = Format(64, 48, 8);
    // The field order travels in the format; the frames handed to the sink are plain images.
    format.fieldOrder = source->Info().fieldOrder;
    std::vector<frame::Image> frames;
    for (int64_t i = 0; i < 4; ++i) {
      frames.push_back(source->ReadFrame(i, 8));
    }
    WriteClip(folder.File(name), format, frames);
    EXPECT_EQ(OpenVideo(folder.File(name))->Info().fieldOrder, AV_FIELD_TT) << name;
  }
}

// 5.1 sound encoded into .webm (Opus) and .mp4 (AAC) keeps its six channels.
TEST(VideoAudio, SurroundKeepsItsChannels) {
  TempFolder folder;
  const std::string six = folder.File("six.mkv");
  // The pan filter spreads the mono tone over six channels, and FLAC stores them without loss.
  RunFfmpeg(
      "-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-filter_complex '[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]' -map 0:v -map '[a]' "
      "-frames:v 10 -t 0.4 -c:v ffv1 -c:a flac " +
      six);
  for (const char* name : {"six.webm", "six.mp4"}) {
    Rerender(six, folder.File(name), 0, 10, Format(32, 24, 8));
    int error = 0;
    InputPtr output = OpenInput(folder.File(name), &error);
    ASSERT_TRUE(output) << name;
    int index = av_find_best_stream(output.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0) << name;
    // Read from the stream's parameters as the file declares them, with no decoding.
    EXPECT_EQ(output->streams[index]->codecpar->ch_layout.nb_channels, 6) << name;
  }
}

TEST(VideoSinkFailures, DestroyedWithoutFinishLeavesNoFile) {
  TempFolder folder;
  {
    // The inner block makes the sink's destructor run before the folder is listed. A frame is
    // written first, so there is output under way to discard.
    std::unique_ptr<frame::FrameSink> sink =
        CreateVideoSink(folder.File("gone.mp4"), Format(64, 48, 8));
    sink->Write(0, 0, Pattern(64, 48, 8, 1));
  }
  EXPECT_TRUE(folder.Names().empty());
}

TEST(VideoRefusals, NonVideoInputsAndUnknownOutputsNameTheFormats) {
  TempFolder folder;
  std::string text = folder.File("notes.mp4");
  // The name looks like a video, so the refusal has to come from the contents.
  std::ofstream(text) << "not a video at all\n";
  std::string truncated = folder.File("half.mp4");
  WriteClip(folder.File("whole.mp4"), Format(64, 48, 8),
            {Pattern(64, 48, 8, 1), Pattern(64, 48, 8, 2)});
  fs::copy_file(folder.File("whole.mp4"), truncated);
  // Keeps the first half of a valid clip's bytes, as an interrupted copy would.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  std::string audioOnly = folder.File("sound.wav");
  RunFfmpeg("-f lavfi -i sine=duration=0.1 " + audioOnly);
  std::string withCover = folder.File("song.mp3");
  // Cover art is stored as a video stream flagged as an attached picture, so having some video
  // stream is not enough for a file to be accepted.
  RunFfmpeg(
      "-f lavfi -i sine=duration=0.1 -f lavfi -i color=size=32x32:duration=0.04 -map 0 -map 1 "
      "-c:v png -disposition:v attached_pic " +
      withCover);
  for (const std::string& path :
       {text, truncated, audioOnly, withCover, folder.File("missing.mkv")}) {
    try {
      OpenVideo(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const frame::UsageError& error) {
      std::string message = error.what();
      // The message must name the offending path as well as the formats that can be read. An
      // exception of another type is not caught here and fails the test.
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find("supported: video read: MP4, MOV, MKV, WebM"), std::string::npos)
          << message;
    }
  }
  EXPECT_THROW(CreateVideoSink(folder.File("out.avi"), Format(64, 48, 8)), frame::UsageError);
  // Extensions are matched without regard to case: "plate.EXR" counts as a still, and a video name
  // does not in either case.
  EXPECT_FALSE(IsStillName("clip.MOV"));
  EXPECT_FALSE(IsStillName("capture.ts"));
  EXPECT_TRUE(IsStillName("plate.EXR"));
}

// Frames wider than H.264 and VP9 take are refused when the sink is made, before any frame;
// the widest they take are written.
TEST(VideoRefusals, FramesBeyondTheEncodersSidesAreRefusedBeforeTheRun) {
  TempFolder folder;
  for (const char* name : {"wide.mp4", "wide.webm"}) {
    SCOPED_TRACE(name);
    try {
      // One pixel above the limit of 16384. The expected text stops at "1638" so that it matches
      // both 16385 and 16386, the width once padded to even for H.264.
      CreateVideoSink(folder.File(name), Format(16385, 2, 8));
      ADD_FAILURE() << "accepted";
    } catch (const frame::UsageError& error) {
      EXPECT_NE(std::string(error.what()).find("at most 16384 pixels a side, these are 1638"),
                std::string::npos)
          << error.what();
    }
    WriteClip(folder.File(name), Format(16384, 2, 8), {Pattern(16384, 2, 8, 1)});
    EXPECT_EQ(OpenVideo(folder.File(name))->Info().width, 16384);
  }
}

TEST(VideoRefusals, FramesAboveTheLimitsPixelsAreNotDecoded) {
  TempFolder folder;
  const std::string path = folder.File("clip.mkv");
  WriteClip(path, Format(64, 48, 8), {Pattern(64, 48, 8, 1), Pattern(64, 48, 8, 2)});
  VideoLimits limits;
  limits.threads = 1;
  // One less than the clip's 3072 pixels, so opening must fail; with exactly 3072 it must succeed,
  // which makes the limit inclusive.
  limits.maxPixels = 64 * 48 - 1;
  EXPECT_THROW(OpenVideo(path, limits), frame::UsageError);
  limits.maxPixels = 64 * 48;
  std::unique_ptr<frame::FrameSource> source = OpenVideo(path, limits);
  // The same seed recreates the second picture, and the .mkv output is lossless, so the samples
  // must be equal. Frame 1 also shows that the limit holds back nothing after opening.
  EXPECT_EQ(source->ReadFrame(1, 8).Rgba(), Pattern(64, 48, 8, 2).Rgba());
}

}  // namespace
}  // namespace media
