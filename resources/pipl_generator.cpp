// Writes the module's plug-in property list to the file named on the command line, for the
// resource compiler to embed.
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

#include "resources/pipl_description.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vextrel-pipl-gen OUTPUT\n");
    return 2;
  }
  try {
    const std::vector<uint8_t> bytes = BuildPipl(VEXTREL_PIPL);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "vextrel-pipl-gen: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vextrel-pipl-gen: %s\n", error.what());
    return 1;
  }
  return 0;
}
