/*
 * Encodes pictures into an animated WebP held in memory. The constructor sets up one libwebp
 * encoder and one configuration, which the later calls share through State. AddFrame feeds that
 * encoder one picture at a time, with timestamps that must not go backwards, and Finish then ends
 * the last frame and returns the assembled bytes. Whatever libwebp refuses surfaces as
 * std::runtime_error.
 */
#include "tools/preview/animation.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <stdexcept>
#include <string>

namespace preview {

// Keeps the libwebp types out of the header. The unique_ptr owns it from the start of the
// constructor, so a throw there still releases the encoder.
struct AnimationEncoder::State {
  WebPAnimEncoder* encoder = nullptr;
  WebPConfig config{};
  ~State() { WebPAnimEncoderDelete(encoder); }
};

AnimationEncoder::AnimationEncoder(int32_t width, int32_t height, const AnimationSettings& settings)
    : state_(std::make_unique<State>()) {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&state_->config)) {
    throw std::runtime_error("libwebp does not match the version this tool was built with");
  }
  options.anim_params.loop_count = 0;  // forever
  state_->config.lossless = settings.lossless ? 1 : 0;
  state_->config.quality = settings.quality;
  state_->config.method = settings.method;
  state_->config.thread_level = 1;
  if (!WebPValidateConfig(&state_->config)) {
    throw std::runtime_error("libwebp refuses the animation settings");
  }
  state_->encoder = WebPAnimEncoderNew(width, height, &options);
  if (state_->encoder == nullptr) {
    throw std::runtime_error("libwebp cannot start an animation of " + std::to_string(width) + "x" +
                             std::to_string(height));
  }
}

AnimationEncoder::~AnimationEncoder() = default;

void AnimationEncoder::AddFrame(const frame::Image& picture, int64_t timestampMs) {
  std::vector<uint8_t> rgb;
  rgb.reserve(picture.PixelCount() * 3u);
  for (size_t i = 0; i < picture.PixelCount(); ++i) {
    // Pixels are four bytes with alpha first, so the alpha is skipped: pixel 2 takes bytes 8 to
    // 11, and 9 to 11 are copied. This needs a picture of depth 8.
    rgb.insert(rgb.end(), picture.Bytes() + i * 4u + 1u, picture.Bytes() + i * 4u + 4u);
  }
  WebPPicture frame;
  if (!WebPPictureInit(&frame)) {
    throw std::runtime_error("libwebp does not match the version this tool was built with");
  }
  frame.width = picture.width;
  frame.height = picture.height;
  // Must be set before the import, which uses it to choose between the ARGB buffer and the YUV
  // planes.
  frame.use_argb = 1;
  bool ok = WebPPictureImportRGB(&frame, rgb.data(), picture.width * 3) != 0 &&
            WebPAnimEncoderAdd(state_->encoder, &frame, static_cast<int>(timestampMs),
                               &state_->config) != 0;
  // Freed before the result is checked, so that the throw does not leak the pixel buffer.
  WebPPictureFree(&frame);
  if (!ok) {
    throw std::runtime_error(std::string("libwebp refused a frame: ") +
                             WebPAnimEncoderGetError(state_->encoder));
  }
}

std::vector<uint8_t> AnimationEncoder::Finish(int64_t endMs) {
  WebPData data;
  WebPDataInit(&data);
  // A null frame adds no picture and only sets the end time: a last frame starting at 967 with
  // endMs 1000 shows for 33 ms.
  if (!WebPAnimEncoderAdd(state_->encoder, nullptr, static_cast<int>(endMs), nullptr) ||
      !WebPAnimEncoderAssemble(state_->encoder, &data)) {
    throw std::runtime_error(std::string("libwebp cannot finish the animation: ") +
                             WebPAnimEncoderGetError(state_->encoder));
  }
  std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
  // The assembled buffer belongs to libwebp's allocator and is released here, after the copy.
  WebPDataClear(&data);
  return bytes;
}
}  // namespace preview
