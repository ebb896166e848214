// The host's callback tables. No calling-convention keyword: 64-bit Windows has one convention.
#pragma once

#include "host/pf_param.h"

// Declares the tables of function pointers through which an effect calls back into the host. Both
// main tables are reached from PF_InData: PF_InteractCallbacks lies inside it and PF_UtilCallbacks
// behind a pointer, and the latter embeds the math and color tables. A slot's position, not its
// name, decides which host function runs, so the asserts pin sizes and offsets. PF_InData is only
// declared here: the iteration calls need no more than a pointer to it, and host/pf_records.h,
// which defines it, includes this header.
struct PF_InData;

// Reached through PF_InData::inter (embedded by value). Every call takes effect_ref first.
struct PF_InteractCallbacks {
  // Fills the caller's record with the value at what_time / time_scale seconds: 48 with a scale of
  // 24 is 2 s. A successful checkout needs a matching checkin_param, on error paths too, because
  // the host may hold a layer's pixels until then.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                           int32_t time_step, uint32_t time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // param_type must agree with the member filled in def->u, since nothing else in the record tells
  // the host which one is live. An index of -1 appends the parameter.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  // A nonzero result means that the work should stop: release what is checked out and return the
  // code to the host.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  // current counts towards total, so 25 of 100 is a quarter. The result is also a cancel check, as
  // with abort.
  PF_Err (*progress)(PF_ProgPtr effect_ref, int32_t current, int32_t total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
  // rate is unsigned 16.16 because common rates overflow the signed form: 44100 Hz is 0xAC440000,
  // above the int32_t maximum.
  PF_Err (*checkout_layer_audio)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t start_time,
                                 int32_t duration, uint32_t time_scale, PF_UFixed rate,
                                 int32_t bytes_per_sample, int32_t num_channels, int32_t fmt_signed,
                                 PF_LayerAudio* audio);
  // Ends the use of audio, so the sample pointer obtained from get_audio_data must not be used
  // afterwards.
  PF_Err (*checkin_layer_audio)(PF_ProgPtr effect_ref, PF_LayerAudio audio);
  PF_Err (*get_audio_data)(PF_ProgPtr effect_ref, PF_LayerAudio audio, void** data0,
                           int32_t* num_samples0, PF_UFixed* rate0, int32_t* bytes_per_sample0,
                           int32_t* num_channels0, int32_t* fmt_signed0);
  // The two reserved arrays fill bytes 72 to 175 (3 + 10 pointers). Without them PF_InData::utils
  // would move away from offset 176.
  void* reserved_str[3];
  void* reserved[10];
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_InteractCallbacks) == 176 && alignof(PF_InteractCallbacks) == 8);
static_assert(offsetof(PF_InteractCallbacks, checkout_param) == 0);
static_assert(offsetof(PF_InteractCallbacks, checkin_param) == 8);
static_assert(offsetof(PF_InteractCallbacks, add_param) == 16);
static_assert(offsetof(PF_InteractCallbacks, abort) == 24);
static_assert(offsetof(PF_InteractCallbacks, progress) == 32);
static_assert(offsetof(PF_InteractCallbacks, register_ui) == 40);
static_assert(offsetof(PF_InteractCallbacks, checkout_layer_audio) == 48);
static_assert(offsetof(PF_InteractCallbacks, checkin_layer_audio) == 56);
static_assert(offsetof(PF_InteractCallbacks, get_audio_data) == 64);
static_assert(offsetof(PF_InteractCallbacks, reserved_str) == 72);
static_assert(offsetof(PF_InteractCallbacks, reserved) == 96);
#endif

