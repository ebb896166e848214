#include <cstring>

#include "render/render.h"

SuiteCache::SuiteCache(SPBasicSuite* basic) : basic_(basic) {
  if (basic_ == nullptr) {
    throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
  }
}

SuiteCache::~SuiteCache() {
  ReleaseAll();
}

const void* SuiteCache::Acquire(const char* name, int32_t version) {
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].version == version && std::strcmp(entries_[i].name, name) == 0) {
      return entries_[i].suite;
    }
  }
  // A suite that could not be recorded could not be released, so it is not acquired either.
  if (count_ == kMaxSuites || basic_->AcquireSuite == nullptr) {
    return nullptr;
  }
  const void* suite = nullptr;
  if (basic_->AcquireSuite(name, version, &suite) != 0 || suite == nullptr) {
    return nullptr;
  }
  entries_[count_] = Entry{name, version, suite};
  ++count_;
  return suite;
}

void SuiteCache::ReleaseAll() {
  // Released in the reverse order of acquisition.
  while (count_ > 0) {
    --count_;
    const Entry& entry = entries_[count_];
    if (basic_->ReleaseSuite != nullptr) {
      basic_->ReleaseSuite(entry.name, entry.version);
    }
    entries_[count_] = Entry{};
  }
}

namespace {

SPBasicSuite* BasicSuiteOf(const PF_InData* in_data) {
  if (in_data == nullptr) {
    throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
  }
  return in_data->pica_basicP;
}

}  // namespace

RenderContext::RenderContext(PF_InData* in, PF_OutData* out, PF_ParamDef** params_in,
                             PF_LayerDef* output_in)
    : in_data(in), out_data(out), params(params_in), output(output_in), suites(BasicSuiteOf(in)) {}
