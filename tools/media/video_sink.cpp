// Video output through libavcodec and libavformat, written through a ByteWriter: the frames
// converted from the host's layout through a libavfilter graph with the output's matrix, the
// input's audio carried over.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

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
  const char* muxerOptions;
  const char* encoderOptions;  // with the value used without --quality
  // --quality on the codec's own scale (docs/footage-video.md) from `worstQuality` to
  // `bestQuality`, times `qualityUnit`, appended to `qualityOption`; none for a lossless codec.
  const char* qualityOption;
  int worstQuality;
  int bestQuality;
  int qualityUnit;
};

// x264 refuses a side above 16384 when it opens; libvpx takes wider frames when it opens but
// fails on the first one beyond VP9's largest level (16384 a side). ProRes and FFV1 take every
// size the tool reads.
constexpr int32_t H264_MAX_SIDE = 16384;
constexpr int32_t VP9_MAX_SIDE = 16384;

// --quality sets CRF for x264 and VP9, the fixed quantiser for ProRes (lower is better on all
// three). ProRes without --quality uses the 4444 profile's own bit budget.
constexpr VideoKind VIDEO_KINDS[] = {
    {".mp4", "mp4", "libx264", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, true, false, "aac", "H.264",
     H264_MAX_SIDE, "movflags=+write_colr", "crf=18:preset=medium", "crf=", 51, 0, 1},
    {".mov", "mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE, false, true,
     "aac", "ProRes", frame::MAX_IMAGE_SIDE, "movflags=+write_colr", "profile=4444:vendor=apl0",
     "flags=+qscale:global_quality=", 64, 1, FF_QP2LAMBDA},
    {".webm", "webm", "libvpx-vp9", AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P, false, false,
     "libopus", "VP9", VP9_MAX_SIDE, "", "b=0:crf=20:deadline=good:cpu-used=4:row-mt=1", "crf=", 63,
     0, 1},
    {".mkv", "matroska", "ffv1", AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRAP16LE, false, false, "flac",
     "FFV1", frame::MAX_IMAGE_SIDE, "", "level=3", nullptr, 0, 0, 0},
};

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
    av_opt_set_from_string(output_->priv_data, kind.muxerOptions, nullptr, "=", ":");
    io_->Check(avformat_write_header(output_.get(), nullptr), "writing the header");
    // 8-bit frames are read as they are (ARGB is the host's 8-bit layout), through a copy of
    // the coded size only where the coded frame is larger; 16-bit ones through the one scaling
    // into RGBA64.
    const AVPixelFormat sourceFormat = format.depth == 16 ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_ARGB;
    if (format.depth == 16 || codedWidth_ != format.width || codedHeight_ != format.height) {
      padded_ = NewFrame();
      padded_->format = sourceFormat;
      padded_->width = codedWidth_;
      padded_->height = codedHeight_;
      if (av_frame_get_buffer(padded_.get(), 0) < 0) {
        throw std::bad_alloc();
      }
    }
    coded_ = NewFrame();
    converter_.emplace(codedWidth_, codedHeight_, sourceFormat, codedFormat_, matrix_, fullRange_,
                       CoreThreads());
  }

  // The frame converted to the codec's format, encoded and written, with the audio up to its
  // end. After an error, every later Write and Finish throws it again: the file is left
  // unfinished, and the ByteWriter removes it when the sink is destroyed.
  void Write(int64_t, int64_t, const frame::Image& frame) override {
    if (finished_) {
      throw frame::RunError("cannot write " + path_ + ": the video is already finished");
    }
    if (frame.width != format_.width || frame.height != format_.height ||
        frame.depth != format_.depth) {
      throw frame::RunError("cannot write " + path_ + ": a frame of another size or depth");
    }
    if (error_) {
      std::rethrow_exception(error_);
    }
    try {
      Convert(frame, coded_.get());
      coded_->pts = framesWritten_++;
      if (audio_) {
        audio_->WriteUntil(framesWritten_);
      }
      Encode(coded_.get());
    } catch (...) {
      error_ = std::current_exception();
      throw;
    }
  }

  std::vector<std::string> Remarks() const override {
    return audio_ ? audio_->Remarks() : std::vector<std::string>{};
  }

  void Finish() override {
    if (finished_) {
      return;
    }
    finished_ = true;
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
  void OpenEncoder(const AVCodec* codec) {
    encoder_ = Allocated(CodecPtr(avcodec_alloc_context3(codec)));
    AVCodecContext* context = encoder_.get();
    av_reduce(&context->time_base.num, &context->time_base.den, format_.rate.timeStep,
              format_.rate.timeScale, INT32_MAX);
    context->framerate = av_inv_q(context->time_base);
    context->width = codedWidth_;
    context->height = codedHeight_;
    context->pix_fmt = codedFormat_;
    context->thread_count = CoreThreads();
    if (format_.pixelAspect.num > 0 && format_.pixelAspect.den > 0) {
      av_reduce(&context->sample_aspect_ratio.num, &context->sample_aspect_ratio.den,
                format_.pixelAspect.num, format_.pixelAspect.den, INT32_MAX);
    }
    SetColour(context);
    // The input's field order: interlaced material is coded as fields where the codec can
    // (H.264, ProRes) and tagged as such in the stream and the container.
    if (format_.fieldOrder > AV_FIELD_UNKNOWN && format_.fieldOrder <= AV_FIELD_BT) {
      context->field_order = static_cast<AVFieldOrder>(format_.fieldOrder);
    }
    if (context->field_order > AV_FIELD_PROGRESSIVE) {
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    SetOptions(context);
    if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
      throw frame::UsageError("cannot write " + path_ + ": the " + kind_.encoder +
                              " encoder refuses the format: " + AvErrorText(result));
    }
    stream_ = Allocated(avformat_new_stream(output_.get(), nullptr));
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
    if ((av_pix_fmt_desc_get(codedFormat_)->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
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

  // The encoder's options; --quality where the codec has a scale for it. The codec's own options
  // are searched first: ProRes's "profile" is also the name of a generic one.
  void SetOptions(AVCodecContext* context) {
    std::string options = kind_.encoderOptions;
    if (format_.quality >= 0 && kind_.qualityOption != nullptr) {
      const int value = CodecQuality(format_.quality, kind_.worstQuality, kind_.bestQuality);
      options += std::string(":") + kind_.qualityOption + std::to_string(value * kind_.qualityUnit);
    }
    AVDictionary* parsed = nullptr;
    av_dict_parse_string(&parsed, options.c_str(), "=", ":", 0);
    av_opt_set_dict2(context, &parsed, AV_OPT_SEARCH_CHILDREN);
    av_dict_free(&parsed);
  }

  // The frame into `coded`, the codec's format, straight from the frame's memory where it can,
  // with the output's tags: ProRes writes the tags of each frame into its header.
  void Convert(const frame::Image& frame, AVFrame* coded) {
    FramePtr source = padded_ ? nullptr : FrameOver(frame, AV_PIX_FMT_ARGB);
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
    const AVFieldOrder order = encoder_->field_order;
    coded->interlaced_frame = order > AV_FIELD_PROGRESSIVE ? 1 : 0;
    coded->top_field_first = order == AV_FIELD_TT || order == AV_FIELD_TB ? 1 : 0;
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

  void Encode(const AVFrame* frame) {
    EncodeAndWrite(encoder_.get(), frame, output_.get(), stream_, *io_, "writing a frame",
                   "cannot encode a frame of " + path_);
  }

  std::string path_;
  frame::SinkFormat format_;
  const VideoKind& kind_;
  int32_t codedWidth_ = 0;
  int32_t codedHeight_ = 0;
  AVPixelFormat codedFormat_ = AV_PIX_FMT_NONE;
  AVColorSpace matrix_ = AVCOL_SPC_BT709;
  bool fullRange_ = false;
  // Declared first, destroyed last: the muxer writes into it to the end. Destroyed without
  // Commit, the ByteWriter removes its file.
  std::optional<WriterIo> io_;
  std::unique_ptr<AVFormatContext, decltype(&avformat_free_context)> output_{nullptr,
                                                                             avformat_free_context};
  CodecPtr encoder_;
  AVStream* stream_ = nullptr;
  std::optional<AudioCarrier> audio_;
  FramePtr padded_;  // the frames at the coded size, where they are not read as they are
  std::optional<FrameConverter> converter_;
  FramePtr coded_;  // the frame in the codec's format
  int64_t framesWritten_ = 0;
  bool finished_ = false;
  std::exception_ptr error_;  // what stopped a Write
};

}  // namespace

std::unique_ptr<frame::FrameSink> CreateVideoSink(const std::string& path,
                                                  const frame::SinkFormat& format) {
  av_log_set_level(AV_LOG_QUIET);  // the tool reports each failure in one line
  const VideoKind* kind = std::find_if(
      std::begin(VIDEO_KINDS), std::end(VIDEO_KINDS),
      [&](const VideoKind& candidate) { return frame::HasExtension(path, candidate.extension); });
  if (kind == std::end(VIDEO_KINDS)) {
    throw frame::UsageError("cannot write " + path +
                            " as a video; supported: " + SupportedVideoFormats());
  }
  return std::make_unique<VideoSink>(path, format, *kind);
}

}  // namespace media
