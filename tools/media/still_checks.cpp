#include "tools/media/still_checks.h"

#include <cstring>

#include "tools/frame/errors.h"

namespace cli {
namespace media {
namespace {

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

void CheckPngChunks(const std::vector<uint8_t>& bytes, const std::string& path, const char* label) {
  constexpr size_t SIGNATURE = 8;
  constexpr size_t CHUNK_FRAME = 12;  // length, type and CRC
  size_t position = SIGNATURE;
  while (bytes.size() >= position + CHUNK_FRAME) {
    const uint8_t* chunk = bytes.data() + position;
    const uint64_t length = BigEndian32(chunk);
    if (length > bytes.size() - position - CHUNK_FRAME) {
      break;
    }
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
      return;
    }
    position += static_cast<size_t>(length) + CHUNK_FRAME;
  }
  FailUnreadable(path, label, "the file ends before its IEND chunk");
}

// Walks the attributes of an OpenEXR file's header (or headers, in a multi-part file).
class ExrHeaderWalk {
 public:
  ExrHeaderWalk(const std::vector<uint8_t>& bytes, const std::string& path, const char* label,
                const StillLimits& limits)
      : bytes_(bytes), path_(path), label_(label), limits_(limits) {}

  void Run() {
    constexpr uint8_t MAGIC[] = {0x76, 0x2f, 0x31, 0x01};
    if (bytes_.size() < 8 || std::memcmp(bytes_.data(), MAGIC, sizeof(MAGIC)) != 0) {
      Fail("no OpenEXR magic number");
    }
    const bool multiPart = (LittleEndian32(bytes_.data() + 4) & 0x1000u) != 0;
    position_ = 8;
    do {
      Header();
    } while (multiPart && Peek() != 0);
  }

 private:
  [[noreturn]] void Fail(const std::string& problem) const {
    FailUnreadable(path_, label_, problem);
  }

  uint8_t Peek() const {
    if (position_ >= bytes_.size()) {
      Fail("the header ends early");
    }
    return bytes_[position_];
  }

  // A name of the header: up to 255 characters and a zero byte.
  std::string Name() {
    const size_t start = position_;
    while (Peek() != 0) {
      ++position_;
      if (position_ - start > 255) {
        Fail("a header name is too long");
      }
    }
    ++position_;
    return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(position_ - 1));
  }

  void Header() {
    while (Peek() != 0) {
      const std::string name = Name();
      const std::string type = Name();
      if (bytes_.size() - position_ < 4) {
        Fail("the header ends early");
      }
      const uint32_t size = LittleEndian32(bytes_.data() + position_);
      position_ += 4;
      if (size > bytes_.size() - position_) {
        Fail("the attribute " + name + " runs past the end of the file");
      }
      const uint8_t* value = bytes_.data() + position_;
      CheckValue(name, type, value, size);
      if ((name == "dataWindow" || name == "displayWindow") && type == "box2i") {
        CheckWindow(name, value);
      }
      position_ += size;
    }
    ++position_;  // the header's closing zero byte
  }

