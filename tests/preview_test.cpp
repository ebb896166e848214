// vextrel-render's preview job and what it brought: several instances at once, times in seconds
// and frame rates, slider range checks, the skyline scene, contact sheets, the animated preview,
// the video through ffmpeg, and Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/cli/options.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/image.h"
#include "tools/frame/pam_io.h"
#include "tools/preview/patterns.h"
#include "tools/preview/picture.h"
#include "tools/preview/preview_job.h"
#ifdef VEXTREL_HAVE_MEDIA
#include "tools/media/media.h"
#endif
#ifdef VEXTREL_HAVE_WEBP
#include <webp/demux.h>

#include "tools/preview/animation.h"
#endif

namespace fs = std::filesystem;

namespace {

// The fixture adds nothing of its own. It gives these tests the helpers of ToolTest (Path, Run,
// Entries, dir_) under a suite name of their own. Tests that need no folder and no program run are
// plain TESTs in PreviewPictures instead.
class PreviewTest : public vextrel_test::ToolTest {};

using vextrel_test::Shown;

#ifdef VEXTREL_HAVE_WEBP
// An animation read back with libwebp's decoder: every frame as shown, as an opaque picture.
struct DecodedAnimation {
  int32_t width = 0;
  int32_t height = 0;
  // In WebP a loop count of 0 means the animation repeats without end.
  uint32_t loopCount = 0;
  std::vector<frame::Image> frames;
  std::vector<int64_t> timestampsMs;  // when each frame ends
};

// Throws std::runtime_error for bytes that are not an animated WebP.
DecodedAnimation DecodeAnimation(const std::vector<uint8_t>& bytes) {
  // WebPData only points at the caller's bytes and copies nothing, so the vector has to outlive
  // the decoder made from it.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  // The call fails when the header and the linked library disagree on their binary interface. It
  // also fills in defaults, so it has to come before the colour mode is set.
  if (!WebPAnimDecoderOptionsInit(&options)) {
    throw std::runtime_error("libwebp does not match the version the test was built with");
  }
  // This mode puts four bytes per pixel in the order red, green, blue, alpha, which the copy loop
  // below counts on.
  options.color_mode = MODE_RGBA;
  // The decoder is a C object, so the pointer carries its own deleter. That frees it on the throws
  // further down too.
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  if (decoder == nullptr) {
    throw std::runtime_error("not an animated WebP");
  }
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder.get(), &info);
  DecodedAnimation animation;
  animation.width = static_cast<int32_t>(info.canvas_width);
  animation.height = static_cast<int32_t>(info.canvas_height);
  animation.loopCount = info.loop_count;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    // The call sets rgba to a canvas that belongs to the decoder and is reused for the next frame,
    // so the pixels have to be copied out before the loop goes round.
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) {
      throw std::runtime_error("a frame of the animation cannot be decoded");
    }
    frame::Image frame = preview::MakePicture(animation.width, animation.height, preview::Rgb8{});
    for (size_t i = 0; i < frame.PixelCount(); ++i) {
      // The image keeps alpha in the first byte of a pixel and the decoder in the last, so the
      // three colour bytes move up by one. For pixel 2, bytes 8 to 10 go to 9 to 11, and byte 8
      // keeps the opaque alpha that MakePicture gave it.
      std::copy(rgba + i * 4u, rgba + i * 4u + 3u, frame.Bytes() + i * 4u + 1u);
    }
    animation.frames.push_back(std::move(frame));
    animation.timestampsMs.push_back(timestamp);
  }
  return animation;
}
#endif

// ---------------------------------------------------------------------------------------------
// Several instances at once

