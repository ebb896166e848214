// Decoding of fuzzer input: fixed-width little-endian values read from the front of the data,
// zero once the data is used up, so that every input decodes to something and a short seed file
// written by hand means what it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  size_t Remaining() const { return offset_ < size_ ? size_ - offset_ : 0; }

  uint8_t U8() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() {
    const uint32_t low = U16();
    const uint32_t high = U16();
    return low | (high << 16);
  }
  uint64_t U64() {
    const uint64_t low = U32();
    const uint64_t high = U32();
    return low | (high << 32);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Any bit pattern: NaNs, infinities, subnormals and huge values included.
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  double F64() {
    const uint64_t bits = U64();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  bool Bit() { return (U8() & 1u) != 0; }
  // A value in [0, bound), bound > 0.
  uint32_t Below(uint32_t bound) { return U8() % bound; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A failed check: says what and stops, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
