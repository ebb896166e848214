// The slider set: labels (GBK bytes), ranges, defaults, precision and display of each slider.
#include "plugin/params.h"

#include <cstring>

#include "render/rain_params.h"

namespace {

struct SliderSpec {
  RainParam index;
  const char* label;  // GBK bytes, written as escapes so that no compiler re-encodes them
  PF_Fixed validMin;
  PF_Fixed validMax;
  PF_Fixed sliderMin;
  PF_Fixed sliderMax;
  PF_Fixed defaultValue;
  int16_t precision;
  bool percent;
};

// Ranges and defaults are the registered 16.16 bit patterns. Speed's minimum (0x1999) and
// Opacity's default (0x3333) are 0.1 and 0.2 truncated, not rounded; both are meant.
constexpr SliderSpec SLIDERS[] = {
    // "数量" Amount
    {PARAM_AMOUNT, "\xCA\xFD\xC1\xBF", 0x00000000, 0x27100000, 0x00000000, 0x03E80000, 0x012C0000,
     1, false},
    // "速度" Speed
    {PARAM_SPEED, "\xCB\xD9\xB6\xC8", 0x00001999, 0x000A0000, 0x00001999, 0x00020000, 0x00010000, 2,
     false},
    // "角度" Angle
    {PARAM_ANGLE, "\xBD\xC7\xB6\xC8", static_cast<PF_Fixed>(0xFFC40000u), 0x003C0000,
     static_cast<PF_Fixed>(0xFFE20000u), 0x001E0000, 0x000A0000, 1, false},
    // "角度变化" Angle variation
    {PARAM_ANGLE_VARIATION, "\xBD\xC7\xB6\xC8\xB1\xE4\xBB\xAF", 0x00000000, 0x003C0000, 0x00000000,
     0x001E0000, 0x000A0000, 1, false},
    // "雨滴大小" Drop size
    {PARAM_DROP_SIZE, "\xD3\xEA\xB5\xCE\xB4\xF3\xD0\xA1", 0x00000000, 0x001E0000, 0x00010000,
     0x00050000, 0x00020000, 1, false},
    // "不透明度" Opacity
    {PARAM_OPACITY, "\xB2\xBB\xCD\xB8\xC3\xF7\xB6\xC8", 0x00000000, 0x00010000, 0x00000000,
     0x00010000, 0x00003333, 1, true},
    // "来源深度" Source depth
    {PARAM_SOURCE_DEPTH, "\xC0\xB4\xD4\xB4\xC9\xEE\xB6\xC8", 0x00000000, 0x00010000, 0x00000000,
     0x00010000, 0x00010000, 1, true},
};
static_assert(sizeof(SLIDERS) / sizeof(SLIDERS[0]) == PARAM_COUNT - 1);

// Fills def for one slider. Every field not set here stays zero: the record is cleared first so
// that nothing carries over from the previous slider.
void FillSliderDef(const PF_InData* in_data, const SliderSpec& spec, PF_ParamDef* def) {
  std::memset(def, 0, sizeof(*def));
  in_data->utils->ansi.strcpy(def->name, spec.label);
  def->param_type = PF_Param_FIX_SLIDER;
  PF_FixedSliderDef& fd = def->u.fd;
  fd.value_str[0] = '\0';
  fd.value_desc[0] = '\0';
  fd.valid_min = spec.validMin;
  fd.valid_max = spec.validMax;
  fd.slider_min = spec.sliderMin;
  fd.slider_max = spec.sliderMax;
  fd.dephault = spec.defaultValue;
  fd.value = spec.defaultValue;
  fd.precision = spec.precision;
  if (spec.percent) {
    fd.display_flags =
        static_cast<PF_ValueDisplayFlags>(fd.display_flags | PF_ValueDisplayFlag_PERCENT);
  }
  def->uu.id = spec.index;
}

}  // namespace

PF_Err SetupParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[]) {
  PF_ParamDef def;
  for (const SliderSpec& spec : SLIDERS) {
    FillSliderDef(in_data, spec, &def);
    // Index -1 appends after the last parameter, so the k-th slider takes index k.
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) {
      return err;
    }
  }
  out_data->num_params = PARAM_COUNT;
  return PF_Err_NONE;
}
