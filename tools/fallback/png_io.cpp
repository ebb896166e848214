/*
 * Converts between Image samples and RGBA PNG bytes held in memory, using libpng. Both directions
 * create the libpng structures, prepare an array of row pointers into one contiguous buffer, and
 * then enter small helpers that arm setjmp and return false on failure. One PngContext on the
 * caller's stack serves as both error pointer and I/O pointer, so the callbacks can move bytes and
 * leave a message that the caller puts into its exception. Decoding must read the header before
 * sizing the buffer, because the row size depends on the transformations chosen there.
 */
#include "tools/fallback/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "tools/frame/errors.h"
#include "tools/frame/samples.h"

namespace cli {
namespace {

// What libpng's callbacks share with the code that called it. libpng reports errors by a
// longjmp back into the function that armed setjmp; those functions keep no C++ objects with
// destructors alive between setjmp and the libpng calls, so the jump skips only C frames.
struct PngContext {
  // Input for decoding; position never passes size, which ReadFromMemory relies on.
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  // Set for encoding only; the vector belongs to EncodePng.
  std::vector<uint8_t>* output = nullptr;
  char error[200] = {};
};

// Must not return, since libpng does not expect to continue after an error; the jump lands in
// whichever helper armed setjmp last.
void OnError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  // Copies at most 199 characters into the zeroed array, so a longer message is cut but still
  // terminated.
  std::strncpy(context->error, message, sizeof(context->error) - 1);
  png_longjmp(png, 1);
}

// Warnings are dropped, so a file that libpng only warns about still decodes.
void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep target, size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  // Comparing with the remainder avoids overflow in position + length. With size 100 and position
  // 90, a request for 20 exceeds the 10 left and fails.
  if (length > context->size - context->position) {
    png_error(png, "the file ends early");
  }
  std::memcpy(target, context->data + context->position, length);
  context->position += length;
}

void WriteToMemory(png_structp png, png_bytep source, size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  context->output->insert(context->output->end(), source, source + length);
}

void FlushNothing(png_structp) {}

struct PngShape {
  uint32_t width = 0;
  uint32_t height = 0;
  int bits = 0;  // 8 or 16 after the transformations
  // Used only when writing; reading leaves it alone.
  PngCompression compression = PngCompression::SMALL;
};

// Reads the header and sets up the transformations to RGBA at 8 or 16 bits.
bool ReadPngHeader(png_structp png, png_infop info, PngShape* shape) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_read_fn(png, png_get_error_ptr(png), ReadFromMemory);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bits = 0;
  int colourType = 0;
  // These describe the file as stored, before any transformation, and decide which ones are
  // needed.
  png_get_IHDR(png, info, &width, &height, &bits, &colourType, nullptr, nullptr, nullptr);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  if (colourType == PNG_COLOR_TYPE_GRAY && bits < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(png);
  }
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if ((colourType & PNG_COLOR_MASK_ALPHA) == 0) {
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);  // libpng cuts the filler to 8 bits
  }
  png_set_interlace_handling(png);
  // Must follow all the transformation requests: from here the bit depth and row size describe the
  // converted output. A 1-bit grey file then reports 8 bits.
  png_read_update_info(png, info);
  shape->width = width;
  shape->height = height;
  shape->bits = png_get_bit_depth(png, info);
  return true;
}

// Arms setjmp afresh, because the jump target set by ReadPngHeader became invalid when that
// function returned.
bool ReadPngRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_image(png, rows);
  // Reads on to the end of the file's chunks, so data cut off after the last row is also an error.
  png_read_end(png, nullptr);
  return true;
}

