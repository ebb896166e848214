#include "tools/media/video_audio.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "tools/frame/errors.h"

namespace media {

struct AudioCarrier::Track {
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  bool copy = true;
  int64_t startTs = 0;  // the span's start in the input stream's time base
  // Encoding: the decoder, a filter graph made on the first decoded frame (cut to the span,
  // resampled to the encoder's format, in frames of the encoder's size) and the encoder.
  CodecPtr decoder;
  CodecPtr encoder;
  GraphPtr graph;
  AVFilterContext* feed = nullptr;   // the graph's source
  AVFilterContext* drain = nullptr;  // the graph's sink
  bool drained = false;              // the sink has given its last frame
  FramePtr decoded;
  FramePtr filtered;
  int64_t samplesEncoded = 0;  // the next encoder frame's pts
};

namespace {

// AV_TIME_BASE_Q without its C compound literal, which C++ compilers warn of.
constexpr AVRational MICROSECONDS{1, AV_TIME_BASE};

// The time of `frames` frames at the span's rate in units of `base`.
int64_t FramesIn(const AudioSpan& span, int64_t frames, AVRational base) {
  return av_rescale(frames * static_cast<int64_t>(span.rate.timeStep), base.den,
                    static_cast<int64_t>(span.rate.timeScale) * base.num);
}

// From an encoder's list of what it takes, ended by `end` (null: it takes anything): `wanted`
// where listed, else `preferred` where listed, else the first.
template <typename T>
T Pick(const T* list, T end, T wanted, T preferred) {
  if (list == nullptr) {
    return wanted;
  }
  T chosen = list[0];
  for (const T* item = list; *item != end; ++item) {
    if (*item == wanted) {
      return wanted;
    }
    if (*item == preferred) {
      chosen = preferred;
    }
  }
  return chosen;
}

// A layout by name for a filter graph; channels in no named order as the usual layout of as
// many (the samples are taken as they are).
std::string LayoutName(const AVChannelLayout& layout) {
  AVChannelLayout named = {};
  if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
    named = layout;
  } else {
    av_channel_layout_default(&named, layout.nb_channels);
  }
  char name[128] = {};
  av_channel_layout_describe(&named, name, sizeof name);
  return name;
}

}  // namespace

AudioCarrier::AudioCarrier(const std::string& source, AVFormatContext* output,
                           const char* encoderName, const AudioSpan& span, WriterIo* io)
    : source_(source), output_(output), span_(span), io_(io), endFrames_(span.frameCount) {
  int error = 0;
  input_ = OpenInput(source, &error);
  if (!input_) {
    throw frame::UsageError("cannot read the audio of " + source + ": " + AvErrorText(error));
  }
  packet_ = NewPacket();
  tracks_.resize(input_->nb_streams);
  std::string leftOut;  // subtitle codecs that the container does not hold
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    AVStream* in = input_->streams[i];
    const AVMediaType type = in->codecpar->codec_type;
    const bool copyable = (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) &&
                          MuxerTakes(output->oformat, in->codecpar, in->time_base);
    if (type == AVMEDIA_TYPE_SUBTITLE && !copyable) {
      leftOut +=
          (leftOut.empty() ? "" : ", ") + std::string(avcodec_get_name(in->codecpar->codec_id));
    }
    if (type != AVMEDIA_TYPE_AUDIO && (type != AVMEDIA_TYPE_SUBTITLE || !copyable)) {
      in->discard = AVDISCARD_ALL;
      continue;
    }
    auto track = std::make_unique<Track>();
    track->in = in;
    track->startTs = av_rescale_q(span.startMicroseconds, MICROSECONDS, in->time_base) +
                     FramesIn(span, span.firstFrame, in->time_base);
    track->copy = copyable;
    track->out = Allocated(avformat_new_stream(output, nullptr));
    if (track->copy) {
      avcodec_parameters_copy(track->out->codecpar, in->codecpar);
      track->out->codecpar->codec_tag = 0;
      track->out->time_base = in->time_base;
    } else {
      OpenEncoding(*track, encoderName);
    }
    av_dict_copy(&track->out->metadata, in->metadata, 0);
    track->out->disposition = in->disposition;
    tracks_[i] = std::move(track);
  }
  if (!leftOut.empty()) {
    remarks_.push_back("the subtitles of " + source + " (" + leftOut +
                       ") are not carried: " + output->oformat->name + " files do not hold them");
  }
  if (std::none_of(tracks_.begin(), tracks_.end(), [](const auto& track) { return !!track; })) {
    input_.reset();  // no sound: nothing to read
  }
}

AudioCarrier::~AudioCarrier() = default;

