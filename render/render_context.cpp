#include "render/render.h"

SuiteCache::SuiteCache(SPBasicSuite* basic) : basic_(basic) {
  if (basic_ == nullptr) {
    throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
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

RenderContext::RenderContext(PF_InData* in, PF_OutData* out, PF_ParamDef** paramsIn,
                             PF_LayerDef* outputIn)
    : in_data(in), out_data(out), params(paramsIn), output(outputIn), suites(BasicSuiteOf(in)) {}
