/*
 * Creates, replaces and frees the host handle that carries a RainCache from call to call.
 * ResetupSequence frees the incoming handle and then runs SetupSequence, so each fresh record goes
 * through the same steps: allocate, lock, initialise, unlock. Both ways an allocation can fail end
 * in ReportOutOfMemory with no handle left behind.
 */
#include "plugin/sequence.h"

#include "render/render.h"

namespace {

PF_Err ReportOutOfMemory(const PF_InData* in_data, PF_OutData* out_data) {
  in_data->utils->ansi.strcpy(out_data->return_msg, "Out of memory.. 1:1");
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  return PF_Err_OUT_OF_MEMORY;
}

// Field by field: the four alignment bytes after `time` are never written.
void InitRainCache(RainCache* cache) {
  cache->time = -1;
  cache->travel = 0.0;
}

}  // namespace

PF_Err SetupSequence(PF_InData* in_data, PF_OutData* out_data) {
  PF_UtilCallbacks* utils = in_data->utils;
  if (out_data->sequence_data != nullptr) {
    utils->host_dispose_handle(out_data->sequence_data);
  }
  // Stored at once, so that a failed allocation leaves sequence_data null.
  out_data->sequence_data = utils->host_new_handle(sizeof(RainCache));
  if (out_data->sequence_data == nullptr) {
    return ReportOutOfMemory(in_data, out_data);
  }
  void* block = utils->host_lock_handle(out_data->sequence_data);
  if (block == nullptr) {
    // The handle exists but its memory cannot be reached, so it is disposed of here; otherwise it
    // would leak once the pointer is cleared.
    utils->host_dispose_handle(out_data->sequence_data);
    out_data->sequence_data = nullptr;
    return ReportOutOfMemory(in_data, out_data);
  }
  InitRainCache(static_cast<RainCache*>(block));
  utils->host_unlock_handle(out_data->sequence_data);
  return PF_Err_NONE;
}

PF_Err ResetupSequence(PF_InData* in_data, PF_OutData* out_data) {
  if (in_data->sequence_data != nullptr) {
    in_data->utils->host_dispose_handle(in_data->sequence_data);
  }
  // Must precede SetupSequence, which disposes of any handle it finds in out_data: the handle just
  // freed could otherwise be disposed of twice.
  out_data->sequence_data = nullptr;
  return SetupSequence(in_data, out_data);
}

PF_Err SetdownSequence(PF_InData* in_data, PF_OutData* out_data) {
  if (in_data->sequence_data != nullptr) {
    in_data->utils->host_dispose_handle(in_data->sequence_data);
  }
  out_data->sequence_data = nullptr;
  return PF_Err_NONE;
}
