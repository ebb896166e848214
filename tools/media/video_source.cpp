// Video input through libavformat and libavcodec: frames decoded in order and converted to the
// host's layout through a libavfilter graph, using the stream's own matrix and range.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "tools/frame/errors.h"
#include "tools/frame/file_system.h"
#include "tools/media/media.h"
#include "tools/media/still_pixels.h"
#include "tools/media/video_common.h"

namespace media {
namespace {

[[noreturn]] void RefuseInput(const std::string& path, const std::string& reason) {
  throw frame::UsageError("cannot read " + path + " as a video (" + reason +
                          "); supported: " + SupportedVideoFormats());
}

// The format to convert from, with the deprecated full-range "yuvj" formats as their plain
// counterparts (the range is passed on its own).
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
  static const std::pair<AVPixelFormat, AVPixelFormat> PLAIN[] = {
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
      {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
      {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
  for (const auto& [full, plain] : PLAIN) {
    if (format == full) {
      *fullRange = true;
      return plain;
    }
  }
  return format;
}

// Only the packets of stream `index` are read.
void KeepOnlyStream(AVFormatContext* format, int index) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

// The packets of the stream that it shows (those that an edit list discards left out): their
// number, and their presentation times in order, empty when a packet has none.
struct ShownPackets {
  int64_t count = 0;
  std::vector<int64_t> times;
  bool decodeTimes = false;  // the times are decoding times (the index of a stream that reorders)
};

// From the demuxer's index where it lists every frame (MP4, MOV), which gives decoding times;
// else by reading every packet.
ShownPackets ListShownPackets(const std::string& path, AVFormatContext* format, int streamIndex,
                              int64_t maxPixels) {
  ShownPackets shown;
  AVStream* stream = format->streams[streamIndex];
  const int entries = avformat_index_get_entries_count(stream);
  int error = 0;
  if (stream->nb_frames > 0 && entries == stream->nb_frames) {
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      if ((entry->flags & AVINDEX_DISCARD_FRAME) == 0) {
        shown.times.push_back(entry->timestamp);
      }
    }
    shown.count = static_cast<int64_t>(shown.times.size());
    shown.decodeTimes = stream->codecpar->video_delay > 0;
  } else if (InputPtr listing = OpenInput(path, &error, maxPixels)) {
    KeepOnlyStream(listing.get(), streamIndex);
    PacketPtr packet = NewPacket();
    bool timed = true;
    while (av_read_frame(listing.get(), packet.get()) >= 0) {
      if (packet->stream_index == streamIndex && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
        ++shown.count;
        timed = timed && packet->pts != AV_NOPTS_VALUE;
        if (timed) {
          shown.times.push_back(packet->pts);
        }
      }
      av_packet_unref(packet.get());
    }
    if (!timed) {
      shown.times.clear();
    }
  }
  std::sort(shown.times.begin(), shown.times.end());
  return shown;
}

// The display rotation of the stream (a phone's portrait clip) in clockwise quarter turns, as
// ffmpeg's autorotate rounds it; 0 without one. Mirroring is not applied.
int DisplayQuarterTurns(const AVStream& stream) {
  const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  const double counterClockwise =
      matrix == nullptr ? NAN : av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(counterClockwise)) {
    return 0;
  }
  const long turns = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

// FFmpeg's choice of video stream, passing over cover pictures (an audio file's artwork is a
// one-frame "video" stream); -1 when there is none.
int FindVideoStream(AVFormatContext* format) {
  int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  auto isPicture = [format](int index) {
    return (format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  };
  if (best < 0 || !isPicture(best)) {
    return best;
  }
  for (int i = 0; i < static_cast<int>(format->nb_streams); ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isPicture(i)) {
      return i;
    }
  }
  return -1;
}

class VideoSource final : public frame::FrameSource {
 public:
  VideoSource(const std::string& path, const VideoLimits& limits) : path_(path), limits_(limits) {
    // Asked of the tool's file system first, which tests replace; FFmpeg would open the real
    // file (and takes a folder's name as well).
    const frame::PathStatus status = frame::Files().status(path);
    if (!status.exists || status.folder) {
      RefuseInput(path, AvErrorText(AVERROR(status.exists ? EISDIR : ENOENT)));
    }
    int error = 0;
    input_ = OpenInput(path, &error, limits.maxPixels);
    if (!input_) {
      RefuseInput(path, AvErrorText(error));
    }
    streamIndex_ = FindVideoStream(input_.get());
    if (streamIndex_ < 0) {
      RefuseInput(path, "no video stream");
    }
    stream_ = input_->streams[streamIndex_];
    KeepOnlyStream(input_.get(), streamIndex_);
    OpenVideoDecoder();
    packet_ = NewPacket();
    frame_ = NewFrame();
    if (!DecodeNext()) {
      RefuseInput(path, "no frame could be decoded");
    }
    DescribeFootage();
  }

  const frame::FootageInfo& Info() const override { return info_; }

  // Frame `index` decoded and converted on the calling thread (the frame loop's reading thread,
  // which reads ahead of the renders).
  frame::Image ReadFrame(int64_t frame, int depth) override {
    if (frame < 0 || frame >= info_.frameCount) {
      throw frame::RunError(path_ + ": no frame " + std::to_string(frame));
    }
    const int64_t index = shownTimes_.empty() ? frame : DecodedFrameAt(shownTimes_, frame);
    if (seekable_ && index > frameIndex_ + SEEK_DISTANCE && SeekBefore(index)) {
      if (!DecodeForwardTo(index) || FrameTime(*frame_) != FrameTimeOf(index)) {
        Rewind();  // the timestamps are not on the rate's grid after all
        seekable_ = false;
      }
    }
    if (index < frameIndex_) {
      Rewind();
    }
    if (!DecodeForwardTo(index)) {
      throw frame::RunError(
          path_ + ": the video ends after " + std::to_string(frameIndex_ + 1) + " frames of " +
          std::to_string(shownTimes_.empty() ? info_.frameCount
                                             : static_cast<int64_t>(shownTimes_.size())));
    }
    return Convert(depth);
  }

 private:
  bool DecodeForwardTo(int64_t index) {
    while (frameIndex_ < index && DecodeNext()) {
    }
    return frameIndex_ >= index;
  }

  // Seeking: only in a stream whose frames lie on the rate's grid in its time base, where a
  // frame's timestamp gives its index; elsewhere frames are decoded from the start.
  static constexpr int64_t SEEK_DISTANCE = 100;

  int64_t FrameTimeOf(int64_t index) const { return firstTime_ + index * frameTicks_; }

  // Seeks a seekable_ stream to the key frame at or before frame `index` and decodes the first
  // frame there; false (rewound, and no longer seekable_) when it cannot.
  bool SeekBefore(int64_t index) {
    const bool landed =
        av_seek_frame(input_.get(), streamIndex_, FrameTimeOf(index), AVSEEK_FLAG_BACKWARD) >= 0 &&
        RestartDecoder() && DecodeNext();
    const int64_t offset = FrameTime(*frame_) - firstTime_;
    if (!landed || FrameTime(*frame_) == AV_NOPTS_VALUE || offset < 0 ||
        offset % frameTicks_ != 0 || offset / frameTicks_ > index) {
      seekable_ = false;
      Rewind();
      return false;
    }
    frameIndex_ = offset / frameTicks_;
    return true;
  }

  void OpenVideoDecoder() {
    AVCodecParameters* parameters = stream_->codecpar;
    const AVCodec* codec = nullptr;
    // FFmpeg's own VP9 decoder ignores the alpha that WebM carries beside the colour.
    AVDictionaryEntry* alphaMode = av_dict_get(stream_->metadata, "alpha_mode", nullptr, 0);
    if (parameters->codec_id == AV_CODEC_ID_VP9 && alphaMode != nullptr &&
        std::strcmp(alphaMode->value, "1") == 0) {
      codec = avcodec_find_decoder_by_name("libvpx-vp9");
    }
    if (codec == nullptr) {
      codec = avcodec_find_decoder(parameters->codec_id);
    }
    if (codec == nullptr) {
      RefuseInput(path_, std::string("no decoder for ") + avcodec_get_name(parameters->codec_id));
    }
    int result = 0;
    decoder_ = OpenDecoder(codec, *stream_, &result, Threads(), limits_.maxPixels);
    if (!decoder_) {
      RefuseInput(path_, std::string("cannot open the ") + codec->name +
                             " decoder: " + AvErrorText(result));
    }
  }

  // Decodes the next frame into frame_; false at the end of the stream.
  bool DecodeNext() {
    while (true) {
      int result = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (result >= 0) {
        ++frameIndex_;
        return true;
      }
      if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && draining_)) {
        return false;
      }
      if (result == AVERROR(EAGAIN)) {
        draining_ = av_read_frame(input_.get(), packet_.get()) < 0;
        if (draining_) {
          avcodec_send_packet(decoder_.get(), nullptr);
          continue;
        }
        result = packet_->stream_index == streamIndex_
                     ? avcodec_send_packet(decoder_.get(), packet_.get())
                     : 0;
        av_packet_unref(packet_.get());
      }
      if (result < 0 && result != AVERROR(EAGAIN)) {
        Fail("cannot decode frame " + std::to_string(frameIndex_ + 1), result);
      }
    }
  }

