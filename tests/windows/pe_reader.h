// A small reader of 64-bit Windows image files (PE32+): exports, imports and resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeResource {
  std::string type;  // a named type as its name ("PIPL"), a numbered one as "#24"
  std::string name;  // likewise: "#16000"
  uint32_t language;
  std::vector<uint8_t> data;
};

struct PeImage {
  uint16_t machine;          // 0x8664 for x86-64
  uint16_t characteristics;  // IMAGE_FILE_DLL is 0x2000
  uint32_t timeDateStamp;
  std::string exportName;  // the name recorded in the export directory
  std::vector<std::string> exports;
  std::vector<std::string> importedDlls;
  std::vector<PeResource> resources;
};

// Throws std::runtime_error naming what is wrong when `file` is not a well-formed PE32+ image.
PeImage ReadPeImage(const std::vector<uint8_t>& file);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
