// The module's one exported function.
#pragma once

#include "host/host.h"

#if defined(_WIN32) && defined(VEXTREL_BUILDING_MODULE)
#define VEXTREL_EXPORT __declspec(dllexport)
#else
#define VEXTREL_EXPORT
#endif

// C linkage keeps the symbol's name unmangled, so a lookup by the plain string MainEntry finds it;
// it also rules out overloads.
extern "C" VEXTREL_EXPORT PF_Err MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output,
                                           void* extra);