// The C library table inside PF_UtilCallbacks (embedded by value). Angles are in radians.
struct PF_ANSICallbacks {
  double (*atan)(double);
  // y comes first, and the signs of both arguments choose the quadrant: atan2(1, -1) is 3/4 pi,
  // while atan(1 / -1) is -1/4 pi.
  double (*atan2)(double y, double x);
  double (*ceil)(double);
  double (*cos)(double);
  double (*exp)(double);
  double (*fabs)(double);
  double (*floor)(double);
  // The result keeps the sign of x: fmod(-7, 3) is -1, so wrapping into 0..3 needs a further + 3
  // for negative results.
  double (*fmod)(double x, double y);
  double (*hypot)(double x, double y);
  double (*log)(double);
  double (*log10)(double);
  double (*pow)(double x, double y);
  double (*sin)(double);
  double (*sqrt)(double);
  double (*tan)(double);
  // The caller must provide room for the whole text and its terminating zero. The variadic type
  // matters at the call: on 64-bit Windows a double argument must also be placed in an integer
  // register, which a fixed parameter list would not do.
  int (*sprintf)(char* buffer, const char* format, ...);  // variadic: declared so on purpose
  char* (*strcpy)(char* dst, const char* src);
  // asin and acos stand after strcpy because the slot order is the host's; grouping them with atan
  // would shift the slots in between.
  double (*asin)(double);
  double (*acos)(double);
  // Ends at byte 156, which the 8-byte alignment rounds up to 160. PF_UtilCallbacks::colorCB
  // starts right after that padding.
  int32_t ansi_procs[1];
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_ANSICallbacks) == 160 && alignof(PF_ANSICallbacks) == 8);
static_assert(offsetof(PF_ANSICallbacks, atan) == 0);
static_assert(offsetof(PF_ANSICallbacks, floor) == 48);
static_assert(offsetof(PF_ANSICallbacks, sqrt) == 104);
static_assert(offsetof(PF_ANSICallbacks, tan) == 112);
static_assert(offsetof(PF_ANSICallbacks, sprintf) == 120);
static_assert(offsetof(PF_ANSICallbacks, strcpy) == 128);
static_assert(offsetof(PF_ANSICallbacks, asin) == 136);
static_assert(offsetof(PF_ANSICallbacks, acos) == 144);
static_assert(offsetof(PF_ANSICallbacks, ansi_procs) == 152);
#endif

// Eight untyped slots that keep the 64 bytes of the host's table. Calling one would need a cast to
// its exact function type first.
struct PF_ColorCallbacks {
  void* RGBtoHLS;
  void* HLStoRGB;
  void* RGBtoYIQ;
  void* YIQtoRGB;
  void* Luminance;
  void* Hue;
  void* Lightness;
  void* Saturation;
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(PF_ColorCallbacks) == 64);
#endif

using PF_IteratePixel8Func = PF_Err (*)(void* refcon, int32_t x, int32_t y, PF_Pixel* in,
                                        PF_Pixel* out);
using PF_IteratePixel16Func = PF_Err (*)(void* refcon, int32_t x, int32_t y, PF_Pixel16* in,
                                         PF_Pixel16* out);