  // OpenEXR reads a value of a type it knows by the type, not by the size the header gives, and
  // allocates what a preview image or a string vector announces; so the two must agree.
  void CheckValue(const std::string& name, const std::string& type, const uint8_t* value,
                  uint32_t size) const {
    struct FixedType {
      const char* name;
      uint32_t size;
    };
    static constexpr FixedType FIXED[] = {
        {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
        {"compression", 1}, {"double", 8},   {"envmap", 1},
        {"float", 4},       {"int", 4},      {"keycode", 28},
        {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
        {"m44f", 64},       {"m44d", 128},   {"rational", 8},
        {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
        {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
        {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1},
    };
    for (const FixedType& fixed : FIXED) {
      if (type == fixed.name && size != fixed.size) {
        Fail("the attribute " + name + " of type " + type + " has " + std::to_string(size) +
             " bytes");
      }
    }
    if (type == "chlist" && ChannelListBytes(value, size) != size) {
      Fail("the channel list " + name + " does not fill its " + std::to_string(size) + " bytes");
    }
    if (type == "preview" &&
        (size < 8 ||
         uint64_t{LittleEndian32(value)} * LittleEndian32(value + 4) * 4u + 8u != size)) {
      Fail("the preview image " + name + " does not fill its " + std::to_string(size) + " bytes");
    }
    if (type == "stringvector") {
      uint64_t read = 0;
      while (read + 4 <= size) {
        read += 4u + uint64_t{LittleEndian32(value + read)};
      }
      if (read != size) {
        Fail("the string vector " + name + " does not fill its " + std::to_string(size) + " bytes");
      }
    }
  }

  // The bytes of a channel list as OpenEXR reads them: names of 1 to 255 characters, each with
  // 16 bytes of layout, up to an empty name; more than `size` when it runs past its end.
  static uint64_t ChannelListBytes(const uint8_t* value, uint32_t size) {
    constexpr uint32_t LAYOUT = 16;
    uint64_t read = 0;
    while (read < size) {
      const void* end = std::memchr(value + read, 0, size - read);
      if (end == nullptr) {
        return uint64_t{size} + 1;
      }
      const uint64_t length = static_cast<const uint8_t*>(end) - (value + read);
      if (length == 0) {
        return read + 1;
      }
      read += length + 1 + LAYOUT;
    }
    return uint64_t{size} + 1;
  }

  void CheckWindow(const std::string& name, const uint8_t* box) const {
    auto corner = [&](int i) {
      return static_cast<int64_t>(static_cast<int32_t>(LittleEndian32(box + 4 * i)));
    };
    const int64_t width = corner(2) - corner(0) + 1;
    const int64_t height = corner(3) - corner(1) + 1;
    if (width < 1 || height < 1) {
      Fail("an empty " + name);
    }
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > limits_.maxPixels) {
      throw UsageError(path_ + ": a " + label_ + " image whose " + name + " is " +
                       std::to_string(width) + "x" + std::to_string(height) + " (sides up to " +
                       std::to_string(MAX_IMAGE_SIDE) + " and up to " +
                       std::to_string(limits_.maxPixels) + " pixels are read)");
    }
  }

  const std::vector<uint8_t>& bytes_;
  const std::string& path_;
  const char* label_;
  const StillLimits& limits_;
  size_t position_ = 0;
};

// The DPX file header and image header fields that OpenImageIO sizes its buffers by.
void CheckDpxHeader(const std::vector<uint8_t>& bytes, const std::string& path, const char* label,
                    const StillLimits& limits) {
  constexpr size_t HEADER = 2048;
  if (bytes.size() < HEADER) {
    FailUnreadable(path, label, "the header ends early");
  }
  const bool big = std::memcmp(bytes.data(), "SDPX", 4) == 0;
  if (!big && std::memcmp(bytes.data(), "XPDS", 4) != 0) {
    FailUnreadable(path, label, "no DPX magic number");
  }
  auto field = [&](size_t at) {
    return big ? BigEndian32(bytes.data() + at) : LittleEndian32(bytes.data() + at);
  };
  constexpr uint32_t UNDEFINED = 0xFFFFFFFFu;
  const uint32_t userBytes = field(32);
  if (userBytes != UNDEFINED && userBytes > bytes.size() - HEADER) {
    FailUnreadable(path, label, "its user data runs past the end of the file");
  }
  const int64_t width = field(772);
  const int64_t height = field(776);
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > limits.maxPixels) {
    throw UsageError(path + ": a " + label + " image of " + std::to_string(width) + "x" +
                     std::to_string(height) + " (sides up to " + std::to_string(MAX_IMAGE_SIDE) +
                     " and up to " + std::to_string(limits.maxPixels) + " pixels are read)");
  }
}

}  // namespace

void CheckBeforeLibrary(const std::vector<uint8_t>& bytes, const char* library, const char* label,
                        const std::string& path, const StillLimits& limits) {
  if (std::strcmp(library, "png") == 0) {
    CheckPngChunks(bytes, path, label);
  } else if (std::strcmp(library, "openexr") == 0) {
    ExrHeaderWalk(bytes, path, label, limits).Run();
  } else if (std::strcmp(library, "dpx") == 0) {
    CheckDpxHeader(bytes, path, label, limits);
  }
}

}  // namespace media
}  // namespace cli
