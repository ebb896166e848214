// Images of the emulated host: real pixel memory behind a PF_EffectWorld, with padded rows,
// optional bottom-up rows and optional inaccessible guard pages, so that a write outside the
// image is either caught later by a sentinel check or faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace harness {

// Every byte of an image's buffer that is not a pixel byte (row padding, and the slack before
// the first and after the last row) holds this value until something writes there.
constexpr uint8_t PADDING_SENTINEL = 0xE7;

// Bytes of slack kept (and filled with the sentinel) before the first and after the last pixel
// byte on each side that has no guard page.
constexpr size_t SLACK_BYTES = 64;

struct ImageSpec {
  int32_t width = 0;         // 0 is allowed
  int32_t height = 0;        // 0 is allowed
  bool deep = false;         // 16 bits per channel (PF_WorldFlag_DEEP set), else 8
  int32_t rowPadding = 0;    // bytes after each row's pixels (>= 0): rowbytes = width*stride + this
  bool bottomUp = false;     // negative rowbytes: data points at row 0, which is last in memory
  bool guardAfter = false;   // the last pixel byte in memory lies against an inaccessible page
  bool guardBefore = false;  // an inaccessible page lies before the buffer (its slack between)
};

// Move-only owner of one image's memory and its PF_EffectWorld. World() stays at the same address
// for the image's lifetime but moves with the object. Throws std::invalid_argument for negative
// sizes or a row size beyond int32, std::bad_alloc when memory cannot be had.
class Image {
 public:
  Image();  // 0 x 0, 8-bit
  explicit Image(const ImageSpec& spec);
  Image(int32_t width, int32_t height, bool deep = false);
  ~Image();
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // A view of pixel memory that the image does not own: `data` is row 0, rows lie `rowBytes`
  // apart, and nothing around them is checked. The memory must outlive the view.
  static Image View(void* data, int32_t width, int32_t height, bool deep, int32_t rowBytes);

  // A new image with the same spec and the same pixel bytes (padding holds the sentinel).
  Image Clone() const;

  const ImageSpec& Spec() const { return spec_; }
  int32_t Width() const { return spec_.width; }
  int32_t Height() const { return spec_.height; }
  bool Deep() const { return spec_.deep; }
  int32_t RowBytes() const { return world_.rowbytes; }
  size_t BytesPerPixel() const { return spec_.deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel); }

  // data, rowbytes, width, height and world_flags are set; every other member is zero.
  PF_EffectWorld& World() { return world_; }
  const PF_EffectWorld& World() const { return world_; }

  // Pixel access; (x, y) must lie inside the image and the depth must match (else abort).
  PF_Pixel Get8(int32_t x, int32_t y) const;
  void Set8(int32_t x, int32_t y, PF_Pixel pixel);
  PF_Pixel16 Get16(int32_t x, int32_t y) const;
  void Set16(int32_t x, int32_t y, PF_Pixel16 pixel);

  void Fill8(PF_Pixel pixel);
  void Fill16(PF_Pixel16 pixel);
  // Deterministic noise from the seed: each channel uniform over 0..255 (8-bit) or 0..32768.
  void FillNoise(uint32_t seed);

  // The pixel bytes row by row from row 0, without padding: width*height*stride bytes.
  std::vector<uint8_t> Bytes() const;
  // The same bytes into `bytes`, which keeps its memory when it already has the size.
  void CopyBytes(std::vector<uint8_t>* bytes) const;
  // Whether the pixel bytes equal `bytes`, laid out as Bytes() gives them.
  bool HasBytes(const std::vector<uint8_t>& bytes) const;
  // Every pixel byte back to 0 and every other byte to the sentinel, as a new image of the same
  // spec has them, in the same memory.
  void Clear();
  // Writes bytes laid out as Bytes() gives them; false (and nothing written) if the size differs.
  bool SetBytes(const uint8_t* bytes, size_t size);
  bool SetBytes(const std::vector<uint8_t>& bytes) { return SetBytes(bytes.data(), bytes.size()); }

  // One message per run of non-pixel bytes that no longer hold PaddingSentinel, naming `label`;
  // empty when nothing outside the pixels was written.
  std::vector<std::string> CheckPadding(const std::string& label = "image") const;
  // Puts the sentinel back into every non-pixel byte (so each stray write is reported once).
  void RestorePadding();

 private:
  struct ViewTag {};
  explicit Image(ViewTag) {}
  void Allocate();
  void Release() noexcept;
  uint8_t* RowAddress(int32_t y) const;
  uint8_t* PixelAddress(int32_t x, int32_t y, bool deep) const;

  ImageSpec spec_;
  PF_EffectWorld world_{};
  uint8_t* mapping_ = nullptr;  // what was allocated or mapped
  size_t mappingSize_ = 0;
  uint8_t* buffer_ = nullptr;  // first byte of the sentinel/pixel area (lowest address)
  size_t bufferSize_ = 0;      // slack + rows + slack
  size_t firstRowOffset_ = 0;  // offset in buffer_ of the lowest row in memory
  bool mapped_ = false;        // pages from the system (guards), else operator new
};

// Guard-paged images return their pages to the system when released. With a reserve set, the
// calling thread keeps up to `mappings` (at most 64) released mappings instead, wholly inaccessible
// (a stale pointer into one still faults), and a new guard-paged image of the same layout takes one
// back, filled as fresh pages would be; when the reserve is full the oldest mapping is returned.
// For a caller that makes and drops many images, such as a fuzzer. 0, the default, turns it off and
// returns what the thread holds.
void SetGuardedImageReserve(size_t mappings);
// Mappings the calling thread holds in its reserve.
size_t GuardedImagesReserved();

// Same width, height, depth and pixel bytes (padding and rowbytes may differ).
bool operator==(const Image& a, const Image& b);
inline bool operator!=(const Image& a, const Image& b) {
  return !(a == b);
}

}  // namespace harness
