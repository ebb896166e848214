// Base types, pixels and small records of the host's effect API, as laid out on 64-bit Windows.
// Every member has a fixed-width type: `long` is 32 bits on Windows and 64 bits on Linux, so it
// never appears here.
#pragma once

#include <cstddef>
#include <cstdint>

// The layout asserts below give the 64-bit Windows layout, which 64-bit targets share. A 32-bit
// target (WebAssembly) has 4-byte pointers: the records that hold pointers are checked only where
// pointers have 8 bytes.
#define VEXTREL_HOST_LAYOUT_64 (UINTPTR_MAX == UINT64_MAX)

using PF_Err = int32_t;
using PF_Cmd = int32_t;
using PF_ParamIndex = int32_t;
using PF_ParamValue = int32_t;
using PF_Quality = int32_t;
using PF_Field = int32_t;
using PF_ParamType = int32_t;
using PF_ParamFlags = int32_t;
using PF_ParamUIFlags = int32_t;
using PF_ChangeFlags = int32_t;
using PF_WorldFlags = int32_t;
using PF_OutFlags = int32_t;
using PF_OutFlags2 = int32_t;
using PF_InFlags = int32_t;
using PF_ModeFlags = int32_t;
using PF_TransferMode = int32_t;
using PF_XferMode = int32_t;
using PF_PlatDataID = int32_t;
using PF_CallbackID = int32_t;
using PF_ValueDisplayFlags = int16_t;

// Signed 16.16 fixed point: 0x00010000 is 1.0.
using PF_Fixed = int32_t;
using PF_UFixed = uint32_t;
using PF_FSliderFlags = uint32_t;
using PF_Plane = uint32_t;

// Windows forms: an 8-bit boolean, and a handle that is a pointer to the block's address.
using PF_Boolean = char;
using PF_Handle = void**;

// Opaque host types that the system only passes around.
struct PF_ProgressInfo;
using PF_ProgPtr = PF_ProgressInfo*;
struct PF_LayerAudioOpaque;
using PF_LayerAudio = PF_LayerAudioOpaque*;
struct PF_SampPB;
struct PF_CustomUIInfo;
struct PF_CompositeMode;
struct PF_MaskWorld;
struct PF_FloatMatrix;

struct PF_Pixel {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
using PF_Pixel8 = PF_Pixel;
static_assert(sizeof(PF_Pixel) == 4 && alignof(PF_Pixel) == 1);
static_assert(offsetof(PF_Pixel, alpha) == 0 && offsetof(PF_Pixel, red) == 1);
static_assert(offsetof(PF_Pixel, green) == 2 && offsetof(PF_Pixel, blue) == 3);

struct PF_Pixel16 {
  uint16_t alpha;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};
static_assert(sizeof(PF_Pixel16) == 8 && alignof(PF_Pixel16) == 2);
static_assert(offsetof(PF_Pixel16, alpha) == 0 && offsetof(PF_Pixel16, red) == 2);
static_assert(offsetof(PF_Pixel16, green) == 4 && offsetof(PF_Pixel16, blue) == 6);

using PF_PixelPtr = PF_Pixel*;

// Note the member order: left, top, right, bottom.
struct PF_LRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
using PF_Rect = PF_LRect;
static_assert(sizeof(PF_LRect) == 16 && alignof(PF_LRect) == 4);
static_assert(offsetof(PF_LRect, left) == 0 && offsetof(PF_LRect, top) == 4);
static_assert(offsetof(PF_LRect, right) == 8 && offsetof(PF_LRect, bottom) == 12);

struct PF_Point {
  int32_t h;
  int32_t v;
};
static_assert(sizeof(PF_Point) == 8 && alignof(PF_Point) == 4);
static_assert(offsetof(PF_Point, h) == 0 && offsetof(PF_Point, v) == 4);

// num is signed, den unsigned.
struct PF_RationalScale {
  int32_t num;
  uint32_t den;
};
static_assert(sizeof(PF_RationalScale) == 8 && alignof(PF_RationalScale) == 4);
static_assert(offsetof(PF_RationalScale, num) == 0 && offsetof(PF_RationalScale, den) == 4);

struct PF_SpecVersion {
  int16_t major;
  int16_t minor;
};
static_assert(sizeof(PF_SpecVersion) == 4 && alignof(PF_SpecVersion) == 2);
static_assert(offsetof(PF_SpecVersion, major) == 0 && offsetof(PF_SpecVersion, minor) == 2);

struct PF_SoundFormatInfo {
  double rateF;
  int16_t num_channels;
  int16_t format;
  int16_t sample_size;
};
static_assert(sizeof(PF_SoundFormatInfo) == 16 && alignof(PF_SoundFormatInfo) == 8);
static_assert(offsetof(PF_SoundFormatInfo, num_channels) == 8);
static_assert(offsetof(PF_SoundFormatInfo, format) == 10);
static_assert(offsetof(PF_SoundFormatInfo, sample_size) == 12);

struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  int32_t num_samples;
  void* dataP;
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_SoundWorld) == 32 && alignof(PF_SoundWorld) == 8);
static_assert(offsetof(PF_SoundWorld, num_samples) == 16 && offsetof(PF_SoundWorld, dataP) == 24);
#endif
