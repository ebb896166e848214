// Command selectors, flags, error codes and limits of the host's effect API.
#pragma once

#include "host/pf_basic.h"

// Command selectors; the host fixes their order.
constexpr PF_Cmd PF_Cmd_ABOUT = 0;
constexpr PF_Cmd PF_Cmd_GLOBAL_SETUP = 1;
// Keeps the numbering dense from 0 to 24, so a dispatch table indexed by command needs 25 entries.
constexpr PF_Cmd PF_Cmd_UNUSED_0 = 2;
// Numeric order is not call order: this command ends the effect's global life, yet its number is
// below PF_Cmd_PARAMS_SETUP.
constexpr PF_Cmd PF_Cmd_GLOBAL_SETDOWN = 3;
constexpr PF_Cmd PF_Cmd_PARAMS_SETUP = 4;
constexpr PF_Cmd PF_Cmd_SEQUENCE_SETUP = 5;
constexpr PF_Cmd PF_Cmd_SEQUENCE_RESETUP = 6;
constexpr PF_Cmd PF_Cmd_SEQUENCE_FLATTEN = 7;
constexpr PF_Cmd PF_Cmd_SEQUENCE_SETDOWN = 8;
constexpr PF_Cmd PF_Cmd_DO_DIALOG = 9;
constexpr PF_Cmd PF_Cmd_FRAME_SETUP = 10;
constexpr PF_Cmd PF_Cmd_RENDER = 11;
constexpr PF_Cmd PF_Cmd_FRAME_SETDOWN = 12;
constexpr PF_Cmd PF_Cmd_USER_CHANGED_PARAM = 13;
constexpr PF_Cmd PF_Cmd_UPDATE_PARAMS_UI = 14;
constexpr PF_Cmd PF_Cmd_EVENT = 15;
constexpr PF_Cmd PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16;
constexpr PF_Cmd PF_Cmd_COMPLETELY_GENERAL = 17;
constexpr PF_Cmd PF_Cmd_QUERY_DYNAMIC_FLAGS = 18;
constexpr PF_Cmd PF_Cmd_AUDIO_RENDER = 19;
constexpr PF_Cmd PF_Cmd_AUDIO_SETUP = 20;
constexpr PF_Cmd PF_Cmd_AUDIO_SETDOWN = 21;
constexpr PF_Cmd PF_Cmd_ARBITRARY_CALLBACK = 22;
// Comes before PF_Cmd_SMART_RENDER for a frame; the pair takes the place of PF_Cmd_RENDER for
// effects that opt in.
constexpr PF_Cmd PF_Cmd_SMART_PRE_RENDER = 23;
constexpr PF_Cmd PF_Cmd_SMART_RENDER = 24;

// Error codes.
constexpr PF_Err PF_Err_NONE = 0;
constexpr PF_Err PF_Err_OUT_OF_MEMORY = 4;
// These codes are numbers, not bits. Combining two with | can forge a third: 512 | 4 is 516,
// PF_Err_BAD_CALLBACK_PARAM. Keep the first nonzero code instead.
constexpr PF_Err PF_Err_INTERNAL_STRUCT_DAMAGED = 512;
constexpr PF_Err PF_Err_INVALID_INDEX = 513;
constexpr PF_Err PF_Err_UNRECOGNIZED_PARAM_TYPE = 514;
constexpr PF_Err PF_Err_INVALID_CALLBACK = 515;
constexpr PF_Err PF_Err_BAD_CALLBACK_PARAM = 516;
// Reports a cancelled operation rather than a failure, but travels through PF_Err and must be
// passed on like an error.
constexpr PF_Err PF_Interrupt_CANCEL = 517;
constexpr PF_Err PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518;

