// The pipeline of vextrel-render: a FrameSource yields frames, effect instances render them, a
// FrameSink takes them. Sources: the built-in scene and patterns, a still, an image sequence, a
// video. Sinks: PAM files, still sequences, a video, the preview job's sheet, poster and
// animation. This header holds no media library's types, so the exact-frame core builds without
// any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/frame/byte_writer.h"
#include "tools/frame/image.h"
#include "tools/frame/numbers.h"  // FrameRate

namespace frame {

// A video's colour description, as the code points of ITU-T H.273 (the numbers FFmpeg's
// AVColorSpace, AVColorRange, AVColorTransferCharacteristic and AVColorPrimaries use); 2 is
// "unspecified" for matrix, transfer and primaries, 0 for range. Stills carry the defaults.
struct ColourTags {
  int matrix = 2;
  int range = 0;  // 1 limited ("tv"), 2 full ("pc")
  int transfer = 2;
  int primaries = 2;
};

// What the footage is. Stills: one frame, no rate; sequences: the files found, no rate; videos:
// their own rate.
struct FootageInfo {
  enum Kind { GENERATED, STILL, SEQUENCE, VIDEO };
  Kind kind = STILL;
  int32_t width = 0;
  int32_t height = 0;
  int bitsPerChannel = 8;  // of the source: 8, 10, 12, 16, or 32 for float
  bool hasAlpha = false;
  PF_RationalScale pixelAspect{1, 1};  // reaches the effect as the host's pixel aspect ratio
  std::optional<FrameRate> rate;       // set for videos
  int64_t frameCount = 1;
  ColourTags colour;
  std::string path;  // the file or pattern it was opened from; "" when generated
  // Videos: when frame 0 (the first frame that decodes) plays in the file, in microseconds on
  // the file's clock, which its audio shares.
  int64_t startMicroseconds = 0;
  // Videos: FFmpeg's AVFieldOrder (0 unknown, 1 progressive, 2 top field first, 3 bottom first,
  // 4 and 5 the same coded in the other order).
  int fieldOrder = 0;
};

// Asked once a file's header is read and before its pixels are: the frame's size, the source's
// bits per channel, and the bytes that decoding it takes (the file's bytes and the decoder's
// buffers). Throws UsageError to refuse the frame; empty: no check.
using DecodeCheck =
    std::function<void(int32_t width, int32_t height, int bits, uint64_t decodeBytes)>;

// Yields the footage's frames. Frames are asked for in increasing index order; a source may
// decode ahead. Errors before any work: UsageError; a frame that cannot be read once the run has
// started: RunError naming the file (a sequence frame that disappeared or is truncated).
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual const FootageInfo& Info() const = 0;
  // Frame `index` (0 to frameCount - 1) at depth 8 or 16, in the host's layout, straight alpha.
  virtual Image ReadFrame(int64_t index, int depth) = 0;
  // The number that an output pattern receives for the frame: an image sequence's own frame
  // number (shot.1001.exr gives 1001), else the index.
  virtual int64_t FrameNumber(int64_t index) const { return index; }
  // What the frames read so far changed without stopping the run ("values clamped"), one line
  // each without the program's name, for the tool to print once after the frames.
  virtual std::vector<std::string> Remarks() const { return {}; }
};

// What a sink is told before the first frame.
struct SinkFormat {
  int32_t width = 0;
  int32_t height = 0;
  int depth = 8;                       // of the frames it receives
  FrameRate rate{30, 1};               // of the output
  PF_RationalScale pixelAspect{1, 1};  // written where the format can hold it
  ColourTags colour;                   // carried into a video output
  int fieldOrder = 0;                  // carried into a video output (FootageInfo's)
  int quality = -1;                    // --quality for lossy codecs; -1: the codec's default
  bool halfFloat = false;              // EXR output as half float (lossy) instead of float
  bool fastCompression = false;        // PNG: the Up filter and zlib level 1 (preview frames)
  // Audio to carry into a video output: the input video's path ("" for none) and the time span
  // of the frames rendered, in seconds as an exact fraction of the rate: frames
  // [firstFrame, firstFrame + frameCount).
  std::string audioFrom;
  int64_t firstFrame = 0;
  int64_t frameCount = 0;
  int64_t audioStartMicroseconds = 0;  // where frame 0 plays in audioFrom (FootageInfo's start)
  WriteRules rules;
  ByteWriterFactory writers;  // null: FileWriterFactory()
};

// Takes the rendered frames, in increasing index order, on one thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // `index` counts the frames of the run from 0; `number` is what an output pattern receives.
  // Throws RunError when a write fails; what was complete before stays.
  virtual void Write(int64_t index, int64_t number, const Image& frame) = 0;
  // A sink whose frames are files of their own encodes them out of order: EncodeFile writes
  // the frame's file beside its name, on any thread and several frames at once, and CommitFile,
  // called in index order in place of Write, puts it under its name. Null: the sink encodes in
  // Write.
  virtual std::unique_ptr<ByteWriter> EncodeFile(int64_t /*index*/, int64_t /*number*/,
                                                 const Image& /*frame*/) const {
    return nullptr;
  }
  virtual void CommitFile(int64_t /*index*/, int64_t /*number*/, const Image& /*frame*/,
                          std::unique_ptr<ByteWriter> file) {
    file->Commit();
  }
  // Completes the output after the last frame, or after an interrupt with the frames so far
  // (a video is finalised so that it plays). Throws RunError.
  virtual void Finish() = 0;
  // What the output leaves out ("subtitles not carried"), one line each, as FrameSource's.
  virtual std::vector<std::string> Remarks() const { return {}; }
};

}  // namespace frame
