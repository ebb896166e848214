#include "tools/media/still_pnm.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "tools/frame/errors.h"
#include "tools/frame/pam_io.h"

namespace media {
namespace {

constexpr const char* LABEL = "Netpbm";

struct NetpbmHeader {
  char kind = 0;  // the digit of the magic number: '2', '3', '5', '6' or '7'
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t maxValue = 0;
  std::string tupleType;
  size_t dataStart = 0;  // of the binary samples, or of the first plain sample
};

// Reads the header fields of the netpbm formats; every failure names the file.
class HeaderReader {
 public:
  HeaderReader(const std::vector<uint8_t>& bytes, const std::string& path)
      : bytes_(bytes), path_(path) {}

  [[noreturn]] void Fail(const std::string& problem) const {
    FailUnreadable(path_, LABEL, problem);
  }
  size_t Position() const { return position_; }
  void MoveTo(size_t position) { position_ = position; }
  bool AtEnd() const { return position_ >= bytes_.size(); }

  // Skips white space and comments ('#' to the end of the line).
  void SkipSpace() {
    while (position_ < bytes_.size()) {
      uint8_t c = bytes_[position_];
      if (c == '#') {
        while (position_ < bytes_.size() && bytes_[position_] != '\n') {
          ++position_;
        }
      } else if (IsSpace(c)) {
        ++position_;
      } else {
        return;
      }
    }
  }

  // A decimal number after optional white space and comments.
  uint32_t Number(const char* what) {
    SkipSpace();
    size_t start = position_;
    uint64_t value = 0;
    while (position_ < bytes_.size() && bytes_[position_] >= '0' && bytes_[position_] <= '9') {
      value = value * 10u + (bytes_[position_] - '0');
      if (value > 0xFFFFFFFFu) {
        Fail(std::string("the ") + what + " is too large");
      }
      ++position_;
    }
    if (position_ == start) {
      Fail(std::string("the ") + what + (AtEnd() ? " is missing" : " is not a number"));
    }
    return static_cast<uint32_t>(value);
  }

  static bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

