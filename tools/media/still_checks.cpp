#include "tools/media/still_checks.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "tools/frame/errors.h"

namespace media {
namespace {

// The 32-bit number in four bytes, the first the highest when `big`, else the lowest.
uint32_t Word32(const uint8_t* bytes, bool big) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word = (word << 8u) | bytes[big ? i : 3 - i];
  }
  return word;
}

// What a file's first bytes say it is, for a file whose name says otherwise: "; its bytes are
// those of an MP4 or QuickTime video"; "" when they say nothing known.
std::string WhatTheBytesAre(const std::vector<uint8_t>& bytes) {
  struct Magic {
    size_t at;
    const char* bytes;
    size_t size;
    const char* kind;
  };
  static constexpr Magic MAGICS[] = {
      {4, "ftyp", 4, "an MP4 or QuickTime video"},
      {0, "\x1A\x45\xDF\xA3", 4, "a Matroska or WebM video"},
      {0, "RIFF", 4, "a RIFF file (AVI, WAV or WebP)"},
      {0, "\x89PNG\r\n\x1A\n", 8, "a PNG image"},
      {0, "\xFF\xD8\xFF", 3, "a JPEG image"},
      {0, "II*\0", 4, "a TIFF image"},
      {0, "MM\0*", 4, "a TIFF image"},
      {0, "\x76\x2F\x31\x01", 4, "an OpenEXR image"},
      {0, "SDPX", 4, "a DPX image"},
      {0, "XPDS", 4, "a DPX image"},
      {0, "GIF8", 4, "a GIF image"},
      {0, "P7\n", 3, "a PAM image"},
  };
  for (const Magic& magic : MAGICS) {
    if (bytes.size() >= magic.at + magic.size &&
        std::memcmp(bytes.data() + magic.at, magic.bytes, magic.size) == 0) {
      return std::string("; its bytes are those of ") + magic.kind;
    }
  }
  return std::string();
}

// A file that does not begin with its format's magic number.
[[noreturn]] void FailMagic(const std::vector<uint8_t>& bytes, const std::string& path,
                            const char* label, const std::string& magic) {
  FailUnreadable(path, label, "no " + magic + WhatTheBytesAre(bytes));
}

// libpng's messages are kept, not printed: its own handlers write to standard error.
struct PngReadState {
  const std::vector<uint8_t>* bytes;
  size_t position;
  std::string problem;
  std::jmp_buf jump;
};

extern "C" void PngFail(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  state->problem = message != nullptr ? message : "";
  std::longjmp(state->jump, 1);
}

extern "C" void PngIgnoreWarning(png_structp, png_const_charp) {}

extern "C" void PngReadBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (size > state->bytes->size() - state->position) {
    png_error(png, "the file ends early");
  }
  std::memcpy(data, state->bytes->data() + state->position, size);
  state->position += size;
}

// The whole stream read by libpng, a row at a time, before OpenImageIO's reader sees it, so that a
// damaged file is found here with its message kept. Finding: a PNG with one byte of its IDAT's
// deflate stream changed (its CRC made right) made OpenImageIO's reader print "libpng error: IDAT:
// invalid code lengths set" on standard error beside our message. `limits.check` is asked once
// the header is read.
void CheckPngStream(const std::vector<uint8_t>& bytes, const std::string& path, const char* label,
                    const StillLimits& limits) {
  PngReadState state{&bytes, 0, std::string(), {}};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngFail, PngIgnoreWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  std::vector<png_byte> row;
  std::exception_ptr refused;
  // Nothing with a destructor is made between here and the jumps back to it.
  if (setjmp(state.jump) == 0) {
    png_set_read_fn(png, &state, PngReadBytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bits = png_get_bit_depth(png, info);
    // Sizes beyond the limits are refused once OpenImageIO's reader has the header.
    const bool readable = width <= uint32_t{frame::MAX_IMAGE_SIDE} &&
                          height <= uint32_t{frame::MAX_IMAGE_SIDE} &&
                          int64_t{width} * int64_t{height} <= limits.maxPixels;
    try {
      if (limits.check && readable) {
        // Read as up to four channels of 8 or 16 bits, placed as 16-bit RGBA.
        limits.check(static_cast<int32_t>(width), static_cast<int32_t>(height), bits,
                     StillDecodeBytes(bytes.size(), width, height, 4, bits > 8 ? 2 : 1, width,
                                      height, false));
      }
      row.resize(png_get_rowbytes(png, info));
    } catch (...) {
      refused = std::current_exception();
    }
    if (!refused && readable) {
      const int passes = png_set_interlace_handling(png);
      for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
          png_read_row(png, row.data(), nullptr);
        }
      }
      png_read_end(png, nullptr);
    }
  } else if (state.problem.empty()) {
    state.problem = "no reason given";
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (refused) {
    std::rethrow_exception(refused);
  }
  if (!state.problem.empty()) {
    FailUnreadable(path, label, state.problem);
  }
}

