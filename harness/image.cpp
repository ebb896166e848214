/*
 * Holds 8-bit or 16-bit pixel images in memory laid out to expose stray writes. Allocate places
 * the rows in a buffer whose other bytes carry a sentinel value, which CheckPadding verifies and
 * RestorePadding rewrites, and it can add inaccessible guard pages so that a stray access faults
 * at once. Rows may be stored top-down or bottom-up; the pixel methods reach them through
 * RowAddress, which follows the sign of rowbytes. Guarded mappings are costly to create, so
 * Release may leave them in a reserve belonging to the thread, from which a later Allocate takes
 * one of the same layout. View instead wraps pixels that belong to the caller.
 */
#include "harness/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace harness {

namespace {

size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

uint8_t* MapPages(size_t size) {
#ifdef _WIN32
  void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) {
    throw std::bad_alloc();
  }
#else
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    throw std::bad_alloc();
  }
#endif
  return static_cast<uint8_t*>(pages);
}

// Used for single guard pages and, by the reserve, for a whole mapping. Failure aborts, because a
// guard that is not in place would let stray accesses go unnoticed.
void ProtectPage(uint8_t* page, size_t size) {
#ifdef _WIN32
  DWORD old_protection = 0;
  if (!VirtualProtect(page, size, PAGE_NOACCESS, &old_protection)) {
    std::abort();
  }
#else
  if (mprotect(page, size, PROT_NONE) != 0) {
    std::abort();
  }
#endif
}

// Opens the pages between the guards of a mapping taken from the reserve; the caller must leave
// the guard pages out of the range.
void AllowAccess(uint8_t* pages, size_t size) {
#ifdef _WIN32
  DWORD old_protection = 0;
  if (!VirtualProtect(pages, size, PAGE_READWRITE, &old_protection)) {
    std::abort();
  }
#else
  if (mprotect(pages, size, PROT_READ | PROT_WRITE) != 0) {
    std::abort();
  }
#endif
}

void UnmapPages(uint8_t* pages, size_t size) {
#ifdef _WIN32
  (void)size;
  // MEM_RELEASE requires a size of 0 and the address that VirtualAlloc returned, so `pages` must
  // be the start of the mapping and not the start of the buffer.
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, size);
#endif
}

// A released guard-paged mapping, wholly inaccessible until an image of its layout takes it.
struct ReservedMapping {
  // Start of the entire mapping, including a leading guard page if there is one.
  uint8_t* pages = nullptr;
  size_t size = 0;
  bool guardBefore = false;
  bool guardAfter = false;
};

// The calling thread's reserve of released mappings, oldest first. Plain members only, so that an
// image released after the reserve's destruction at thread exit still sees a capacity of 0.
struct MappingReserve {
  static constexpr size_t MAX_MAPPINGS = 64;
  // Starts at 0, which turns the reserve off until SetGuardedImageReserve is called on this
  // thread.
  size_t capacity = 0;
  size_t count = 0;
  ReservedMapping held[MAX_MAPPINGS];

  ~MappingReserve() {
    // With a capacity of 0, Trim releases everything, and a later Keep refuses, so the image
    // unmaps its own pages.
    capacity = 0;
    Trim();
  }
  // Returns the oldest mappings to the system until at most `capacity` are held.
  void Trim() {
    while (count > capacity) {
      UnmapPages(held[0].pages, held[0].size);
      // Closes the gap at the front so that index 0 is again the oldest. With four held and a
      // capacity of 2, the loop runs twice and the two newest remain.
      std::memmove(held, held + 1, (count - 1) * sizeof(ReservedMapping));
      --count;
    }
  }
  // A held mapping of this layout, taken out of the reserve (still inaccessible), or null.
  uint8_t* Take(size_t size, bool guardBefore, bool guardAfter) {
    // Searches from the oldest. Size and guard flags must all be equal; a larger mapping is not
    // used for a smaller request.
    for (size_t i = 0; i < count; ++i) {
      const ReservedMapping& m = held[i];
      if (m.size == size && m.guardBefore == guardBefore && m.guardAfter == guardAfter) {
        uint8_t* const pages = m.pages;
        std::memmove(held + i, held + i + 1, (count - i - 1) * sizeof(ReservedMapping));
        --count;
        return pages;
      }
    }
    return nullptr;
  }
  // Makes the mapping inaccessible and keeps it; false (nothing done) with no capacity.
  bool Keep(const ReservedMapping& mapping) {
    if (capacity == 0) {
      return false;
    }
    // The pixel pages are closed too, so a pointer kept from the released image faults instead of
    // reading old pixels.
    ProtectPage(mapping.pages, mapping.size);
    if (count == capacity) {
      // Lowering the capacity by one for a moment makes Trim drop just the oldest mapping. With a
      // capacity of 2 and two held, one is unmapped and the new one goes into slot 1.
      --capacity;
      Trim();
      ++capacity;
    }
    held[count++] = mapping;
    return true;
  }
};

