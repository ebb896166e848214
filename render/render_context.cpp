/*
 * Gathers one render command's host pointers, rejecting an unusable in_data before any member is
 * set.
 */
#include "render/render.h"

namespace {

// Returns its argument so that the check can run inside the initialiser list.
PF_InData* WithBasicSuite(PF_InData* in_data) {
  if (in_data == nullptr || in_data->pica_basicP == nullptr) {
    throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
  }
  return in_data;
}

}  // namespace

RenderContext::RenderContext(PF_InData* in, PF_OutData* out, PF_ParamDef** paramsIn,
                             PF_LayerDef* outputIn)
    : in_data(WithBasicSuite(in)), out_data(out), params(paramsIn), output(outputIn) {}
