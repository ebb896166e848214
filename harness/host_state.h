// Inner state of the emulated host, shared by host.cpp and callbacks.cpp; not for users.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "harness/harness.h"

namespace harness {

// What effect_ref points to: the host is found through it and the magic tells a real one.
struct EffectRefTag {
  static constexpr uint64_t MAGIC = 0x48415252'4E455353ull;
  uint64_t magic = MAGIC;
  Host* host = nullptr;
};

// One block of handle memory. The handle is the address of `block` (the master pointer), which
// stays valid for the host's lifetime, so that use after disposal can be recognised.
struct HandleEntry {
  void* block = nullptr;  // must stay the first member: PF_Handle points here
  uint64_t id = 0;
  uint64_t size = 0;
  bool hostMade = false;
  bool disposed = false;
  bool leakReported = false;
  int32_t locks = 0;
};

// An outstanding check-out: what the host handed out is its registered definition of `index`
// with `value` in place of the current value, so that is all it keeps.
struct Checkout {
  const PF_ParamDef* def = nullptr;  // the caller's definition
  PF_ParamIndex index = 0;
  PF_Fixed value = 0;
};

struct ActiveRule {
  FaultRule rule;
  int32_t seen = 0;
};

struct ProvidedSuite {
  int32_t version = 0;
  const void* suite = nullptr;
  int32_t outstanding = 0;
};

struct Host::Impl {
  EffectRefTag tag;
  std::vector<std::unique_ptr<HandleEntry>> handles;
  std::unordered_map<const void*, HandleEntry*> handleByAddress;
  // Outstanding check-outs by the caller's definition address: a few at a time, so a vector
  // (searched linearly, erased by moving the last one in) costs no allocation per check-out.
  std::vector<Checkout> checkouts;
  std::vector<Checkout>::iterator FindCheckout(const PF_ParamDef* def) {
    auto it = checkouts.begin();
    while (it != checkouts.end() && it->def != def) {
      ++it;
    }
    return it;
  }
  std::vector<ActiveRule> rules;
  std::map<std::string, ProvidedSuite> suites;
  int32_t suitesAcquired = 0;
  int32_t suitesReleased = 0;
  std::optional<std::pair<int32_t, PF_Err>> progressStop;
  std::array<int32_t, CALL_KIND_COUNT> commandCounts{};
  std::vector<std::string> problems;
};

// Looks up a handle; null for null or unknown handles.
HandleEntry* FindHandle(Host::Impl& state, PF_Handle handle);

// Installs the callback tables into the host's records.
void InstallCallbacks(PF_InData& in_data, PF_UtilCallbacks& utils, SPBasicSuite& basic);

}  // namespace harness
