// Video output through libavcodec and libavformat, written through a ByteWriter: the frames
// converted from the host's layout through a libavfilter graph with the output's matrix, the
// input's audio carried over.
#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "tools/frame/bounded_queue.h"
#include "tools/frame/errors.h"
#include "tools/frame/names.h"
#include "tools/frame/samples.h"
#include "tools/media/media.h"
#include "tools/media/video_audio.h"
#include "tools/media/video_common.h"

namespace media {
namespace {

// What each output extension is written as.
struct VideoKind {
  const char* extension;
  const char* muxer;
  const char* encoder;
  AVPixelFormat format8;   // for frames at depth 8
  AVPixelFormat format16;  // for frames at depth 16
  bool evenSize;           // 4:2:0 in a codec that cannot crop to an odd size
  bool limitedRangeOnly;
  const char* audioEncoder;
  const char* codecName;  // for messages
  int32_t maxSide;        // the encoder's largest coded width and height
};

// x264 refuses a side above 16384 when it opens; libvpx takes wider frames when it opens but
// fails on the first one beyond VP9's largest level (16384 a side). ProRes and FFV1 take every
// size the tool reads.
constexpr int32_t H264_MAX_SIDE = 16384;
constexpr int32_t VP9_MAX_SIDE = 16384;

constexpr VideoKind VIDEO_KINDS[] = {
    {".mp4", "mp4", "libx264", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, true, false, "aac", "H.264",
     H264_MAX_SIDE},
    {".mov", "mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE, false, true,
     "aac", "ProRes", frame::MAX_IMAGE_SIDE},
    {".webm", "webm", "libvpx-vp9", AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P, false, false,
     "libopus", "VP9", VP9_MAX_SIDE},
    {".mkv", "matroska", "ffv1", AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRAP16LE, false, false, "flac",
     "FFV1", frame::MAX_IMAGE_SIDE},
};

// Each lossy codec's scale for --quality (docs/footage-video.md) and its value without it: CRF
// for x264 and VP9, the fixed quantiser for ProRes (lower is better on all three). ProRes
// without --quality uses the 4444 profile's own bit budget.
constexpr int X264_WORST_CRF = 51;
constexpr int X264_BEST_CRF = 0;
constexpr int X264_DEFAULT_CRF = 18;
constexpr int VP9_WORST_CRF = 63;
constexpr int VP9_BEST_CRF = 0;
constexpr int VP9_DEFAULT_CRF = 20;
constexpr int PRORES_WORST_QUANTISER = 64;
constexpr int PRORES_BEST_QUANTISER = 1;

const VideoKind* KindOf(const std::string& path) {
  for (const VideoKind& kind : VIDEO_KINDS) {
    if (frame::HasExtension(path, kind.extension)) {
      return &kind;
    }
  }
  return nullptr;
}

int EncoderThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 16u));
}

bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