// An image goes to the reserve of the thread that releases it, which need not be the one that
// allocated it. No locking is needed, as no two threads share a reserve.
MappingReserve& ThreadReserve() {
  thread_local MappingReserve reserve;
  return reserve;
}

// SplitMix64: small, fast and the same on every platform.
uint64_t NextRandom(uint64_t& state) {
  // The state advances by a constant and the output is mixed from it, so the sequence depends on
  // the seed alone. Unsigned overflow wraps and is part of the method.
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Image::Image() : Image(ImageSpec{}) {}

Image::Image(int32_t width, int32_t height, bool deep) : Image(ImageSpec{width, height, deep}) {}

Image::Image(const ImageSpec& spec) : spec_(spec) {
  Allocate();
}

Image::~Image() {
  Release();
}

// Takes over the memory without moving it, so pixel addresses obtained from the source's world
// stay valid.
Image::Image(Image&& other) noexcept
    : spec_(other.spec_),
      world_(other.world_),
      mapping_(other.mapping_),
      mappingSize_(other.mappingSize_),
      buffer_(other.buffer_),
      bufferSize_(other.bufferSize_),
      firstRowOffset_(other.firstRowOffset_),
      mapped_(other.mapped_) {
  other.spec_ = ImageSpec{};
  // Clearing these keeps the source's destructor from freeing memory that now belongs to this
  // image; the source is left empty.
  other.mapping_ = nullptr;
  other.buffer_ = nullptr;
  other.world_ = PF_EffectWorld{};
}

Image& Image::operator=(Image&& other) noexcept {
  // Without this test, assigning an image to itself would release its pixels and then go on using
  // them.
  if (this != &other) {
    // Must run before the spec is overwritten, because Release reads the old guard flags and
    // mapping size.
    Release();
    spec_ = other.spec_;
    world_ = other.world_;
    mapping_ = other.mapping_;
    mappingSize_ = other.mappingSize_;
    buffer_ = other.buffer_;
    bufferSize_ = other.bufferSize_;
    firstRowOffset_ = other.firstRowOffset_;
    mapped_ = other.mapped_;
    other.spec_ = ImageSpec{};
    other.mapping_ = nullptr;
    other.buffer_ = nullptr;
    other.world_ = PF_EffectWorld{};
  }
  return *this;
}

void Image::Allocate() {
  // Negative sizes are refused before the casts below, which would turn them into huge unsigned
  // values.
  if (spec_.width < 0 || spec_.height < 0 || spec_.rowPadding < 0) {
    throw std::invalid_argument("image sizes must not be negative");
  }
  // Computed in 64 bits so that a large width cannot wrap around and slip past the INT32_MAX test;
  // rowbytes is a signed 32-bit field.
  const uint64_t stride = uint64_t(spec_.width) * BytesPerPixel();
  const uint64_t rowSize = stride + uint64_t(spec_.rowPadding);
  if (rowSize > uint64_t(INT32_MAX)) {
    throw std::invalid_argument("image row does not fit rowbytes");
  }
  // The lowest row in memory is followed by the others; the highest has no padding after it, so
  // that its last pixel byte can lie against a guard page.
  const size_t rowsSize = spec_.height == 0 ? 0 : size_t((spec_.height - 1) * rowSize + stride);
  // With only a front guard there is no slack before the rows, so the lowest row begins right
  // behind the guard page. If both guards are asked for, the rows are placed against the rear one
  // and the front keeps its slack.
  size_t front = spec_.guardBefore && !spec_.guardAfter ? 0 : SLACK_BYTES;
  const size_t back = spec_.guardAfter ? 0 : SLACK_BYTES;
  size_t content = front + rowsSize + back;

  if (spec_.guardBefore || spec_.guardAfter) {
    const size_t page = PageSize();
    // Rounds up to whole pages, since protection works by page: with 4096-byte pages, 5000 bytes
    // of content become 8192.
    const size_t pages = (content + page - 1) / page * page;
    if (spec_.guardAfter) {
      // In that example front grows by 3192 bytes, and the last pixel byte ends up just before the
      // rear guard page.
      front += pages - content;  // push the rows against the end of the last accessible page
    }
    // The buffer covers all the accessible pages, so the bytes gained by rounding also carry the
    // sentinel and are checked.
    content = pages;
    const size_t before = spec_.guardBefore ? page : 0;
    mappingSize_ = before + pages + (spec_.guardAfter ? page : 0);
    mapping_ = ThreadReserve().Take(mappingSize_, spec_.guardBefore, spec_.guardAfter);
    mapped_ = true;
    if (mapping_ != nullptr) {
      buffer_ = mapping_ + before;
      // A mapping from the reserve is wholly inaccessible, so opening the middle is enough to
      // leave its guard pages closed. A new mapping starts wholly accessible and needs the
      // opposite, as below.
      AllowAccess(buffer_, pages);
    } else {
      mapping_ = MapPages(mappingSize_);
      buffer_ = mapping_ + before;
      if (spec_.guardBefore) {
        ProtectPage(mapping_, page);
      }
      if (spec_.guardAfter) {
        ProtectPage(buffer_ + pages, page);
      }
    }
  } else {
    mappingSize_ = content;
    mapping_ = new uint8_t[content];
    // Tells Release how to give the memory back: delete[] for this case, unmapping or the reserve
    // for guarded images.
    mapped_ = false;
    buffer_ = mapping_;
  }
  bufferSize_ = content;
  firstRowOffset_ = front;

  world_ = PF_EffectWorld{};
  world_.world_flags = spec_.deep ? PF_WorldFlag_DEEP : 0;
  world_.width = spec_.width;
  world_.height = spec_.height;
  const int32_t rowBytes = static_cast<int32_t>(rowSize);
  uint8_t* lowestRow = buffer_ + firstRowOffset_;
  if (spec_.bottomUp && spec_.height > 0) {
    // Row 0 is the highest row in memory and each next row lies below it. With three rows of 24
    // bytes, row 0 is at offset 48 from the lowest row, row 1 at 24 and row 2 at 0.
    world_.rowbytes = -rowBytes;
    world_.data = reinterpret_cast<PF_PixelPtr>(lowestRow + size_t(spec_.height - 1) * rowSize);
  } else {
    world_.rowbytes = spec_.bottomUp ? -rowBytes : rowBytes;
    world_.data = reinterpret_cast<PF_PixelPtr>(lowestRow);
  }
  // Comes last because it uses the world and buffer fields set above. It also writes the sentinels
  // and wipes the old pixels of a mapping taken from the reserve.
  Clear();  // pixels start as zero bytes
}

// Offers guarded mappings to the reserve first and unmaps them only if it declines. The world is
// left as it was, so the caller must replace it or be destroying the image.
void Image::Release() noexcept {
  if (mapping_ != nullptr) {
    if (mapped_) {
      const ReservedMapping released{mapping_, mappingSize_, spec_.guardBefore, spec_.guardAfter};
      if (!ThreadReserve().Keep(released)) {
        UnmapPages(mapping_, mappingSize_);
      }
    } else {
      delete[] mapping_;
    }
  }
  mapping_ = nullptr;
  buffer_ = nullptr;
}

// Borrows the caller's pixels without copying them, so they must outlive the view. No buffer is
// set here, and the padding is worked out from the row size: four 8-bit pixels take 16 bytes, so
// rowBytes of 20 gives a padding of 4.
Image Image::View(void* data, int32_t width, int32_t height, bool deep, int32_t rowBytes) {
  Image view{ViewTag{}};
  const int32_t stride = width * static_cast<int32_t>(deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel));
  view.spec_ = ImageSpec{width, height, deep, rowBytes - stride};
  view.world_.world_flags = deep ? PF_WorldFlag_DEEP : 0;
  view.world_.width = width;
  view.world_.height = height;
  view.world_.rowbytes = rowBytes;
  view.world_.data = static_cast<PF_PixelPtr>(data);
  return view;
}

