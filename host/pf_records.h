// The two records that the host passes with every command.
#pragma once

#include "host/pf_callbacks.h"

// Defines what travels between host and effect on each call of a PF_FilterProc. The host describes
// the command's context in PF_InData, which also gives access to the callbacks, and the effect
// answers through PF_OutData and its PF_Err result. effect_ref must be handed back to the
// callbacks that ask for it. Handles for global, sequence and frame data appear in both records:
// the effect stores one in PF_OutData, and the host presents it in PF_InData on later commands.
struct PF_InData {
  PF_InteractCallbacks inter;  // embedded by value
  PF_UtilCallbacks* utils;     // a pointer, not embedded
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;
  int32_t serial_num;
  int32_t appl_id;
  int32_t num_params;
  int32_t reserved;
  int32_t what_cpu;
  int32_t what_fpu;
  // Times count units of 1 / time_scale seconds. Convert to double before dividing: time_scale is
  // unsigned, so -24 / 24u gives 178956969 instead of -1.
  int32_t current_time;
  int32_t time_step;
  int32_t total_time;
  int32_t local_time_step;
  uint32_t time_scale;
  PF_Field field;
  // A 180 degree shutter is 0.5, stored as 0x00008000.
  PF_Fixed shutter_angle;  // fraction of 360 degrees
  int32_t width;
  int32_t height;
  PF_LRect extent_hint;
  int32_t output_origin_x;
  int32_t output_origin_y;
  // Scale pixel distances by num / den in floating point: at 1/2 a length of 100 becomes 50, while
  // the integer quotient 1 / 2 is 0.
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  int32_t start_sampL;
  int32_t dur_sampL;
  int32_t total_sampL;
  // Needs 8-byte alignment, so four bytes of padding follow total_sampL, which ends at 348.
  PF_SoundWorld src_snd;
  SPBasicSuite* pica_basicP;
  int32_t pre_effect_source_origin_x;
  int32_t pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_InData) == 408 && alignof(PF_InData) == 8);
static_assert(offsetof(PF_InData, inter) == 0);
static_assert(offsetof(PF_InData, utils) == 176);
static_assert(offsetof(PF_InData, effect_ref) == 184);
static_assert(offsetof(PF_InData, quality) == 192);
static_assert(offsetof(PF_InData, version) == 196);
static_assert(offsetof(PF_InData, serial_num) == 200);
static_assert(offsetof(PF_InData, appl_id) == 204);
static_assert(offsetof(PF_InData, num_params) == 208);
static_assert(offsetof(PF_InData, reserved) == 212);
static_assert(offsetof(PF_InData, what_cpu) == 216);
static_assert(offsetof(PF_InData, what_fpu) == 220);
static_assert(offsetof(PF_InData, current_time) == 224);
static_assert(offsetof(PF_InData, time_step) == 228);
static_assert(offsetof(PF_InData, total_time) == 232);
static_assert(offsetof(PF_InData, local_time_step) == 236);
static_assert(offsetof(PF_InData, time_scale) == 240);
static_assert(offsetof(PF_InData, field) == 244);
static_assert(offsetof(PF_InData, shutter_angle) == 248);
static_assert(offsetof(PF_InData, width) == 252);
static_assert(offsetof(PF_InData, height) == 256);
static_assert(offsetof(PF_InData, extent_hint) == 260);
static_assert(offsetof(PF_InData, output_origin_x) == 276);
static_assert(offsetof(PF_InData, output_origin_y) == 280);
static_assert(offsetof(PF_InData, downsample_x) == 284);
static_assert(offsetof(PF_InData, downsample_y) == 292);
static_assert(offsetof(PF_InData, pixel_aspect_ratio) == 300);
static_assert(offsetof(PF_InData, in_flags) == 308);
static_assert(offsetof(PF_InData, global_data) == 312);
static_assert(offsetof(PF_InData, sequence_data) == 320);
static_assert(offsetof(PF_InData, frame_data) == 328);
static_assert(offsetof(PF_InData, start_sampL) == 336);
static_assert(offsetof(PF_InData, dur_sampL) == 340);
static_assert(offsetof(PF_InData, total_sampL) == 344);
static_assert(offsetof(PF_InData, src_snd) == 352);
static_assert(offsetof(PF_InData, pica_basicP) == 384);
static_assert(offsetof(PF_InData, pre_effect_source_origin_x) == 392);
static_assert(offsetof(PF_InData, pre_effect_source_origin_y) == 396);
static_assert(offsetof(PF_InData, shutter_phase) == 400);
static_assert(offsetof(PF_InData, inter) + offsetof(PF_InteractCallbacks, progress) == 32);
#endif

// It has the same size as PF_InData but another layout: sequence_data is at 56 here and at 320
// there, so offsets are not interchangeable.
struct PF_OutData {
  uint32_t my_version;
  // Ends at byte 36; four bytes of padding bring global_data to 40.
  char name[32];
  PF_Handle global_data;
  // Set during PF_Cmd_PARAMS_SETUP; the count includes the input layer, parameter 0, so an effect
  // with three sliders reports 4.
  int32_t num_params;
  PF_Handle sequence_data;
  int32_t flat_sdata_size;
  PF_Handle frame_data;
  int32_t width;
  int32_t height;
  PF_Point origin;
  PF_OutFlags out_flags;
  // Room for PF_MAX_EFFECT_MSG_LEN characters and the terminating zero.
  char return_msg[256];
  int32_t start_sampL;
  int32_t dur_sampL;
  PF_SoundWorld dest_snd;
  // Lies at 400, far from out_flags at 96; the bits of the two words are separate sets and must
  // not be mixed.
  PF_OutFlags2 out_flags2;
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_OutData) == 408 && alignof(PF_OutData) == 8);
static_assert(offsetof(PF_OutData, my_version) == 0);
static_assert(offsetof(PF_OutData, name) == 4);
static_assert(offsetof(PF_OutData, global_data) == 40);
static_assert(offsetof(PF_OutData, num_params) == 48);
static_assert(offsetof(PF_OutData, sequence_data) == 56);
static_assert(offsetof(PF_OutData, flat_sdata_size) == 64);
static_assert(offsetof(PF_OutData, frame_data) == 72);
static_assert(offsetof(PF_OutData, width) == 80);
static_assert(offsetof(PF_OutData, height) == 84);
static_assert(offsetof(PF_OutData, origin) == 88);
static_assert(offsetof(PF_OutData, out_flags) == 96);
static_assert(offsetof(PF_OutData, return_msg) == 100);
static_assert(offsetof(PF_OutData, start_sampL) == 356);
static_assert(offsetof(PF_OutData, dur_sampL) == 360);
static_assert(offsetof(PF_OutData, dest_snd) == 368);
static_assert(offsetof(PF_OutData, out_flags2) == 400);
#endif

// The entry point's prototype. params is an argv-style array ending in a null pointer.
using PF_FilterProc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra);
