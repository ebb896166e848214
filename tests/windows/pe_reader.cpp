/*
 * Turns the bytes of a 64-bit Windows image into a PeImage holding header fields, exported names,
 * imported DLLs and resources. ReadLayout comes first: it checks the signatures and collects the
 * section table and data directories, which the export, import and resource readers need to
 * translate addresses in the loaded image (RVAs) into file offsets. They read the file through
 * ImageBytes, which checks bounds. Input that cannot be followed ends in std::runtime_error, not
 * in a partial result, while a directory of size zero just leaves its list empty.
 */
#include "pe_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr size_t COFF_HEADER_SIZE = 20;
constexpr size_t SECTION_HEADER_SIZE = 40;
// Positions in the optional header's table of data directories, used as indexes into Layout's
// arrays as well.
constexpr size_t DIRECTORY_EXPORT = 0;
constexpr size_t DIRECTORY_IMPORT = 1;
constexpr size_t DIRECTORY_RESOURCE = 2;
constexpr uint32_t RESOURCE_HIGH_BIT = 0x80000000u;

// Little-endian reads at file offsets. It keeps a reference, so the vector must outlive it.
class ImageBytes {
 public:
  explicit ImageBytes(const std::vector<uint8_t>& file) : file_(file) {}

  void Require(size_t offset, size_t size, const char* what) const {
    // Subtracting, instead of adding offset and size, avoids wrap-around. In a file of 100 bytes,
    // offset 98 with size 4 leaves 2 bytes and throws.
    if (offset > file_.size() || file_.size() - offset < size) {
      throw std::runtime_error(std::string("file too short for ") + what);
    }
  }
  uint16_t U16(size_t offset) const {
    Require(offset, 2, "a 16-bit field");
    return static_cast<uint16_t>(file_[offset] | file_[offset + 1] << 8);
  }
  uint32_t U32(size_t offset) const {
    // Both halves are widened before the shift; a 16-bit value would be promoted to signed int,
    // which the upper half could overflow.
    return uint32_t{U16(offset)} | uint32_t{U16(offset + 2)} << 16;
  }
  std::string CString(size_t offset) const {
    std::string text;
    for (;; ++offset) {
      // Checked for each character, so a string without a terminator throws at the end of the
      // file.
      Require(offset, 1, "a string");
      if (file_[offset] == 0) {
        return text;
      }
      text.push_back(static_cast<char>(file_[offset]));
    }
  }
  std::vector<uint8_t> Slice(size_t offset, size_t size) const {
    Require(offset, size, "a block of data");
    return std::vector<uint8_t>(file_.begin() + static_cast<std::ptrdiff_t>(offset),
                                file_.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }

 private:
  const std::vector<uint8_t>& file_;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// The directory arrays start at zero, so a directory that the image does not list looks the same
// as an empty one.
struct Layout {
  std::vector<Section> sections;
  uint32_t directoryRva[3] = {};
  uint32_t directorySize[3] = {};

  // For a section at address 0x1000 with raw offset 0x400, RVA 0x1010 gives file offset 0x410. The
  // first section that contains the address wins, and testing rva >= virtualAddress first keeps
  // the unsigned subtraction from wrapping.
  size_t FileOffset(uint32_t rva) const {
    for (const Section& section : sections) {
      const uint32_t extent = std::max(section.virtualSize, section.rawSize);
      if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) {
        return size_t{section.rawOffset} + (rva - section.virtualAddress);
      }
    }
    throw std::runtime_error("address " + std::to_string(rva) + " lies in no section");
  }
};

Layout ReadLayout(const ImageBytes& bytes, PeImage& image) {
  if (bytes.U16(0) != 0x5A4D) {
    throw std::runtime_error("no MZ signature");
  }
  // The field at 0x3C holds the file offset of the PE signature; the COFF header follows its four
  // bytes.
  const size_t pe = bytes.U32(0x3C);
  if (bytes.U32(pe) != 0x00004550) {
    throw std::runtime_error("no PE signature");
  }
  const size_t coff = pe + 4;
  image.machine = bytes.U16(coff);
  const uint16_t sectionCount = bytes.U16(coff + 2);
  image.timeDateStamp = bytes.U32(coff + 4);
  const uint16_t optionalSize = bytes.U16(coff + 16);
  image.characteristics = bytes.U16(coff + 18);
  const size_t optional = coff + COFF_HEADER_SIZE;
  if (bytes.U16(optional) != PE32_PLUS_MAGIC) {
    throw std::runtime_error("not a PE32+ image");
  }
  Layout layout;
  // In PE32+ the number of directories is at 108 and the table starts at 112, with 8 bytes per
  // entry: the address, then the size. The import directory, index 1, is thus read at 120 and 124.
  const uint32_t directoryCount = bytes.U32(optional + 108);
  for (size_t i = 0; i < 3 && i < directoryCount; ++i) {
    layout.directoryRva[i] = bytes.U32(optional + 112 + 8 * i);
    layout.directorySize[i] = bytes.U32(optional + 116 + 8 * i);
  }
  // Uses the size that the header declares, because the optional header's length varies with its
  // number of directories.
  const size_t sectionTable = optional + optionalSize;
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t header = sectionTable + SECTION_HEADER_SIZE * i;
    // The header stores the virtual size (8) before the address (12), but Section takes the
    // address first.
    layout.sections.push_back({bytes.U32(header + 12), bytes.U32(header + 8),
                               bytes.U32(header + 16), bytes.U32(header + 20)});
  }
  return layout;
}

