// The media readers and writers: what tools/frame/footage.h's sources and sinks are made from
// for files. Stills and image sequences go through OpenImageIO (PAM at MAXVAL 255 and 32768
// through our exact reader and writer), video through FFmpeg's libraries. Chosen by file name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/frame/footage.h"

namespace media {

// Whether a file name is a still (by extension, case-insensitively: .png .jpg .jpeg .tif .tiff
// .exr .dpx .pam .ppm .pgm .pnm); any other name is a video, which FFmpeg reads if it can.
bool IsStillName(const std::string& path);

// Whether a name is an image-sequence pattern: a still name with one frame-number field, printf
// style (%d, %04d) or hashes (#### for four digits, zero-padded).
bool IsSequencePattern(const std::string& path);

// One still: UsageError for a missing, unreadable or unsupported file (naming the supported
// formats), and for sizes beyond MAX_IMAGE_SIDE; `check` is asked before the pixels are decoded.
std::unique_ptr<frame::FrameSource> OpenStill(
    const std::string& path, const frame::DecodeCheck& check = frame::DecodeCheck());

// The files on disk that match the pattern, from the lowest frame number to the highest; a gap
// is a UsageError naming the first missing file. Frame numbers are the files' own. `check` is
// asked before each frame's pixels are decoded.
std::unique_ptr<frame::FrameSource> OpenSequence(
    const std::string& pattern, const frame::DecodeCheck& check = frame::DecodeCheck());

// Bounds on decoding a video: the most pixels of a frame that the decoders allocate (a larger
// frame is a decoding error; 0 leaves FFmpeg's own bound), and the decoder's threads (0: one a
// core, up to 16).
struct VideoLimits {
  int64_t maxPixels = 0;
  int threads = 0;
};

// A video file: every container and codec the linked FFmpeg decodes (VP9 with alpha through the
// libvpx decoder). UsageError when it cannot be opened or holds no video stream.
std::unique_ptr<frame::FrameSource> OpenVideo(const std::string& path,
                                              const VideoLimits& limits = VideoLimits());

// The frames of `source` resampled to width x height with OpenImageIO's filter (the host's
// downsampled render of a full-size plate).
std::unique_ptr<frame::FrameSource> ResampleSource(std::unique_ptr<frame::FrameSource> source,
                                                   int32_t width, int32_t height);

// Writes each frame as a still: `pattern` holds a frame-number field (out.%04d.exr, out.####.tif)
// that receives each frame's number, or is a single name for a single frame. The format comes
// from the extension; EXR as 32-bit float (half float when SinkFormat::halfFloat).
std::unique_ptr<frame::FrameSink> CreateStillSink(const std::string& pattern,
                                                  const frame::SinkFormat& format);

// Writes a video by its extension: .mp4 H.264 8-bit 4:2:0 (alpha dropped), .mov ProRes 4444
// 10-bit with alpha, .webm VP9 with alpha; audio from SinkFormat::audioFrom carried over.
std::unique_ptr<frame::FrameSink> CreateVideoSink(const std::string& path,
                                                  const frame::SinkFormat& format);

// "PNG, JPEG, TIFF, OpenEXR, DPX, PAM/PPM/PGM" and the like, for messages.
std::string SupportedStillFormats();
// "PNG, JPEG, TIFF, OpenEXR, DPX, PAM" (the formats a still sink writes).
std::string WritableStillFormats();
std::string SupportedVideoFormats();

}  // namespace media