// Out flags.
constexpr PF_OutFlags PF_OutFlag_NONE = 0;
// Each flag is a single bit, so they combine with |: PF_OutFlag_PIX_INDEPENDENT with
// PF_OutFlag_DEEP_COLOR_AWARE gives 0x02000400.
constexpr PF_OutFlags PF_OutFlag_WIDE_TIME_INPUT = 1 << 1;
constexpr PF_OutFlags PF_OutFlag_NON_PARAM_VARY = 1 << 2;
constexpr PF_OutFlags PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1 << 4;
constexpr PF_OutFlags PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8;
constexpr PF_OutFlags PF_OutFlag_PIX_INDEPENDENT = 1 << 10;
constexpr PF_OutFlags PF_OutFlag_I_USE_SHUTTER_ANGLE = 1 << 19;
constexpr PF_OutFlags PF_OutFlag_I_AM_OBSOLETE = 1 << 21;
constexpr PF_OutFlags PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25;

// World flags.
constexpr PF_WorldFlags PF_WorldFlag_DEEP = 1 << 0;
// Independent of the depth bit: a writeable deep world has both, value 3.
constexpr PF_WorldFlags PF_WorldFlag_WRITEABLE = 1 << 1;

// Parameter types and value display flags.
constexpr PF_ParamType PF_Param_LAYER = 0;
constexpr PF_ParamType PF_Param_SLIDER = 1;
// The slider type that goes with PF_ParamDefUnion::fd. PF_Param_SLIDER and PF_Param_FLOAT_SLIDER
// have no member in that union.
constexpr PF_ParamType PF_Param_FIX_SLIDER = 2;
constexpr PF_ParamType PF_Param_FLOAT_SLIDER = 10;
constexpr PF_ValueDisplayFlags PF_ValueDisplayFlag_NONE = 0;
constexpr PF_ValueDisplayFlags PF_ValueDisplayFlag_PERCENT = 1;
constexpr PF_ValueDisplayFlags PF_ValueDisplayFlag_PIXEL = 2;

// Quality and field values.
constexpr PF_Quality PF_Quality_LO = 0;
constexpr PF_Quality PF_Quality_HI = 1;
constexpr PF_Field PF_Field_FRAME = 0;
constexpr PF_Field PF_Field_UPPER = 1;
constexpr PF_Field PF_Field_LOWER = 2;

// Channel maxima.
constexpr int32_t PF_MAX_CHAN8 = 255;
// Full scale is 32768, not 65535. It does not fit int16_t, hence the unsigned channels of
// PF_Pixel16.
constexpr int32_t PF_MAX_CHAN16 = 32768;
// Usable as the rounding term before a shift by 15: (32768 * 32768 + 16384) >> 15 is 32768, and
// the sum still fits int32_t.
constexpr int32_t PF_HALF_CHAN16 = 16384;

// String limits: the buffers hold one byte more for the terminating zero.
constexpr int32_t PF_MAX_EFFECT_MSG_LEN = 255;
constexpr int32_t PF_MAX_EFFECT_NAME_LEN = 31;
constexpr int32_t PF_MAX_EFFECT_PARAM_NAME_LEN = 31;
constexpr int32_t PF_MAX_PARAM_VALUE_LEN = 31;
constexpr int32_t PF_MAX_PARAM_DESCRIPTION_LEN = 31;

// Release stages and the version packing.
constexpr uint32_t PF_Stage_DEVELOP = 0;
constexpr uint32_t PF_Stage_ALPHA = 1;
constexpr uint32_t PF_Stage_BETA = 2;
constexpr uint32_t PF_Stage_RELEASE = 3;

// Build in bits 0-8, stage 9-10, bug-fix level 11-14, subversion 15-18, version 19-21.
constexpr uint32_t PF_VERSION(uint32_t vers, uint32_t subvers, uint32_t bugvers, uint32_t stage,
                              uint32_t build) {
  // Each field is masked before its shift, so a value that is too large wraps instead of spilling
  // into its neighbor: subversion 16 becomes 0.
  return ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) | ((bugvers & 0xFu) << 11) |
         ((stage & 0x3u) << 9) | (build & 0x1FFu);
}
// Worked value: 2 << 19 is 0x100000, 1 << 15 is 0x8000 and 3 << 9 is 0x600.
static_assert(PF_VERSION(2, 1, 0, PF_Stage_RELEASE, 0) == 0x00108600u);