Image Image::Clone() const {
  Image copy(spec_);
  for (int32_t y = 0; y < spec_.height; ++y) {
    // Copies pixel bytes only; the padding of the copy keeps the fresh sentinels that Allocate
    // wrote, even if the source's padding is damaged.
    std::memcpy(copy.RowAddress(y), RowAddress(y), size_t(spec_.width) * BytesPerPixel());
  }
  return copy;
}

// Does not check y; callers must keep it within the height. The product is formed in ptrdiff_t
// because rowbytes is negative for bottom-up images.
uint8_t* Image::RowAddress(int32_t y) const {
  return reinterpret_cast<uint8_t*>(world_.data) + ptrdiff_t(y) * world_.rowbytes;
}

uint8_t* Image::PixelAddress(int32_t x, int32_t y, bool deep) const {
  // Asking for the wrong depth aborts just like a position outside the image, since the pixel size
  // would not match the memory.
  if (x < 0 || y < 0 || x >= spec_.width || y >= spec_.height || deep != spec_.deep) {
    std::abort();
  }
  return RowAddress(y) + size_t(x) * BytesPerPixel();
}

PF_Pixel Image::Get8(int32_t x, int32_t y) const {
  PF_Pixel pixel;
  // Copied through memcpy because row padding can be an odd number of bytes, which leaves pixels
  // at unaligned addresses.
  std::memcpy(&pixel, PixelAddress(x, y, false), sizeof(pixel));
  return pixel;
}

