// Replays a fuzz-main-entry corpus without libFuzzer: every input in the folders given runs
// through the target (its own checks abort on a problem), and each render command prints the
// input's name, the command's result and the FNV-1a hash of the output image's pixels. The
// WebAssembly build must print the same lines as the native one (scripts/test-wasm.sh).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace corpus_frames {

std::string currentInput;

uint64_t PixelHash(const harness::Image& image) {
  uint64_t hash = 14695981039346656037ull;
  const PF_EffectWorld& world = image.World();
  const size_t rowSize = static_cast<size_t>(image.Width()) * (image.Deep() ? 8u : 4u);
  for (int32_t y = 0; y < image.Height(); ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(world.data) + ptrdiff_t(y) * world.rowbytes;
    for (size_t i = 0; i < rowSize; ++i) {
      hash = (hash ^ row[i]) * 1099511628211ull;
    }
  }
  return hash;
}

void Observe(harness::Host& host, PF_Cmd cmd, PF_Err err) {
  if (cmd == PF_Cmd_RENDER) {
    std::printf("%s render %d %016llx\n", currentInput.c_str(), static_cast<int>(err),
                static_cast<unsigned long long>(PixelHash(host.Output())));
  }
}

}  // namespace corpus_frames

#define FUZZ_AFTER_COMMAND(host, cmd, err) corpus_frames::Observe(host, cmd, err)
#include "fuzz/fuzz_main_entry.cpp"  // NOLINT(bugprone-suspicious-include): the target itself

namespace {

// The inputs of one corpus folder, by name; false when the folder cannot be read.
bool ReplayFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    return false;
  }
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream file(path + "/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    corpus_frames::currentInput = name;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    LLVMFuzzerInitialize(&argc, &argv);
    for (int a = 1; a < argc; ++a) {
      if (!ReplayFolder(argv[a])) {
        std::fprintf(stderr, "corpus-frames: cannot open the folder %s\n", argv[a]);
        return 2;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corpus-frames: %s\n", e.what());
    return 1;
  }
}
