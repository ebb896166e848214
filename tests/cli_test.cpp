// vextrel-render, run in-process: PAM files, the file writer, GBK labels, the about text, and
// frames rendered through the emulated host (tests/options_test.cpp has the options' errors).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "tests/tool_test.h"
#include "tools/app/render_cli.h"
#include "tools/cli/gbk_text.h"
#include "tools/frame/byte_writer.h"
#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/file_system.h"
#include "tools/frame/image.h"
#include "tools/frame/pam_io.h"
#include "tools/preview/patterns.h"
#ifdef VEXTREL_HAVE_MEDIA
#include "tools/media/media.h"
#endif

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Tests that write files or run the command use this fixture; those that only convert bytes or
// text are plain TESTs.
class CliTest : public vextrel_test::ToolTest {};

// A small image whose samples all differ, up to the depth's maximum.
frame::Image Ramp(int32_t width, int32_t height, int depth) {
  std::vector<uint16_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
  for (size_t i = 0; i < rgba.size(); ++i) {
    // The multiplier is odd, so at depth 8, where the modulus is 256, the values repeat only after
    // 256 samples: indices 1 and 2 give 177 and 98.
    rgba[i] = static_cast<uint16_t>((i * 2654435761u) % (frame::MaxSample(depth) + 1));
  }
  // Index 0 hashes to 0. Replacing it puts the full-scale value into the image, at a place where
  // the round-trip test can check its bytes.
  rgba[0] = static_cast<uint16_t>(frame::MaxSample(depth));
  return frame::ImageFromRgba(width, height, depth, rgba);
}

// ---------------------------------------------------------------------------------------------
// PAM

TEST(CliPam, RoundTripIsExactAtBothDepths) {
  for (int depth : {8, 16}) {
    frame::Image image = Ramp(5, 3, depth);
    std::vector<uint8_t> bytes = frame::EncodePam(image);
    std::string header = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL " +
                         std::string(depth == 16 ? "32768" : "255") +
                         "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // 5 x 3 pixels of 4 samples make 60 bytes at depth 8 and 120 at depth 16. This is an ASSERT
    // because the checks below index into the bytes by the header's size.
    ASSERT_EQ(bytes.size(), header.size() + size_t{5} * 3 * 4 * static_cast<size_t>(depth / 8))
        << depth;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
    if (depth == 16) {  // the first sample, 32768, big-endian
      EXPECT_EQ(bytes[header.size()], 0x80);
      EXPECT_EQ(bytes[header.size() + 1], 0x00);
    }
    EXPECT_EQ(frame::DecodePam(bytes, depth, "x.pam"), image) << depth;
  }
}

TEST(CliPam, HeaderInAnyOrderWithComments) {
  // The fields are out of order, with comments, a blank line, leading spaces and a trailing tab
  // among them; the reader has to accept all of that up to ENDHDR.
  std::string text =
      "P7\n# made by hand\nTUPLTYPE RGB_ALPHA\n\nMAXVAL 32768\n  HEIGHT 1\t\n# two pixels\n"
      "DEPTH 4\nWIDTH 2\nENDHDR\n";
  // Eight big-endian 16-bit samples, four to a pixel: 12 34 has to read as 0x1234 and 00 FF as
  // 255, so a swap of the two bytes would show.
  const uint8_t data[] = {0x80, 0x00, 0x00, 0x01, 0x12, 0x34, 0x00, 0xFF,
                          0x00, 0x00, 0x7F, 0xFF, 0x40, 0x00, 0x00, 0x02};
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.insert(bytes.end(), std::begin(data), std::end(data));
  frame::Image image = frame::DecodePam(bytes, 16, "x.pam");
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 1);
  EXPECT_EQ(image.Rgba(), (std::vector<uint16_t>{32768, 1, 0x1234, 255, 0, 0x7FFF, 0x4000, 2}));
}

