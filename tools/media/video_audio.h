// The audio of a video input carried into a video output: each audio stream copied where the
// output container can hold its codec, else decoded, resampled and encoded; each subtitle
// stream copied where the container holds its codec, else left out with a remark; all cut to
// the time span of the frames rendered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/frame/numbers.h"
#include "tools/media/video_common.h"

namespace media {

// The frames rendered, [firstFrame, firstFrame + frameCount) at `rate`, of the input's video.
struct AudioSpan {
  frame::FrameRate rate{30, 1};
  int64_t firstFrame = 0;
  int64_t frameCount = 0;
  int64_t startMicroseconds = 0;  // where frame 0 plays in the source
};

class AudioCarrier {
 public:
  // Opens `source` and adds an output stream to `output` for each of its audio streams, before
  // the output's header is written. `encoderName` is the encoder for streams that cannot be
  // copied. UsageError when the source cannot be opened.
  AudioCarrier(const std::string& source, AVFormatContext* output, const char* encoderName,
               const AudioSpan& span, WriterIo* io);
  ~AudioCarrier();
  AudioCarrier(const AudioCarrier&) = delete;
  AudioCarrier& operator=(const AudioCarrier&) = delete;

  // Writes the audio up to the end of the first `frames` frames of the span.
  void WriteUntil(int64_t frames);
  // Writes the rest of the audio of the first `frames` frames (fewer than the span after an
  // interrupt) and flushes the encoders.
  void Finish(int64_t frames);

  // The subtitle streams left out, in one line; none when all were carried.
  const std::vector<std::string>& Remarks() const { return remarks_; }

  struct Track;

 private:
  void OpenEncoding(Track& track, const char* encoderName);
  void Pump(int64_t target);
  void Copy(Track& track, AVPacket* packet, int64_t ts);
  void Decode(Track& track, const AVPacket* packet);
  void OpenFilters(Track& track, const AVFrame& frame);
  void EncodeFiltered(Track& track);
  void Encode(Track& track, const AVFrame* frame);

  std::string source_;
  AVFormatContext* output_;
  AudioSpan span_;
  WriterIo* io_;
  InputPtr input_;
  std::vector<std::unique_ptr<Track>> tracks_;  // by input stream; null for other streams
  PacketPtr packet_;
  bool hasPending_ = false;  // packet_ holds a packet read but not yet handled
  int64_t endFrames_ = 0;    // frames whose audio is kept
  std::vector<std::string> remarks_;
};

}  // namespace media
