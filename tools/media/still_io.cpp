/*
 * Turns a still's bytes into a frame of RGBA samples and its footage info, with OpenImageIO doing
 * the decoding for the formats that name a library. ReadStill picks the format by the path's
 * extension and hands the bytes to DecodeNetpbm or DecodeWithLibrary. The latter checks the raw
 * bytes, opens the reader, settles the frame and channels from the header, asks the caller's check
 * about the memory, and only then reads pixels. The frame has the display window's size where the
 * file gives one, and the data window is placed in it. Two I/O proxies at the end let the library
 * read from memory and write through a ByteWriter.
 */
#include "tools/media/still_io.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "tools/frame/errors.h"
#include "tools/frame/file_io.h"
#include "tools/frame/names.h"
#include "tools/media/media.h"
#include "tools/media/still_checks.h"
#include "tools/media/still_pnm.h"

namespace media {
namespace {

struct NamedFormat {
  const char* extension;
  StillFormat format;
};

// An empty library name sends the file to DecodeNetpbm; the other names choose OpenImageIO's
// reader and the checks in CheckBeforeLibrary. The flag is true for just the labels that
// WritableStillFormats lists, so the two must change together.
constexpr NamedFormat STILL_FORMATS[] = {
    {".png", {"PNG", "png", true}},    {".jpg", {"JPEG", "jpeg", true}},
    {".jpeg", {"JPEG", "jpeg", true}}, {".tif", {"TIFF", "tiff", true}},
    {".tiff", {"TIFF", "tiff", true}}, {".exr", {"OpenEXR", "openexr", true}},
    {".dpx", {"DPX", "dpx", true}},    {".pam", {"PAM", "", true}},
    {".ppm", {"PPM", "", false}},      {".pgm", {"PGM", "", false}},
    {".pnm", {"PNM", "", false}},
};

// The first line of a library's message, or a stand-in when it said nothing.
std::string FirstLine(const std::string& message) {
  // Without a line break, find gives npos and substr takes the whole message.
  std::string line = message.substr(0, message.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line.empty() ? "no reason given" : line;
}

// Where the file's pixels go in the frame: the data window inside the display window.
struct Placement {
  int32_t width = 0;  // of the frame (the display window)
  int32_t height = 0;
  // Negative when the data window starts left of the frame.
  int32_t x = 0;  // of the data window in the frame
  int32_t y = 0;
};

// The channels read, from the first, and the one each of R, G, B and A is copied from (-1: alpha
// filled with full): fewer than three channels are grey, with alpha second of two; from three on,
// alpha is the channel the library names as alpha, if it is the fourth or later.
struct ChannelLayout {
  // Channels are read in one run from the first, so this reaches as far as alpha even when
  // channels between blue and alpha go unused.
  int count = 0;
  int rgba[4] = {0, 0, 0, -1};
};

// Needs at least one channel, which DecodeWithLibrary makes sure of. Example: R, G, B, two other
// channels and alpha at index 5 give rgba {0, 1, 2, 5} and a count of 6; without alpha the count
// is 3.
ChannelLayout LayoutOf(const OIIO::ImageSpec& spec) {
  ChannelLayout layout;
  if (spec.nchannels < 3) {
    layout.rgba[3] = spec.nchannels == 2 ? 1 : -1;
    layout.count = spec.nchannels;
  } else {
    layout.rgba[1] = 1;
    layout.rgba[2] = 2;
    layout.rgba[3] = spec.alpha_channel >= 3 ? spec.alpha_channel : -1;
    layout.count = std::max(3, layout.rgba[3] + 1);
  }
  return layout;
}

// The file's samples as `type`, in the frame as RGBA; pixels outside the data window are zero.
template <typename Sample>
std::vector<Sample> ReadRgba(OIIO::ImageInput& input, const ChannelLayout& layout,
                             const Placement& placement, const std::string& path,
                             const char* label) {
  const OIIO::TypeDesc type = OIIO::BaseTypeFromC<Sample>::value;
  const OIIO::ImageSpec& spec = input.spec();
  // The buffer covers the data window only, but its origin is the window's place in the frame.
  // That lets get_pixels below do the shifting and cropping: with x = -10, column 0 of the frame
  // comes from column 10 of the file.
  OIIO::ImageSpec readSpec(spec.width, spec.height, layout.count, type);
  readSpec.x = placement.x;
  readSpec.y = placement.y;
  OIIO::ImageBuf read(readSpec);
  // The samples are written straight into the buffer's memory, so the channel count and type
  // passed here must be those of readSpec.
  if (!input.read_image(0, 0, 0, layout.count, type, read.localpixels())) {
    FailUnreadable(path, label, FirstLine(input.geterror()));
  }
  // Used only where the layout has -1, which is alpha at most; the three colours always have a
  // source channel.
  constexpr float FULL[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  OIIO::ImageBuf rgba = OIIO::ImageBufAlgo::channels(read, 4, layout.rgba, FULL);
  std::vector<Sample> frame(static_cast<size_t>(placement.width) *
                            static_cast<size_t>(placement.height) * 4u);
  // The region asked for is the whole frame, not the data window, so it matches the size of
  // `frame` exactly.
  if (rgba.has_error() ||
      !rgba.get_pixels(OIIO::ROI(0, placement.width, 0, placement.height, 0, 1, 0, 4), type,
                       frame.data())) {
    FailUnreadable(path, label, FirstLine(rgba.geterror()));
  }
  return frame;
}

// Works from the header alone, so sizes are refused before a pixel buffer is made. Both windows
// are checked because each sizes a buffer of its own: the data window what is read, the display
// window the frame returned.
Placement PlacementOf(const OIIO::ImageSpec& spec, const std::string& path, const char* label,
                      const StillLimits& limits) {
  Placement placement;
  // Without a display window the frame is the data window itself, and the offset stays 0, 0.
  bool hasDisplayWindow = spec.full_width > 0 && spec.full_height > 0;
  placement.width = hasDisplayWindow ? spec.full_width : spec.width;
  placement.height = hasDisplayWindow ? spec.full_height : spec.height;
  // The data window, then the display window (by OpenEXR's name: the format that has both).
  struct Window {
    int32_t width;
    int32_t height;
    const char* what;
  };
  for (const Window& window :
       {Window{spec.width, spec.height, " of "},
        Window{placement.width, placement.height, " whose displayWindow is "}}) {
    for (int32_t side : {window.width, window.height}) {
      if (side < 1 || side > frame::MAX_IMAGE_SIDE) {
        throw frame::UsageError(path + ": " + ImageOf(label) + window.what +
                                std::to_string(window.width) + "x" + std::to_string(window.height) +
                                " (sides up to " + std::to_string(frame::MAX_IMAGE_SIDE) +
                                " are read)");
      }
    }
  }
  // Sides within the limit can still multiply to too many pixels; the products are taken in 64
  // bits so that they can't overflow.
  for (int64_t pixels :
       {int64_t{spec.width} * spec.height, int64_t{placement.width} * placement.height}) {
    if (pixels > limits.maxPixels) {
      throw frame::UsageError(path + ": " + ImageOf(label) + " of " + std::to_string(spec.width) +
                              "x" + std::to_string(spec.height) + " in a frame of " +
                              std::to_string(placement.width) + "x" +
                              std::to_string(placement.height) + " (up to " +
                              std::to_string(limits.maxPixels) + " pixels are read)");
    }
  }
  if (spec.depth > 1) {
    FailUnreadable(path, label, "a volume image");
  }
  // Files put either window anywhere in 32 bits: a data window wholly outside the frame is moved
  // to just beside it, so that its corners fit in 32 bits (a DPX may put it at x = 2^31 - 1).
  if (hasDisplayWindow) {
    // The difference of two 32-bit positions may need 33 bits, hence the 64-bit subtraction.
    // Example: a window 100 wide in a frame 50 wide, at x = 2^31 - 1, is moved to 50, the first
    // column past the frame; at x = -500 it is moved to -100, so its last column is -1.
    placement.x = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{spec.x} - spec.full_x, -spec.width, placement.width));
    placement.y = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{spec.y} - spec.full_y, -spec.height, placement.height));
  }
  return placement;
}