// Every frame, and the record after the last, is the same whether one instance renders the
// range in order or several instances share it, with every slider animated and Speed among
// them: an instance that skips frames sums Speed over the skipped times itself.
TEST_F(PreviewTest, SeveralInstancesGiveTheFramesOfOne) {
  // Frames 0 to 12 with a time step of 2 cover times 0 to 24, so the last frame lands on the final
  // key of the sliders keyed at 24. Speed has its keys at 0, 9 and 20, and 9 falls between two
  // frames.
  const std::vector<std::string> common = {"--size",
                                           "64x36",
                                           "--input",
                                           "pattern:noise",
                                           "--time-step",
                                           "2",
                                           "--speed",
                                           "0:0.5,9:4,20:1",
                                           "--angle",
                                           "0:-20,24:40",
                                           "--angle-variation",
                                           "0:0,24:30",
                                           "--drop-size",
                                           "0:1,24:8",
                                           "--opacity",
                                           "0:0.3,24:0.9",
                                           "--amount",
                                           "0:200,24:1500",
                                           "--source-depth",
                                           "0:1,24:0.2",
                                           "--shutter",
                                           "0.5",
                                           "--print-record",
                                           "--frames",
                                           "0..12"};
  std::string reference;
  // One instance has to come first, because its output and its files in folder "1" are what the
  // later runs are compared with. 4 and 5 do not divide the 13 frames evenly, and 13 is as many
  // instances as there are frames.
  for (const char* jobs : {"1", "4", "5", "13"}) {
    fs::create_directory(Path(jobs));
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--jobs", jobs, "--out", Path(std::string(jobs) + "/f%02d.pam")});
    Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The record printed by the first run becomes the reference for the others.
    if (reference.empty()) {
      reference = outcome.out;
    }
    EXPECT_EQ(outcome.out, reference) << "--jobs " << jobs;
    for (int k = 0; k <= 12; ++k) {
      char name[16];
      std::snprintf(name, sizeof(name), "/f%02d.pam", k);
      EXPECT_EQ(frame::ReadFileBytes(Path(std::string(jobs) + name)),
                frame::ReadFileBytes(Path(std::string("1") + name)))
          << "--jobs " << jobs << ", frame " << k;
    }
  }
  // This guards the comparisons above: if the sliders had no effect, equal frames would prove
  // nothing about how instances share the range.
  EXPECT_NE(frame::ReadFileBytes(Path("1/f00.pam")), frame::ReadFileBytes(Path("1/f12.pam")));
}

// ---------------------------------------------------------------------------------------------
// Times in seconds, frame rates, durations

