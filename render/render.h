// The frame renderer: one render command in, one output frame out.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "render/rain_params.h"
#include "render/streak.h"

// The per-instance record that the host keeps in sequence_data and saves with the project.
// Written field by field only: the four bytes after `time` are never written.
struct RainCache {
  int32_t time;   // current_time of the last render that updated the record; -1 when new
  double travel;  // fall integral in raw PF_Fixed units of Speed
};
static_assert(sizeof(RainCache) == 16);
static_assert(offsetof(RainCache, time) == 0 && offsetof(RainCache, travel) == 8);

// The host records of one render command. The renderer acquires no suite through the basic
// suite, so nothing is left to release when the render ends.
struct RenderContext {
  // Throws PF_Err_BAD_CALLBACK_PARAM when in_data or in_data->pica_basicP is null.
  RenderContext(PF_InData* in, PF_OutData* out, PF_ParamDef** paramsIn, PF_LayerDef* outputIn);

  PF_InData* in_data;
  PF_OutData* out_data;
  PF_ParamDef** params;
  PF_LayerDef* output;
};

// Time values of the render, in units of 1 / timeScale seconds.
struct FrameTime {
  int32_t currentTime;
  uint32_t timeScale;
  int32_t timeStep;
  int32_t localTimeStep;
  double shutter;  // shutter_angle / 65536
};

RenderScale MakeRenderScale(const PF_InData* in_data);
FrameTime MakeFrameTime(const PF_InData* in_data);

// The slider's value at `time` divided by 65536, via a check-out and check-in of the parameter.
// Returns the host's code when the check-out fails (value is then not written).
PF_Err ParamValueAt(PF_InData* in_data, PF_ParamIndex index, int32_t time, int32_t timeStep,
                    uint32_t timeScale, double* value);

// RenderRain16 for a PF_WorldFlag_DEEP output, else RenderRain8.
PF_Err RenderRain(RenderContext& context);
// The frame into a 16-bit (PF_Pixel16) or an 8-bit (PF_Pixel) output image.
PF_Err RenderRain8(RenderContext& context);
PF_Err RenderRain16(RenderContext& context);