void Image::Set8(int32_t x, int32_t y, PF_Pixel pixel) {
  std::memcpy(PixelAddress(x, y, false), &pixel, sizeof(pixel));
}

PF_Pixel16 Image::Get16(int32_t x, int32_t y) const {
  PF_Pixel16 pixel;
  std::memcpy(&pixel, PixelAddress(x, y, true), sizeof(pixel));
  return pixel;
}

void Image::Set16(int32_t x, int32_t y, PF_Pixel16 pixel) {
  std::memcpy(PixelAddress(x, y, true), &pixel, sizeof(pixel));
}

void Image::Fill8(PF_Pixel pixel) {
  for (int32_t y = 0; y < spec_.height; ++y) {
    for (int32_t x = 0; x < spec_.width; ++x) {
      Set8(x, y, pixel);
    }
  }
}

void Image::Fill16(PF_Pixel16 pixel) {
  for (int32_t y = 0; y < spec_.height; ++y) {
    for (int32_t x = 0; x < spec_.width; ++x) {
      Set16(x, y, pixel);
    }
  }
}

void Image::FillNoise(uint32_t seed) {
  // One random number is drawn for each pixel in order of y and x, so a seed gives the same
  // picture whatever the padding, guards or row direction.
  uint64_t state = seed;
  for (int32_t y = 0; y < spec_.height; ++y) {
    for (int32_t x = 0; x < spec_.width; ++x) {
      const uint64_t bits = NextRandom(state);
      if (spec_.deep) {
        auto channel = [&](int shift) {
          // The remainder keeps each channel between 0 and PF_MAX_CHAN16 inclusive, so noise never
          // leaves the range of a 16-bit pixel.
          return static_cast<uint16_t>(((bits >> shift) & 0xFFFFu) % uint64_t(PF_MAX_CHAN16 + 1));
        };
        Set16(x, y, PF_Pixel16{channel(0), channel(16), channel(32), channel(48)});
      } else {
        // The cast keeps the low 8 bits after the shift, so the four channels use the lower 32
        // bits of the draw.
        auto channel = [&](int shift) { return static_cast<uint8_t>(bits >> shift); };
        Set8(x, y, PF_Pixel{channel(0), channel(8), channel(16), channel(24)});
      }
    }
  }
}

