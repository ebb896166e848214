// The host's image record. PF_LayerDef and PF_EffectWorld are the same type.
#pragma once

#include "host/pf_basic.h"

struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;  // PF_WorldFlag_DEEP marks 16 bits per channel
  PF_PixelPtr data;           // first byte of the first row
  int32_t rowbytes;           // signed distance in bytes from one row to the next
  int32_t width;
  int32_t height;
  PF_LRect extent_hint;
  void* platform_ref;
  int32_t reserved_long1;
  void* reserved_long4;  // a pointer, despite its name
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;  // a pointer, despite its name
  int32_t origin_x;
  int32_t origin_y;
  int32_t reserved_long3;
  int32_t dephault;
};
using PF_EffectWorld = PF_LayerDef;

#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_LayerDef) == 120 && alignof(PF_LayerDef) == 8);
static_assert(offsetof(PF_LayerDef, reserved0) == 0);
static_assert(offsetof(PF_LayerDef, reserved1) == 8);
static_assert(offsetof(PF_LayerDef, world_flags) == 16);
static_assert(offsetof(PF_LayerDef, data) == 24);
static_assert(offsetof(PF_LayerDef, rowbytes) == 32);
static_assert(offsetof(PF_LayerDef, width) == 36);
static_assert(offsetof(PF_LayerDef, height) == 40);
static_assert(offsetof(PF_LayerDef, extent_hint) == 44);
static_assert(offsetof(PF_LayerDef, platform_ref) == 64);
static_assert(offsetof(PF_LayerDef, reserved_long1) == 72);
static_assert(offsetof(PF_LayerDef, reserved_long4) == 80);
static_assert(offsetof(PF_LayerDef, pix_aspect_ratio) == 88);
static_assert(offsetof(PF_LayerDef, reserved_long2) == 96);
static_assert(offsetof(PF_LayerDef, origin_x) == 104);
static_assert(offsetof(PF_LayerDef, origin_y) == 108);
static_assert(offsetof(PF_LayerDef, reserved_long3) == 112);
static_assert(offsetof(PF_LayerDef, dephault) == 116);
#endif
