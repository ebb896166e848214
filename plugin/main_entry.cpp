// The module's entry point: one switch over the command selector, each command answered by a
// small function, and every exception turned into a host error code.
#include "plugin/main_entry.h"

#include <cstdint>
#include <new>

#include "plugin/about.h"
#include "plugin/effect_info.h"
#include "plugin/params.h"
#include "plugin/sequence.h"
#include "render/render.h"

namespace {

// Selectors are compared as unsigned numbers, so a negative one falls among the unknown.
constexpr uint32_t Selector(PF_Cmd cmd) {
  return static_cast<uint32_t>(cmd);
}

PF_Err SetupGlobal(PF_OutData* out_data) {
  out_data->my_version = EFFECT_VERSION;
  out_data->out_flags |= EFFECT_OUT_FLAGS;
  return PF_Err_NONE;
}

// Building the context throws PF_Err_BAD_CALLBACK_PARAM when the host gave no basic suite; the
// exception mapping of MainEntry returns that code and nothing is rendered.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output) {
  RenderContext context(in_data, out_data, params, output);
  return RenderRain(context);
}

}  // namespace

extern "C" PF_Err MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* /*extra*/) {
  try {
    switch (Selector(cmd)) {
      case Selector(PF_Cmd_ABOUT):
        return WriteAbout(in_data, out_data);
      case Selector(PF_Cmd_GLOBAL_SETUP):
        return SetupGlobal(out_data);
      case Selector(PF_Cmd_PARAMS_SETUP):
        return SetupParams(in_data, out_data, params);
      case Selector(PF_Cmd_SEQUENCE_SETUP):
        return SetupSequence(in_data, out_data);
      case Selector(PF_Cmd_SEQUENCE_RESETUP):
        return ResetupSequence(in_data, out_data);
      case Selector(PF_Cmd_SEQUENCE_SETDOWN):
        return SetdownSequence(in_data, out_data);
      case Selector(PF_Cmd_RENDER):
        return Render(in_data, out_data, params, output);
      // The record holds no pointers, so flattening leaves its 16 bytes as they are.
      case Selector(PF_Cmd_SEQUENCE_FLATTEN):
      case Selector(PF_Cmd_UNUSED_0):
      case Selector(PF_Cmd_GLOBAL_SETDOWN):
      case Selector(PF_Cmd_DO_DIALOG):
      case Selector(PF_Cmd_FRAME_SETUP):
      // Frame set-down and every later command, negative selectors included.
      default:
        return PF_Err_NONE;
    }
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (const PF_Err err) {
    return err;
  } catch (...) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
}
