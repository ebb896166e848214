// Loads an effect module file the way the host does: the module's plug-in property list names
// the function to call, and that function must be exported. Loading works on Windows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

namespace harness {

// The property list's resource: type "PIPL", id 16000, English (United States).
constexpr uint16_t PIPL_RESOURCE_ID = 16000;
constexpr uint16_t PIPL_RESOURCE_LANGUAGE = 1033;

struct EffectModule {
  void* library = nullptr;  // the module's HMODULE while loaded
  std::string entryPointName;
  PF_FilterProc entryPoint = nullptr;
  // Empty on success, else one line that says what failed, without the path (which the caller
  // names): "has no property list (resource PIPL 16000, language 1033)".
  std::string error;
};

// Loads the module file at `path` (a Windows path; under Wine a Unix path works too), reads its
// property list and looks up the 64-bit Windows entry point that the list names. On failure
// returns a record with `error` set and nothing left loaded.
EffectModule LoadEffectModule(const std::string& path);

// Unloads a module that LoadEffectModule loaded; the record's entry point is then cleared.
void UnloadEffectModule(EffectModule& module);

// The name that a property list's '8664' (64-bit Windows code) property holds, or an empty
// string when the list has no such property or is malformed.
std::string PiplEntryPointName(const uint8_t* pipl, size_t size);

}  // namespace harness