// Reached through the PF_InData::utils pointer (struct tag _PF_UtilCallbacks in the host's API).
struct PF_UtilCallbacks {
  // Pair it with end_sampling, using the same qual, mf and params, around the sampling calls.
  PF_Err (*begin_sampling)(PF_ProgPtr effect_ref, PF_Quality qual, PF_ModeFlags mf,
                           PF_SampPB* params);
  // x and y are 16.16 pixel positions: 2.5 is 0x00028000, and passing a plain 2 would mean 2/65536
  // of a pixel. The largest whole coordinate is 32767.
  PF_Err (*subpixel_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            PF_Pixel* dst_pixel);
  PF_Err (*area_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        PF_Pixel* dst_pixel);
  // Holds slot 24 so that end_sampling stays at 32.
  void* get_batch_func_is_deprecated;
  PF_Err (*end_sampling)(PF_ProgPtr effect_ref, PF_Quality qual, PF_ModeFlags mf,
                         PF_SampPB* params);
  PF_Err (*composite_rect)(PF_ProgPtr effect_ref, PF_Rect* src_rect, int32_t src_opacity,
                           PF_EffectWorld* source_wld, int32_t dest_x, int32_t dest_y,
                           PF_Field field_rdr, PF_XferMode xfer_mode, PF_EffectWorld* dest_wld);
  // ratio is 16.16: an even blend is 0x00008000, whereas a plain 0.5 would convert to 0.
  PF_Err (*blend)(PF_ProgPtr effect_ref, const PF_EffectWorld* src1, const PF_EffectWorld* src2,
                  PF_Fixed ratio, PF_EffectWorld* dst);
  PF_Err (*convolve)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Rect* area, int32_t flags,
                     int32_t kernel_size, void* a_kernel, void* r_kernel, void* g_kernel,
                     void* b_kernel, PF_EffectWorld* dst);
  PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r);
  PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                 PF_EffectWorld* world);
  PF_Err (*gaussian_kernel)(PF_ProgPtr effect_ref, double kRadius, int32_t flags, double multiplier,
                            int32_t* diameter, void* kernel);
  // Calls pix_fn for the pixels of area and hands refcon through unchanged. The host may use
  // several threads, so pix_fn must not write shared state behind refcon without synchronization.
  // The first argument is in_data, not effect_ref.
  PF_Err (*iterate)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
  PF_Err (*premultiply)(PF_ProgPtr effect_ref, int32_t forward, PF_EffectWorld* dst);
  PF_Err (*premultiply_color)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Pixel* color,
                              int32_t forward, PF_EffectWorld* dst);
  // Fills the caller's record and gives it pixel memory, which the caller must release with
  // dispose_world.
  PF_Err (*new_world)(PF_ProgPtr effect_ref, int32_t width, int32_t height, int32_t flags,
                      PF_EffectWorld* world);
  PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  PF_Err (*iterate_origin)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                           void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
  // Each table is indexed by an 8-bit channel value and so needs 256 entries.
  PF_Err (*iterate_lut)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                        PF_EffectWorld* src, const PF_Rect* area, uint8_t* a_lut0, uint8_t* r_lut0,
                        uint8_t* g_lut0, uint8_t* b_lut0, PF_EffectWorld* dst);
  PF_Err (*transfer_rect)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags,
                          PF_Field field, const PF_Rect* src_rec, const PF_EffectWorld* src_world,
                          const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                          int32_t dest_x, int32_t dest_y, PF_EffectWorld* dst_world);
  PF_Err (*transform_world)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags,
                            PF_Field field, const PF_EffectWorld* src_world,
                            const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                            const PF_FloatMatrix* matrices, int32_t num_matrices,
                            PF_Boolean src2dst_matrix, const PF_Rect* dest_rect,
                            PF_EffectWorld* dst_world);
  // A PF_Handle points to the block's address, not to its data. Check the result for null, then
  // work through the pointer from host_lock_handle, unlock when done, and release the block with
  // host_dispose_handle.
  PF_Handle (*host_new_handle)(uint64_t size);  // 64-bit size, as the host declares it
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  PF_Err (*get_callback_addr)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags mode_flags,
                              PF_CallbackID which_callback, void** fn_ptr);
  // The compiler cannot check the arguments after selector and applies only the default
  // promotions: a float arrives as a double, an int16_t as an int.
  PF_Err (*app)(PF_ProgPtr effect_ref, int32_t selector, ...);
  // The 160 bytes embedded here put colorCB at 208 + 160 = 368, and its 64 bytes put
  // get_platform_data at 432.
  PF_ANSICallbacks ansi;
  PF_ColorCallbacks colorCB;
  PF_Err (*get_platform_data)(PF_ProgPtr effect_ref, PF_PlatDataID which, void* data);
  uint64_t (*host_get_handle_size)(PF_Handle pf_handle);
  PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, int32_t progress_base,
                                        int32_t progress_final, PF_EffectWorld* src,
                                        const PF_Rect* area, const PF_Point* origin, void* refcon,
                                        PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
  // Passes indices i below iterations to fn_func, possibly on several threads, so the order must
  // not matter. thread_index can select per-thread scratch memory. Neither in_data nor effect_ref
  // is passed, so fn_func must get them through refcon.
  PF_Err (*iterate_generic)(int32_t iterations, void* refcon,
                            PF_Err (*fn_func)(void* refcon, int32_t thread_index, int32_t i,
                                              int32_t iterations));
  // The size comes first. The handle is passed by address so that the host can replace it; copies
  // of the old handle or of its locked pointer must not be reused.
  PF_Err (*host_resize_handle)(uint64_t new_sizeL, PF_Handle* handle_ptr);
  PF_Err (*subpixel_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                              const PF_SampPB* params, PF_Pixel16* dst_pixel);
  PF_Err (*area_sample16)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                          PF_Pixel16* dst_pixel);
  PF_Err (*fill16)(PF_ProgPtr effect_ref, const PF_Pixel16* color, const PF_Rect* dst_rect,
                   PF_EffectWorld* world);
  PF_Err (*premultiply_color16)(PF_ProgPtr effect_ref, PF_EffectWorld* src, const PF_Pixel16* color,
                                int32_t forward, PF_EffectWorld* dst);
  // The worlds have the same type as in iterate, so the compiler cannot catch a wrong depth: use
  // this call only for worlds with 8-byte PF_Pixel16 pixels.
  PF_Err (*iterate16)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                      PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                      PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
  PF_Err (*iterate_origin16)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                             PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                             void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
  PF_Err (*iterate_origin_non_clip_src16)(PF_InData* in_data, int32_t progress_base,
                                          int32_t progress_final, PF_EffectWorld* src,
                                          const PF_Rect* area, const PF_Point* origin, void* refcon,
                                          PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
  // The pixel pointer comes back through pixPP. Check both the result and the pointer before use,
  // and choose the variant that fits the world's depth.
  PF_Err (*get_pixel_data8)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_Pixel8** pixPP);
  PF_Err (*get_pixel_data16)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_Pixel16** pixPP);
  int32_t reserved[1];
};
#if VEXTREL_HOST_LAYOUT_64
// Slots without a line of their own, such as blend and convolve between 40 and 64, are held in
// place by declaration order alone.
static_assert(sizeof(PF_UtilCallbacks) == 552 && alignof(PF_UtilCallbacks) == 8);
static_assert(offsetof(PF_UtilCallbacks, begin_sampling) == 0);
static_assert(offsetof(PF_UtilCallbacks, get_batch_func_is_deprecated) == 24);
static_assert(offsetof(PF_UtilCallbacks, composite_rect) == 40);
static_assert(offsetof(PF_UtilCallbacks, copy) == 64);
static_assert(offsetof(PF_UtilCallbacks, fill) == 72);
static_assert(offsetof(PF_UtilCallbacks, iterate) == 88);
static_assert(offsetof(PF_UtilCallbacks, new_world) == 112);
static_assert(offsetof(PF_UtilCallbacks, transform_world) == 152);
static_assert(offsetof(PF_UtilCallbacks, host_new_handle) == 160);
static_assert(offsetof(PF_UtilCallbacks, host_lock_handle) == 168);
static_assert(offsetof(PF_UtilCallbacks, host_unlock_handle) == 176);
static_assert(offsetof(PF_UtilCallbacks, host_dispose_handle) == 184);
static_assert(offsetof(PF_UtilCallbacks, get_callback_addr) == 192);
static_assert(offsetof(PF_UtilCallbacks, app) == 200);
static_assert(offsetof(PF_UtilCallbacks, ansi) == 208);
static_assert(offsetof(PF_UtilCallbacks, colorCB) == 368);
static_assert(offsetof(PF_UtilCallbacks, get_platform_data) == 432);
static_assert(offsetof(PF_UtilCallbacks, host_get_handle_size) == 440);
static_assert(offsetof(PF_UtilCallbacks, iterate_origin_non_clip_src) == 448);
static_assert(offsetof(PF_UtilCallbacks, iterate_generic) == 456);
static_assert(offsetof(PF_UtilCallbacks, host_resize_handle) == 464);
static_assert(offsetof(PF_UtilCallbacks, subpixel_sample16) == 472);
static_assert(offsetof(PF_UtilCallbacks, fill16) == 488);
static_assert(offsetof(PF_UtilCallbacks, iterate16) == 504);
static_assert(offsetof(PF_UtilCallbacks, get_pixel_data8) == 528);
static_assert(offsetof(PF_UtilCallbacks, get_pixel_data16) == 536);
static_assert(offsetof(PF_UtilCallbacks, reserved) == 544);
// ansi is embedded, so the offsets simply add up, here 208 + 104 = 312: one load of the utils
// pointer reaches the slot.
static_assert(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, sqrt) == 312);
static_assert(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, sprintf) == 328);
static_assert(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, strcpy) == 336);
#endif

