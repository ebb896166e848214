/*
 * Gives the video reader and writer their common ground on FFmpeg: opening inputs and decoders,
 * probing muxers, converting pixels, reducing frame rates and writing encoded packets. On output,
 * a frame goes through FrameConverter into EncodeAndWrite, whose packets reach the muxer, and the
 * muxer's bytes come back through WriterIo's callbacks to the ByteWriter. A failure in those
 * callbacks is stored in the WriterIo, and Check throws it once FFmpeg's C code has returned, so
 * every muxer call is to be followed by Check. Commit comes last, after the trailer.
 */
#include "tools/media/video_common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "tools/frame/errors.h"
#include "tools/frame/interrupt.h"

namespace media {

int CoreThreads() {
  // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
  // 1.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

// Wraps the pixels in an AVBufferRef whose free function does nothing. The buffer is needed
// although nothing is freed: FFmpeg copies the data of a frame without one when it takes a
// reference, and with one it only counts.
FramePtr FrameOver(const frame::Image& image, AVPixelFormat format) {
  FramePtr frame = NewFrame();
  auto* bytes = const_cast<uint8_t*>(image.Bytes());
  const size_t size = image.RowBytes() * static_cast<size_t>(image.height);
  frame->buf[0] = Allocated(av_buffer_create(
      bytes, size, [](void*, uint8_t*) {}, nullptr, 0));
  frame->format = format;
  frame->width = image.width;
  frame->height = image.height;
  frame->data[0] = bytes;
  frame->linesize[0] = static_cast<int>(image.RowBytes());
  return frame;
}

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

namespace {

// FFmpeg asks this while it blocks in its reads: a signal stops the opening of a file (which
// reads through a long video's packets) as it stops a run. `opaque` is the format context: the
// file's I/O context keeps a copy of the callback, so the context's own, cleared once the file
// is open, is what tells whether reads may still be stopped.
int StopRequested(void* opaque) {
  const auto* context = static_cast<const AVFormatContext*>(opaque);
  return context->interrupt_callback.callback != nullptr && frame::InterruptSignal() != 0 ? 1 : 0;
}

}  // namespace

InputPtr OpenInput(const std::string& path, int* error, int64_t maxPixels) {
  AVFormatContext* raw = Allocated(avformat_alloc_context());
  raw->interrupt_callback.callback = StopRequested;
  raw->interrupt_callback.opaque = raw;
  *error = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (*error < 0) {
    return nullptr;  // FFmpeg has freed the context
  }
  // Ownership starts only after the open succeeded, since a failed one has already freed `raw`.
  InputPtr input(raw);
  // The decoders that find the streams' parameters get the bound too, one set a stream.
  std::vector<AVDictionary*> options(input->nb_streams, nullptr);
  for (AVDictionary*& streamOptions : options) {
    if (maxPixels > 0) {
      av_dict_set_int(&streamOptions, "max_pixels", maxPixels, 0);
    }
  }
  *error = avformat_find_stream_info(input.get(), options.data());
  // FFmpeg leaves the entries it did not use in the dictionaries, so they are freed here on
  // success and failure alike, before the error is looked at.
  for (AVDictionary*& streamOptions : options) {
    av_dict_free(&streamOptions);
  }
  if (*error < 0) {
    return nullptr;
  }
  // From here on the run's own checks between frames stop it; a read cut short would be taken
  // for a damaged file.
  input->interrupt_callback.callback = nullptr;
  return input;
}

CodecPtr OpenDecoder(const AVCodec* codec, const AVStream& stream, int* error, int threads,
                     int64_t maxPixels) {
  CodecPtr decoder = Allocated(CodecPtr(avcodec_alloc_context3(codec)));
  *error = avcodec_parameters_to_context(decoder.get(), stream.codecpar);
  if (*error >= 0) {
    if (threads > 0) {
      decoder->thread_count = threads;
    }
    if (maxPixels > 0) {
      decoder->max_pixels = maxPixels;
    }
    // Lets the decoder interpret packet timestamps, which are in the stream's units.
    decoder->pkt_timebase = stream.time_base;
    *error = avcodec_open2(decoder.get(), codec, nullptr);
  }
  return *error < 0 ? nullptr : std::move(decoder);
}

// Works in whole numbers; the 49 added before dividing by 99 rounds to nearest. Quality 50 from 51
// to 0: 49 steps x 51 = 2499, plus 49 is 2548, over 99 gives 25, so the result is 51 - 25 = 26.
// Qualities outside 1 to 100 are clamped first.
int CodecQuality(int quality, int worst, int best) {
  const int steps = std::clamp(quality, 1, 100) - 1;
  const int span = std::abs(best - worst);
  const int moved = (steps * span + 49) / 99;
  return best < worst ? worst - moved : worst + moved;
}

bool MuxerTakes(const AVOutputFormat* muxer, const AVCodecParameters* parameters,
                AVRational timeBase) {
  // Only a definite no ends the question here; a negative answer means the muxer cannot tell, and
  // the trial header decides.
  if (avformat_query_codec(muxer, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
    return false;
  }
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, muxer, nullptr, nullptr) < 0) {
    throw std::bad_alloc();
  }
  // The header goes into a memory buffer, dropped with the context.
  struct Trial {
    AVFormatContext* context;
    // Runs on every way out, exceptions included. The memory buffer is closed before the context
    // goes, because freeing the context does not free a `pb` supplied from outside.
    ~Trial() {
      uint8_t* bytes = nullptr;
      if (context->pb != nullptr) {
        avio_close_dyn_buf(context->pb, &bytes);
      }
      av_free(bytes);
      avformat_free_context(context);
    }
  } trial{raw};
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVStream* stream = avformat_new_stream(raw, nullptr);
  if (avio_open_dyn_buf(&raw->pb) < 0 || stream == nullptr ||
      avcodec_parameters_copy(stream->codecpar, parameters) < 0) {
    throw std::bad_alloc();
  }
  // The tag belongs to the source's container and may be invalid in this one; 0 lets the muxer
  // choose its own.
  stream->codecpar->codec_tag = 0;
  stream->time_base = timeBase;
  return avformat_write_header(raw, nullptr) >= 0;
}

// A value outside the enumeration counts as unspecified. Either side is enough for HD: 1280x544
// gets BT.709 by its width, 720x576 gets BT.601. A known tag is returned as it is, RGB included.
AVColorSpace MatrixToUse(int matrix, int32_t width, int32_t height) {
  AVColorSpace tag = KnownTag(matrix, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
  if (tag == AVCOL_SPC_UNSPECIFIED || tag == AVCOL_SPC_RESERVED) {
    return height >= 720 || width >= 1280 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  }
  return tag;
}

namespace {

// The scale filter's name for the matrix whose libswscale coefficients this matrix takes:
// BT.709's for RGB's, BT.601's for those it lacks.
const char* MatrixName(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_RGB:
    case AVCOL_SPC_BT709:
      return "bt709";
    case AVCOL_SPC_FCC:
      return "fcc";
    case AVCOL_SPC_SMPTE240M:
      return "smpte240m";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return "bt2020";
    default:
      return "bt601";
  }
}

}  // namespace

FrameConverter::FrameConverter(int32_t width, int32_t height, AVPixelFormat from, AVPixelFormat to,
                               AVColorSpace matrix, bool fullRange, int threads, int quarterTurns)
    : graph_(Allocated(GraphPtr(avfilter_graph_alloc()))) {
  // Indexed by clockwise quarter turns; the mask below wraps other values, so 4 is no turn and -1
  // is three.
  static const char* const TURNS[] = {"", ",transpose=clock", ",hflip,vflip", ",transpose=cclock"};
  const char* range = fullRange ? "full" : "limited";  // libswscale takes RGB as full
  // The filter instances are named `feed` and `drain` so that they can be looked up once the graph
  // is built. Turning comes after the format conversion, so with an odd number of turns the
  // output's width and height are swapped.
  const std::string description =
      "buffer@feed=video_size=" + std::to_string(width) + "x" + std::to_string(height) +
      ":pix_fmt=" + av_get_pix_fmt_name(from) + ":time_base=1/1:pixel_aspect=1/1" +
      ",scale=flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp" +
      ":in_color_matrix=" + MatrixName(matrix) + ":out_color_matrix=" + MatrixName(matrix) +
      ":in_range=" + range + ":out_range=" + range + ",format=" + av_get_pix_fmt_name(to) +
      TURNS[quarterTurns & 3] + ",buffersink@drain";
  // libswscale's own slice threads: the scale filter gives it the graph's count. The graph's
  // pool for filters' slice threading is not needed.
  graph_->nb_threads = threads;
  graph_->thread_type = 0;
  int result =
      avfilter_graph_parse_ptr(graph_.get(), description.c_str(), nullptr, nullptr, nullptr);
  if (result >= 0) {
    result = avfilter_graph_config(graph_.get(), nullptr);
  }
  if (result < 0) {
    throw frame::RunError(std::string("cannot convert video frames from ") +
                          av_get_pix_fmt_name(from) + " to " + av_get_pix_fmt_name(to) + ": " +
                          AvErrorText(result));
  }
  // Both pointers belong to the graph and live as long as graph_.
  feed_ = avfilter_graph_get_filter(graph_.get(), "buffer@feed");
  drain_ = avfilter_graph_get_filter(graph_.get(), "buffersink@drain");
}

// One frame in gives one frame out at once. The sink overwrites `out` without releasing what it
// held, hence the unref first; the write call takes its own reference and leaves `in` to the
// caller.
int FrameConverter::Convert(const AVFrame* in, AVFrame* out) {
  av_frame_unref(out);
  int result = av_buffersrc_write_frame(feed_, in);
  return result < 0 ? result : av_buffersink_get_frame(drain_, out);
}

frame::FrameRate HostRate(int64_t num, int64_t den, int64_t frameCount) {
  int64_t divisor = std::gcd(num, den);
  num /= divisor;
  den /= divisor;
  const int64_t maxNum = std::numeric_limits<uint32_t>::max();
  // The largest timeStep whose product with frameCount stays in int32: 3,000,000 frames allow 715.
  // A count of 0 is treated as 1, and the bound never falls below 1.
  const int64_t maxDen =
      std::max<int64_t>(1, std::numeric_limits<int32_t>::max() / std::max<int64_t>(1, frameCount));
  if (num <= maxNum && den <= maxDen) {
    return frame::FrameRate{static_cast<uint32_t>(num), static_cast<int32_t>(den)};
  }
  // The continued fraction's convergents p/q, stopping before one leaves the bounds, then the
  // best semiconvergent between the last two.
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  int64_t a = num, b = den;
  while (b != 0) {
    int64_t term = a / b;
    int64_t p2 = term * p1 + p0;
    int64_t q2 = term * q1 + q0;
    if (p2 > maxNum || q2 > maxDen) {
      // The largest multiple of p1/q1 that can be added to p0/q0 within both bounds. In the
      // example k = (715 - 267) / 367 = 1, giving 19001/634, which is closer than 10999/367 and is
      // kept. A zero p1 or q1 sets no limit, so `term` stands in and avoids a division by zero.
      int64_t k = std::min(q1 > 0 ? (maxDen - q0) / q1 : term, p1 > 0 ? (maxNum - p0) / p1 : term);
      int64_t ps = p0 + k * p1;
      int64_t qs = q0 + k * q1;
      // Keep the semiconvergent when it is closer to num/den than p1/q1.
      long double target = static_cast<long double>(num) / static_cast<long double>(den);
      long double errorS = qs > 0 ? std::abs(static_cast<long double>(ps) / qs - target) : 1e30L;
      long double error1 = q1 > 0 ? std::abs(static_cast<long double>(p1) / q1 - target) : 1e30L;
      if (errorS < error1) {
        p1 = ps;
        q1 = qs;
      }
      break;
    }
    p0 = std::exchange(p1, p2);
    q0 = std::exchange(q1, q2);
    a = std::exchange(b, a - term * b);
  }
  return frame::FrameRate{static_cast<uint32_t>(std::max<int64_t>(p1, 1)),
                          static_cast<int32_t>(std::max<int64_t>(q1, 1))};
}

WriterIo::WriterIo(std::unique_ptr<frame::ByteWriter> writer) : writer_(std::move(writer)) {
  const int bufferSize = 1 << 18;
  auto* buffer = Allocated(static_cast<unsigned char*>(av_malloc(bufferSize)));
  // `this` is handed to the callbacks, so the object must stay at one address. There is no read
  // callback: the context only writes and seeks.
  context_ = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &WritePacket, &SeekTo);
  if (context_ == nullptr) {
    // The destructor does not run for a constructor that throws, so the buffer is freed by hand.
    av_free(buffer);
    throw std::bad_alloc();
  }
}