// The bits of the source, as FootageInfo reports them.
int SourceBits(const OIIO::ImageSpec& spec) {
  // Half must be tested first, since it also counts as floating point and would be reported as 32.
  if (spec.format.basetype == OIIO::TypeDesc::HALF) {
    return 16;
  }
  if (spec.format.is_floating_point()) {
    return 32;
  }
  // The attribute holds the file's own depth where samples are unpacked into a wider type: 10-bit
  // samples held in 16 bits give 10. The clamp raises 1-bit samples to 8 and lowers 32-bit
  // integers to 16, the two integer widths DecodeWithLibrary reads.
  int bits = spec.get_int_attribute("oiio:BitsPerSample", static_cast<int>(spec.format.size()) * 8);
  return std::clamp(bits, 8, 16);
}

// OpenImageIO 2.4's JPEG reader gives the inverse of the JFIF densities' ratio (and its writer
// the right one), so for JPEG the ratio comes from the densities themselves: a pixel is as wide
// as 1 / XResolution and as high as 1 / YResolution.
float PixelAspectOf(const OIIO::ImageSpec& spec, const char* library) {
  if (std::strcmp(library, "jpeg") == 0) {
    float across = spec.get_float_attribute("XResolution", 0.0f);
    float down = spec.get_float_attribute("YResolution", 0.0f);
    // Densities of 300 across and 150 down give 150 / 300 = 0.5, a pixel half as wide as it is
    // high. A missing or zero density gives square pixels.
    return across > 0.0f && down > 0.0f ? down / across : 1.0f;
  }
  return spec.get_float_attribute("PixelAspectRatio", 1.0f);
}

}  // namespace