void AudioCarrier::OpenEncoding(Track& track, const char* encoderName) {
  AVCodecParameters* parameters = track.in->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
  if (decoder == nullptr || encoder == nullptr) {
    throw frame::UsageError(
        "cannot carry the audio of " + source_ + ": no " +
        (decoder == nullptr ? std::string("decoder for ") + avcodec_get_name(parameters->codec_id)
                            : std::string(encoderName) + " encoder"));
  }
  int result = 0;
  track.decoder = OpenDecoder(decoder, *track.in, &result);
  if (!track.decoder) {
    throw frame::UsageError("cannot decode the audio of " + source_ + ": " + AvErrorText(result));
  }
  // The input's channel layout where the encoder takes it, else the usual layout of as many
  // channels (libopus takes 5.1 only with the back channels), else stereo (mono stays mono).
  const AVChannelLayout& input = track.decoder->ch_layout;
  AVChannelLayout layouts[3] = {};
  av_channel_layout_copy(&layouts[0], &input);
  av_channel_layout_default(&layouts[1], std::max(input.nb_channels, 1));
  av_channel_layout_default(&layouts[2], std::clamp(input.nb_channels, 1, 2));
  for (const AVChannelLayout& layout : layouts) {
    track.encoder.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* context = track.encoder.get();
    if (context == nullptr || av_channel_layout_copy(&context->ch_layout, &layout) < 0) {
      throw std::bad_alloc();
    }
    // Float samples where the encoder takes them; 48 kHz where it does not take the input's rate.
    context->sample_rate =
        Pick(encoder->supported_samplerates, 0, track.decoder->sample_rate, 48000);
    context->sample_fmt =
        Pick(encoder->sample_fmts, AV_SAMPLE_FMT_NONE, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT);
    context->bit_rate = (encoder->id == AV_CODEC_ID_OPUS ? 64000 : 96000) *
                        static_cast<int64_t>(context->ch_layout.nb_channels);
    context->time_base = AVRational{1, context->sample_rate};
    if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    result = avcodec_open2(context, encoder, nullptr);
    if (result >= 0) {
      break;
    }
  }
  av_channel_layout_uninit(&layouts[0]);  // the usual layouts hold no allocation
  if (result < 0) {
    throw frame::UsageError("cannot encode the audio of " + source_ + " with " + encoderName +
                            ": " + AvErrorText(result));
  }
  avcodec_parameters_from_context(track.out->codecpar, track.encoder.get());
  track.out->time_base = track.encoder->time_base;
  track.decoded = NewFrame();
  track.filtered = NewFrame();
}

void AudioCarrier::WriteUntil(int64_t frames) {
  Pump(FramesIn(span_, span_.firstFrame + std::min(frames, endFrames_), MICROSECONDS));
}

void AudioCarrier::Finish(int64_t frames) {
  endFrames_ = std::min(frames, span_.frameCount);
  // Streams are interleaved in chunks, so another stream's packets before the end may follow
  // one past it: read one second further; what lies past the end is left out.
  Pump(FramesIn(span_, span_.firstFrame + endFrames_, MICROSECONDS) + AV_TIME_BASE);
  for (auto& track : tracks_) {
    if (track && !track->copy) {
      Decode(*track, nullptr);
      if (track->graph && !track->drained) {
        av_buffersrc_close(track->feed, AV_NOPTS_VALUE, 0);
        EncodeFiltered(*track);
      }
      Encode(*track, nullptr);
    }
  }
}

// Handles the packets that start before `target`; the first one at or after it waits for the
// next call, so that the output holds no audio beyond the frames written so far.
void AudioCarrier::Pump(int64_t target) {
  while (input_) {
    if (!hasPending_ && av_read_frame(input_.get(), packet_.get()) < 0) {
      return;
    }
    Track* track = tracks_[static_cast<size_t>(packet_->stream_index)].get();
    if (track == nullptr) {
      av_packet_unref(packet_.get());
      continue;
    }
    int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (ts != AV_NOPTS_VALUE &&
        av_rescale_q(ts, track->in->time_base, MICROSECONDS) - span_.startMicroseconds >= target) {
      hasPending_ = true;
      return;
    }
    hasPending_ = false;
    if (track->copy) {
      Copy(*track, packet_.get(), ts);
    } else {
      Decode(*track, packet_.get());
    }
    av_packet_unref(packet_.get());
  }
}

