// Registration of the effect's seven sliders with the host.
#pragma once

#include "host/host.h"

// Registers Amount, Speed, Angle, Angle variation, Drop size, Opacity and Source depth, in that
// order, each appended after the input layer so that its index equals its id (1 to 7). Returns
// the first nonzero result of add_param unchanged; num_params is set to PARAM_COUNT only after
// all seven were accepted.
PF_Err SetupParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