// Judges by the name alone. The pointer goes into the static table, so it stays valid and must not
// be freed; nullptr means an unknown extension.
const StillFormat* FindStillFormat(const std::string& path) {
  for (const NamedFormat& named : STILL_FORMATS) {
    if (frame::HasExtension(path, named.extension)) {
      return &named.format;
    }
  }
  return nullptr;
}

bool IsStillName(const std::string& path) {
  return FindStillFormat(path) != nullptr;
}

// Written by hand, so a format added to STILL_FORMATS must be added here to show up in the error
// messages.
std::string SupportedStillFormats() {
  return "PNG, JPEG, TIFF, OpenEXR, DPX, PAM/PPM/PGM";
}

std::string WritableStillFormats() {
  return "PNG, JPEG, TIFF, OpenEXR, DPX, PAM";
}

// The limits are global to OpenImageIO, so they are set once per process, and before the first
// reader opens a file; call_once makes other threads wait until they are in place.
void ConfigureImageLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The largest image read: sides of MAX_IMAGE_SIDE, four float channels.
    constexpr uint64_t LARGEST_BYTES =
        uint64_t{frame::MAX_IMAGE_SIDE} * frame::MAX_IMAGE_SIDE * 4u * 4u;
    // The shift rounds down to whole megabytes; the added one covers the remainder, so the largest
    // image still passes.
    OIIO::attribute("limits:imagesize_MB", static_cast<int>(LARGEST_BYTES >> 20) + 1);
    OIIO::attribute("limits:channels", 1024);
  });
}

std::string ImageOf(const char* label) {
  // strchr also finds the terminating zero of "AEIOU", so an empty label needs the second test to
  // get "a ".
  return std::string(std::strchr("AEIOU", label[0]) != nullptr && label[0] != '\0' ? "an " : "a ") +
         label + " image";
}

// Estimates the memory held at once: the file, the read buffer and its RGBA copy (channels + 4),
// and the frame. Frame samples take 4 bytes as floats and 2 as integers, plus 1 for the 8-bit
// vector that exists while it is widened. Example: a 1,000,000-byte RGB file of 1000x1000 at 8
// bits gives 1,000,000 + 7,000,000 + 12,000,000 = 20,000,000.
uint64_t StillDecodeBytes(uint64_t fileBytes, uint64_t readWidth, uint64_t readHeight,
                          uint64_t channels, uint64_t sampleBytes, uint64_t frameWidth,
                          uint64_t frameHeight, bool floats) {
  const uint64_t frameSampleBytes = (floats ? 4u : 2u) + (sampleBytes == 1u ? 1u : 0u);
  return fileBytes + readWidth * readHeight * (channels + 4u) * sampleBytes +
         frameWidth * frameHeight * 4u * frameSampleBytes;
}

// Leaves the sample kind, the samples and the pixel aspect for the caller to set.
DecodedStill StillOf(const std::string& path, int32_t width, int32_t height, int bits,
                     bool hasAlpha) {
  DecodedStill still;
  still.info.kind = frame::FootageInfo::STILL;
  still.info.width = width;
  still.info.height = height;
  still.info.bitsPerChannel = bits;
  still.info.hasAlpha = hasAlpha;
  still.info.frameCount = 1;
  still.info.path = path;
  still.pixels.width = width;
  still.pixels.height = height;
  return still;
}

// Must not return: callers go straight on after it, for example to use a reader that is null.
void FailUnreadable(const std::string& path, const char* label, const std::string& problem) {
  throw frame::UsageError(path + ": not a readable " + label + " file (" + problem +
                          "); supported formats: " + SupportedStillFormats());
}

