#include "playground/png_encode.h"

#include <array>
#include <cstdlib>
#include <new>
#include <string_view>

#include "tools/frame/samples.h"

// The zlib compressor of stb_image_write (zlib stream with its Adler-32), declared only in the
// library's implementation part; its PNG writer is not used, since it has no 16-bit PNG.
// NOLINTNEXTLINE(readability-identifier-naming): the library's names
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len,
                                             int quality);

namespace playground {
namespace {

// CRC-32 of PNG chunks (ISO 3309, polynomial 0xEDB88320 reflected).
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
  static const std::array<uint32_t, 256> TABLE = MakeCrcTable();
  for (size_t i = 0; i < size; ++i) {
    crc = TABLE[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Length, type, data and the CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data, size_t size) {
  PutU32(out, static_cast<uint32_t>(size));
  const size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  PutU32(out, Crc32(out.data() + typeAt, out.size() - typeAt) ^ 0xFFFFFFFFu);
}

// The filtered scan lines: filter type 0 (none) before each row, samples big-endian.
std::vector<uint8_t> ScanLines(const frame::Image& image) {
  const size_t samplesPerRow = static_cast<size_t>(image.width) * 4u;
  const size_t bytesPerSample = image.depth == 16 ? 2u : 1u;
  std::vector<uint8_t> lines;
  lines.reserve((1u + samplesPerRow * bytesPerSample) * static_cast<size_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y) {
    lines.push_back(0);
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(image.width);
    for (size_t i = 0; i < samplesPerRow; ++i) {
      const uint16_t sample = image.Sample(first + i / 4u, static_cast<int>(i % 4u));
      if (image.depth == 16) {
        const uint16_t wide = frame::DeepToWide(sample);
        lines.push_back(static_cast<uint8_t>(wide >> 8));
        lines.push_back(static_cast<uint8_t>(wide));
      } else {
        lines.push_back(static_cast<uint8_t>(sample));
      }
    }
  }
  return lines;
}

}  // namespace

std::vector<uint8_t> EncodePng(const frame::Image& image) {
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> out(SIGNATURE, SIGNATURE + 8);

  std::vector<uint8_t> header;
  PutU32(header, static_cast<uint32_t>(image.width));
  PutU32(header, static_cast<uint32_t>(image.height));
  header.push_back(static_cast<uint8_t>(image.depth == 16 ? 16 : 8));
  header.push_back(6);  // colour type: RGBA
  header.push_back(0);  // deflate
  header.push_back(0);  // adaptive filtering
  header.push_back(0);  // no interlace
  PutChunk(out, "IHDR", header.data(), header.size());

  std::vector<uint8_t> lines = ScanLines(image);
  int compressedSize = 0;
  unsigned char* compressed =
      stbi_zlib_compress(lines.data(), static_cast<int>(lines.size()), &compressedSize, 6);
  if (compressed == nullptr) {
    throw std::bad_alloc();
  }
  PutChunk(out, "IDAT", compressed, static_cast<size_t>(compressedSize));
  std::free(compressed);
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace playground
