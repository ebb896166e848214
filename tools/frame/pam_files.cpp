/*
 * Serves pictures as frame sources and writes frames as one file each. A PAM still keeps its
 * encoded bytes and decodes them again at each read, while a held image hands out copies of the
 * pixels it was given. On the writing side, the frame's number is formatted into a name, a writer
 * is made for that name and the encoder fills it. The file then waits for its commit, which Write
 * does at once and EncodeFile leaves to its caller.
 */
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
    // The size in the given info is replaced by the image's own, so the two cannot disagree. This
    // reads the members because the parameters are already moved from.
    info_.width = image_.width;
    info_.height = image_.height;
  }
  const FootageInfo& Info() const override { return info_; }
  Image ReadFrame(int64_t, int depth) override {
    // Nothing is converted here: a held image can be read only at the depth it was made with.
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
    // Only these facts and the encoded bytes outlive the constructor; the decoded pixels are
    // dropped.
    info_.bitsPerChannel = image.depth;
    info_.width = image.width;
    info_.height = image.height;
    info_.hasAlpha = true;
  }
  const FootageInfo& Info() const override { return info_; }
  // The frame index is ignored. A depth that does not fit the file's MAXVAL is refused inside
  // DecodePam.
  Image ReadFrame(int64_t, int depth) override { return DecodePam(bytes_, depth, info_.path); }

 private:
  std::vector<uint8_t> bytes_;
  FootageInfo info_;
};

// One file a frame, through SinkFormat::writers.
class FileSink final : public FrameSink {
 public:
  FileSink(const std::string& pattern, const SinkFormat& format, FileEncoder encode)
      : pattern_(pattern),
        name_(ParseFrameName(pattern, "--out")),
        rules_(format.rules),
        writers_(format.writers ? format.writers : FileWriterFactory()),
        encode_(std::move(encode)) {}

  void Write(int64_t index, int64_t number, const Image& frame) override {
    EncodeFile(index, number, frame)->Commit();
  }
  // The pipeline's instances call this at the same time from their own threads, so it changes no
  // member, and the encoder and the writer factory must bear concurrent calls.
  std::unique_ptr<ByteWriter> EncodeFile(int64_t index, int64_t number,
                                         const Image& frame) const override {
    // The index is the place in the plan, not the frame number: a fixed name accepts index 0 with
    // number 40, but refuses index 1.
    if (!name_.hasField && index > 0) {
      throw RunError(pattern_ + " names a single file; a second frame needs a frame number field");
    }
    // Must come before the cast below, where 2147483648 would no longer fit and the file would get
    // another frame's name.
    if (number < INT32_MIN || number > INT32_MAX) {
      throw RunError(pattern_ + ": frame number " + std::to_string(number) + " is out of range");
    }
    std::unique_ptr<ByteWriter> writer =
        writers_(FormatFrameName(name_, static_cast<int32_t>(number)), rules_);
    encode_(frame, *writer);
    return writer;
  }
  // Nothing is left to close, as each file is committed by itself.
  void Finish() override {}

 private:
  std::string pattern_;
  FrameName name_;
  WriteRules rules_;
  ByteWriterFactory writers_;
  FileEncoder encode_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenPamStill(const std::string& path) {
  return std::make_unique<PamStill>(path);
}

std::unique_ptr<FrameSink> CreateFileSink(const std::string& pattern, const SinkFormat& format,
                                          FileEncoder encode) {
  return std::make_unique<FileSink>(pattern, format, std::move(encode));
}

std::unique_ptr<FrameSink> CreatePamSink(const std::string& pattern, const SinkFormat& format) {
  return CreateFileSink(pattern, format, [](const Image& frame, ByteWriter& writer) {
    const std::vector<uint8_t> bytes = EncodePam(frame);
    writer.Write(bytes.data(), bytes.size());
  });
}

std::unique_ptr<FrameSource> HoldImage(Image image, FootageInfo info,
                                       std::vector<std::string> remarks) {
  return std::make_unique<HeldImage>(std::move(image), std::move(info), std::move(remarks));
}

}  // namespace frame