PF_RationalScale PixelAspectFraction(float ratio) {
  // Written as a negated range because every comparison with NaN is false.
  if (!(ratio >= 0.001f && ratio <= 1000.0f)) {
    return {1, 1};  // also NaN
  }
  double value = ratio;
  // The fraction whose float is the ratio; else one within the six or seven digits that some
  // formats keep (DPX).
  for (double tolerance : {0.0, value * 1e-5}) {
    // Denominators go upwards, so the smallest that fits wins: 1.5 fails at 1 and gives 3/2 at 2.
    // A ratio stored as 1.06667 has no exact match in the first pass, and the second gives 16/15,
    // about 0.0000033 away.
    for (uint32_t den = 1; den <= 10000u; ++den) {
      double num = std::round(value * den);
      bool close = tolerance == 0.0 ? static_cast<float>(num / den) == ratio
                                    : std::fabs(num / den - value) <= tolerance;
      if (num >= 1.0 && close) {
        return {static_cast<int32_t>(num), den};
      }
    }
  }
  // For ratios that both passes miss. The range checked above keeps the numerator between about
  // 1,000 and 1,000,000,000, which fits in int32_t and is never zero.
  constexpr uint32_t FINE = 1000000u;
  auto num = static_cast<uint32_t>(std::round(value * FINE));
  uint32_t divisor = std::gcd(num, FINE);
  return {static_cast<int32_t>(num / divisor), FINE / divisor};
}

DecodedStill DecodeWithLibrary(const std::vector<uint8_t>& bytes, const char* library,
                               const char* label, const std::string& path,
                               const StillLimits& limits) {
  ConfigureImageLibrary();
  CheckBeforeLibrary(bytes, library, label, path, limits);
  // Declared before `input`, which keeps a pointer to it: locals are destroyed in reverse order,
  // so the reader goes first.
  MemoryReaderProxy memory(bytes, path);
  std::unique_ptr<OIIO::ImageInput> input =
      OIIO::ImageInput::create(library, false, nullptr, &memory);
  // With no reader object to ask, the reason is in the library's global error; later failures are
  // kept in the reader itself.
  if (!input) {
    FailUnreadable(path, label, FirstLine(OIIO::geterror()));
  }
  OIIO::ImageSpec config;
  // Asks the reader to leave colours as stored; by default it would multiply unassociated ones by
  // alpha.
  config.attribute("oiio:UnassociatedAlpha", 1);
  // The attribute's value is itself a pointer, and attribute() takes the address of a value, hence
  // the extra variable.
  void* proxy = &memory;
  config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  OIIO::ImageSpec spec;
  if (!input->open(path, spec, config)) {
    FailUnreadable(path, label, FirstLine(input->geterror()));
  }
  spec = input->spec();
  if (spec.nchannels < 1) {
    FailUnreadable(path, label, "no channels");
  }
  Placement placement = PlacementOf(spec, path, label, limits);
  ChannelLayout layout = LayoutOf(spec);
  bool hasAlpha = layout.rgba[3] >= 0;
  // OpenEXR colours are multiplied by alpha by convention; a TIFF's are unless the file marks its
  // alpha as unassociated.
  bool premultiplied = hasAlpha && (std::strcmp(library, "openexr") == 0 ||
                                    (std::strcmp(library, "tiff") == 0 &&
                                     spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0));
  // A premultiplied integer TIFF is read as floats too, because Unpremultiply works on the float
  // samples; its reported bits stay those of the file.
  const bool floats = spec.format.is_floating_point() || premultiplied;
  // Has to come before ReadRgba, which allocates what is estimated here. For a PNG the check has
  // already been asked once by CheckPngStream, so it must bear being called twice for one file.
  if (limits.check) {
    const int sourceBits = SourceBits(spec);
    limits.check(
        placement.width, placement.height, sourceBits,
        StillDecodeBytes(bytes.size(), static_cast<uint64_t>(spec.width),
                         static_cast<uint64_t>(spec.height), static_cast<uint64_t>(layout.count),
                         floats ? 4u : (sourceBits <= 8 ? 1u : 2u),
                         static_cast<uint64_t>(placement.width),
                         static_cast<uint64_t>(placement.height), floats));
  }

  DecodedStill still = StillOf(path, placement.width, placement.height, SourceBits(spec), hasAlpha);
  still.info.pixelAspect = PixelAspectFraction(PixelAspectOf(spec, library));
  DecodedImage& pixels = still.pixels;
  if (floats) {
    pixels.kind = SampleKind::FLOAT;
    pixels.floats = ReadRgba<float>(*input, layout, placement, path, label);
    if (premultiplied) {
      Unpremultiply(pixels.floats);
    }
    // Follows Unpremultiply so that it sees the final colours.
    still.clamped = TallyClamped(pixels);
  } else if (still.info.bitsPerChannel <= 8) {
    pixels.kind = SampleKind::UINT8;
    std::vector<uint8_t> eightBit = ReadRgba<uint8_t>(*input, layout, placement, path, label);
    // Widened without scaling: 255 stays 255, so whoever reads the integers must take their full
    // value from `kind`.
    pixels.integers.assign(eightBit.begin(), eightBit.end());
  } else {
    pixels.kind = SampleKind::UINT16;
    pixels.integers = ReadRgba<uint16_t>(*input, layout, placement, path, label);
  }
  input->close();
  return still;
}

