// preview.webp: an animated WebP written with libwebp's animation encoder (libwebpmux);
// compiled only where it is found (VEXTREL_HAVE_WEBP).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/frame/image.h"

namespace preview {

struct AnimationSettings {
  bool lossless = false;  // lossy by default: a preview, a twentieth of the lossless size
  float quality = 75.0f;  // lossy quality, or lossless effort
  int method = 0;         // 0 fastest to 6 smallest
};

// Frames of one size, added in order with their start times; the animation loops forever.
class AnimationEncoder {
 public:
  AnimationEncoder(int32_t width, int32_t height, const AnimationSettings& settings);
  ~AnimationEncoder();
  AnimationEncoder(const AnimationEncoder&) = delete;
  AnimationEncoder& operator=(const AnimationEncoder&) = delete;

  // Throws std::runtime_error when libwebp refuses the frame.
  void AddFrame(const frame::Image& picture, int64_t timestampMs);
  // The file's bytes; `endMs` is when the last frame ends.
  std::vector<uint8_t> Finish(int64_t endMs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace preview
