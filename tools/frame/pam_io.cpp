#include "tools/frame/pam_io.h"

#include <algorithm>
#include <string>

#include "tools/frame/errors.h"

namespace frame {
namespace {

constexpr std::string_view BLANKS = " \t";

std::string_view Trim(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return std::string_view();
  }
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The header fields as read; zero means absent.
struct PamHeader {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;
  uint64_t maxval = 0;
  std::string tupleType;
  bool hasTupleType = false;
};

uint64_t ParseHeaderNumber(std::string_view key, std::string_view text, std::string_view source) {
  bool digits = !text.empty() && text.size() <= 9;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
  }
  uint64_t value = 0;
  for (char c : text) {
    value = value * 10u + static_cast<uint64_t>(c - '0');
  }
  if (!digits || value == 0) {
    FailFile(source, std::string(key) + " needs a positive whole number, not \"" +
                         std::string(text) + "\"");
  }
  return value;
}

void SetOnce(uint64_t* field, std::string_view key, std::string_view value,
             std::string_view source) {
  if (*field != 0) {
    FailFile(source, "the PAM header gives " + std::string(key) + " twice");
  }
  *field = ParseHeaderNumber(key, value, source);
}

void ReadHeaderLine(const PamHeaderLine& line, PamHeader* header, std::string_view source) {
  const std::string_view key = line.key;
  const std::string_view value = line.value;
  if (key == "WIDTH") {
    SetOnce(&header->width, key, value, source);
  } else if (key == "HEIGHT") {
    SetOnce(&header->height, key, value, source);
  } else if (key == "DEPTH") {
    SetOnce(&header->channels, key, value, source);
  } else if (key == "MAXVAL") {
    SetOnce(&header->maxval, key, value, source);
  } else if (key == "TUPLTYPE") {
    if (header->hasTupleType) {
      FailFile(source, "the PAM header gives TUPLTYPE twice");
    }
    header->hasTupleType = true;
    header->tupleType = std::string(value);
  } else {
    FailFile(source, "unknown PAM header line \"" + std::string(line.line) + "\"");
  }
}

// Reads the header and returns the offset of the first data byte.
size_t ReadHeader(const std::vector<uint8_t>& bytes, PamHeader* header, std::string_view source) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.substr(0, 3) != "P7\n") {
    FailFile(source, "not a PAM file (it does not start with P7)");
  }
  const std::optional<size_t> dataStart =
      ReadPamHeaderLines(text, 3, BLANKS, [header, source](const PamHeaderLine& line) {
        if (line.line == "ENDHDR") {
          return true;
        }
        ReadHeaderLine(line, header, source);
        return false;
      });
  if (!dataStart) {
    FailFile(source, "the PAM header has no ENDHDR line");
  }
  return *dataStart;
}

void CheckHeader(const PamHeader& header, int depth, std::string_view source) {
  const char* missing = header.width == 0      ? "WIDTH"
                        : header.height == 0   ? "HEIGHT"
                        : header.channels == 0 ? "DEPTH"
                        : header.maxval == 0   ? "MAXVAL"
                        : !header.hasTupleType ? "TUPLTYPE"
                                               : nullptr;
  if (missing != nullptr) {
    FailFile(source, std::string("the PAM header has no ") + missing + " line");
  }
  if (header.channels != 4) {
    FailFile(source, "DEPTH " + std::to_string(header.channels) + " is not 4 (R, G, B, A)");
  }
  if (header.tupleType != "RGB_ALPHA") {
    FailFile(source, "TUPLTYPE \"" + header.tupleType + "\" is not RGB_ALPHA");
  }
  if (header.maxval != MaxSample(depth)) {
    FailFile(source, "MAXVAL " + std::to_string(header.maxval) + " does not match --depth " +
                         std::to_string(depth) + " (which needs MAXVAL " +
                         std::to_string(MaxSample(depth)) + ")");
  }
  if (header.width > MAX_IMAGE_SIDE || header.height > MAX_IMAGE_SIDE) {
    FailFile(source, "the image is larger than this tool renders (30000 on each side)");
  }
}

}  // namespace

std::optional<size_t> ReadPamHeaderLines(std::string_view text, size_t start,
                                         std::string_view blanks,
                                         const std::function<bool(const PamHeaderLine&)>& onLine) {
  for (size_t position = start;;) {
    const size_t end = text.find('\n', position);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    PamHeaderLine line;
    line.line = Trim(text.substr(position, end - position), blanks);
    position = end + 1;
    if (line.line.empty() || line.line.front() == '#') {
      continue;
    }
    const size_t keyEnd = std::min(line.line.find_first_of(blanks), line.line.size());
    line.key = line.line.substr(0, keyEnd);
    line.value = Trim(line.line.substr(keyEnd), blanks);
    if (onLine(line)) {
      return position;
    }
  }
}

std::vector<uint8_t> EncodePam(const Image& image) {
  std::string header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                       std::to_string(image.height) + "\nDEPTH 4\nMAXVAL " +
                       std::to_string(MaxSample(image.depth)) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  size_t sampleBytes = image.depth == 16 ? 2u : 1u;
  const size_t samples = image.PixelCount() * 4u;
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.reserve(header.size() + samples * sampleBytes);
  for (size_t i = 0; i < samples; ++i) {
    const uint16_t sample = image.Sample(i / 4u, static_cast<int>(i % 4u));
    if (sampleBytes == 2) {
      bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    bytes.push_back(static_cast<uint8_t>(sample & 0xFFu));
  }
  return bytes;
}

uint64_t PamMaxval(const std::vector<uint8_t>& bytes, std::string_view source) {
  PamHeader header;
  ReadHeader(bytes, &header, source);
  return header.maxval;
}

Image DecodePam(const std::vector<uint8_t>& bytes, int depth, std::string_view source) {
  PamHeader header;
  size_t dataStart = ReadHeader(bytes, &header, source);
  CheckHeader(header, depth, source);
  size_t sampleBytes = depth == 16 ? 2u : 1u;
  size_t expected = static_cast<size_t>(header.width * header.height * 4u) * sampleBytes;
  size_t actual = bytes.size() - dataStart;
  if (actual != expected) {
    FailFile(source, "the PAM data is " + std::to_string(actual) +
                         " bytes where the header needs " + std::to_string(expected));
  }
  Image image =
      MakeImage(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height), depth);
  const uint8_t* data = bytes.data() + dataStart;
  for (size_t i = 0; i < image.PixelCount() * 4u; ++i) {
    uint32_t sample = sampleBytes == 2 ? (uint32_t{data[2 * i]} << 8) | data[2 * i + 1] : data[i];
    if (sample > header.maxval) {
      FailFile(source, "sample " + std::to_string(i) + " is " + std::to_string(sample) +
                           ", above MAXVAL " + std::to_string(header.maxval));
    }
    image.SetSample(i / 4u, static_cast<int>(i % 4u), static_cast<uint16_t>(sample));
  }
  return image;
}

}  // namespace frame
