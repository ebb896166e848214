// One still as a frame source.
#include "tools/media/media.h"
#include "tools/media/still_io.h"

namespace media {
namespace {

// The still is decoded when opened, so that an unreadable file is found before any work; each
// depth's frame is converted once.
class StillSource final : public frame::FrameSource {
 public:
  explicit StillSource(DecodedStill still) : still_(std::move(still)) {}

  const frame::FootageInfo& Info() const override { return still_.info; }

  std::vector<std::string> Remarks() const override {
    return ClampRemarks(still_.info.path, still_.clamped);
  }

  // Every index gives the same frame (a still held over a sequence or video output).
  frame::Image ReadFrame(int64_t, int depth) override {
    if (converted_.words.empty() || converted_.depth != depth) {
      converted_ = ConvertToDepth(still_.pixels, depth);
    }
    return converted_;
  }

 private:
  DecodedStill still_;
  frame::Image converted_;
};

}  // namespace

std::unique_ptr<frame::FrameSource> OpenStill(const std::string& path,
                                              const frame::DecodeCheck& check) {
  return std::make_unique<StillSource>(ReadStill(path, check));
}

}  // namespace media
