// Lifecycle of the per-instance RainCache record that the host keeps in sequence_data.
#pragma once

#include "host/host.h"

// Replaces any handle in out_data's sequence_data with a fresh 16-byte record (time -1, travel
// 0.0). On failure to allocate or lock: "Out of memory.. 1:1" with the display flag, a null
// sequence_data, and PF_Err_OUT_OF_MEMORY.
PF_Err SetupSequence(PF_InData* in_data, PF_OutData* out_data);

// Disposes of the record that the host restored (in_data's sequence_data) and sets up a fresh one.
PF_Err ResetupSequence(PF_InData* in_data, PF_OutData* out_data);

// Disposes of in_data's record, if any, and clears out_data's sequence_data. Returns PF_Err_NONE.
PF_Err SetdownSequence(PF_InData* in_data, PF_OutData* out_data);
