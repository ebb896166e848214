// What the effect reports of itself to the host, both at global set-up and in its property list.
#pragma once

#include <cstdint>

#include "host/host.h"

// Version 2, subversion 1, patch level 0, release stage, build 0.
constexpr uint32_t EFFECT_VERSION = 0x00108600u;
static_assert(EFFECT_VERSION == PF_VERSION(2, 1, 0, PF_Stage_RELEASE, 0));

constexpr PF_OutFlags EFFECT_OUT_FLAGS = 0x02200006;
static_assert(EFFECT_OUT_FLAGS == (PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY |
                                   PF_OutFlag_I_AM_OBSOLETE | PF_OutFlag_DEEP_COLOR_AWARE));
