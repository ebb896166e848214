// Still files through OpenImageIO: the formats by extension, a whole still read into memory and
// decoded, and the I/O proxy that puts OpenImageIO's output into a ByteWriter.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>

#include "tools/frame/byte_writer.h"
#include "tools/frame/footage.h"
#include "tools/frame/image.h"
#include "tools/media/still_pixels.h"

namespace media {

// A still format, chosen by the file's extension.
struct StillFormat {
  const char* label;    // for messages: "PNG"
  const char* library;  // OpenImageIO's name of the format: "png"; "" for Netpbm, read by us
  bool writable;        // a still sink writes it
};

// The format of a still name, or null when the extension is not a still's.
const StillFormat* FindStillFormat(const std::string& path);

// Sets OpenImageIO's limits on the images it reads; once per process.
void ConfigureImageLibrary();

// The largest still decoded through OpenImageIO: a file whose header announces more pixels (in
// its data window or its display window) is refused before any pixel is allocated. The tool
// reads sides up to MAX_IMAGE_SIDE; the fuzzer sets a smaller bound.
struct StillLimits {
  int64_t maxPixels = int64_t{frame::MAX_IMAGE_SIDE} * frame::MAX_IMAGE_SIDE;
  frame::DecodeCheck check;  // asked once the header is read, before any pixel is allocated
};

// A still read whole: what FootageInfo says about it (kind STILL) and its pixels.
struct DecodedStill {
  frame::FootageInfo info;
  DecodedImage pixels;
  ClampTally clamped;  // of the float samples, which the conversion clamps into [0, 1]
};

// A still of `width` x `height` at `bits` per channel, its pixels not yet read.
DecodedStill StillOf(const std::string& path, int32_t width, int32_t height, int bits,
                     bool hasAlpha);

// Reads and decodes a still. Throws UsageError naming the file: "cannot read PATH: reason", an
// unsupported extension, or a file that is not a readable file of its format (both naming the
// supported formats).
DecodedStill ReadStill(const std::string& path,
                       const frame::DecodeCheck& check = frame::DecodeCheck());

// Decodes `bytes` with OpenImageIO's reader of `library` (no other reader is tried); `label`
// names the format in messages. Throws UsageError as ReadStill.
DecodedStill DecodeWithLibrary(const std::vector<uint8_t>& bytes, const char* library,
                               const char* label, const std::string& path,
                               const StillLimits& limits = StillLimits());

// "an OpenEXR image", "a PNG image": the format's label with its article.
std::string ImageOf(const char* label);

// The bytes that decoding a still takes: the file's bytes, the samples as the reader gives them
// (`channels` of `sampleBytes` each, over readWidth x readHeight) and as RGBA, and the frame placed
// as RGBA floats or 16-bit integers (8-bit samples by way of a frame of bytes).
uint64_t StillDecodeBytes(uint64_t fileBytes, uint64_t readWidth, uint64_t readHeight,
                          uint64_t channels, uint64_t sampleBytes, uint64_t frameWidth,
                          uint64_t frameHeight, bool floats);

// Where a read fails: "PATH: not a readable LABEL file (PROBLEM); supported formats: ...".
[[noreturn]] void FailUnreadable(const std::string& path, const char* label,
                                 const std::string& problem);

// The pixel aspect ratio as the fraction with the smallest denominator up to 10000 whose float
// it is, else the one within 1e-5 of it (DPX keeps six or seven digits), else the nearest
// fraction over 1000000; 1/1 for values outside 0.001 to 1000.
PF_RationalScale PixelAspectFraction(float ratio);

// A still's bytes as OpenImageIO's input: its own memory reader (which the JPEG reader needs, to
// hand libjpeg the buffer whole), made to give nothing outside the bytes. OpenImageIO's copies
// from before its buffer when a reader asks for a negative offset (OpenEXR does, from a damaged
// offset table).
class MemoryReaderProxy final : public OIIO::Filesystem::IOMemReader {
 public:
  MemoryReaderProxy(const std::vector<uint8_t>& bytes, const std::string& path);
  bool seek(int64_t offset) override;
  size_t pread(void* data, size_t wanted, int64_t offset) override;  // IOMemReader's read calls it
};

// OpenImageIO's output into a ByteWriter. The writer's RunError (or any other exception) cannot
// cross the C libraries below OpenImageIO, so the proxy keeps it, reports a failed write, and
// writes nothing more; RethrowFailure throws what it kept. It reads nothing (IOProxy's read and
// pread), and its position (IOProxy's tell) is the writer's.
class ByteWriterProxy final : public OIIO::Filesystem::IOProxy {
 public:
  explicit ByteWriterProxy(frame::ByteWriter& writer);
  const char* proxytype() const override { return "bytewriter"; }
  bool seek(int64_t offset) override;
  size_t write(const void* data, size_t size) override;
  size_t pwrite(const void* data, size_t size, int64_t offset) override;
  size_t size() const override;

  void RethrowFailure() const;

 private:
  frame::ByteWriter& writer_;
  std::exception_ptr failure_;
};

}  // namespace media