// The extension is checked before the file is read, so an unsupported name fails without touching
// the disk. Limits other than the check keep their defaults.
DecodedStill ReadStill(const std::string& path, const frame::DecodeCheck& check) {
  const StillFormat* format = FindStillFormat(path);
  if (format == nullptr) {
    throw frame::UsageError(
        path + ": not a supported still format (supported: " + SupportedStillFormats() + ")");
  }
  std::vector<uint8_t> bytes = frame::ReadFileBytes(path);
  StillLimits limits;
  limits.check = check;
  if (format->library[0] == '\0') {
    return DecodeNetpbm(bytes, path, limits);
  }
  return DecodeWithLibrary(bytes, format->library, format->label, path, limits);
}

// Doesn't copy the bytes, so they must outlive the proxy. The path serves only as a name; nothing
// is opened.
MemoryReaderProxy::MemoryReaderProxy(const std::vector<uint8_t>& bytes, const std::string& path)
    : IOMemReader(bytes.data(), bytes.size()) {
  m_filename = path;
}

bool MemoryReaderProxy::seek(int64_t offset) {
  // The position just past the last byte is allowed, as at the end of a file.
  if (offset < 0 || static_cast<uint64_t>(offset) > size()) {
    return false;
  }
  m_pos = offset;
  return true;
}

size_t MemoryReaderProxy::pread(void* data, size_t wanted, int64_t offset) {
  // Stopping here at the end also keeps the subtraction below from wrapping.
  if (offset < 0 || static_cast<uint64_t>(offset) >= size()) {
    return 0;
  }
  const size_t start = static_cast<size_t>(offset);
  // A read across the end is cut short: 8 bytes wanted at offset 6 of 10 give 4. The current
  // position does not move.
  const size_t count = std::min(wanted, size() - start);
  std::memcpy(data, m_buf.data() + start, count);
  return count;
}

// Keeps a reference, so the writer must outlive the proxy.
ByteWriterProxy::ByteWriterProxy(frame::ByteWriter& writer)
    : IOProxy(writer.Path(), IOProxy::Write), writer_(writer) {}

bool ByteWriterProxy::seek(int64_t offset) {
  // Once a call has failed, later ones are refused, so the first exception is the one kept.
  if (failure_ || offset < 0) {
    return false;
  }
  try {
    writer_.Seek(static_cast<uint64_t>(offset));
  } catch (...) {
    // The writer's exceptions must not unwind through the library, parts of which are C code; it
    // sees a plain failure instead, and RethrowFailure raises the exception afterwards.
    failure_ = std::current_exception();
    return false;
  }
  m_pos = offset;
  return true;
}

size_t ByteWriterProxy::write(const void* data, size_t size) {
  if (failure_) {
    return 0;
  }
  try {
    writer_.Write(data, size);
  } catch (...) {
    failure_ = std::current_exception();
    return 0;
  }
  m_pos = static_cast<int64_t>(writer_.Position());
  return size;
}

// Built from seek and write, then put back where it was, since a positioned write must not move
// the current position. If the write throws, the seek back is refused as well and the result is 0.
size_t ByteWriterProxy::pwrite(const void* data, size_t size, int64_t offset) {
  int64_t position = tell();
  if (!seek(offset)) {
    return 0;
  }
  size_t written = write(data, size);
  return seek(position) ? written : 0;
}

size_t ByteWriterProxy::size() const {
  return static_cast<size_t>(writer_.Size());
}

// To be called once the library has returned, also when it reports its own error, since the
// writer's exception holds the actual cause. Does nothing when no call failed.
void ByteWriterProxy::RethrowFailure() const {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

}  // namespace media