WriterIo::~WriterIo() {
  if (context_ != nullptr) {
    // Frees the context's current buffer, not the one first allocated, since FFmpeg may have
    // replaced it; avio_context_free leaves it alone.
    av_freep(&context_->buffer);
    avio_context_free(&context_);
  }
}

// The stored message goes first: FFmpeg knows a writer's failure only as a bare EIO, and may not
// have reported it at all.
void WriterIo::Check(int error, const char* what) {
  if (!failure_.empty()) {
    throw frame::RunError(failure_);
  }
  if (error < 0) {
    throw frame::RunError("cannot write " + writer_->Path() + ": " + what + ": " +
                          AvErrorText(error));
  }
}

void WriterIo::Commit() {
  // avio_flush returns nothing; a failure shows only in the context's error field.
  avio_flush(context_);
  Check(context_->error, "flushing");
  writer_->Commit();
}

// Failure is permanent: after the first exception no further step runs, so nothing more is written
// to a file already broken and the first message is the one kept.
template <typename Step>
int64_t WriterIo::Guarded(const Step& step) {
  if (!failure_.empty()) {
    return AVERROR(EIO);
  }
  try {
    return step();
  } catch (const std::exception& error) {
    failure_ = error.what();
    return AVERROR(EIO);
  }
}

int WriterIo::WritePacket(void* opaque, uint8_t* data, int size) {
  auto* io = static_cast<WriterIo*>(opaque);
  return static_cast<int>(io->Guarded([&] {
    io->writer_->Write(data, static_cast<size_t>(size));
    return int64_t{size};
  }));
}

