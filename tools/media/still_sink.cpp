// Frames written as stills: PAM through the frame core's sink, the other formats through
// OpenImageIO into the file sink's ByteWriter.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "tools/frame/errors.h"
#include "tools/frame/frame_name.h"
#include "tools/frame/pam_files.h"
#include "tools/frame/samples.h"
#include "tools/media/media.h"
#include "tools/media/still_io.h"

namespace media {
namespace {

// Used when the sink format's quality is negative, which stands for unset.
constexpr int DEFAULT_JPEG_QUALITY = 95;

bool IsFormat(const StillFormat& format, const char* library) {
  return std::strcmp(format.library, library) == 0;
}

// What the library is given: the samples in the file's type, and the spec that describes them.
struct LibraryPixels {
  // The spec carries the type stored in the file, and `type` below the type of the samples in
  // memory. They differ for half-float OpenEXR, where floats are handed over and the library
  // narrows them.
  OIIO::ImageSpec spec;
  OIIO::TypeDesc type;
  std::variant<std::vector<uint8_t>, std::vector<uint16_t>, std::vector<float>> samples;
  // The pointer refers to the vector held in `samples`, so it is valid only while this object
  // lives and the vector is unchanged.
  const void* Data() const {
    return std::visit([](const auto& held) -> const void* { return held.data(); }, samples);
  }
};

// The frame's first `channels` samples of each pixel, as `convert` gives them.
template <typename Sample, typename Convert>
std::vector<Sample> Samples(const frame::Image& frame, size_t channels, Convert convert) {
  // With three channels the index arithmetic skips each pixel's fourth sample, which is how alpha
  // is dropped for JPEG.
  std::vector<Sample> samples(frame.PixelCount() * channels);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<Sample>(convert(frame.Sample(i / channels, static_cast<int>(i % channels))));
  }
  return samples;
}

// Chooses the sample type by format and depth: OpenEXR gets premultiplied floats at either depth,
// JPEG gets 8-bit RGB even from a 16-bit frame, and the others keep the frame's depth with
// straight alpha.
LibraryPixels PixelsFor(const StillFormat& still, const frame::Image& frame,
                        const frame::SinkFormat& format) {
  LibraryPixels pixels;
  bool jpeg = IsFormat(still, "jpeg");
  size_t channels = jpeg ? 3 : 4;
  OIIO::TypeDesc fileType;
  if (IsFormat(still, "openexr")) {
    pixels.type = OIIO::TypeDesc::FLOAT;
    pixels.samples = PremultipliedFloats(frame);
    fileType = format.halfFloat ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT;
  } else if (frame.depth == 16 && !jpeg) {
    pixels.type = fileType = OIIO::TypeDesc::UINT16;
    // Host samples end at 32768, so they are widened to the full 16-bit range that the file
    // expects.
    pixels.samples = Samples<uint16_t>(frame, channels, frame::DeepToWide);
  } else {
    pixels.type = fileType = OIIO::TypeDesc::UINT8;
    pixels.samples = Samples<uint8_t>(frame, channels, [&frame](uint16_t sample) {
      return frame.depth == 16 ? Host16ToDepth(sample, 8) : sample;
    });
  }
  pixels.spec = OIIO::ImageSpec(frame.width, frame.height, static_cast<int>(channels), fileType);
  return pixels;
}

void Describe(const StillFormat& still, const frame::SinkFormat& format, OIIO::ImageSpec& spec) {
  if (spec.nchannels == 4) {
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);  // PNG, TIFF: the colour is written as it is
  }
  // Square pixels, and ratios with a part that is not positive, are left out of the file.
  if (format.pixelAspect.num > 0 && format.pixelAspect.den > 0 &&
      static_cast<uint32_t>(format.pixelAspect.num) != format.pixelAspect.den) {
    // PNG and JPEG hold the ratio as pixel densities, exact as den across and num down (and
    // OpenImageIO's JPEG writer turns a PixelAspectRatio beside them into other densities).
    bool densities = IsFormat(still, "png") || IsFormat(still, "jpeg");
    // JPEG's JFIF header keeps each density in 16 bits, hence the bound. A ratio of 10/11 is
    // written as 11 across and 10 down. Beyond the bound, PNG still gets the PixelAspectRatio
    // below, while JPEG gets no ratio.
    if (densities && format.pixelAspect.den <= 65535u && format.pixelAspect.num <= 65535) {
      spec.attribute("XResolution", static_cast<float>(format.pixelAspect.den));
      spec.attribute("YResolution", static_cast<float>(format.pixelAspect.num));
      spec.attribute("ResolutionUnit", "none");
    }
    if (!IsFormat(still, "jpeg")) {
      spec.attribute(
          "PixelAspectRatio",
          static_cast<float>(static_cast<double>(format.pixelAspect.num) / format.pixelAspect.den));
    }
  }
  if (IsFormat(still, "png") && format.fastCompression) {
    spec.attribute("png:compressionLevel", 1);
    spec.attribute("png:filter", 32);  // PNG_FILTER_UP
  }
  if (IsFormat(still, "jpeg")) {
    // A quality of 0 becomes 1 and 150 becomes 100; only negative values select the default.
    int quality = format.quality < 0 ? DEFAULT_JPEG_QUALITY : std::clamp(format.quality, 1, 100);
    spec.attribute("Compression", "jpeg:" + std::to_string(quality));
  }
}