 private:
  const std::vector<uint8_t>& bytes_;
  const std::string& path_;
  size_t position_ = 0;
};

uint32_t ParseField(std::string_view value, HeaderReader& reader, const char* what) {
  if (value.empty() || value.size() > 9 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    reader.Fail(std::string("the ") + what + " \"" + std::string(value) + "\" is not a number");
  }
  return static_cast<uint32_t>(std::stoul(std::string(value)));
}

void ReadPamHeader(const std::vector<uint8_t>& bytes, HeaderReader& reader, NetpbmHeader& header) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::optional<size_t> dataStart = frame::ReadPamHeaderLines(
      text, 3, " \t\r", [&reader, &header](const frame::PamHeaderLine& line) {
        if (line.key == "ENDHDR") {
          return true;
        }
        if (line.key == "WIDTH") {
          header.width = ParseField(line.value, reader, "WIDTH");
        } else if (line.key == "HEIGHT") {
          header.height = ParseField(line.value, reader, "HEIGHT");
        } else if (line.key == "DEPTH") {
          header.channels = ParseField(line.value, reader, "DEPTH");
        } else if (line.key == "MAXVAL") {
          header.maxValue = ParseField(line.value, reader, "MAXVAL");
        } else if (line.key == "TUPLTYPE") {
          header.tupleType += (header.tupleType.empty() ? "" : " ") + std::string(line.value);
        } else {
          reader.Fail("unknown header line \"" + std::string(line.key) + "\"");
        }
        return false;
      });
  if (!dataStart) {
    reader.Fail("the header has no ENDHDR line");
  }
  header.dataStart = *dataStart;
}

NetpbmHeader ReadHeader(const std::vector<uint8_t>& bytes, const std::string& path,
                        HeaderReader& reader) {
  NetpbmHeader header;
  if (bytes.size() < 3 || bytes[0] != 'P' || !HeaderReader::IsSpace(bytes[2])) {
    reader.Fail("no Netpbm magic number");
  }
  header.kind = static_cast<char>(bytes[1]);
  reader.MoveTo(2);
  if (header.kind == '7') {
    ReadPamHeader(bytes, reader, header);
  } else if (header.kind == '2' || header.kind == '3' || header.kind == '5' || header.kind == '6') {
    header.width = reader.Number("width");
    header.height = reader.Number("height");
    header.maxValue = reader.Number("MAXVAL");
    header.channels = header.kind == '3' || header.kind == '6' ? 3u : 1u;
    if (reader.AtEnd() || !HeaderReader::IsSpace(bytes[reader.Position()])) {
      reader.Fail("no white space after MAXVAL");
    }
    header.dataStart = reader.Position() + 1;
  } else {
    reader.Fail(std::string("unknown magic number P") + header.kind);
  }
  if (header.width < 1 || header.height < 1 || header.width > uint32_t{frame::MAX_IMAGE_SIDE} ||
      header.height > uint32_t{frame::MAX_IMAGE_SIDE}) {
    throw frame::UsageError(path + ": a Netpbm image of " + std::to_string(header.width) + "x" +
                            std::to_string(header.height) + " (sides from 1 to " +
                            std::to_string(frame::MAX_IMAGE_SIDE) + " are read)");
  }
  if (header.channels < 1 || header.channels > 4) {
    reader.Fail("DEPTH " + std::to_string(header.channels) + " (1 to 4 channels are read)");
  }
  if (header.maxValue < 1 || header.maxValue > 65535) {
    reader.Fail("MAXVAL " + std::to_string(header.maxValue) + " (1 to 65535 are read)");
  }
  return header;
}

// The samples of a binary (P5, P6, P7) or plain (P2, P3) file, in file order.
std::vector<uint32_t> ReadSamples(const std::vector<uint8_t>& bytes, const NetpbmHeader& header,
                                  HeaderReader& reader) {
  size_t count = size_t{header.width} * header.height * header.channels;
  size_t available = bytes.size() - std::min(bytes.size(), header.dataStart);
  bool plain = header.kind == '2' || header.kind == '3';
  size_t sampleBytes = header.maxValue > 255 ? 2u : 1u;
  // Checked before allocating: a plain sample takes at least a digit and a separator.
  if (available < (plain ? 2 * count - 1 : count * sampleBytes)) {
    reader.Fail("the file ends early");
  }
  std::vector<uint32_t> samples(count);
  if (plain) {
    reader.MoveTo(header.dataStart);
    for (uint32_t& sample : samples) {
      sample = reader.Number("sample");
    }
  } else {
    if (header.kind == '7' && available > count * sampleBytes) {
      reader.Fail("data beyond the image that the header announces");
    }
    const uint8_t* data = bytes.data() + header.dataStart;
    for (size_t i = 0; i < count; ++i) {
      samples[i] = sampleBytes == 2 ? (uint32_t{data[2 * i]} << 8) | data[2 * i + 1] : data[i];
    }
  }
  for (uint32_t sample : samples) {
    if (sample > header.maxValue) {
      reader.Fail("a sample above MAXVAL " + std::to_string(header.maxValue));
    }
  }
  return samples;
}

int BitsOf(uint32_t maxValue) {
  int bits = 0;
  while (maxValue > 0) {
    ++bits;
    maxValue >>= 1;
  }
  return std::max(bits, 8);
}

DecodedStill StillInfo(const std::string& path, int32_t width, int32_t height, int bits,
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

}  // namespace

DecodedStill DecodeNetpbm(const std::vector<uint8_t>& bytes, const std::string& path,
                          const StillLimits& limits) {
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '1' || bytes[1] == '4')) {
    return DecodeWithLibrary(bytes, "pnm", "PBM", path, limits);
  }
  HeaderReader reader(bytes, path);
  NetpbmHeader header = ReadHeader(bytes, path, reader);
  auto width = static_cast<int32_t>(header.width);
  auto height = static_cast<int32_t>(header.height);
  if (limits.check) {
    // The samples as read (32 bits each) and placed as RGBA.
    const uint64_t pixels = uint64_t{header.width} * header.height;
    limits.check(width, height, BitsOf(header.maxValue),
                 bytes.size() + pixels * header.channels * 4u + pixels * 8u);
  }
  if (header.kind == '7' && header.tupleType == "RGB_ALPHA" && header.channels == 4 &&
      (header.maxValue == 255 || header.maxValue == 32768)) {
    int depth = header.maxValue == 255 ? 8 : 16;
    DecodedStill still = StillInfo(path, width, height, depth, true);
    still.pixels.kind = depth == 8 ? SampleKind::UINT8 : SampleKind::HOST16;
    still.pixels.integers = frame::DecodePam(bytes, depth, path).Rgba();
    return still;
  }
  std::vector<uint32_t> samples = ReadSamples(bytes, header, reader);
  bool hasAlpha = header.channels == 2 || header.channels == 4;
  DecodedStill still = StillInfo(path, width, height, BitsOf(header.maxValue), hasAlpha);
  still.pixels.kind = header.maxValue <= 255 ? SampleKind::UINT8 : SampleKind::UINT16;
  uint16_t full = header.maxValue <= 255 ? 255 : 65535;
  size_t pixels = size_t{header.width} * header.height;
  std::vector<uint16_t>& rgba = still.pixels.integers;
  rgba.resize(pixels * 4u);
  size_t channels = header.channels;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t* source = samples.data() + i * channels;
    bool grey = channels < 3;
    for (size_t c = 0; c < 3; ++c) {
      rgba[4 * i + c] = ScaleToLibraryRange(source[grey ? 0 : c], header.maxValue);
    }
    rgba[4 * i + 3] = hasAlpha ? ScaleToLibraryRange(source[channels - 1], header.maxValue) : full;
  }
  return still;
}

}  // namespace media
