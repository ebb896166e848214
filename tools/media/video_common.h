// What the video source and sink share: FFmpeg's objects held by unique_ptr, its error texts,
// the colour matrix rules, the frame conversion and the frame-rate reduction.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "tools/frame/byte_writer.h"
#include "tools/frame/footage.h"

namespace media {

// An FFmpeg object freed by its library's function, which takes the pointer's address.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* object) const {
    Free(&object);
  }
};
using InputPtr = std::unique_ptr<AVFormatContext, Freer<avformat_close_input>>;
using CodecPtr = std::unique_ptr<AVCodecContext, Freer<avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, Freer<av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, Freer<av_packet_free>>;
using GraphPtr = std::unique_ptr<AVFilterGraph, Freer<avfilter_graph_free>>;

// `object`, or std::bad_alloc when the allocation that made it failed.
template <typename T>
T Allocated(T object) {
  if (!object) {
    throw std::bad_alloc();
  }
  return object;
}
inline FramePtr NewFrame() {
  return Allocated(FramePtr(av_frame_alloc()));
}
inline PacketPtr NewPacket() {
  return Allocated(PacketPtr(av_packet_alloc()));
}

// One thread a core, up to 16.
int CoreThreads();

// A decoded frame's time: FFmpeg's best estimate, else its pts.
inline int64_t FrameTime(const AVFrame& frame) {
  return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// A frame of packed `format` over the image's own memory, neither copied nor freed: the image must
// outlive the frame and every reference to it. The library writes into it as a destination.
FramePtr FrameOver(const frame::Image& image, AVPixelFormat format);

// FFmpeg's text for an error code.
std::string AvErrorText(int error);

// Opens a file for reading and reads its stream information, decoding no frame of more than
// `maxPixels` pixels where that is above 0; null when FFmpeg cannot, with its error code in
// `error`.
InputPtr OpenInput(const std::string& path, int* error, int64_t maxPixels = 0);

// A decoder of `codec` for `stream`'s packets, with `threads` threads and decoding no frame of
// more than `maxPixels` pixels where these are above 0; null when FFmpeg refuses, with its error
// code in `error`.
CodecPtr OpenDecoder(const AVCodec* codec, const AVStream& stream, int* error, int threads = 0,
                     int64_t maxPixels = 0);

// --quality (1 worst to 100 best) on a codec's own scale from `worst` (at 1) to `best` (at 100),
// either way up, linear and rounded to nearest: worst + (q - 1) x (best - worst) / 99. x264's
// CRF is 51 to 0, VP9's 63 to 0, ProRes's quantiser 64 to 1.
int CodecQuality(int quality, int worst, int best);

// Whether `muxer` takes a stream copied with these parameters and time base: a trial header,
// written into memory at the default (normal) strictness that outputs are written with. Asking
// avformat_query_codec is not enough: the MP4 muxer lists FLAC yet calls it experimental, and
// the MOV muxer lists Opus yet refuses it.
bool MuxerTakes(const AVOutputFormat* muxer, const AVCodecParameters* parameters,
                AVRational timeBase);

// The matrix to convert with: the tag, or for an unspecified or reserved one what players
// assume: BT.709 for HD (height >= 720 or width >= 1280), BT.601 below.
AVColorSpace MatrixToUse(int matrix, int32_t width, int32_t height);

// A tag as FFmpeg's enumeration `Tag`, whose values are below `count`; `unspecified` when it is
// outside that range.
template <typename Tag>
Tag KnownTag(int value, Tag count, Tag unspecified) {
  return value >= 0 && value < count ? static_cast<Tag>(value) : unspecified;
}

// A stream's pixel conversion: one libavfilter graph from frames of one size and format to
// another format at the same size, through libswscale's scale filter (bicubic, accurate
// rounding, full chroma interpolation, `threads` slice threads) with the YUV matrix and range
// given for whichever side is YUV, then turned clockwise by `quarterTurns` (0 to 3).
class FrameConverter {
 public:
  // RunError when libavfilter refuses.
  FrameConverter(int32_t width, int32_t height, AVPixelFormat from, AVPixelFormat to,
                 AVColorSpace matrix, bool fullRange, int threads, int quarterTurns = 0);

  // `in`, of the format and size above, converted into `out` (unreferenced first), a frame of
  // the graph's own buffers; `in` is read, not kept. FFmpeg's error code when negative.
  int Convert(const AVFrame* in, AVFrame* out);

 private:
  GraphPtr graph_;
  AVFilterContext* feed_ = nullptr;
  AVFilterContext* drain_ = nullptr;
};

// A frame rate num/den (both positive) as the host's time values for a clip of `frameCount`
// frames: the reduced fraction when it fits (timeScale in uint32, timeStep * frameCount in
// int32), else the closest fraction that does.
frame::FrameRate HostRate(int64_t num, int64_t den, int64_t frameCount);

// An AVIOContext whose writes and seeks go to a ByteWriter. FFmpeg's calls cannot carry C++
// exceptions, so the writer's RunError is kept and the callback returns an error; Check()
// throws it again.
class WriterIo {
 public:
  explicit WriterIo(std::unique_ptr<frame::ByteWriter> writer);
  ~WriterIo();
  WriterIo(const WriterIo&) = delete;
  WriterIo& operator=(const WriterIo&) = delete;

  AVIOContext* Context() { return context_; }
  // Throws the writer's error if one happened, else RunError "cannot write PATH: what" with
  // FFmpeg's text for `error` when it is negative.
  void Check(int error, const char* what);
  // Flushes FFmpeg's buffer and commits the file.
  void Commit();

 private:
  // `step`'s result, or AVERROR(EIO) once the writer has failed (its message kept in failure_).
  template <typename Step>
  int64_t Guarded(const Step& step);
  static int WritePacket(void* opaque, uint8_t* data, int size);
  static int64_t SeekTo(void* opaque, int64_t offset, int whence);

  std::unique_ptr<frame::ByteWriter> writer_;
  AVIOContext* context_ = nullptr;
  std::string failure_;  // the writer's message, once it failed
};

// Sends `frame` to `encoder` (null: the end of the stream) and writes every packet it gives into
// `stream` of `output`, the write checked as `writing`. RunError "FAILURE: FFmpeg's text" when
// the encoder fails.
void EncodeAndWrite(AVCodecContext* encoder, const AVFrame* frame, AVFormatContext* output,
                    AVStream* stream, WriterIo& io, const char* writing,
                    const std::string& failure);

}  // namespace media