void WriteWithLibrary(const StillFormat& still, const frame::Image& frame,
                      const frame::SinkFormat& format, frame::ByteWriter& writer) {
  ConfigureImageLibrary();
  LibraryPixels pixels = PixelsFor(still, frame, format);
  Describe(still, format, pixels.spec);
  // Declared before `output`, so that it is destroyed after it: the library writes through this
  // proxy for as long as the output exists.
  ByteWriterProxy proxy(writer);
  void* proxyPointer = &proxy;
  // A PTR attribute is passed by the address of the pointer, which is why `proxyPointer` exists as
  // a variable.
  pixels.spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyPointer);
  std::unique_ptr<OIIO::ImageOutput> output = OIIO::ImageOutput::create(still.library, &proxy);
  if (!output) {
    throw frame::RunError("cannot write " + writer.Path() + ": " + OIIO::geterror());
  }
  // The chain stops at the first failure, so `close` runs here only after the pixels were
  // accepted.
  bool written = output->open(writer.Path(), pixels.spec) &&
                 output->write_image(pixels.type, pixels.Data()) && output->close();
  // The message belongs to the output object and must be fetched before the reset destroys it.
  std::string problem = output->geterror();
  output.reset();
  // Comes after the reset, since tearing down the output may still write and fail. It comes before
  // the check of `written` so that the writer's own exception, which gives the real cause, wins
  // over the library's message.
  proxy.RethrowFailure();
  if (!written) {
    // Only the first line of the library's message is kept.
    throw frame::RunError("cannot write " + writer.Path() + ": " +
                          problem.substr(0, problem.find('\n')));
  }
}

}  // namespace

std::unique_ptr<frame::FrameSink> CreateStillSink(const std::string& pattern,
                                                  const frame::SinkFormat& format) {
  frame::ParseFrameName(pattern, "--out");  // a malformed field is refused before the format
  const StillFormat* still = FindStillFormat(pattern);
  if (still == nullptr || !still->writable) {
    throw frame::UsageError("--out: \"" + pattern + "\" is not a still format this tool writes (" +
                            WritableStillFormats() + ")");
  }
  // Formats with no library name bypass OpenImageIO and go to the frame core's PAM sink.
  if (still->library[0] == '\0') {
    return frame::CreatePamSink(pattern, format);
  }
  // `format` is captured by value because the sink calls this function after CreateStillSink has
  // returned. `still` is captured as a pointer, so the entry it points to must outlive the sink.
  return frame::CreateFileSink(
      pattern, format, [still, format](const frame::Image& frame, frame::ByteWriter& writer) {
        WriteWithLibrary(*still, frame, format, writer);
      });
}

}  // namespace media