// The host's basic suite. The system only keeps a pointer to it.
struct SPBasicSuite {
  // Stores a pointer to a table of functions through suite. Balance it with ReleaseSuite for the
  // same name and version; the table must not be used after that.
  int32_t (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  int32_t (*ReleaseSuite)(const char* name, int32_t version);
  int32_t (*IsEqual)(const char* token1, const char* token2);
  // The address comes back through block, and the int32_t result is an error code. Release the
  // memory with FreeBlock, not with the C++ runtime.
  int32_t (*AllocateBlock)(uint64_t size, void** block);
  int32_t (*FreeBlock)(void* block);
  // After success only the address in new_block is valid, since the block may have moved.
  int32_t (*ReallocateBlock)(void* block, uint64_t new_size, void** new_block);
  int32_t (*Undefined)(void);
};
#if VEXTREL_HOST_LAYOUT_64
static_assert(sizeof(SPBasicSuite) == 56 && alignof(SPBasicSuite) == 8);
static_assert(offsetof(SPBasicSuite, AcquireSuite) == 0);
static_assert(offsetof(SPBasicSuite, ReleaseSuite) == 8);
static_assert(offsetof(SPBasicSuite, IsEqual) == 16);
static_assert(offsetof(SPBasicSuite, AllocateBlock) == 24);
static_assert(offsetof(SPBasicSuite, FreeBlock) == 32);
static_assert(offsetof(SPBasicSuite, ReallocateBlock) == 40);
static_assert(offsetof(SPBasicSuite, Undefined) == 48);
#endif