class VideoSink final : public frame::FrameSink {
 public:
  VideoSink(const std::string& path, const frame::SinkFormat& format, const VideoKind& kind)
      : path_(path), format_(format), kind_(kind) {
    if (format.width < 1 || format.height < 1 || format.width > frame::MAX_IMAGE_SIDE ||
        format.height > frame::MAX_IMAGE_SIDE || (format.depth != 8 && format.depth != 16) ||
        format.rate.timeScale == 0 || format.rate.timeStep <= 0) {
      throw frame::UsageError("cannot write " + path + ": unusable frame size, depth or rate");
    }
    codedWidth_ = kind.evenSize ? (format.width + 1) & ~1 : format.width;
    codedHeight_ = kind.evenSize ? (format.height + 1) & ~1 : format.height;
    codedFormat_ = format.depth == 16 ? kind.format16 : kind.format8;
    if (codedWidth_ > kind.maxSide || codedHeight_ > kind.maxSide) {
      throw frame::UsageError("cannot write " + path + ": " + kind.codecName +
                              " frames are at most " + std::to_string(kind.maxSide) +
                              " pixels a side, these are " + std::to_string(format.width) + "x" +
                              std::to_string(format.height));
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(kind.encoder);
    if (codec == nullptr) {
      throw frame::UsageError("cannot write " + path + ": this FFmpeg has no " + kind.encoder +
                              " encoder");
    }
    frame::ByteWriterFactory factory = format.writers ? format.writers : frame::FileWriterFactory();
    io_.emplace(factory(path, format.rules));
    AVFormatContext* raw = nullptr;
    int result = avformat_alloc_output_context2(&raw, nullptr, kind.muxer, path.c_str());
    if (result < 0) {
      throw frame::RunError("cannot write " + path + ": " + AvErrorText(result));
    }
    output_.reset(raw);
    output_->pb = io_->Context();
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    OpenEncoder(codec);
    if (!format.audioFrom.empty()) {
      AudioSpan span{format.rate, format.firstFrame, format.frameCount,
                     format.audioStartMicroseconds};
      audio_.emplace(format.audioFrom, output_.get(), kind.audioEncoder, span, &*io_);
    }
    AVDictionary* options = nullptr;
    if (std::string(kind.muxer) == "mp4" || std::string(kind.muxer) == "mov") {
      av_dict_set(&options, "movflags", "+write_colr", 0);
    }
    result = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    io_->Check(result, "writing the header");
    // 8-bit frames are read as they are (ARGB is the host's 8-bit layout), through a copy of
    // the coded size only where the coded frame is larger; 16-bit ones through the one scaling
    // into RGBA64.
    sourceFormat_ = format.depth == 16 ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_ARGB;
    if (format.depth == 16 || codedWidth_ != format.width || codedHeight_ != format.height) {
      padded_ = NewFrame();
      padded_->format = sourceFormat_;
      padded_->width = codedWidth_;
      padded_->height = codedHeight_;
      if (av_frame_get_buffer(padded_.get(), 0) < 0) {
        throw std::bad_alloc();
      }
    }
    for (size_t i = 0; i < QUEUED_FRAMES; ++i) {
      free_.Push(NewFrame());
    }
    converter_.emplace(codedWidth_, codedHeight_, sourceFormat_, codedFormat_, matrix_, fullRange_,
                       EncoderThreads());
    packet_ = NewPacket();
    worker_ = std::thread([this] { EncodeQueued(); });
  }

  // Unfinished: the queued frames are dropped, and the ByteWriter removes the file.
  ~VideoSink() override {
    queued_.Cancel();
    StopWorker();
  }
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  // The frame is converted to the codec's format here; a thread of the sink encodes and writes
  // it, so the caller goes on with the next frame meanwhile. Its errors come out of the
  // following Write or Finish.
  void Write(int64_t, int64_t, const frame::Image& frame) override {
    if (finished_) {
      throw frame::RunError("cannot write " + path_ + ": the video is already finished");
    }
    if (frame.width != format_.width || frame.height != format_.height ||
        frame.depth != format_.depth) {
      throw frame::RunError("cannot write " + path_ + ": a frame of another size or depth");
    }
    std::optional<FramePtr> coded = free_.Pop();
    if (!coded) {
      std::rethrow_exception(error_);  // the thread met it, and closed free_ after setting it
    }
    Convert(frame, coded->get());
    queued_.Push(std::move(*coded));
  }

  std::vector<std::string> Remarks() const override {
    return audio_ ? audio_->Remarks() : std::vector<std::string>{};
  }

  void Finish() override {
    if (finished_) {
      return;
    }
    finished_ = true;
    StopWorker();
    if (error_) {
      std::rethrow_exception(error_);
    }
    Encode(nullptr);
    if (audio_) {
      audio_->Finish(framesWritten_);
    }
    io_->Check(av_write_trailer(output_.get()), "writing the trailer");
    io_->Commit();
  }

 private:
  static constexpr size_t QUEUED_FRAMES = 3;

  // The sink's thread: the queued frames, in order, each handed back for Write to fill again;
  // the first error ends it.
  void EncodeQueued() {
    while (std::optional<FramePtr> coded = queued_.Pop()) {
      try {
        EncodeCoded(coded->get());
      } catch (...) {
        error_ = std::current_exception();
        free_.Cancel();
        queued_.Cancel();
        return;
      }
      free_.Push(std::move(*coded));
    }
  }

  // Lets the thread finish the queued frames (none once cancelled) and end.
  void StopWorker() {
    queued_.Close();
    if (worker_.joinable()) {
      worker_.join();
    }
  }

  void EncodeCoded(AVFrame* coded) {
    coded->pts = framesWritten_;
    ++framesWritten_;
    if (audio_) {
      audio_->WriteUntil(framesWritten_);
    }
    Encode(coded);
  }

  void OpenEncoder(const AVCodec* codec) {
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) {
      throw std::bad_alloc();
    }
    AVCodecContext* context = encoder_.get();
    AVRational frameTime{format_.rate.timeStep, 1};
    av_reduce(&frameTime.num, &frameTime.den, format_.rate.timeStep, format_.rate.timeScale,
              INT32_MAX);
    context->time_base = frameTime;
    context->framerate = AVRational{frameTime.den, frameTime.num};
    context->width = codedWidth_;
    context->height = codedHeight_;
    context->pix_fmt = codedFormat_;
    context->thread_count = EncoderThreads();
    if (format_.pixelAspect.num > 0 && format_.pixelAspect.den > 0) {
      av_reduce(&context->sample_aspect_ratio.num, &context->sample_aspect_ratio.den,
                format_.pixelAspect.num, format_.pixelAspect.den, INT32_MAX);
    }
    SetColour(context);
    SetFieldOrder(context);
    SetQuality(context);
    if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
      throw frame::UsageError("cannot write " + path_ + ": the " + kind_.encoder +
                              " encoder refuses the format: " + AvErrorText(result));
    }
    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (stream_ == nullptr) {
      throw std::bad_alloc();
    }
    avcodec_parameters_from_context(stream_->codecpar, context);
    stream_->time_base = context->time_base;
    stream_->avg_frame_rate = context->framerate;
    stream_->sample_aspect_ratio = context->sample_aspect_ratio;
    if (codedFormat_ == AV_PIX_FMT_YUVA420P) {
      // The WebM muxer writes the alpha that libvpx codes beside the colour only when told.
      av_dict_set(&stream_->metadata, "alpha_mode", "1", 0);
    }
  }

  // The tags of the input; the conversion uses the tagged matrix, or for an unspecified one the
  // matrix that players assume at this size. RGB outputs are tagged as RGB.
  void SetColour(AVCodecContext* context) {
    const frame::ColourTags& colour = format_.colour;
    context->color_trc = KnownTag(colour.transfer, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    context->color_primaries = KnownTag(colour.primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    if (IsRgb(codedFormat_)) {
      context->colorspace = AVCOL_SPC_RGB;
      context->color_range = AVCOL_RANGE_UNSPECIFIED;
      return;
    }
    AVColorSpace tag = KnownTag(colour.matrix, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    matrix_ = MatrixToUse(tag == AVCOL_SPC_RGB ? AVCOL_SPC_UNSPECIFIED : tag, format_.width,
                          format_.height);
    context->colorspace = tag == AVCOL_SPC_RGB ? matrix_ : tag;
    const AVColorRange range = KnownTag(colour.range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    fullRange_ = !kind_.limitedRangeOnly && range == AVCOL_RANGE_JPEG;
    context->color_range = kind_.limitedRangeOnly ? AVCOL_RANGE_MPEG : range;
  }

  // The input's field order: interlaced material is coded as fields where the codec can
  // (H.264, ProRes) and tagged as such in the stream and the container.
  void SetFieldOrder(AVCodecContext* context) {
    const int order = format_.fieldOrder;
    if (order <= AV_FIELD_UNKNOWN || order > AV_FIELD_BT) {
      return;
    }
    context->field_order = static_cast<AVFieldOrder>(order);
    if (order != AV_FIELD_PROGRESSIVE) {
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      interlaced_ = true;
      topFieldFirst_ = order == AV_FIELD_TT || order == AV_FIELD_TB;
    }
  }

  void SetQuality(AVCodecContext* context) {
    int quality = format_.quality;
    switch (context->codec_id) {
      case AV_CODEC_ID_H264:
        av_opt_set_int(
            context->priv_data, "crf",
            quality >= 0 ? CodecQuality(quality, X264_WORST_CRF, X264_BEST_CRF) : X264_DEFAULT_CRF,
            0);
        av_opt_set(context->priv_data, "preset", "medium", 0);
        break;
      case AV_CODEC_ID_VP9:
        context->bit_rate = 0;
        av_opt_set_int(
            context->priv_data, "crf",
            quality >= 0 ? CodecQuality(quality, VP9_WORST_CRF, VP9_BEST_CRF) : VP9_DEFAULT_CRF, 0);
        av_opt_set(context->priv_data, "deadline", "good", 0);
        av_opt_set_int(context->priv_data, "cpu-used", 4, 0);
        av_opt_set_int(context->priv_data, "row-mt", 1, 0);
        break;
      case AV_CODEC_ID_PRORES:
        av_opt_set(context->priv_data, "profile", "4444", 0);
        av_opt_set(context->priv_data, "vendor", "apl0", 0);
        if (quality >= 0) {
          context->flags |= AV_CODEC_FLAG_QSCALE;
          context->global_quality =
              CodecQuality(quality, PRORES_WORST_QUANTISER, PRORES_BEST_QUANTISER) * FF_QP2LAMBDA;
        }
        break;
      case AV_CODEC_ID_FFV1:
        av_opt_set_int(context->priv_data, "slices", 4, 0);
        context->level = 3;
        break;
      default:
        break;
    }
  }

  // The frame into `coded`, the codec's format, straight from the frame's memory where it can,
  // with the output's tags: ProRes writes the tags of each frame into its header.
  void Convert(const frame::Image& frame, AVFrame* coded) {
    FramePtr source = padded_ ? nullptr : FrameOver(frame, sourceFormat_);
    if (padded_) {
      Pad(frame);
    }
    int result = converter_->Convert(padded_ ? padded_.get() : source.get(), coded);
    if (result < 0) {
      throw frame::RunError("cannot convert a frame for " + path_ + ": " + AvErrorText(result));
    }
    coded->colorspace = encoder_->colorspace;
    coded->color_range = encoder_->color_range;
    coded->color_trc = encoder_->color_trc;
    coded->color_primaries = encoder_->color_primaries;
    coded->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    coded->interlaced_frame = interlaced_ ? 1 : 0;
    coded->top_field_first = topFieldFirst_ ? 1 : 0;
  }

  // The frame into padded_: 8-bit rows as they are, 16-bit ones through the one scaling into the
  // library's RGBA64; the padding right and below repeats the edge.
  void Pad(const frame::Image& frame) const {
    const size_t pixel = format_.depth == 16 ? 8u : 4u;
    for (int32_t y = 0; y < codedHeight_; ++y) {
      const int32_t from = std::min(y, frame.height - 1);
      uint8_t* row = padded_->data[0] + static_cast<ptrdiff_t>(y) * padded_->linesize[0];
      if (format_.depth == 16) {
        auto* out = reinterpret_cast<uint16_t*>(row);
        const size_t first = static_cast<size_t>(from) * static_cast<size_t>(frame.width);
        for (size_t i = 0; i < static_cast<size_t>(frame.width) * 4u; ++i) {
          out[i] = frame::DeepToWide(frame.Sample(first + i / 4u, static_cast<int>(i % 4u)));
        }
      } else {
        std::memcpy(row, frame.Row(from), frame.RowBytes());
      }
      for (int32_t x = frame.width; x < codedWidth_; ++x) {
        std::memcpy(row + static_cast<size_t>(x) * pixel, row + frame.RowBytes() - pixel, pixel);
      }
    }
  }

  void Encode(AVFrame* frame) {
    int result = avcodec_send_frame(encoder_.get(), frame);
    if (result < 0) {
      throw frame::RunError("cannot encode a frame of " + path_ + ": " + AvErrorText(result));
    }
    while ((result = avcodec_receive_packet(encoder_.get(), packet_.get())) >= 0) {
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      io_->Check(av_interleaved_write_frame(output_.get(), packet_.get()), "writing a frame");
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
      throw frame::RunError("cannot encode a frame of " + path_ + ": " + AvErrorText(result));
    }
  }

  struct OutputFreer {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
  };

  std::string path_;
  frame::SinkFormat format_;
  const VideoKind& kind_;
  int32_t codedWidth_ = 0;
  int32_t codedHeight_ = 0;
  AVPixelFormat codedFormat_ = AV_PIX_FMT_NONE;
  AVColorSpace matrix_ = AVCOL_SPC_BT709;
  bool fullRange_ = false;
  bool interlaced_ = false;
  bool topFieldFirst_ = false;
  // Declared first, destroyed last: the muxer writes into it to the end. Destroyed without
  // Commit, the ByteWriter removes its file.
  std::optional<WriterIo> io_;
  std::unique_ptr<AVFormatContext, OutputFreer> output_;
  CodecPtr encoder_;
  AVStream* stream_ = nullptr;
  std::optional<AudioCarrier> audio_;
  AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;  // what the converter reads
  FramePtr padded_;  // the frames at the coded size, where they are not read as they are
  std::optional<FrameConverter> converter_;
  PacketPtr packet_;
  int64_t framesWritten_ = 0;  // by the thread, until it ends
  bool finished_ = false;
  // Between Write and the thread: frames to encode, in order, and frames free for Write.
  frame::BoundedQueue<FramePtr> queued_{QUEUED_FRAMES};
  frame::BoundedQueue<FramePtr> free_{QUEUED_FRAMES};
  std::exception_ptr error_;  // by the thread, before it cancels the queues
  std::thread worker_;
};

}  // namespace

std::unique_ptr<frame::FrameSink> CreateVideoSink(const std::string& path,
                                                  const frame::SinkFormat& format) {
  av_log_set_level(AV_LOG_QUIET);  // the tool reports each failure in one line
  const VideoKind* kind = KindOf(path);
  if (kind == nullptr) {
    throw frame::UsageError("cannot write " + path +
                            " as a video; supported: " + SupportedVideoFormats());
  }
  return std::make_unique<VideoSink>(path, format, *kind);
}

}  // namespace media