// Every chunk must lie inside the bytes, up to IEND. Findings: a 1 KB PNG whose tEXt chunk
// announces 1,761,607,858 bytes made libpng allocate them in png_read_info (its chunk limit of
// 8 MB did not stop it); and a PNG cut short inside its IDAT chunk, read by OpenImageIO's reader,
// leaked the reader's error message (a std::string) when libpng's error unwound by longjmp.
void CheckPngChunks(const std::vector<uint8_t>& bytes, const std::string& path, const char* label) {
  constexpr size_t SIGNATURE = 8;
  if (bytes.size() < SIGNATURE || std::memcmp(bytes.data(), "\x89PNG\r\n\x1A\n", SIGNATURE) != 0) {
    FailMagic(bytes, path, label, "PNG signature");
  }
  constexpr size_t CHUNK_FRAME = 12;  // length, type and CRC
  size_t position = SIGNATURE;
  while (bytes.size() >= position + CHUNK_FRAME) {
    const uint8_t* chunk = bytes.data() + position;
    const uint64_t length = Word32(chunk, true);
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

// Walks the attributes of an OpenEXR file's header (or headers, in a multi-part file). OpenEXR
// checks preview images and string vectors against their sizes itself ("Invalid size field
// reading stringvector attribute"); what it does not check is below.
class ExrHeaderWalk {
 public:
  ExrHeaderWalk(const std::vector<uint8_t>& bytes, const std::string& path, const char* label,
                const StillLimits& limits)
      : bytes_(bytes), path_(path), label_(label), limits_(limits) {}

  void Run() {
    constexpr uint8_t MAGIC[] = {0x76, 0x2f, 0x31, 0x01};
    if (bytes_.size() < 8 || std::memcmp(bytes_.data(), MAGIC, sizeof(MAGIC)) != 0) {
      FailMagic(bytes_, path_, label_, "OpenEXR magic number");
    }
    const bool multiPart = (Word32(bytes_.data() + 4, false) & 0x1000u) != 0;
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

  // A name of the header, up to its zero byte.
  std::string Name() {
    const size_t start = position_;
    while (Peek() != 0) {
      ++position_;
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
      const uint32_t size = Word32(bytes_.data() + position_, false);
      position_ += 4;
      // Finding: an attribute of a type OpenEXR does not know, announcing 1,509,621,760 bytes in
      // a 22-byte file, which OpenEXR allocated (OpaqueAttribute::readValueFrom) before reading.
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
  // reads the next attribute from where the value ends for it; so the two must agree, or the
  // check of the sizes above no longer holds for what OpenEXR reads. Findings: a compression
  // attribute of 14 bytes, its value the compression and the start of an attribute announcing
  // 1,879,048,192 bytes; a channel list one byte longer than its channels (from the fuzzer),
  // after which OpenEXR read an attribute of 1,852,402,688 bytes; both allocated.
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

  // Finding (fuzzer): a 994-byte file whose data window is 2,162,696 x 6, ZIP-compressed, for
  // which OpenEXR allocated 276,825,088 bytes (its decompressor's buffer, by the data window's
  // width) when the file was opened, before any size could be checked after it.
  void CheckWindow(const std::string& name, const uint8_t* box) const {
    auto corner = [&](int i) {
      return static_cast<int64_t>(static_cast<int32_t>(Word32(box + 4 * i, false)));
    };
    const int64_t width = corner(2) - corner(0) + 1;
    const int64_t height = corner(3) - corner(1) + 1;
    if (width < 1 || height < 1) {
      Fail("an empty " + name);
    }
    if (width > frame::MAX_IMAGE_SIDE || height > frame::MAX_IMAGE_SIDE ||
        width * height > limits_.maxPixels) {
      throw frame::UsageError(
          path_ + ": " + ImageOf(label_) + " whose " + name + " is " + std::to_string(width) + "x" +
          std::to_string(height) + " (sides up to " + std::to_string(frame::MAX_IMAGE_SIDE) +
          " and up to " + std::to_string(limits_.maxPixels) + " pixels are read)");
    }
  }

  const std::vector<uint8_t>& bytes_;
  const std::string& path_;
  const char* label_;
  const StillLimits& limits_;
  size_t position_ = 0;
};

// The first image element's pixels must lie in the file. Finding: OpenImageIO's reader fails on a
// DPX cut short inside them with no reason ("no reason given" in our message). The bytes counted
// are a lower bound for every packing: the samples' bits packed without padding.
void CheckDpxData(const std::vector<uint8_t>& bytes, bool big, const std::string& path,
                  const char* label) {
  auto field = [&](size_t at) { return Word32(bytes.data() + at, big); };
  const int64_t width = field(772);
  const int64_t height = field(776);
  constexpr size_t ELEMENT = 780;  // the first image element of the image header
  constexpr uint32_t UNDEFINED = 0xFFFFFFFFu;
  const uint8_t descriptor = bytes[ELEMENT + 20];
  const uint8_t bitSize = bytes[ELEMENT + 23];
  uint32_t offset = field(ELEMENT + 28);
  if (offset == UNDEFINED || offset == 0) {
    offset = field(4);  // the file header's offset to the image data
  }
  // Components by descriptor: RGB, CbYCr, CbYACrYA 3; RGBA, ABGR, CbYCrA 4; CbYCrY 2; others 1.
  constexpr uint8_t COMPONENTS[][2] = {{50, 3}, {102, 3}, {103, 3}, {51, 4},
                                       {52, 4}, {104, 4}, {100, 2}};
  int64_t components = 1;
  for (const auto& [known, count] : COMPONENTS) {
    components = descriptor == known ? count : components;
  }
  if (offset == UNDEFINED || bitSize == 0 || bitSize > 64 || width < 1 || height < 1 ||
      width > frame::MAX_IMAGE_SIDE || height > frame::MAX_IMAGE_SIDE) {
    return;  // the reader gives its own reasons for these, and larger sides are refused
  }
  // Finding: 10-bit samples filled three to a 32-bit word (packing methods A and B) whose rows
  // end inside a word: OpenImageIO's reader leaves the last sample of each row unset, so a 4x2
  // RGBA file gave another alpha in its last column at each run (valgrind: uninitialised bytes).
  const uint8_t* packing = bytes.data() + ELEMENT + 24;
  const unsigned method = unsigned{packing[big ? 0 : 1]} << 8u | packing[big ? 1 : 0];
  if (bitSize == 10 && (method == 1 || method == 2) && width * components % 3 != 0) {
    FailUnreadable(path, label,
                   "its rows of " + std::to_string(width * components) +
                       " 10-bit samples end inside a 32-bit word, and OpenImageIO leaves the last "
                       "sample of such a row unset");
  }
  const uint64_t needed =
      uint64_t{offset} + static_cast<uint64_t>(width * height * components) * bitSize / 8u;
  if (needed > bytes.size()) {
    FailUnreadable(path, label,
                   "the file ends inside its image data: it has " + std::to_string(bytes.size()) +
                       " bytes, and its pixels need at least " + std::to_string(needed));
  }
}

// The DPX file header's fields that OpenImageIO sizes its buffers by, and the image data.
void CheckDpxHeader(const std::vector<uint8_t>& bytes, const std::string& path, const char* label) {
  constexpr size_t HEADER = 2048;
  if (bytes.size() < HEADER) {
    FailUnreadable(path, label, "the header ends early");
  }
  const bool big = std::memcmp(bytes.data(), "SDPX", 4) == 0;
  if (!big && std::memcmp(bytes.data(), "XPDS", 4) != 0) {
    FailMagic(bytes, path, label, "DPX magic number");
  }
  constexpr uint32_t UNDEFINED = 0xFFFFFFFFu;
  // Finding: user data announcing 4,294,901,760 bytes in a 2 KB file, which OpenImageIO
  // allocated (DPXInput::seek_subimage); 3,000,000,000 of them failed its assertion
  // "arraylen >= 0" and aborted.
  const uint32_t userBytes = Word32(bytes.data() + 32, big);
  if (userBytes != UNDEFINED && userBytes > bytes.size() - HEADER) {
    FailUnreadable(path, label, "its user data runs past the end of the file");
  }
  CheckDpxData(bytes, big, path, label);
}

}  // namespace

void CheckBeforeLibrary(const std::vector<uint8_t>& bytes, const char* library, const char* label,
                        const std::string& path, const StillLimits& limits) {
  if (std::strcmp(library, "png") == 0) {
    CheckPngChunks(bytes, path, label);
    CheckPngStream(bytes, path, label, limits);
  } else if (std::strcmp(library, "openexr") == 0) {
    ExrHeaderWalk(bytes, path, label, limits).Run();
  } else if (std::strcmp(library, "dpx") == 0) {
    CheckDpxHeader(bytes, path, label);
  }
}

}  // namespace media