// `ts`: the packet's time, its pts or else its dts.
void AudioCarrier::Copy(Track& track, AVPacket* packet, int64_t ts) {
  if (ts == AV_NOPTS_VALUE ||
      ts >= track.startTs + FramesIn(span_, endFrames_, track.in->time_base)) {
    return;
  }
  // Kept: the packets that play within the span, and the one that straddles its start (the
  // muxer's edit list hides the part before); from the first frame on, also the priming packets
  // that the source itself places before time zero.
  bool playsInSpan = ts + std::max<int64_t>(packet->duration, 0) > track.startTs;
  bool priming = span_.firstFrame == 0 && ts < 0;
  if (ts < track.startTs && !playsInSpan && !priming) {
    return;
  }
  if (packet->pts != AV_NOPTS_VALUE) {
    packet->pts -= track.startTs;
  }
  if (packet->dts != AV_NOPTS_VALUE) {
    packet->dts -= track.startTs;
  }
  av_packet_rescale_ts(packet, track.in->time_base, track.out->time_base);
  packet->stream_index = track.out->index;
  packet->pos = -1;
  io_->Check(av_interleaved_write_frame(output_, packet), "writing audio");
}

// A packet (null: the end) through the decoder into the graph, each frame at its time from the
// span's start. Left out: a damaged audio packet, rather than stopping the render; a frame
// without a time, or one the graph does not take (its format changed midway).
void AudioCarrier::Decode(Track& track, const AVPacket* packet) {
  if (avcodec_send_packet(track.decoder.get(), packet) < 0) {
    return;
  }
  AVFrame* frame = track.decoded.get();
  while (avcodec_receive_frame(track.decoder.get(), frame) >= 0) {
    const int64_t ts = FrameTime(*frame);
    if (ts != AV_NOPTS_VALUE && !track.drained) {
      if (!track.graph) {
        OpenFilters(track, *frame);
      }
      frame->pts = ts - track.startTs;
      if (av_buffersrc_add_frame(track.feed, frame) >= 0) {
        EncodeFiltered(track);
      }
    }
    av_frame_unref(frame);
  }
}

// The graph for frames like `frame`: the samples cut to the span (timestamps count from its
// start), resampled to the encoder's rate, format and layout, in frames of the encoder's size.
void AudioCarrier::OpenFilters(Track& track, const AVFrame& frame) {
  AVCodecContext* encoder = track.encoder.get();
  const AVRational base = track.in->time_base;
  const int64_t end = FramesIn(span_, endFrames_, AVRational{1, frame.sample_rate});
  const std::string description =
      "abuffer@feed=time_base=" + std::to_string(base.num) + "/" + std::to_string(base.den) +
      ":sample_rate=" + std::to_string(frame.sample_rate) +
      ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format)) +
      ":channel_layout=" + LayoutName(frame.ch_layout) +
      ",atrim=start_pts=0:end_pts=" + std::to_string(end) +
      ",aresample=osr=" + std::to_string(encoder->sample_rate) +
      ":osf=" + av_get_sample_fmt_name(encoder->sample_fmt) +
      ":ochl=" + LayoutName(encoder->ch_layout) + ",abuffersink@drain";
  track.graph = Allocated(GraphPtr(avfilter_graph_alloc()));
  AVFilterGraph* graph = track.graph.get();
  graph->nb_threads = 1;
  int result = avfilter_graph_parse_ptr(graph, description.c_str(), nullptr, nullptr, nullptr);
  if (result >= 0) {
    result = avfilter_graph_config(graph, nullptr);
  }
  if (result < 0) {
    throw frame::RunError("cannot resample the audio of " + source_ + ": " + AvErrorText(result));
  }
  track.feed = avfilter_graph_get_filter(graph, "abuffer@feed");
  track.drain = avfilter_graph_get_filter(graph, "abuffersink@drain");
  av_buffersink_set_frame_size(
      track.drain, static_cast<unsigned>(encoder->frame_size > 0 ? encoder->frame_size : 1024));
}

// Encodes the frames that the graph has ready, up to the end of the frames written (after an
// interrupt the graph may hold more).
void AudioCarrier::EncodeFiltered(Track& track) {
  AVCodecContext* encoder = track.encoder.get();
  const int64_t allowed = FramesIn(span_, endFrames_, encoder->time_base);
  AVFrame* frame = track.filtered.get();
  int result = 0;
  while ((result = av_buffersink_get_frame(track.drain, frame)) >= 0) {
    int64_t samples = std::min<int64_t>(frame->nb_samples, allowed - track.samplesEncoded);
    if (samples > 0) {
      frame->nb_samples = static_cast<int>(samples);
      frame->pts = track.samplesEncoded;
      track.samplesEncoded += samples;
      Encode(track, frame);
    }
    av_frame_unref(frame);
  }
  track.drained = result == AVERROR_EOF;
}

void AudioCarrier::Encode(Track& track, const AVFrame* frame) {
  EncodeAndWrite(track.encoder.get(), frame, output_, track.out, *io_, "writing audio",
                 "cannot encode the audio of " + source_);
}

}  // namespace media