// The friendlier forms give the same bytes as the host units they stand for.
TEST_F(PreviewTest, SecondsAndRatesReachTheHostAsUnits) {
  struct Case {
    std::vector<std::string> friendly;
    std::vector<std::string> units;
  };
  // Without a rate the tool runs at 30 fps, so 1s is 30 units, 1.5s is 45, and 0.1 seconds is
  // three frames, 0 to 2. At 30000/1001 a second is 30000 units, which makes 2s 60000. The rate
  // 29.97 is taken as exactly 30000/1001, and a lone frame number means a range of one.
  const std::vector<Case> cases = {
      {{"--speed", "0:1,1s:3", "--time", "1.5s"}, {"--speed", "0:1,30:3", "--time", "45"}},
      {{"--fps", "24", "--time", "2s"}, {"--time-scale", "24", "--time-step", "1", "--time", "48"}},
      {{"--fps", "30000/1001", "--angle", "0:-20,2s:30", "--frames", "0..2"},
       {"--time-scale", "30000", "--time-step", "1001", "--angle", "0:-20,60000:30", "--frames",
        "0..2"}},
      {{"--duration", "0.1"}, {"--frames", "0..2"}},
      {{"--fps", "29.97", "--frames", "1..2"},
       {"--time-scale", "30000", "--time-step", "1001", "--frames", "1..2"}},
      {{"--frames", "3", "--time-step", "2"}, {"--frames", "3..3", "--time-step", "2"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<std::string> names;
    for (const auto* args : {&c.friendly, &c.units}) {
      // The size of names is 0 for the friendly form and 1 for the units, so case 2 writes to
      // folders "2-0" and "2-1".
      fs::path folder = dir_ / (std::to_string(i) + "-" + std::to_string(names.size()));
      fs::create_directory(folder);
      // A range or a duration needs an output name with a number field, even for one frame, while
      // a single --time goes to a fixed name. Both forms of a case come out alike here, so their
      // file names can be compared.
      bool range = std::find(args->begin(), args->end(), "--frames") != args->end() ||
                   std::find(args->begin(), args->end(), "--duration") != args->end();
      std::vector<std::string> full = {"--size", "48x27", "--print-record", "--out",
                                       (folder / (range ? "f%d.pam" : "f.pam")).string()};
      full.insert(full.end(), args->begin(), args->end());
      Outcome outcome = Run(full);
      ASSERT_EQ(outcome.status, 0) << Shown(full) << outcome.err;
      names.push_back(folder.string());
    }
    // The listings are compared first, since the loop below walks the first folder and would not
    // notice a file that exists only in the second.
    ASSERT_EQ(Entries(names[0]), Entries(names[1])) << Shown(c.friendly);
    for (const std::string& file : Entries(names[0])) {
      EXPECT_EQ(frame::ReadFileBytes(names[0] + "/" + file),
                frame::ReadFileBytes(names[1] + "/" + file))
          << Shown(c.friendly) << file;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(PreviewTest, BadInputStopsBeforeAnyWork) {
  std::ofstream(Path("a-file")) << "not a folder";
  std::ofstream(Path("broken.pam")) << "not a picture";
  // The listing is taken after the two bad files are made, so whatever a run adds shows up as a
  // difference.
  const std::vector<std::string> before = Entries();
  struct Case {
    std::vector<std::string> args;
    // A piece of the expected message, not the whole of it.
    const char* complaint;
  };
  const std::string out = Path("out.pam");
  const std::string folder = Path("preview");
  // Each case should fail for one reason, named by its complaint. For keyed sliders the complaint
  // quotes the value at fault, as with 20000 in "0:100,1s:20000". The last case names the test
  // folder itself, which is not empty because it holds the two files made above.
  const std::vector<Case> cases = {
      {{"--opacity", "1.5", "--out", out},
       "--opacity: 1.5 is outside the slider's valid range (0 to 1)"},
      {{"--speed", "0", "--out-dir", folder},
       "--speed: 0 is outside the slider's valid range (0.1 to 10)"},
      {{"--amount", "0:100,1s:20000", "--out-dir", folder}, "--amount: 20000 is outside"},
      {{"--angle", "-60.5", "--out", out}, "(-60 to 60)"},
      {{"--drop-size", "0:2,5:-1", "--out", out}, "--drop-size: -1 is outside"},
      {{"--jobs", "0", "--out-dir", folder}, "--jobs: \"0\" is not from 1 to 256"},
      {{"--fps", "30", "--time-scale", "24", "--out-dir", folder}, "either --fps or those two"},
      {{"--fps", "fast", "--out-dir", folder}, "--fps: \"fast\" is not a frame rate"},
      {{"--duration", "0.001", "--out-dir", folder}, "shorter than one frame"},
      {{"--duration", "1", "--frames", "0..3", "--out", Path("f%d.pam")},
       "either --duration or --frames"},
      {{"--duration", "1", "--out", out}, "needs a frame number field"},
      {{"--out-dir", folder, "--out", out}, "--out-dir: only for the preview job"},
      {{"--frames", "0..3"}, "--frames: needs --out PATTERN"},
      {{"--print-record", "--out-dir", folder}, "--print-record: only with --out"},
      {{"--time", "3", "--out-dir", folder}, "--time: the preview job renders frames 0 to n-1"},
      {{"--speed", "0:1,1.5:2", "--out", out}, "not a time"},
      {{"--record", "3,0", "--jobs", "2", "--frames", "0..3", "--out", Path("f%d.pam")},
       "--jobs: a --record is the state of one instance"},
      {{"--out-dir", Path("a-file")}, "is a file, not a folder"},
      {{"--out-dir", Path("a-file/below")}, "cannot make the folder"},
      {{"--input", Path("missing.pam"), "--out-dir", folder}, "cannot read"},
      {{"--input", Path("broken.pam"), "--out-dir", folder}, "broken.pam: not a"},
      {{"--input", Path("picture.tiff"), "--out-dir", folder}, "--input"},
      {{"--quiet=yes", "--out-dir", folder}, "--quiet: takes no value"},
      {{"--out-dir", dir_.string()}, "already holds files (--overwrite writes into it)"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << Shown(c.args);
    EXPECT_EQ(outcome.err.rfind("vextrel-render: ", 0), 0u) << Shown(c.args) << outcome.err;
    EXPECT_NE(outcome.err.find(c.complaint), std::string::npos) << Shown(c.args) << outcome.err;
    // The first newline is also the last character, so the complaint is a single line.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << Shown(c.args) << outcome.err;
    EXPECT_EQ(outcome.out, "") << Shown(c.args);
    // Nothing may be left behind, not even the empty "preview" folder that many of the cases name.
    EXPECT_EQ(Entries(), before) << Shown(c.args);
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures

TEST(PreviewPictures, SkylineHasASeeThroughSkyAndSolidGround) {
  frame::Image scene = preview::MakePattern("skyline", 192, 108, 8);
  // Channel 3 is alpha; 0 to 2 are red, green and blue.
  auto alpha = [&scene](int32_t x, int32_t y) { return scene.Sample(x, y, 3); };
  // Steps of 17 check twelve columns, from 0 to 187, in the top row and the bottom row.
  for (int32_t x = 0; x < 192; x += 17) {
    EXPECT_GT(alpha(x, 0), 0) << x;
    EXPECT_LT(alpha(x, 0), 128) << x;
    EXPECT_EQ(alpha(x, 107), 255) << x;
  }
  // At depth 16 full scale is 32768, not 65535. An 8-bit alpha of 100 becomes (100 * 32768 + 127)
  // / 255 = 12850, and the added 127 makes the division round to the nearest value.
  EXPECT_EQ(preview::MakePattern("skyline", 192, 108, 16).Rgba()[3],
            (alpha(0, 0) * 32768u + 127u) / 255u);
  frame::Image wide =
      preview::MakePattern("skyline", 640, 90, 8);  // any shape, lengths from the height
  EXPECT_EQ(wide.width, 640);
}

TEST(PreviewPictures, FlattenAndShrinkRoundExactly) {
  frame::Image frame = frame::MakeImage(2, 1, 16);
  // Two RGBA pixels on the 0 to 32768 scale. The first is half transparent: its red comes to
  // (32640 + 3810 + 127) / 255 = 143. The second has alpha 0, so its colours must leave no trace
  // and the bare checker colour 30, 30, 36 remains.
  const uint16_t samples[] = {32768, 16384, 0, 16384, 100, 200, 300, 0};
  frame.SetRgba(std::vector<uint16_t>(std::begin(samples), std::end(samples)));
  frame::Image flat = preview::FlattenOverChecker(frame);
  // 8-bit first: 32768 -> 255, 16384 -> 128 (127.5 rounded), alpha 128; then over CHECKER_DARK.
  const uint16_t expected[] = {(255 * 128 + 30 * 127 + 127) / 255,
                               (128 * 128 + 30 * 127 + 127) / 255,
                               (0 + 36 * 127 + 127) / 255,
                               255,
                               30,
                               30,
                               36,
                               255};
  EXPECT_EQ(flat.depth, 8);
  EXPECT_EQ(flat.Rgba(), std::vector<uint16_t>(std::begin(expected), std::end(expected)));

  frame::Image picture = preview::MakePicture(5, 3, preview::Rgb8{0, 0, 0});
  // The four values add up to 283, and 283 / 4 = 70.75 has to round to 71; cutting off the
  // fraction would give 70.
  const uint8_t block[] = {10, 11, 250, 12};  // one channel of a 2 x 2 block: mean 70.75
  picture.SetSample(0, 0, 0, block[0]);
  picture.SetSample(1, 0, 0, block[1]);
  picture.SetSample(0, 1, 0, block[2]);
  picture.SetSample(1, 1, 0, block[3]);
  // This sample lies in the second block, columns 2 and 3, and in green, so a mix-up of blocks or
  // channels would show in the result.
  picture.SetSample(2, 0, 1, 3);  // mean 0.75 rounds up to 1
  frame::Image small = preview::Shrink(picture, 2);
  EXPECT_EQ(small.width, 2);  // the fifth column and third row are dropped
  EXPECT_EQ(small.height, 1);
  EXPECT_EQ(small.Rgba(), (std::vector<uint16_t>{71, 0, 0, 255, 0, 1, 0, 255}));

  // Halving 1920 meets the 960 limit, and 60 pictures of 960x540 at four bytes a pixel take about
  // 124 MB, within 256 MiB. With 2000 pictures memory decides: factor 8 gives 240x135 and about
  // 259 MB, just under the limit, while factor 7 would need about 337 MB. A 320x180 picture needs
  // no shrinking.
  EXPECT_EQ(preview::ShrinkFactorFor(1920, 1080, 60, 960, int64_t{256} << 20), 2);
  EXPECT_EQ(preview::ShrinkFactorFor(1920, 1080, 2000, 960, int64_t{256} << 20), 8);
  EXPECT_EQ(preview::ShrinkFactorFor(320, 180, 60, 960, int64_t{256} << 20), 1);
  // With more frames than cells, the picks spread over the whole range and include the first and
  // the last frame.
  const std::vector<int64_t> picks = preview::ContactSheetPicks(100, 60);
  ASSERT_EQ(picks.size(), 60u);
  EXPECT_EQ(picks.front(), 0);
  EXPECT_EQ(picks.back(), 99);
  EXPECT_TRUE(std::is_sorted(picks.begin(), picks.end()));
  // With fewer frames than cells, each frame is picked once and none is repeated to fill the
  // sheet.
  EXPECT_EQ(preview::ContactSheetPicks(3, 60), (std::vector<int64_t>{0, 1, 2}));
}

// Each cell shows its frame with its number in the corner, in a grid close to 16:9.
TEST(PreviewPictures, ContactSheetLayoutAndLabels) {
  std::vector<preview::Thumbnail> thumbnails;
  for (int32_t k = 0; k < 15; ++k) {
    // The shades run from 100 to 240, so they fit a byte, and each cell can be told from its
    // neighbours by its red value.
    auto shade = static_cast<uint8_t>(100 + 10 * k);
    // Frame numbers go up in sevens, so a label that showed the cell's index instead of the
    // frame's number would be noticed: cell 1 has to read 7.
    thumbnails.push_back(
        preview::Thumbnail{k * 7, preview::MakePicture(32, 18, preview::Rgb8{shade, 0, 0})});
  }
  // The second argument is the gap in pixels, used between the cells and around the edge. The
  // sheet comes to 148 x 92.
  frame::Image sheet = preview::ContactSheet(thumbnails, 4);
  EXPECT_EQ(sheet.width, 4 + 4 * (32 + 4));  // 4 columns of 4 rows of 16:9 cells
  EXPECT_EQ(sheet.height, 4 + 4 * (18 + 4));
  EXPECT_EQ(sheet.Sample(4 + 3 * 36, 4 + 3 * 22, 0), 16);  // the empty sixteenth cell
  for (int32_t k = 0; k < 15; ++k) {
    // Cells fill row by row, 36 pixels apart across and 22 down: the cell size plus the gap. Cell
    // 7 is in column 3 of row 1, so its corner is at (112, 26).
    int32_t left = 4 + (k % 4) * 36;
    int32_t top = 4 + (k / 4) * 22;
    EXPECT_EQ(sheet.Sample(left + 31, top, 0), 100 + 10 * k) << k;  // top-right: the picture itself
    // The label's plate darkens the bottom-left corner; its digits are light.
    EXPECT_EQ(sheet.Sample(left, top + 17, 0), (100 + 10 * k) / 4) << k;
  }
  // Frame 7's label: the glyph of 7 starts with a full top row of 5 font pixels at (pad, pad).
  const int32_t labelTop = 4 + 17 + 1 - (7 + 4);
  // The label's plate is 11 rows high, a 7-row glyph with 2 rows of padding above and below, and
  // it ends on the cell's last row, 21. That puts its top at 11 and the glyph's first row at 13.
  // Cell 1 starts at column 40, so the five pixels are columns 42 to 46.
  for (int32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(sheet.Sample(36 + 4 + 2 + x, labelTop + 2, 0), 240) << x;
  }
  EXPECT_EQ(sheet.Sample(36 + 4 + 2 + 5, labelTop + 2, 0), (100 + 10) / 4);  // spacing after it
}

#ifdef VEXTREL_HAVE_WEBP
// Lossless frames read back exactly, in order, each ending where the next begins.
TEST(PreviewPictures, AnimationFramesInOrder) {
  preview::AnimationSettings settings;
  // Lossy frames would come back slightly changed, and the exact comparison below needs them
  // unchanged.
  settings.lossless = true;
  preview::AnimationEncoder encoder(7, 5, settings);
  std::vector<frame::Image> frames;
  for (uint8_t k = 0; k < 3; ++k) {
    frame::Image frame =
        preview::MakePicture(7, 5, preview::Rgb8{static_cast<uint8_t>(40 * k), 90, 200});
    // One bright green pixel moves right by a column per frame. Together with the changing red, it
    // makes a swapped or repeated frame visible.
    frame.SetSample(k, 2, 1, 255);
    encoder.AddFrame(frame, int64_t{33} * k);
    frames.push_back(frame);
  }
  // AddFrame takes the time a frame starts: 0, 33 and 66. The last frame has no successor to end
  // it, so Finish supplies its end, 100. The decoder reports ends, hence 33, 66 and 100 below.
  DecodedAnimation decoded = DecodeAnimation(encoder.Finish(100));
  EXPECT_EQ(decoded.width, 7);
  EXPECT_EQ(decoded.height, 5);
  EXPECT_EQ(decoded.loopCount, 0u);
  ASSERT_EQ(decoded.frames.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(decoded.frames[k], frames[k]) << k;
  }
  EXPECT_EQ(decoded.timestampsMs, (std::vector<int64_t>{33, 66, 100}));
  // A frame of another width, offered after Finish, is refused with an exception.
  EXPECT_THROW(encoder.AddFrame(preview::MakePicture(8, 5, preview::Rgb8{}), 120),
               std::runtime_error);
}
#endif

// ---------------------------------------------------------------------------------------------
// The preview job

// A video sink that keeps what it is given, or fails on the frame numbered `failAt`.
class KeptVideo final : public frame::FrameSink {
 public:
  // The sink only borrows the vector, so whoever passes it keeps it alive for as long as the sink
  // writes. Frame numbers start at 0, so a failAt of -1 matches none.
  KeptVideo(std::vector<frame::Image>* frames, int64_t failAt) : frames_(frames), failAt_(failAt) {}
  void Write(int64_t, int64_t number, const frame::Image& frame) override {
    if (number == failAt_) {
      throw frame::RunError("cannot write preview.mp4: No space left on device");
    }
    // The frame is copied, because the reference belongs to the caller.
    frames_->push_back(frame);
  }
  void Finish() override {}

 private:
  std::vector<frame::Image>* frames_;
  int64_t failAt_;
};

// The factory ignores the path, so no preview.mp4 appears on disk. Sinks it makes append to the
// same vector, which has to outlive both the factory and the sinks.
preview::SinkFactory KeepVideo(std::vector<frame::Image>* frames, int64_t failAt = -1) {
  return [frames, failAt](const std::string&, const frame::SinkFormat&) {
    return std::unique_ptr<frame::FrameSink>(std::make_unique<KeptVideo>(frames, failAt));
  };
}

// The UsageError comes when the job asks for a sink, before any frame is written.
// VideoMissingOrFailing expects the job to pass over it without a word, unlike a RunError from
// Write.
preview::SinkFactory NoVideo() {
  // The return type has to be spelled out: the body only throws, so it would otherwise be deduced
  // as void and not fit SinkFactory.
  return [](const std::string&, const frame::SinkFormat&) -> std::unique_ptr<frame::FrameSink> {
    throw frame::UsageError("this build writes no video");
  };
}

#ifdef VEXTREL_HAVE_MEDIA
frame::Image ReadStill(const std::string& path, int depth) {
  // The opened picture is a temporary that lives to the end of the statement, so the frame is read
  // before it is closed.
  return media::OpenStill(path)->ReadFrame(0, depth);
}

// Everything in the folder is what the frames make: the frames as exact renders, the contact
// sheet of their thumbnails, the animation of their shrunk pictures and the video of the
// flattened frames.
TEST_F(PreviewTest, JobWritesFramesSheetAnimationAndVideo) {
  std::vector<frame::Image> video;
  app::CliHooks hooks;
  hooks.previewVideo = KeepVideo(&video);
  const std::string folder = Path("out");
  // 0.2 seconds at 30 fps is 6 frames, shared by three instances. No --input is given, so the job
  // falls back on its default scene.
  Outcome job = Run({"--size", "96x54", "--duration", "0.2", "--jobs", "3", "--source-depth", "0.5",
                     "--out-dir", folder},
                    hooks);
  ASSERT_EQ(job.status, 0) << job.err;
  std::string summary = "Preview of 6 frames, 96x54 at 30 fps, in " + folder +
                        "\n  frame-0000.png to frame-0005.png\n  contact-sheet.png\n  poster.png\n";
#ifdef VEXTREL_HAVE_WEBP
  summary += "  preview.webp\n";
#endif
  EXPECT_EQ(job.out, summary + "  preview.mp4\n");
  std::vector<std::string> expectedFiles = {"contact-sheet.png", "frame-0000.png", "frame-0001.png",
                                            "frame-0002.png",    "frame-0003.png", "frame-0004.png",
                                            "frame-0005.png",    "poster.png"};
#ifdef VEXTREL_HAVE_WEBP
  expectedFiles.push_back("preview.webp");
#endif
  // The listing has no preview.mp4, although the summary names one, because the hooked sink keeps
  // its frames in memory.
  ASSERT_EQ(Entries(folder), expectedFiles);

  // The same six frames again, through --out with one instance and the skyline scene named. If
  // they match, the job's default scene and its sharing of the work are both right.
  ASSERT_EQ(Run({"--size", "96x54", "--input", "pattern:skyline", "--source-depth", "0.5",
                 "--frames", "0..5", "--jobs", "1", "--out", Path("exact-%d.pam")})
                .status,
            0);
  std::vector<preview::Thumbnail> thumbnails;
  ASSERT_EQ(video.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    frame::Image exact = frame::DecodePam(
        frame::ReadFileBytes(Path("exact-" + std::to_string(k) + ".pam")), 8, "exact.pam");
    char name[32];
    std::snprintf(name, sizeof(name), "/frame-%04d.png", k);
    // The PNG files keep their transparency; the checker goes only into the pictures made for
    // viewing.
    EXPECT_EQ(ReadStill(folder + name, 8), exact) << k;
    frame::Image flat = preview::FlattenOverChecker(exact);
    thumbnails.push_back(preview::Thumbnail{k, flat});  // 96 wide: no shrinking
    EXPECT_EQ(video[static_cast<size_t>(k)], flat) << k;
  }
  EXPECT_EQ(ReadStill(folder + "/contact-sheet.png", 8), preview::ContactSheet(thumbnails, 8));
  // Six frames have no exact middle, and the poster is the later of the two candidates, index 6 /
  // 2 = 3.
  EXPECT_EQ(ReadStill(folder + "/poster.png", 8), thumbnails[3].picture);  // the middle frame
#ifdef VEXTREL_HAVE_WEBP
  DecodedAnimation animation = DecodeAnimation(frame::ReadFileBytes(folder + "/preview.webp"));
  EXPECT_EQ(animation.width, 96);
  EXPECT_EQ(animation.height, 54);
  // Each end is worked out from the start and rounded, so errors do not add up: 2 / 30 s is 66.7
  // ms and gives 67, and 5 / 30 s gives 167. Adding 33 six times would end at 198 instead of 200.
  EXPECT_EQ(animation.timestampsMs, (std::vector<int64_t>{33, 67, 100, 133, 167, 200}));
#endif
}
#endif

// A build without a video writer writes none and says nothing; a video that fails is reported,
// and the frames and pictures still count.
TEST_F(PreviewTest, VideoMissingOrFailing) {
  std::vector<frame::Image> kept;
  struct Case {
    const char* name;
    preview::SinkFactory video;
    int status;
    const char* complaint;  // nullptr: nothing on standard error
  };
  // The failing sink accepts frame 0 and throws on frame 1, so the job already has a video under
  // way when it breaks.
  const Case cases[] = {
      {"none", NoVideo(), 0, nullptr},
      {"fails", KeepVideo(&kept, 1), 1,
       "preview.mp4 not written: cannot write preview.mp4: No space left on device"},
  };
  for (const Case& c : cases) {
    app::CliHooks hooks;
    hooks.previewVideo = c.video;
    const std::string folder = Path(std::string("out-") + c.name);
    Outcome job =
        Run({"--size", "32x18", "--duration", "0.1", "--quiet", "--out-dir", folder}, hooks);
    EXPECT_EQ(job.status, c.status) << c.name << job.err;
    EXPECT_EQ(job.err, c.complaint == nullptr
                           ? std::string()
                           : std::string("vextrel-render: ") + c.complaint + "\n")
        << c.name;
    std::vector<std::string> files = Entries(folder);
    // Frame 2 is the last of the three that 0.1 seconds gives, so finding it shows that the job
    // went on after the video failed at frame 1. Either file type is accepted, but there has to be
    // exactly one.
    EXPECT_EQ(std::count(files.begin(), files.end(), "frame-0002.png") +
                  std::count(files.begin(), files.end(), "frame-0002.pam"),
              1)
        << c.name;
    EXPECT_EQ(std::count(files.begin(), files.end(), "preview.mp4"), 0) << c.name;
  }
}

// The default folder is new each time: a second run in the same second gets the next name. A
// folder that holds files is written into only with --overwrite.
TEST_F(PreviewTest, DefaultFolderIsNeverReused) {
  app::CliHooks hooks;
  hooks.previewVideo = NoVideo();
  // Fixing the parent folder and the time stamp makes the default name predictable, and gives both
  // runs the same second without depending on the clock.
  hooks.previewParent = dir_.string();
  hooks.previewStamp = "20261222-101500";
  for (int run = 1; run <= 2; ++run) {
    // At 30 fps 0.03 seconds is 0.9 of a frame, and the job still accepts it. The 0.001 seconds in
    // the bad input test, 0.03 of a frame, is refused.
    Outcome job = Run({"--size", "32x18", "--duration", "0.03", "--quiet"}, hooks);
    ASSERT_EQ(job.status, 0) << job.err;
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"vextrel-preview-20261222-101500",
                                                 "vextrel-preview-20261222-101500-2"}));
  const std::string again = Path("vextrel-preview-20261222-101500");
  // The folder now holds the first run's files, so naming it is a usage error, status 2, until
  // --overwrite is added in the next call.
  EXPECT_EQ(
      Run({"--size", "32x18", "--duration", "0.03", "--quiet", "--out-dir", again}, hooks).status,
      2);
  EXPECT_EQ(
      Run({"--size", "32x18", "--duration", "0.03", "--quiet", "--overwrite", "--out-dir", again},
          hooks)
          .status,
      0);
  // The number field is at least four digits wide and grows with the number, so the names sort in
  // frame order.
  EXPECT_EQ(preview::FrameFilePattern(59, ".png"), "frame-%04d.png");
  EXPECT_EQ(preview::FrameFilePattern(123456, ".png"), "frame-%06d.png");
}

// ---------------------------------------------------------------------------------------------
// Signals

#ifndef _WIN32
// The real program, stopped by SIGINT while it writes the preview's frames: status 130, the
// frames from the first on, each complete, and the pictures made of them.
TEST_F(PreviewTest, InterruptKeepsTheFramesSoFar) {
  const std::string folder = Path("out");
  // A separate process is needed because the signal would otherwise hit the test program itself.
  // 20 seconds at 30 fps is 600 frames, enough work for the signal to arrive before the end.
  const pid_t pid = vextrel_test::Spawn(
      {"--jobs", "2", "--quiet", "--size", "640x360", "--duration", "20", "--out-dir", folder},
      Path("stderr"));
  ASSERT_GT(pid, 0);
  // Wait for the first finished frame, so that the signal comes in the middle of the work.
  vextrel_test::WaitFor([&] { return fs::exists(folder + "/frame-0000.png"); });
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The program has to end by its own exit and not be killed by the signal, as only then could it
  // finish the pictures. Its status of 130 is the shell's convention, 128 plus signal number 2.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string said = vextrel_test::TextOf(Path("stderr"));
  EXPECT_NE(said.find("stopped by signal 2 after "), std::string::npos) << said;
  std::vector<std::string> files = Entries(folder);
  size_t frames = 0;
  for (const std::string& file : files) {
    // A leftover file with this suffix would mean that a write was cut off before it was complete.
    ASSERT_EQ(file.find(".vextrel-tmp"), std::string::npos) << file;
    if (file.rfind("frame-", 0) == 0) {
      char expected[32];
      // The expected name is built from the count so far, so a gap fails at once. If frame 5 were
      // missing, frame-0006.png would be compared with frame-0005.png.
      std::snprintf(expected, sizeof(expected), "frame-%04zu.png", frames);
      EXPECT_EQ(file, expected);
      ++frames;
    }
  }
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 600u) << "the job finished before the signal came";
  // The count in the message has to agree with the frames found on disk.
  EXPECT_NE(said.find("after " + std::to_string(frames) + " of 600 frames"), std::string::npos)
      << said;
  EXPECT_EQ(std::count(files.begin(), files.end(), "contact-sheet.png"), 1);
#ifdef VEXTREL_HAVE_MEDIA
  for (size_t k = 0; k < frames; ++k) {
    char name[32];
    std::snprintf(name, sizeof(name), "/frame-%04zu.png", k);
    // Decoding each file shows that it is whole; its name alone would not tell a cut-off picture
    // from a complete one.
    EXPECT_NO_THROW(ReadStill(folder + name, 8)) << name;
  }
#endif
}
#endif

}  // namespace
