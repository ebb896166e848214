#include "tools/frame/pam_files.h"

#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/pam_io.h"

namespace frame {
namespace {

class HeldImage final : public FrameSource {
 public:
  HeldImage(Image image, FootageInfo info, std::vector<std::string> remarks)
      : image_(std::move(image)), info_(std::move(info)), remarks_(std::move(remarks)) {
    info_.width = image_.width;
    info_.height = image_.height;
  }
  const FootageInfo& Info() const override { return info_; }
  Image ReadFrame(int64_t, int depth) override {
    if (depth != image_.depth) {
      throw UsageError(info_.path + ": held at " + std::to_string(image_.depth) +
                       " bits, asked for " + std::to_string(depth));
    }
    return image_;
  }
  std::vector<std::string> Remarks() const override { return remarks_; }

 private:
  Image image_;
  FootageInfo info_;
  std::vector<std::string> remarks_;  // of the source it was read from
};

class PamStill final : public FrameSource {
 public:
  explicit PamStill(const std::string& path) : bytes_(ReadFileBytes(path)) {
    info_.kind = FootageInfo::STILL;
    info_.path = path;
    // Decoded once at the file's own depth, so that a malformed file is refused at once.
    const Image image = DecodePam(bytes_, 0, path);
    info_.bitsPerChannel = image.depth;
    info_.width = image.width;
    info_.height = image.height;
    info_.hasAlpha = true;
  }
  const FootageInfo& Info() const override { return info_; }
  Image ReadFrame(int64_t, int depth) override { return DecodePam(bytes_, depth, info_.path); }

 private:
  std::vector<uint8_t> bytes_;
  FootageInfo info_;
};

class PamSink final : public FrameSink {
 public:
  PamSink(const std::string& pattern, const SinkFormat& format)
      : name_(ParseFrameName(pattern, "--out")),
        rules_(format.rules),
        writers_(format.writers ? format.writers : FileWriterFactory()) {}

  void Write(int64_t index, int64_t number, const Image& frame) override {
    EncodeFile(index, number, frame)->Commit();
  }
  std::unique_ptr<ByteWriter> EncodeFile(int64_t, int64_t number,
                                         const Image& frame) const override {
    const std::vector<uint8_t> bytes = EncodePam(frame);
    std::unique_ptr<ByteWriter> writer =
        writers_(FormatFrameName(name_, static_cast<int32_t>(number)), rules_);
    writer->Write(bytes.data(), bytes.size());
    return writer;
  }
  void Finish() override {}

 private:
  FrameName name_;
  WriteRules rules_;
  ByteWriterFactory writers_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenPamStill(const std::string& path) {
  return std::make_unique<PamStill>(path);
}

std::unique_ptr<FrameSink> CreatePamSink(const std::string& pattern, const SinkFormat& format) {
  return std::make_unique<PamSink>(pattern, format);
}

std::unique_ptr<FrameSource> HoldImage(Image image, FootageInfo info,
                                       std::vector<std::string> remarks) {
  return std::make_unique<HeldImage>(std::move(image), std::move(info), std::move(remarks));
}

}  // namespace frame
