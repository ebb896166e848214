// The integer hash that the patterns and the preview scene draw their noise with: the same on
// every machine (unsigned arithmetic, every product wraps).
#pragma once

#include <cstdint>

namespace preview {

// Mixes the bits of `h` so that nearby inputs give unrelated outputs.
constexpr uint32_t MixBits(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// A hash of a pair (the noise pattern's pixels) and one of three values (the scene's).
constexpr uint32_t HashPair(uint32_t a, uint32_t b) {
  return MixBits(a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u);
}
constexpr uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  return MixBits(a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^
                 (c + 0x165667B1u) * 0xC2B2AE3Du);
}

}  // namespace preview