  // Back to frame 0: a seek to its timestamp (the MOV demuxer mishandles a seek to the lowest
  // time), or to the file's start.
  void Rewind() {
    int result = av_seek_frame(input_.get(), streamIndex_, firstTime_, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
      result = avformat_seek_file(input_.get(), -1, std::numeric_limits<int64_t>::min(), 0, 0, 0);
    }
    if (result < 0) {
      Fail("cannot go back to the first frame", result);
    }
    RestartDecoder();
  }

  // After a seek: the decoder's frames dropped, the next decoded frame counted as the first.
  bool RestartDecoder() {
    avcodec_flush_buffers(decoder_.get());
    draining_ = false;
    frameIndex_ = -1;
    return true;
  }

  // One decoding thread a core unless the limits say.
  int Threads() const { return limits_.threads > 0 ? limits_.threads : CoreThreads(); }

  [[noreturn]] void Fail(const std::string& what, int error) const {
    throw frame::RunError(path_ + ": " + what + ": " + AvErrorText(error));
  }

  void DescribeFootage() {
    AVFrame* frame = frame_.get();
    info_.kind = frame::FootageInfo::VIDEO;
    info_.path = path_;
    storedWidth_ = frame->width;
    storedHeight_ = frame->height;
    if (storedWidth_ < 1 || storedHeight_ < 1 || storedWidth_ > frame::MAX_IMAGE_SIDE ||
        storedHeight_ > frame::MAX_IMAGE_SIDE) {
      RefuseInput(path_, "frame size " + std::to_string(storedWidth_) + "x" +
                             std::to_string(storedHeight_) + " is outside 1 to " +
                             std::to_string(frame::MAX_IMAGE_SIDE));
    }
    quarterTurns_ = DisplayQuarterTurns(*stream_);
    const bool sideways = quarterTurns_ % 2 != 0;
    info_.width = sideways ? storedHeight_ : storedWidth_;
    info_.height = sideways ? storedWidth_ : storedHeight_;
    info_.fieldOrder = stream_->codecpar->field_order;
    auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) {
      RefuseInput(path_, "unknown pixel format");
    }
    info_.bitsPerChannel = descriptor->comp[0].depth;
    info_.hasAlpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    PlainFormat(format, &fullRange);
    info_.colour.matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED
                              ? frame->colorspace
                              : stream_->codecpar->color_space;
    info_.colour.range = fullRange ? AVCOL_RANGE_JPEG : frame->color_range;
    info_.colour.transfer =
        frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc : stream_->codecpar->color_trc;
    info_.colour.primaries = frame->color_primaries != AVCOL_PRI_UNSPECIFIED
                                 ? frame->color_primaries
                                 : stream_->codecpar->color_primaries;
    AVRational aspect = av_guess_sample_aspect_ratio(input_.get(), stream_, frame);
    if (aspect.num > 0 && aspect.den > 0) {
      av_reduce(&aspect.num, &aspect.den, aspect.num, aspect.den, std::numeric_limits<int>::max());
      info_.pixelAspect = sideways
                              ? PF_RationalScale{aspect.den, static_cast<uint32_t>(aspect.num)}
                              : PF_RationalScale{aspect.num, static_cast<uint32_t>(aspect.den)};
    }
    AVRational rate = stream_->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
      rate = stream_->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0) {
      RefuseInput(path_, "no frame rate");
    }
    const int64_t decoded = FrameTime(*frame_);
    firstTime_ = decoded != AV_NOPTS_VALUE               ? decoded
                 : stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time
                                                         : 0;
    const AVRational base = stream_->time_base;
    info_.startMicroseconds = av_rescale_q(firstTime_, base, AVRational{1, AV_TIME_BASE});
    frameNum_ = static_cast<int64_t>(base.den) * rate.den;
    frameDen_ = static_cast<int64_t>(base.num) * rate.num;
    PlanFrames(ListShownPackets(path_, input_.get(), streamIndex_, limits_.maxPixels));
    if (info_.frameCount < 1 || info_.frameCount > std::numeric_limits<int32_t>::max()) {
      RefuseInput(path_, "cannot count its frames");
    }
    info_.rate = HostRate(rate.num, rate.den, info_.frameCount);
    // Frame indexes off the decoded frames' ordinals (shownTimes_) are not sought.
    seekable_ = decoded != AV_NOPTS_VALUE && shownTimes_.empty() &&
                av_cmp_q(stream_->avg_frame_rate, stream_->r_frame_rate) == 0 && base.num > 0 &&
                base.den > 0 && frameNum_ % frameDen_ == 0;
    if (seekable_) {
      frameTicks_ = frameNum_ / frameDen_;
    }
  }

  // The frames on the rate's grid from frame 0, the first that decodes: frame i plays at
  // start + i / rate and shows the decoded frame nearest before start + (i + 1/2) / rate, so
  // that a clip of irregular frame times keeps time with its sound (frames repeated or left
  // out). Frames shown before the first that decodes are not counted. Without presentation
  // times, every shown packet is a frame.
  void PlanFrames(ShownPackets packets) {
    const int64_t start = FrameTime(*frame_);
    std::vector<int64_t>& times = packets.times;
    if (start == AV_NOPTS_VALUE || times.empty() || times.back() < start) {
      info_.frameCount = packets.count;
      return;
    }
    if (packets.decodeTimes) {
      // Frames are reordered: their decoding times, moved to start at frame 0's time, stand for
      // their presentation times (the same for a constant rate).
      const int64_t shift = start - times.front();
      for (int64_t& time : times) {
        time += shift;
      }
    }
    times.erase(times.begin(), std::lower_bound(times.begin(), times.end(), start));
    info_.frameCount = av_rescale(times.back() - times.front(), frameDen_, frameNum_) + 1;
    bool same = info_.frameCount == static_cast<int64_t>(times.size());
    for (size_t i = 0; same && i < times.size(); ++i) {
      same = DecodedFrameAt(times, static_cast<int64_t>(i)) == static_cast<int64_t>(i);
    }
    if (!same) {
      shownTimes_ = std::move(times);
    }
  }

  // The ordinal of the decoded frame that frame `index` shows: the last whose time is at most
  // start + (index + 1/2) / rate.
  int64_t DecodedFrameAt(const std::vector<int64_t>& times, int64_t index) const {
    const int64_t limit = times.front() + av_rescale(2 * index + 1, frameNum_, 2 * frameDen_);
    return std::upper_bound(times.begin(), times.end(), limit) - times.begin() - 1;
  }

  frame::Image Convert(int depth) {
    AVFrame* frame = frame_.get();
    if (frame->width != storedWidth_ || frame->height != storedHeight_) {
      throw frame::RunError(path_ + ": frame " + std::to_string(frameIndex_) + " changes size to " +
                            std::to_string(frame->width) + "x" + std::to_string(frame->height));
    }
    bool wide = info_.bitsPerChannel > 8;
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame->format), &fullRange);
    // ARGB is the host's 8-bit layout: an 8-bit source at depth 8 is converted into it and its
    // rows copied into the frame. Other depths go through the library's RGBA64 or ARGB and the
    // one scaling.
    AVPixelFormat target = wide ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_ARGB;
    const bool straight = !wide && depth == 8;
    AVColorSpace matrix = MatrixToUse(
        frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : info_.colour.matrix,
        storedWidth_, storedHeight_);
    const std::tuple key{format, matrix, fullRange};
    if (!converter_ || key != convertedFor_) {
      converter_.emplace(storedWidth_, storedHeight_, format, target, matrix, fullRange, Threads(),
                         quarterTurns_);
      convertedFor_ = key;
      converted_ = NewFrame();
    }
    frame::Image upright;
    upright.Reshape(info_.width, info_.height, depth);
    AVPixelFormat original = static_cast<AVPixelFormat>(frame->format);
    frame->format = format;  // the plain counterpart of a "yuvj" format
    int result = converter_->Convert(frame, converted_.get());
    frame->format = original;
    if (result < 0) {
      Fail("cannot convert frame " + std::to_string(frameIndex_), result);
    }
    if (straight) {
      av_image_copy_plane(upright.Bytes(), static_cast<int>(upright.RowBytes()),
                          converted_->data[0], converted_->linesize[0],
                          static_cast<int>(upright.RowBytes()), upright.height);
    } else {
      ScaleConverted(wide, &upright);
    }
    return upright;
  }

  // The library's RGBA64 (`wide`) or ARGB (to depth 16) frame into `image` at its depth by the
  // stills' scaling.
  void ScaleConverted(bool wide, frame::Image* image) const {
    for (int32_t y = 0; y < image->height; ++y) {
      const uint8_t* argb =
          converted_->data[0] + static_cast<ptrdiff_t>(y) * converted_->linesize[0];
      const auto* rgba = reinterpret_cast<const uint16_t*>(argb);
      for (int32_t x = 0; x < image->width; ++x) {
        for (int c = 0; c < 4; ++c) {  // R, G, B, A
          const size_t at = static_cast<size_t>(x) * 4u;
          const uint16_t v = wide ? rgba[at + static_cast<size_t>(c)] : argb[at + ((c + 1) & 3)];
          image->SetSample(
              x, y, c, wide ? Sample16ToDepth(v, image->depth) : Sample8ToDepth(v, image->depth));
        }
      }
    }
  }

  std::string path_;
  VideoLimits limits_;
  InputPtr input_;
  int streamIndex_ = -1;
  AVStream* stream_ = nullptr;
  CodecPtr decoder_;
  PacketPtr packet_;
  FramePtr frame_;
  int32_t storedWidth_ = 0;  // of the decoded frames, before the display rotation
  int32_t storedHeight_ = 0;
  int quarterTurns_ = 0;     // clockwise, to display the frames upright
  int64_t frameIndex_ = -1;  // of the frame in frame_, counting the decoded frames
  // Where frames are not on the rate's grid, the decoded frames' times from frame 0's; empty on
  // the grid. One frame's time is frameNum_ / frameDen_ ticks of the time base.
  std::vector<int64_t> shownTimes_;
  int64_t frameNum_ = 1;
  int64_t frameDen_ = 1;
  bool seekable_ = false;
  int64_t firstTime_ = 0;   // frame 0's timestamp (the stream's start when it has none)
  int64_t frameTicks_ = 1;  // of the time base, from one frame to the next
  bool draining_ = false;
  std::optional<FrameConverter> converter_;
  // converter_'s format, matrix and range, and its last frame.
  std::tuple<AVPixelFormat, AVColorSpace, bool> convertedFor_;
  FramePtr converted_;
  frame::FootageInfo info_;
};

}  // namespace

std::unique_ptr<frame::FrameSource> OpenVideo(const std::string& path, const VideoLimits& limits) {
  av_log_set_level(AV_LOG_QUIET);  // the tool reports each failure in one line
  return std::make_unique<VideoSource>(path, limits);
}

std::string SupportedVideoFormats() {
  return "video read: MP4, MOV, MKV, WebM, AVI, MXF and what else FFmpeg decodes (H.264, H.265, "
         "ProRes, VP9, FFV1, ...); video written: .mp4 (H.264), .mov (ProRes 4444), .webm (VP9), "
         ".mkv (FFV1, lossless)";
}

}  // namespace media
