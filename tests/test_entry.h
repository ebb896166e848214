// The entry point that whole-effect tests drive: MainEntry as linked into the test program, or,
// in the Windows build when VEXTREL_TEST_MODULE names a module file, the entry point that the
// module's property list names, so the same tests run against the real Vextrel.aex.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "plugin/main_entry.h"

#ifdef _WIN32
#include "harness/module_loader.h"
#endif

inline PF_FilterProc TestEntryPoint() {
#ifdef _WIN32
  static const PF_FilterProc entry = [] {
    const char* path = std::getenv("VEXTREL_TEST_MODULE");
    if (path == nullptr || *path == '\0') {
      return static_cast<PF_FilterProc>(&MainEntry);
    }
    static harness::EffectModule module = harness::LoadEffectModule(path);
    if (module.entryPoint == nullptr) {
      std::fprintf(stderr, "VEXTREL_TEST_MODULE: %s: %s\n", path, module.error.c_str());
      std::exit(2);
    }
    return module.entryPoint;
  }();
  return entry;
#else
  return &MainEntry;
#endif
}