// Returns the pixels packed without padding, row 0 first, so images stored top-down and bottom-up
// give the same bytes for the same picture.
std::vector<uint8_t> Image::Bytes() const {
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  std::vector<uint8_t> bytes(stride * size_t(spec_.height));
  for (int32_t y = 0; y < spec_.height && stride != 0; ++y) {
    std::memcpy(bytes.data() + size_t(y) * stride, RowAddress(y), stride);
  }
  return bytes;
}

void Image::CopyBytes(std::vector<uint8_t>* bytes) const {
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  // Resizing reuses the vector's storage when it is large enough, which suits a snapshot taken
  // before each command.
  bytes->resize(stride * size_t(spec_.height));
  for (int32_t y = 0; y < spec_.height && stride != 0; ++y) {
    std::memcpy(bytes->data() + size_t(y) * stride, RowAddress(y), stride);
  }
}

bool Image::HasBytes(const std::vector<uint8_t>& bytes) const {
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  // The size is compared first, so the loop below cannot read past the end of a shorter vector.
  if (bytes.size() != stride * size_t(spec_.height)) {
    return false;
  }
  for (int32_t y = 0; y < spec_.height && stride != 0; ++y) {
    if (std::memcmp(bytes.data() + size_t(y) * stride, RowAddress(y), stride) != 0) {
      return false;
    }
  }
  return true;
}

void Image::Clear() {
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  for (int32_t y = 0; y < spec_.height && stride != 0; ++y) {
    std::memset(RowAddress(y), 0, stride);
  }
  // Also rewrites the sentinels, so any damage to the padding that has not been reported by now is
  // forgotten.
  RestorePadding();
}

// Expects the packed layout that Bytes produces. On a wrong size, or null with a size above zero,
// it returns false before writing anything; the padding is not touched.
bool Image::SetBytes(const uint8_t* bytes, size_t size) {
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  if (size != stride * size_t(spec_.height) || (size != 0 && bytes == nullptr)) {
    return false;
  }
  for (int32_t y = 0; y < spec_.height && stride != 0; ++y) {
    std::memcpy(RowAddress(y), bytes + size_t(y) * stride, stride);
  }
  return true;
}

// Where a non-pixel range lies, as ForEachNonPixelRange reports it: a memory row's padding, or
// one of these.
constexpr int32_t WHOLE_BUFFER = -1;
// These markers are negative because values from 0 up stand for a memory row.
constexpr int32_t BEFORE_THE_ROWS = -2;
constexpr int32_t AFTER_THE_ROWS = -3;

static std::string NonPixelRangeName(int32_t where) {
  switch (where) {
    case WHOLE_BUFFER:
      return "buffer";
    case BEFORE_THE_ROWS:
      return "before the rows";
    case AFTER_THE_ROWS:
      return "after the rows";
    default:
      return "padding of memory row " + std::to_string(where);
  }
}

// Calls visit(begin, end, where) for every range of buffer_ offsets that holds no pixel bytes.
template <typename Visit>
static void ForEachNonPixelRange(size_t firstRowOffset, size_t bufferSize, size_t stride,
                                 size_t rowSize, int32_t height, Visit visit) {
  // Without rows there is no padding to walk, and height - 1 below would be negative, so the
  // buffer is reported as one range.
  if (height == 0) {
    visit(size_t{0}, bufferSize, WHOLE_BUFFER);
    return;
  }
  visit(size_t{0}, firstRowOffset, BEFORE_THE_ROWS);
  // Rows are counted in memory order, which for a bottom-up image is the reverse of y. With the
  // first row at offset 100, a stride of 16, rows of 24 bytes and a height of 3, the visited
  // ranges are 0 to 100, 116 to 124, 140 to 148 and 164 to the end of the buffer.
  for (int32_t row = 0; row + 1 < height; ++row) {
    const size_t start = firstRowOffset + size_t(row) * rowSize + stride;
    visit(start, start + (rowSize - stride), row);
  }
  const size_t end = firstRowOffset + size_t(height - 1) * rowSize + stride;
  visit(end, bufferSize, AFTER_THE_ROWS);
}

