// Sample conversions between 8 bits, full-range 16 bits (0..65535, as files store them) and the
// host's 16-bit range (0..32768), each rounded to nearest with integer arithmetic.
#pragma once

#include <cstdint>

namespace frame {

// 8-bit v to the host's 16-bit range: (v x 32768 + 127) / 255.
constexpr uint16_t EightToDeep(uint32_t v) {
  return static_cast<uint16_t>((v * 32768u + 127u) / 255u);
}

// Full-range 16-bit v to the host's 16-bit range: (v x 32768 + 32767) / 65535.
constexpr uint16_t WideToDeep(uint32_t v) {
  return static_cast<uint16_t>((v * 32768u + 32767u) / 65535u);
}

// Full-range 16-bit v to 8 bits: (v x 255 + 32767) / 65535.
constexpr uint8_t WideToEight(uint32_t v) {
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

// The host's 16-bit v to full range: (v x 65535 + 16384) / 32768; WideToDeep undoes it exactly.
constexpr uint16_t DeepToWide(uint32_t v) {
  return static_cast<uint16_t>((v * 65535u + 16384u) / 32768u);
}

// The host's 16-bit v to 8 bits: (v x 255 + 16384) / 32768.
constexpr uint8_t DeepToEight(uint32_t v) {
  return static_cast<uint8_t>((v * 255u + 16384u) / 32768u);
}

}  // namespace frame
