// The module's plug-in property list as the host reads it, written out property by property,
// and a walker that reads any property list by its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One property as it lies in the file: four-character codes appear with their bytes reversed.
struct PiplPropertyView {
  size_t offset;
  std::string vendor;  // "MIB8" for '8BIM'
  std::string key;     // "dnik" for 'kind'
  uint32_t id;
  uint32_t length;   // the stated data length
  std::string data;  // the data with its padding, a multiple of 4 bytes
};

// Reads the header and every property; fails the current test if the count, lengths or padding
// do not add up to exactly `pipl.size()` bytes.
std::vector<PiplPropertyView> WalkPipl(const std::vector<uint8_t>& pipl);

// Checks every byte of the module's 290-byte property list.
void ExpectVextrelPipl(const std::vector<uint8_t>& pipl);
