// The text that the host shows for the effect's about command.
#pragma once

#include "host/host.h"

// Writes the three about lines (product family, effect name with version and platform, and the
// description), separated by single carriage returns, into return_msg, followed by whatever text
// return_msg held on entry, the whole cut to 255 bytes. Always returns PF_Err_NONE.
PF_Err WriteAbout(PF_InData* in_data, PF_OutData* out_data);