TEST(CliPam, StrictAboutTheRest) {
  // ENDHDR is left off so that each case can end the header itself, add a field before the end or
  // leave the end out.
  const std::string good = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n";
  struct Case {
    std::string bytes;
    int depth;
    const char* complaint;  // part of the message
  };
  // A null complaint marks the case that must be accepted; its "abcd" is exactly the 4 bytes of
  // one 8-bit pixel. good.substr(3) drops "P7\n", which leaves a second WIDTH line. The last
  // case's first sample, 80 01, is 32769, one above the maximum; its data may hold no 00 byte,
  // because a std::string made from a literal ends at the first zero.
  const Case cases[] = {
      {good + "ENDHDR\n" + "abcd", 8, nullptr},
      {good + "ENDHDR\n" + "abcd", 16, "MAXVAL 255 does not match --depth 16"},
      {good + "ENDHDR\n" + "abc", 8, "3 bytes where the header needs 4"},
      {good + "ENDHDR\n" + "abcde", 8, "5 bytes where the header needs 4"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabc", 8, "DEPTH 3"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGBA\nENDHDR\nabcd", 8,
       "TUPLTYPE \"RGBA\""},
      {"P7\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcd", 8, "no WIDTH"},
      {"P7\nWIDTH 1\n" + good.substr(3) + "ENDHDR\nabcd", 8, "WIDTH twice"},
      {good + "abcd", 8, "no ENDHDR"},
      {"P6\n1 1\n255\nabc", 8, "not a PAM file"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 32768\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
       "\x80\x01\x01\x01\x01\x01\x01\x01",
       16, "sample 0 is 32769, above MAXVAL 32768"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    if (c.complaint == nullptr) {
      EXPECT_NO_THROW(frame::DecodePam(bytes, c.depth, "in.pam"));
      continue;
    }
    try {
      // Only UsageError is caught below, so an exception of another type also fails the test.
      frame::DecodePam(bytes, c.depth, "in.pam");
      ADD_FAILURE() << "accepted a PAM that should fail with: " << c.complaint;
    } catch (const frame::UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.complaint), std::string::npos) << error.what();
      // rfind with position 0 can match only at the start, so this checks that the message begins
      // with the name given to DecodePam.
      EXPECT_EQ(std::string(error.what()).rfind("in.pam: ", 0), 0u) << error.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Files

// A file appears under its name only when committed; a writer dropped before that leaves nothing.
TEST_F(CliTest, FileWriterCommitsOrLeavesNothing) {
  frame::WriteRules replace;
  replace.overwrite = true;
  auto write = [](const std::string& path, const std::string& text,
                  const frame::WriteRules& rules) {
    // The writer lives only for this call, so it is also destroyed when Write or Commit throws,
    // and the refused writes below must leave nothing behind either.
    std::unique_ptr<frame::ByteWriter> writer = frame::OpenFileWriter(path, rules);
    writer->Write(text.data(), text.size());
    writer->Commit();
  };
  const std::string target = Path("a.pam");
  write(target, "first", frame::WriteRules());
  // Default rules refuse a name that is taken, and the refusal is a UsageError. The next write,
  // with overwrite set, has to replace the first text completely.
  EXPECT_THROW(write(target, "again", frame::WriteRules()), frame::UsageError);
  write(target, "second", replace);
  EXPECT_EQ(frame::ReadFileBytes(target), Bytes("second"));
  {
    // The inner block destroys the writer before the folder is listed. The four bytes were written
    // but never committed, so b.pam must be missing from the entries below.
    std::unique_ptr<frame::ByteWriter> dropped = frame::OpenFileWriter(Path("b.pam"), replace);
    dropped->Write("half", 4);
  }
  fs::create_directory(Path("folder.pam"));
  // Overwriting covers files, not folders: a folder in the target's place is a UsageError, while a
  // missing parent folder is a RunError.
  EXPECT_THROW(write(Path("folder.pam"), "x", replace), frame::UsageError);
  EXPECT_THROW(write(Path("missing/b.pam"), "x", replace), frame::RunError);
  std::vector<std::string> entries = Entries();
  // Sorted so that the comparison does not depend on the order of the listing. Because the whole
  // list is compared, a leftover temporary file in the folder would fail it too.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a.pam", "folder.pam"}));
}

// ---------------------------------------------------------------------------------------------
// Text

TEST(CliText, GbkLabelsAndReplacement) {
  struct Case {
    const char* gbk;
    const char* utf8;
  };
  // Each Chinese character takes two bytes in GBK, while ASCII takes one. The last label mixes
  // both, and its carriage return has to come through unchanged.
  const Case cases[] = {
      {"\xCA\xFD\xC1\xBF", u8"数量"},
      {"\xCB\xD9\xB6\xC8", u8"速度"},
      {"\xBD\xC7\xB6\xC8\xB1\xE4\xBB\xAF", u8"角度变化"},
      {"\xD3\xEA\xB5\xCE\xB4\xF3\xD0\xA1", u8"雨滴大小"},
      {"\xB2\xBB\xCD\xB8\xC3\xF7\xB6\xC8", u8"不透明度"},
      {"\xC0\xB4\xD4\xB4\xC9\xEE\xB6\xC8", u8"来源深度"},
      {"ab\xC4\xA3\xC4\xE2\xC9\xEE\xB6\xC8\xB5\xC4\xD3\xEA\xCC\xF5\xCE\xC6\r",
       u8"ab模拟深度的雨条纹\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::GbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
  // A character the effect does not use, a trail byte GBK never has, a lead byte with nothing
  // after.
  EXPECT_EQ(cli::GbkToUtf8("\xB0\xA1x\xC4"), u8"啊x\uFFFD");
  // 81 is a lead byte but 7F cannot follow it; the pair becomes one replacement character and the
  // "b" after it survives. The literal is split because "\x7Fb" would be read as a single, longer
  // hex escape.
  EXPECT_EQ(cli::GbkToUtf8("a\x81\x7F"
                           "b"),
            u8"a\uFFFDb");
}

TEST_F(CliTest, AboutPrintsThreeLinesAndRawBytes) {
  Outcome about = Run({"--about"});
  EXPECT_EQ(about.status, 0) << about.err;
  const std::string head = "Tessaly 1.8.2\nVextrel (obsolete), v2.1  (Wintel x64)\n";
  // Asserted, since the next line cuts the text at the length of this head.
  ASSERT_EQ(about.out.rfind(head, 0), 0u) << about.out;
  std::string description = about.out.substr(head.size());
  const std::string ending = u8"模拟深度的雨条纹\n";
  ASSERT_GE(description.size(), ending.size());
  EXPECT_EQ(description.substr(description.size() - ending.size()), ending);
  // The only line feed is the last character, so the description is a single line and the whole
  // output has three.
  EXPECT_EQ(description.find('\n'), description.size() - 1);

  Outcome raw = Run({"--about-raw"});
  EXPECT_EQ(raw.status, 0);
  // The raw form separates its lines with carriage returns and keeps the GBK bytes; the ending
  // below is the same text as the UTF-8 ending above.
  EXPECT_EQ(raw.out.rfind("Tessaly 1.8.2\rVextrel (obsolete), v2.1  (Wintel x64)\r", 0), 0u);
  const std::string gbkEnding = "\xC4\xA3\xC4\xE2\xC9\xEE\xB6\xC8\xB5\xC4\xD3\xEA\xCC\xF5\xCE\xC6";
  ASSERT_GE(raw.out.size(), gbkEnding.size());
  EXPECT_EQ(raw.out.substr(raw.out.size() - gbkEnding.size()), gbkEnding);
  EXPECT_EQ(raw.out.find('\n'), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The command

TEST_F(CliTest, PrintRecordAfterRendering) {
  // The expected text is the whole standard output: the record's time and travel, then the result.
  // At a constant speed of 1.0, time 3 covers the steps 0 to 3, so the travel is 4 x 65536 =
  // 262144. The case that starts from the record 5,0.1 adds a single step of 65536 to 0.1. Four
  // frames two units apart end at time 6 with four steps of travel, not seven.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // Speed is 1.0 (65536 raw) unless animated; the record holds the last render's time and the
  // travel of the frame one step after it.
  const std::vector<Case> cases = {
      {{}, "record 0 65536\nresult 0\n"},
      {{"--time", "3"}, "record 3 262144\nresult 0\n"},
      {{"--time", "3", "--speed", "0:1,2:3"}, "record 3 589824\nresult 0\n"},  // 1+2+3, then 3
      {{"--time", "6", "--record", "5,0.1"}, "record 6 65536.100000000006\nresult 0\n"},
      {{"--time", "-1"}, "record -1 0\nresult 0\n"},  // nothing to render: record untouched
      {{"--time", "3", "--local-time-step", "0"}, "record -1 0\nresult 0\n"},
      {{"--frames", "0..3", "--time-step", "2", "--out", Path("f-%d.pam")},
       "record 6 262144\nresult 0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--size", "16x9", "--print-record", "--overwrite"};
    // The --frames case brings its own numbered output name; the others share one.pam, which is
    // why --overwrite is among the common options.
    if (c.args.empty() || c.args.front() != "--frames") {
      args.insert(args.end(), {"--out", Path("one.pam")});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << c.expected << outcome.err;
    EXPECT_EQ(outcome.out, c.expected);
    EXPECT_EQ(outcome.err, "");
  }
}

// Frames rendered in one run carry one record from frame to frame; each equals the frame rendered
// on its own, at k x time step.
TEST_F(CliTest, FramesFillTheNumberField) {
  // Frame k is rendered at time 2k, so the frames fall at 2, 4 and 6, inside the speed ramp from 0
  // to 8. The speed differs at each of them, so a travel carried over wrongly is not hidden by a
  // constant speed.
  const std::vector<std::string> common = {"--size",      "40x24", "--input", "pattern:noise",
                                           "--time-step", "2",     "--speed", "0:1,8:3"};
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--frames", "1..3", "--out", Path("rain-%02d.pam")});
  Outcome frames = Run(args);
  ASSERT_EQ(frames.status, 0) << frames.err;
  std::vector<std::string> entries = Entries();
  std::sort(entries.begin(), entries.end());
  ASSERT_EQ(entries, (std::vector<std::string>{"rain-01.pam", "rain-02.pam", "rain-03.pam"}));
  for (int k = 1; k <= 3; ++k) {
    std::vector<std::string> alone = common;
    // The same file is reused for each k, hence --overwrite. This run starts without a record from
    // earlier frames, so equal bytes show that the carried record and a fresh calculation agree.
    alone.insert(alone.end(),
                 {"--time", std::to_string(2 * k), "--overwrite", "--out", Path("alone.pam")});
    ASSERT_EQ(Run(alone).status, 0);
    EXPECT_EQ(frame::ReadFileBytes(Path("rain-0" + std::to_string(k) + ".pam")),
              frame::ReadFileBytes(Path("alone.pam")))
        << k;
  }
  // Without this check, frames that did not change with time at all would pass the comparison
  // above.
  EXPECT_NE(frame::ReadFileBytes(Path("rain-01.pam")), frame::ReadFileBytes(Path("rain-02.pam")));
}

// The file holds exactly what the effect rendered for the host with the same settings: every
// option reaches its field, and channels and sample bytes come out in PAM order.
TEST_F(CliTest, OutputIsTheHostsOutputWorld) {
  for (int depth : {8, 16}) {
    // The size, depth and pattern name must match the command's --size, --depth and --input, or
    // the two renders start from different pictures.
    const frame::Image input = preview::MakePattern("noise", 48, 27, depth);
    // These settings are repeated below as raw host values, so a change here needs the same change
    // there. Fractions become 16.16 fixed point, where 65536 is 1.0: opacity 0.75 is 0xC000, and
    // the shutter's 0.5 is 0x8000.
    const std::vector<std::string> args = {"--size",
                                           "48x27",
                                           "--input",
                                           "pattern:noise",
                                           "--depth",
                                           std::to_string(depth),
                                           "--time",
                                           "7",
                                           "--time-step",
                                           "2",
                                           "--local-time-step",
                                           "3",
                                           "--time-scale",
                                           "24",
                                           "--amount",
                                           "40",
                                           "--speed",
                                           "0:0.5,9:2",
                                           "--angle",
                                           "-20",
                                           "--angle-variation",
                                           "0:30,6:5",
                                           "--drop-size",
                                           "4",
                                           "--opacity",
                                           "0.75",
                                           "--source-depth",
                                           "0.5",
                                           "--shutter",
                                           "0.5",
                                           "--downsample",
                                           "1/2,2/3",
                                           "--pixel-aspect",
                                           "4/3",
                                           "--record",
                                           "4,1000.5",
                                           "--overwrite",
                                           "--out",
                                           Path("out.pam")};
    Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    harness::Host host;
    harness::Image world(input.width, input.height, depth == 16);
    for (int32_t y = 0; y < input.height; ++y) {
      for (int32_t x = 0; x < input.width; ++x) {
        // Sample's channels run red, green, blue, alpha, while the host's pixels begin with alpha;
        // that is why p[3] comes first in both branches below.
        const uint16_t p[4] = {input.Sample(x, y, 0), input.Sample(x, y, 1), input.Sample(x, y, 2),
                               input.Sample(x, y, 3)};
        if (depth == 16) {
          world.Set16(x, y, PF_Pixel16{p[3], p[0], p[1], p[2]});
        } else {
          world.Set8(x, y,
                     PF_Pixel{static_cast<uint8_t>(p[3]), static_cast<uint8_t>(p[0]),
                              static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[2])});
        }
      }
    }
    host.SetInput(std::move(world));
    host.SetOutput(harness::Image(input.width, input.height, depth == 16));
    host.SetTimeStep(2);
    host.InData().local_time_step = 3;
    host.SetTimeScale(24);
    host.InData().shutter_angle = 0x8000;
    host.InData().downsample_x = PF_RationalScale{1, 2};
    host.InData().downsample_y = PF_RationalScale{2, 3};
    host.InData().pixel_aspect_ratio = PF_RationalScale{4, 3};
    harness::EffectInstance effect(host, MainEntry);
    ASSERT_EQ(effect.Start(), PF_Err_NONE);
    host.SetKeys(PARAM_AMOUNT, {{0, 40 << 16}});
    host.SetKeys(PARAM_SPEED, {{0, 0x8000}, {9, 2 << 16}});
    // Multiplied and not shifted like the positive values, because shifting a negative number left
    // is undefined before C++20.
    host.SetKeys(PARAM_ANGLE, {{0, -20 * 65536}});
    host.SetKeys(PARAM_ANGLE_VARIATION, {{0, 30 << 16}, {6, 5 << 16}});
    host.SetKeys(PARAM_DROP_SIZE, {{0, 4 << 16}});
    host.SetKeys(PARAM_OPACITY, {{0, 0xC000}});
    host.SetKeys(PARAM_SOURCE_DEPTH, {{0, 0x8000}});
    // Has to come before Render, which starts from the stored record. Time 4 lies one local step
    // of 3 before the rendered time 7.
    ASSERT_TRUE(effect.WriteRecord(harness::SequenceRecord{4, 1000.5}));
    ASSERT_EQ(effect.Render(7), PF_Err_NONE);
    effect.Finish();

    // PAM: R, G, B, A, 16-bit samples big-endian. Host: A, R, G, B, native 16-bit words.
    std::vector<uint8_t> pam = frame::ReadFileBytes(Path("out.pam"));
    const std::string header = "P7\nWIDTH 48\nHEIGHT 27\nDEPTH 4\nMAXVAL " +
                               std::string(depth == 16 ? "32768" : "255") +
                               "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    ASSERT_EQ(std::string(pam.begin(), pam.begin() + static_cast<long>(header.size())), header);
    std::vector<uint8_t> data(pam.begin() + static_cast<long>(header.size()), pam.end());
    // 48 x 27 x 4 is 5184 samples, so 5184 bytes at depth 8 and 10368 at depth 16. Asserted
    // because the loop below indexes data without further checks.
    ASSERT_EQ(data.size(), 48u * 27u * 4u * static_cast<unsigned>(depth / 8));
    // Counted and checked once, so that a wrong channel order gives one failure and not thousands.
    size_t mismatches = 0;
    for (int32_t y = 0; y < 27; ++y) {
      for (int32_t x = 0; x < 48; ++x) {
        uint32_t argb[4];
        if (depth == 16) {
          PF_Pixel16 p = host.Output().Get16(x, y);
          argb[0] = p.alpha, argb[1] = p.red, argb[2] = p.green, argb[3] = p.blue;
        } else {
          PF_Pixel p = host.Output().Get8(x, y);
          argb[0] = p.alpha, argb[1] = p.red, argb[2] = p.green, argb[3] = p.blue;
        }
        for (int c = 0; c < 4; ++c) {
          // A sample index, not a byte offset; at depth 16 it is doubled, and the byte found there
          // is the high one.
          size_t index =
              (static_cast<size_t>(y) * 48u + static_cast<size_t>(x)) * 4u + static_cast<size_t>(c);
          uint32_t sample =
              depth == 16 ? (uint32_t{data[2 * index]} << 8) | data[2 * index + 1] : data[index];
          // Turns PAM order into the host's: c = 0 (red) reads argb[1], and c = 3 (alpha) wraps
          // round to argb[0].
          mismatches += sample != argb[(c + 1) % 4] ? 1u : 0u;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << depth;
    // Guards against an empty success: if both renders merely copied the input, the comparison
    // above would still pass.
    EXPECT_NE(host.Output(), host.Input()) << "no drop landed in the frame";
  }
}

// A nonzero result exits 1 after printing it; frames rendered are still written.
TEST_F(CliTest, NonzeroResultsExitOne) {
  // prepareHost sets up the failure in the emulated host; err and out are the complete texts
  // expected, and files is everything the run may leave in the folder.
  struct Case {
    const char* name;
    std::function<void(harness::Host&)> prepareHost;
    const char* err;
    const char* out;
    std::vector<std::string> files;
  };
  // The stopped render still leaves a record and a file. When sequence set-up fails there is no
  // record to print and no frame is rendered, so the list of files is empty.
  const Case cases[] = {
      {"progress stop",
       [](harness::Host& host) { host.SetProgressStop(1, PF_Interrupt_CANCEL); },
       "vextrel-render: the render at time 0 returned 517\n",
       "record 0 65536\nresult 517\n",
       {"out.pam"}},
      {"no memory for the record",
       [](harness::Host& host) {
         host.AddFault(harness::FaultRule{harness::CallKind::NEW_HANDLE});
       },
       "vextrel-render: sequence set-up returned 4 (\"Out of memory.. 1:1\")\n",
       "record none\nresult 4\n",
       {}},
  };
  for (const Case& c : cases) {
    app::CliHooks hooks;
    hooks.prepareHost = c.prepareHost;
    Outcome outcome = Run({"--size", "16x9", "--out", Path("out.pam"), "--print-record"}, hooks);
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(Entries(), c.files) << c.name;
    // Empties the folder for the next case's listing. fs::remove only returns false when the file
    // does not exist, so the case without output needs no test of its own.
    fs::remove(Path("out.pam"));
  }
}

// The host's lifecycle checker runs only with --check-host: a handle that the host made and
// nothing holds is a fault it reports (exit 1). Without the option the same run is clean, and
// the frame is the same.
TEST_F(CliTest, HostCheckerOnlyWithItsOption) {
  app::CliHooks hooks;
  // The hook makes a handle of three bytes and drops the result, so nothing ever disposes of it.
  // Both runs use the same hook and differ only in the option and the output name.
  hooks.prepareHost = [](harness::Host& host) { host.NewHostHandle({1, 2, 3}); };
  Outcome checked = Run({"--size", "16x9", "--out", Path("checked.pam"), "--check-host"}, hooks);
  EXPECT_EQ(checked.status, 1);
  // Only the start of the message is fixed here; the checker may add more after it.
  EXPECT_EQ(checked.err.rfind("vextrel-render: host check: handle 1 (3 bytes) leaked", 0), 0u)
      << checked.err;
  Outcome plain = Run({"--size", "16x9", "--out", Path("plain.pam")}, hooks);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(frame::ReadFileBytes(Path("checked.pam")), frame::ReadFileBytes(Path("plain.pam")));
}

#ifdef VEXTREL_HAVE_MEDIA
// The picture is the 16-bit output buffer scaled to 0..65535, so it reads back as the PAM does.
TEST_F(CliTest, PngPictureMatchesTheExactFrame) {
  // Both names are written again at the second depth, hence --overwrite.
  for (const char* depth : {"8", "16"}) {
    for (const char* name : {"out.pam", "out.png"}) {
      Outcome outcome = Run({"--size", "64x36", "--input", "pattern:checker", "--depth", depth,
                             "--source-depth", "0.5", "--overwrite", "--out", Path(name)});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    int bits = std::stoi(depth);
    // The picture is read back at the depth of the render, and the comparison is exact. For 16-bit
    // frames the scale from 32768 to 65535 is almost 2, so neighbouring samples stay distinct in
    // the picture.
    EXPECT_EQ(media::OpenStill(Path("out.png"))->ReadFrame(0, bits),
              frame::DecodePam(frame::ReadFileBytes(Path("out.pam")), bits, "out.pam"))
        << depth;
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// The file system seam

// A file system of a few names under "virtual/", none of which exists on disk: an input still,
// a folder of output holding an earlier frame and a read-only file.
struct VirtualFiles {
  // The file system table holds plain functions with no object behind them, so the record of calls
  // lives in a static that lasts for the whole program; VirtualFilesInUse clears it.
  static std::vector<std::string>& Created() {
    static std::vector<std::string> created;
    return created;
  }
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    if (path == "virtual/in.pam") {
      // Real PAM bytes, so that a check that decodes the input succeeds with a 4 x 3 picture of
      // depth 8.
      return frame::EncodePam(Ramp(4, 3, 8));
    }
    // The case with virtual/gone.pam looks for the end of this text in the command's error output.
    throw frame::UsageError("cannot read " + path + ": not in the virtual files");
  }
  static bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                         std::string* problem) {
    // x-0005.pam appears only in this listing, and Status reports it as absent. A run that finds
    // the earlier frame must therefore have listed the folder.
    if (folder != "virtual/out") {
      *problem = "not a virtual folder";
      return false;
    }
    *names = {"x-0005.pam", "y.pam"};
    return true;
  }
  static frame::PathStatus Status(const std::string& path) {
    frame::PathStatus status;
    status.exists = path == "virtual/in.pam" || path == "virtual/out/y.pam" || IsFolder(path);
    status.folder = IsFolder(path);
    // Every other path counts as writable, even one that does not exist; y.pam alone is read-only.
    status.writable = path != "virtual/out/y.pam";
    return status;
  }
  static bool IsFolder(const std::string& path) {
    return path == "virtual" || path == "virtual/out";
  }
  // Agrees to every path and only notes it down; nothing is created on disk.
  static bool CanCreateBeside(const std::string& path, std::string*) {
    Created().push_back(path);
    return true;
  }
};

// Puts the virtual files in place for one test.
class VirtualFilesInUse {
 public:
  // ReplaceFiles returns the table that was in use, and the destructor puts it back however the
  // test ends, so later tests see their own files again.
  VirtualFilesInUse() : previous_(frame::ReplaceFiles(&FILES)) { VirtualFiles::Created().clear(); }
  ~VirtualFilesInUse() { frame::ReplaceFiles(previous_); }
  VirtualFilesInUse(const VirtualFilesInUse&) = delete;
  VirtualFilesInUse& operator=(const VirtualFilesInUse&) = delete;

 private:
  // The entries are matched by position, so they must keep the order of FileSystem's fields. The
  // table is static because ReplaceFiles is given its address.
  static constexpr frame::FileSystem FILES = {VirtualFiles::ReadFile, VirtualFiles::ListFolder,
                                              VirtualFiles::Status, VirtualFiles::IsFolder,
                                              VirtualFiles::CanCreateBeside};
  const frame::FileSystem* previous_;
};

TEST_F(CliTest, ChecksAskTheReplacedFileSystem) {
  app::CliHooks hooks;
  hooks.checkOnly = true;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // y.pam exists and is read-only, so it is refused for the first reason without --overwrite and
  // for the second with it. The numbered case asks for frames 1 and 2, yet x-0005.pam stops it:
  // another frame of the same pattern is enough, even outside the range.
  const Case cases[] = {
      {{"--input", "virtual/in.pam", "--out", "virtual/out/z.pam"}, 0, ""},
      {{"--input", "virtual/in.pam", "--frames", "1..2", "--out", "virtual/out/x-%04d.pam"},
       2,
       "already holds frames of it (x-0005.pam"},
      {{"--input", "virtual/in.pam", "--out", "virtual/out/y.pam", "--overwrite"}, 2, "read-only"},
      {{"--input", "virtual/in.pam", "--out", "virtual/out/y.pam"}, 2, "exists (--overwrite"},
      {{"--input", "virtual/gone.pam", "--out", "virtual/out/z.pam"},
       2,
       "not in the virtual files"},
      {{"--input", "virtual/in.pam", "--out", "virtual/none/z.pam"}, 2, "folder does not exist"},
      {{"--input", "virtual/in.pam", "--out-dir", "virtual/out"}, 2, "already holds files"},
      {{"--input", "virtual/in.pam", "--out-dir", "virtual/out", "--overwrite"}, 0, ""},
      {{"--input", "virtual/in.pam", "--out-dir", "virtual/in.pam"}, 2, "is a file, not a folder"},
#ifdef VEXTREL_HAVE_MEDIA
      {{"--input", "virtual/clip.mp4", "--out", "virtual/out/z.pam"}, 2, "No such file"},
      {{"--input", "virtual/out", "--out", "virtual/out/z.pam"}, 2, "Is a directory"},
#endif
  };
  // Must stay alive throughout the loop and the check of Created below it.
  VirtualFilesInUse virtualFiles;
  for (const Case& test : cases) {
    const Outcome outcome = Run(test.args, hooks);
    EXPECT_EQ(outcome.status, test.status) << test.args.back() << ": " << outcome.err;
    // An empty message is found in any text, so for the cases that succeed only the status is
    // checked.
    EXPECT_NE(outcome.err.find(test.message), std::string::npos) << outcome.err;
  }
  // The first case is the first to get as far as asking whether its output can be created.
  EXPECT_EQ(VirtualFiles::Created().front(), "virtual/out/z.pam");
  EXPECT_FALSE(fs::exists("virtual"));
}

}  // namespace