bool WritePngRows(png_structp png, png_infop info, const PngShape& shape, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_write_fn(png, png_get_error_ptr(png), WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bits, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (shape.compression == PngCompression::FAST) {
    // Trades file size for speed with one fixed row filter and the lightest compression level.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Destroys the read structures on every path out of DecodePng.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also works when creation failed, as libpng ignores a null structure here.
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

}  // namespace

// Any depth other than 16 is treated as 8. An 8-bit sample for an 8-bit image passes through
// unchanged.
uint16_t PngSampleToDepth(uint32_t sample, int pngBits, int depth) {
  if (depth == 16) {
    return pngBits == 16 ? WideToDeep(sample) : EightToDeep(sample);
  }
  return pngBits == 16 ? WideToEight(sample) : static_cast<uint16_t>(sample);
}

uint16_t DeepSampleToPng(uint16_t sample) {
  return DeepToWide(sample);
}

std::vector<uint8_t> EncodePng(const Image& image, PngCompression compression) {
  PngShape shape{static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                 image.depth == 16 ? 16 : 8, compression};
  size_t sampleBytes = image.depth == 16 ? 2u : 1u;
  size_t rowBytes = static_cast<size_t>(image.width) * 4u * sampleBytes;
  // Sized from the dimensions, while the loop runs over the samples, so the image must hold no
  // more than width * height * 4 of them.
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(image.height));
  for (size_t i = 0; i < image.samples.size(); ++i) {
    if (sampleBytes == 2) {
      uint16_t sample = DeepSampleToPng(image.samples[i]);
      // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
      pixels[2 * i] = static_cast<uint8_t>(sample >> 8);
      pixels[2 * i + 1] = static_cast<uint8_t>(sample & 0xFFu);
    } else {
      pixels[i] = static_cast<uint8_t>(image.samples[i]);
    }
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (size_t y = 0; y < rows.size(); ++y) {
    rows[y] = pixels.data() + y * rowBytes;
  }
  std::vector<uint8_t> output;
  PngContext context;
  context.output = &output;
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  // Info stays null if either creation fails, so one check below covers both.
  writer.info = writer.png != nullptr ? png_create_info_struct(writer.png) : nullptr;
  if (writer.info == nullptr || !WritePngRows(writer.png, writer.info, shape, rows.data())) {
    throw std::runtime_error(std::string("cannot encode the PNG: ") + context.error);
  }
  return output;
}

Image DecodePng(const std::vector<uint8_t>& bytes, int depth, std::string_view source) {
  // The length test comes first because the comparison reads 8 bytes. It consumes nothing:
  // position stays 0 and libpng reads the signature again.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    FailFile(source, "not a PNG file (its signature is missing)");
  }
  PngContext context;
  context.data = bytes.data();
  context.size = bytes.size();
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  reader.info = reader.png != nullptr ? png_create_info_struct(reader.png) : nullptr;
  if (reader.info == nullptr) {
    throw std::bad_alloc();
  }
  // Set before the header is read, so that excessive dimensions fail there, before the pixel
  // buffer is allocated.
  png_set_user_limits(reader.png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
  PngShape shape;
  if (!ReadPngHeader(reader.png, reader.info, &shape)) {
    FailFile(source, std::string("unreadable PNG: ") + context.error);
  }
  size_t sampleBytes = shape.bits == 16 ? 2u : 1u;
  size_t rowBytes = png_get_rowbytes(reader.png, reader.info);
  // The sample loop depends on exactly four tightly packed samples per pixel; at 16 bits, a width
  // of 100 must give 800 bytes.
  if (rowBytes != static_cast<size_t>(shape.width) * 4u * sampleBytes) {
    FailFile(source, "unsupported PNG layout");
  }
  std::vector<uint8_t> pixels(rowBytes * shape.height);
  std::vector<png_bytep> rows(shape.height);
  for (size_t y = 0; y < rows.size(); ++y) {
    rows[y] = pixels.data() + y * rowBytes;
  }
  if (!ReadPngRows(reader.png, rows.data())) {
    FailFile(source, std::string("unreadable PNG: ") + context.error);
  }
  Image image =
      MakeImage(static_cast<int32_t>(shape.width), static_cast<int32_t>(shape.height), depth);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    // Joins the high and low bytes in the order EncodePng writes them, whatever the machine's byte
    // order.
    uint32_t sample =
        sampleBytes == 2 ? (uint32_t{pixels[2 * i]} << 8) | pixels[2 * i + 1] : uint32_t{pixels[i]};
    image.samples[i] = PngSampleToDepth(sample, shape.bits, depth);
  }
  return image;
}

}  // namespace cli