int64_t WriterIo::SeekTo(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<WriterIo*>(opaque);
  frame::ByteWriter& writer = *io->writer_;
  // FFmpeg may add this flag to any whence; it is removed so that the comparisons below match.
  whence &= ~AVSEEK_FORCE;
  // A query for the size, which must not move the position.
  if (whence == AVSEEK_SIZE) {
    return static_cast<int64_t>(writer.Size());
  }
  // The offset is turned into an absolute one: SEEK_END with -8 in a file of 100 bytes gives 92.
  // Negative results are refused before the cast to unsigned would make them huge.
  const auto base = static_cast<int64_t>(whence == SEEK_CUR   ? writer.Position()
                                         : whence == SEEK_END ? writer.Size()
                                                              : 0);
  if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || base + offset < 0) {
    return AVERROR(EINVAL);
  }
  return io->Guarded([&] {
    writer.Seek(static_cast<uint64_t>(base + offset));
    return base + offset;
  });
}

// Sends once, then receives until the encoder has no more. EAGAIN means it wants another frame and
// EOF that it is drained after the null frame; both are normal ends. One frame may give no packet
// or several.
void EncodeAndWrite(AVCodecContext* encoder, const AVFrame* frame, AVFormatContext* output,
                    AVStream* stream, WriterIo& io, const char* writing,
                    const std::string& failure) {
  int result = avcodec_send_frame(encoder, frame);
  PacketPtr packet = NewPacket();
  while (result >= 0 && (result = avcodec_receive_packet(encoder, packet.get())) >= 0) {
    // Encoder and muxer may count time differently, as the muxer can change the stream's time base
    // when it writes the header: pts 1 at 1001/30000 becomes 3003 at 1/90000.
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // The muxer takes over the packet's data and leaves it blank, so the same packet serves the
    // next round.
    io.Check(av_interleaved_write_frame(output, packet.get()), writing);
  }
  if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
    throw frame::RunError(failure + ": " + AvErrorText(result));
  }
}

}  // namespace media
