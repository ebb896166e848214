// Everything the system uses of the host's effect API: records, calls and constants, with the
// binary layout of 64-bit Windows (asserted beside each declaration, in every build).
#pragma once

#include "host/pf_basic.h"
#include "host/pf_callbacks.h"
#include "host/pf_constants.h"
#include "host/pf_param.h"
#include "host/pf_records.h"
#include "host/pf_world.h"