void ReadExports(const ImageBytes& bytes, const Layout& layout, PeImage& image) {
  if (layout.directorySize[DIRECTORY_EXPORT] == 0) {
    return;
  }
  const size_t directory = layout.FileOffset(layout.directoryRva[DIRECTORY_EXPORT]);
  // The name that the export directory records for the module, which is independent of the file's
  // name on disk.
  image.exportName = bytes.CString(layout.FileOffset(bytes.U32(directory + 12)));
  const uint32_t nameCount = bytes.U32(directory + 24);
  const size_t names = layout.FileOffset(bytes.U32(directory + 32));
  // Walks the table of name addresses, 4 bytes each, so functions exported by ordinal alone do not
  // appear.
  for (size_t i = 0; i < nameCount; ++i) {
    image.exports.push_back(bytes.CString(layout.FileOffset(bytes.U32(names + 4 * i))));
  }
}

void ReadImports(const ImageBytes& bytes, const Layout& layout, PeImage& image) {
  if (layout.directorySize[DIRECTORY_IMPORT] == 0) {
    return;
  }
  // Descriptors of 20 bytes, the last one all zero.
  for (size_t descriptor = layout.FileOffset(layout.directoryRva[DIRECTORY_IMPORT]);;
       descriptor += 20) {
    const uint32_t nameRva = bytes.U32(descriptor + 12);
    // A zero name address is enough to recognise the closing descriptor; the other fields are not
    // looked at.
    if (nameRva == 0) {
      return;
    }
    image.importedDlls.push_back(bytes.CString(layout.FileOffset(nameRva)));
  }
}

// A resource directory entry's name: an id, or (high bit set) an offset to a UTF-16 string.
std::string ResourceEntryName(const ImageBytes& bytes, size_t root, uint32_t name) {
  if ((name & RESOURCE_HIGH_BIT) == 0) {
    return "#" + std::to_string(name);
  }
  const size_t string = root + (name & ~RESOURCE_HIGH_BIT);
  // The string has no terminator: a 16-bit count of units comes first, and the units start 2 bytes
  // in.
  const uint16_t length = bytes.U16(string);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const uint16_t unit = bytes.U16(string + 2 + 2 * i);
    // Units outside ASCII become '?', so two different names can come out alike.
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

struct ResourceEntry {
  std::string name;
  uint32_t id;
  uint32_t target;  // offset from the root; high bit set for a subdirectory
};

std::vector<ResourceEntry> ResourceDirectory(const ImageBytes& bytes, size_t root,
                                             size_t directory) {
  // Named entries are counted at 12 and id entries at 14; both kinds share one table behind the
  // 16-byte header. Name offsets count from the root, not from this directory, hence the two
  // parameters.
  const size_t count = size_t{bytes.U16(directory + 12)} + bytes.U16(directory + 14);
  std::vector<ResourceEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = directory + 16 + 8 * i;
    const uint32_t name = bytes.U32(entry);
    entries.push_back({ResourceEntryName(bytes, root, name), name, bytes.U32(entry + 4)});
  }
  return entries;
}

// Rejects an entry that points at data where the fixed three levels require another directory.
size_t Subdirectory(size_t root, const ResourceEntry& entry) {
  if ((entry.target & RESOURCE_HIGH_BIT) == 0) {
    throw std::runtime_error("resource entry " + entry.name + " is not a directory");
  }
  return root + (entry.target & ~RESOURCE_HIGH_BIT);
}

// Three levels: type, name, language; the language entries point at data entries.
void ReadResources(const ImageBytes& bytes, const Layout& layout, PeImage& image) {
  if (layout.directorySize[DIRECTORY_RESOURCE] == 0) {
    return;
  }
  const size_t root = layout.FileOffset(layout.directoryRva[DIRECTORY_RESOURCE]);
  for (const ResourceEntry& type : ResourceDirectory(bytes, root, root)) {
    for (const ResourceEntry& name : ResourceDirectory(bytes, root, Subdirectory(root, type))) {
      for (const ResourceEntry& language :
           ResourceDirectory(bytes, root, Subdirectory(root, name))) {
        if ((language.target & RESOURCE_HIGH_BIT) != 0) {
          throw std::runtime_error("resource language entry is a directory");
        }
        // The data entry is found by its offset from the root, but its first field is an RVA and
        // must go through FileOffset; the size follows it.
        const size_t dataEntry = root + language.target;
        image.resources.push_back(
            {type.name, name.name, language.id,
             bytes.Slice(layout.FileOffset(bytes.U32(dataEntry)), bytes.U32(dataEntry + 4))});
      }
    }
  }
}

}  // namespace

PeImage ReadPeImage(const std::vector<uint8_t>& file) {
  const ImageBytes bytes(file);
  PeImage image{};
  const Layout layout = ReadLayout(bytes, image);
  ReadExports(bytes, layout, image);
  ReadImports(bytes, layout, image);
  ReadResources(bytes, layout, image);
  return image;
}

// Binary mode prevents newline translation on Windows, which would shift the offsets. An empty
// file gives an empty vector, which ReadPeImage then rejects at its first read.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
