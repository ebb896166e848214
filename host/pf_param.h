// Parameter definitions: the record that add_param registers and checkout_param fills.
#pragma once

#include "host/pf_world.h"

// Lays out one effect parameter as a common header followed by a union of type-specific data.
// param_type in PF_ParamDef tells which union member is live, so it must be set before
// registration and checked before reading u. Slider values and limits are 16.16 fixed point: a
// default of 2.5 is stored as 0x00028000. The asserts pin both the records and the absolute
// offsets inside a definition.
struct PF_FixedSliderDef {
  PF_Fixed value;
  char value_str[32];
  char value_desc[32];
  PF_Fixed valid_min;
  PF_Fixed valid_max;
  PF_Fixed slider_min;
  PF_Fixed slider_max;
  PF_Fixed dephault;
  int16_t precision;
  PF_ValueDisplayFlags display_flags;
};
static_assert(sizeof(PF_FixedSliderDef) == 92 && alignof(PF_FixedSliderDef) == 4);
static_assert(offsetof(PF_FixedSliderDef, value) == 0);
static_assert(offsetof(PF_FixedSliderDef, value_str) == 4);
static_assert(offsetof(PF_FixedSliderDef, value_desc) == 36);
static_assert(offsetof(PF_FixedSliderDef, valid_min) == 68);
static_assert(offsetof(PF_FixedSliderDef, valid_max) == 72);
static_assert(offsetof(PF_FixedSliderDef, slider_min) == 76);
static_assert(offsetof(PF_FixedSliderDef, slider_max) == 80);
static_assert(offsetof(PF_FixedSliderDef, dephault) == 84);
static_assert(offsetof(PF_FixedSliderDef, precision) == 88);
static_assert(offsetof(PF_FixedSliderDef, display_flags) == 90);

// Only the members that the system uses are declared; the layer sets the union's size (120 bytes,
// align 8), and every other member of the host's union is smaller.
union PF_ParamDefUnion {
  // Both members start at the same address, so writing the 92-byte slider overwrites most of a
  // layer.
  PF_LayerDef ld;
  PF_FixedSliderDef fd;
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_ParamDefUnion) == 120 && alignof(PF_ParamDefUnion) == 8);
#endif

// Clear the whole record before filling it, so that no stale bytes reach the host in the members
// left unset.
struct PF_ParamDef {
  union {
    // id and change_flags share the same four bytes: storing one destroys the other.
    int32_t id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  int16_t ui_width;
  int16_t ui_height;
  PF_ParamType param_type;
  // Holds at most 31 characters and the terminating zero.
  char name[32];
  PF_ParamFlags flags;
  // Fills bytes 52 to 55, after which the union starts at 56, a multiple of its alignment of 8.
  int32_t unused;
  PF_ParamDefUnion u;
};
using PF_ParamDefPtr = PF_ParamDef*;
using PF_ParamList = PF_ParamDef**;

#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_ParamDef) == 176 && alignof(PF_ParamDef) == 8);
static_assert(offsetof(PF_ParamDef, uu) == 0);
static_assert(offsetof(PF_ParamDef, ui_flags) == 4);
static_assert(offsetof(PF_ParamDef, ui_width) == 8);
static_assert(offsetof(PF_ParamDef, ui_height) == 10);
static_assert(offsetof(PF_ParamDef, param_type) == 12);
static_assert(offsetof(PF_ParamDef, name) == 16);
static_assert(offsetof(PF_ParamDef, flags) == 48);
static_assert(offsetof(PF_ParamDef, unused) == 52);
static_assert(offsetof(PF_ParamDef, u) == 56);
#endif
// Absolute offsets of the slider and layer members inside the definition.
#if VEXTREL_HOST_LAYOUT_64
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_FixedSliderDef, value) == 56);
// Header plus member offset: 56 + 68 = 124.
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_FixedSliderDef, valid_min) == 124);
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_FixedSliderDef, dephault) == 140);
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_FixedSliderDef, display_flags) == 146);
// The same sum for a layer: 56 + 16 = 72.
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_LayerDef, world_flags) == 72);
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_LayerDef, data) == 80);
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_LayerDef, rowbytes) == 88);
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_LayerDef, width) == 92);
static_assert(offsetof(PF_ParamDef, u) + offsetof(PF_LayerDef, height) == 96);
#endif
