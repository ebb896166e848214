// Frames resampled to another size with OpenImageIO's filter, as the host renders a downsampled
// plate.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include "tools/frame/errors.h"
#include "tools/media/media.h"
#include "tools/media/still_pixels.h"

namespace media {
namespace {

// The rule is in docs/footage-pixels.md: premultiply (so that the filter does not spread the
// colour of transparent pixels into their neighbours), resize with the library's default filter,
// divide by alpha where it is above zero, then the float rule.
frame::Image Resize(const frame::Image& frame, int32_t width, int32_t height) {
  std::vector<float> source = PremultipliedFloats(frame);
  OIIO::ImageBuf sourceBuffer(OIIO::ImageSpec(frame.width, frame.height, 4, OIIO::TypeDesc::FLOAT),
                              source.data());
  std::vector<float> target(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
  OIIO::ImageBuf targetBuffer(OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::FLOAT),
                              target.data());
  if (!OIIO::ImageBufAlgo::resize(targetBuffer, sourceBuffer)) {
    throw frame::RunError("cannot resize a frame to " + std::to_string(width) + "x" +
                          std::to_string(height) + ": " + targetBuffer.geterror());
  }
  Unpremultiply(target);
  return ConvertToDepth(DecodedImage{width, height, SampleKind::FLOAT, {}, std::move(target)},
                        frame.depth);
}

class ResampledSource final : public frame::FrameSource {
 public:
  ResampledSource(std::unique_ptr<frame::FrameSource> source, int32_t width, int32_t height)
      : source_(std::move(source)), info_(source_->Info()) {
    info_.width = width;
    info_.height = height;
  }

  const frame::FootageInfo& Info() const override { return info_; }
  std::vector<std::string> Remarks() const override { return source_->Remarks(); }

  frame::Image ReadFrame(int64_t index, int depth) override {
    frame::Image frame = source_->ReadFrame(index, depth);
    if (frame.width == info_.width && frame.height == info_.height) {
      return frame;
    }
    return Resize(frame, info_.width, info_.height);
  }

  int64_t FrameNumber(int64_t index) const override { return source_->FrameNumber(index); }

 private:
  std::unique_ptr<frame::FrameSource> source_;
  frame::FootageInfo info_;
};

}  // namespace

std::unique_ptr<frame::FrameSource> ResampleSource(std::unique_ptr<frame::FrameSource> source,
                                                   int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > frame::MAX_IMAGE_SIDE || height > frame::MAX_IMAGE_SIDE) {
    throw frame::UsageError("cannot resample frames to " + std::to_string(width) + "x" +
                            std::to_string(height));
  }
  return std::make_unique<ResampledSource>(std::move(source), width, height);
}

}  // namespace media