// Whether every byte of [begin, end) holds the sentinel, compared a block at a time.
static bool HoldsSentinel(const uint8_t* begin, const uint8_t* end) {
  // Built once, on first use, and then shared by all calls.
  static const std::vector<uint8_t> SENTINEL_BLOCK(4096, PADDING_SENTINEL);
  while (begin != end) {
    // The last piece may be shorter than a block; an empty range skips the loop and counts as
    // intact.
    const size_t length = std::min(size_t(end - begin), SENTINEL_BLOCK.size());
    if (std::memcmp(begin, SENTINEL_BLOCK.data(), length) != 0) {
      return false;
    }
    begin += length;
  }
  return true;
}

// Gives one line for each damaged range and does not repair it; RestorePadding does that. A stray
// write that happens to store the sentinel value cannot be detected.
std::vector<std::string> Image::CheckPadding(const std::string& label) const {
  std::vector<std::string> problems;
  if (buffer_ == nullptr) {
    return problems;
  }
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  const size_t rowSize = stride + size_t(spec_.rowPadding);
  ForEachNonPixelRange(firstRowOffset_, bufferSize_, stride, rowSize, spec_.height,
                       [&](size_t begin, size_t end, int32_t where) {
                         // Intact ranges leave here after the fast comparison, and only damaged
                         // ones are counted byte by byte.
                         if (HoldsSentinel(buffer_ + begin, buffer_ + end)) {
                           return;
                         }
                         size_t changed = 0;
                         size_t first = 0;
                         for (size_t i = begin; i < end; ++i) {
                           if (buffer_[i] != PADDING_SENTINEL) {
                             if (changed == 0) {
                               // The offset counts from the start of the buffer, not from the
                               // first pixel.
                               first = i;
                             }
                             ++changed;
                           }
                         }
                         problems.push_back(label + ": " + std::to_string(changed) +
                                            " byte(s) written outside the pixels (" +
                                            NonPixelRangeName(where) + ", first at buffer offset " +
                                            std::to_string(first) + ")");
                       });
  return problems;
}

void Image::RestorePadding() {
  // An image without a buffer of its own has no sentinels to write.
  if (buffer_ == nullptr) {
    return;
  }
  const size_t stride = size_t(spec_.width) * BytesPerPixel();
  const size_t rowSize = stride + size_t(spec_.rowPadding);
  ForEachNonPixelRange(firstRowOffset_, bufferSize_, stride, rowSize, spec_.height,
                       [&](size_t begin, size_t end, int32_t) {
                         std::memset(buffer_ + begin, PADDING_SENTINEL, end - begin);
                       });
}

// Sets how many released guarded mappings the calling thread keeps, capped at MAX_MAPPINGS.
// Lowering the number unmaps the surplus at once, oldest first, and 0 turns the reserve off.
void SetGuardedImageReserve(size_t mappings) {
  MappingReserve& reserve = ThreadReserve();
  reserve.capacity =
      mappings < MappingReserve::MAX_MAPPINGS ? mappings : MappingReserve::MAX_MAPPINGS;
  reserve.Trim();
}

size_t GuardedImagesReserved() {
  return ThreadReserve().count;
}

// Compares size, depth and pixel bytes. Padding, guards and row direction do not count, because
// each side is walked with its own rowbytes.
bool operator==(const Image& a, const Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Deep() != b.Deep()) {
    return false;
  }
  const size_t stride = size_t(a.Width()) * a.BytesPerPixel();
  for (int32_t y = 0; y < a.Height(); ++y) {
    const auto* rowA =
        reinterpret_cast<const uint8_t*>(a.World().data) + ptrdiff_t(y) * a.World().rowbytes;
    const auto* rowB =
        reinterpret_cast<const uint8_t*>(b.World().data) + ptrdiff_t(y) * b.World().rowbytes;
    if (std::memcmp(rowA, rowB, stride) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace harness
