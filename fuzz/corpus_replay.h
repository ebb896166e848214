// Replays fuzz corpora without libFuzzer, for the WebAssembly build's comparison with the native
// one (scripts/test-wasm.sh): every input of the folders given, in name order, runs through the
// target that the including file compiles in (its own checks abort on a problem); the file prints
// one line per frame, the input's name and a hash of the pixels.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace corpus_replay {

// The name of the input being replayed.
inline std::string& CurrentInput() {
  static std::string name;
  return name;
}

// FNV-1a, 64 bits, continued from `hash`.
inline uint64_t Fnv1a(const uint8_t* bytes, size_t size, uint64_t hash = 14695981039346656037ull) {
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

inline void PrintFrame(const char* what, int result, uint64_t hash) {
  std::printf("%s %s %d %016llx\n", CurrentInput().c_str(), what, result,
              static_cast<unsigned long long>(hash));
}

// The inputs of one corpus folder; false when the folder cannot be read.
inline bool ReplayFolder(const std::string& path) {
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
    CurrentInput() = name;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return true;
}

inline int Main(int argc, char** argv) {
  try {
    LLVMFuzzerInitialize(&argc, &argv);
    for (int a = 1; a < argc; ++a) {
      if (!ReplayFolder(argv[a])) {
        std::fprintf(stderr, "corpus replay: cannot open the folder %s\n", argv[a]);
        return 2;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corpus replay: %s\n", e.what());
    return 1;
  }
}

}  // namespace corpus_replay
