#include "frei0r/rain_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "plugin/main_entry.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the pixel conversions read R, G, B, A bytes as one little-endian word");

namespace frei0r_host {

// The slider values that the host gave for a frame the instance rendered, by its current_time.
struct RenderedValues {
  bool used = false;
  int32_t time = 0;
  std::array<PF_Fixed, PARAM_COUNT> values{};
};
// Frames remembered: the one before (read at every frame) and a few more, for a frame rendered
// again or a short step back.
constexpr size_t REMEMBERED_FRAMES = 4;

// Everything one render command hands the effect. The callbacks find it through effect_ref.
struct RainInstance::Records {
  PF_InData inData{};
  PF_OutData outData{};
  PF_UtilCallbacks utils{};
  SPBasicSuite basic{};
  std::array<PF_ParamDef, PARAM_COUNT> defs{};
  std::array<PF_ParamDef*, PARAM_COUNT + 1> params{};
  PF_LayerDef output{};
  const uint32_t* inFrame = nullptr;  // the update's input buffer, read by Copy
  bool copied = false;                // Copy wrote the output during this render
  std::array<RenderedValues, REMEMBERED_FRAMES> rendered{};
  size_t nextRendered = 0;  // the slot the next render fills
};

namespace {

constexpr int32_t SUITE_NOT_FOUND = 0x53214664;  // the basic suite's "suite not found" code
constexpr size_t TEXT_BUFFER_SIZE = 256;         // the effect's text buffers hold at least this

using Records = RainInstance::Records;

Records* RecordsOf(PF_ProgPtr effectRef) {
  return reinterpret_cast<Records*>(effectRef);
}

// frei0r's R, G, B, A bytes as the host's A, R, G, B, and back, one pixel as one word.
uint32_t HostPixelOf(uint32_t rgba) {
  return (rgba << 8) | (rgba >> 24);
}
uint32_t Frei0rPixelOf(uint32_t argb) {
  return (argb >> 8) | (argb << 24);
}

size_t PixelCount(const PF_LayerDef& world) {
  return static_cast<size_t>(world.width) * static_cast<size_t>(world.height);
}

// --- The callbacks that the effect calls. ---

// frei0r passes one set of values per frame and no animation curves. A slider read at the time
// of a frame this instance rendered lately gets the value given for that frame (so the effect's
// reads one frame back are exact for frames rendered in order); any other time gets the value
// given for the frame being rendered.
PF_Err CheckoutParam(PF_ProgPtr effectRef, PF_ParamIndex index, int32_t time, int32_t /*timeStep*/,
                     uint32_t /*timeScale*/, PF_ParamDef* param) {
  Records* records = RecordsOf(effectRef);
  if (records == nullptr || param == nullptr || index < PARAM_AMOUNT || index >= PARAM_COUNT) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const size_t slot = static_cast<size_t>(index);
  *param = records->defs[slot];
  for (const RenderedValues& frame : records->rendered) {
    if (frame.used && frame.time == time) {
      param->u.fd.value = frame.values[slot];
    }
  }
  return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr /*effectRef*/, PF_ParamDef* /*param*/) {
  return PF_Err_NONE;
}

PF_Err Progress(PF_ProgPtr /*effectRef*/, int32_t /*current*/, int32_t /*total*/) {
  return PF_Err_NONE;
}

// The input world describes the update's input buffer in frei0r's byte order; the copy converts
// it into the output world (the frei0r output buffer) in the host's.
PF_Err Copy(PF_ProgPtr effectRef, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
            PF_Rect* dstRect) {
  Records* records = RecordsOf(effectRef);
  if (records == nullptr || src == nullptr || dst != &records->output || srcRect != nullptr ||
      dstRect != nullptr || src->width != dst->width || src->height != dst->height) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const uint32_t* in = records->inFrame;
  uint32_t* out = reinterpret_cast<uint32_t*>(dst->data);
  const size_t count = PixelCount(*dst);
  for (size_t i = 0; i < count; ++i) {
    out[i] = HostPixelOf(in[i]);
  }
  records->copied = true;
  return PF_Err_NONE;
}

// Handles: a master pointer to a block, made at sequence set-up and freed at set-down.
PF_Handle NewHandle(uint64_t size) {
  void** master = new (std::nothrow) void*;
  if (master == nullptr) {
    return nullptr;
  }
  *master = ::operator new(static_cast<size_t>(size), std::nothrow);
  if (*master == nullptr) {
    delete master;
    return nullptr;
  }
  return master;
}

void* LockHandle(PF_Handle handle) {
  return handle != nullptr ? *handle : nullptr;
}

void UnlockHandle(PF_Handle /*handle*/) {}

void DisposeHandle(PF_Handle handle) {
  if (handle != nullptr) {
    ::operator delete(*handle);
    delete handle;
  }
}

double Sqrt(double value) {
  return std::sqrt(value);
}

int Sprintf(char* buffer, const char* format, ...) {
  va_list values;
  va_start(values, format);
  const int written = std::vsnprintf(buffer, TEXT_BUFFER_SIZE, format, values);
  va_end(values);
  return written;
}

char* Strcpy(char* dst, const char* src) {
  return std::strcpy(dst, src);
}

int32_t AcquireSuite(const char* /*name*/, int32_t /*version*/, const void** suite) {
  if (suite != nullptr) {
    *suite = nullptr;
  }
  return SUITE_NOT_FOUND;
}

int32_t ReleaseSuite(const char* /*name*/, int32_t /*version*/) {
  return SUITE_NOT_FOUND;
}

// The records of a command, with the callbacks above and `effectRef` as the instance's.
void InitRecords(Records& records) {
  records.utils.copy = &Copy;
  records.utils.host_new_handle = &NewHandle;
  records.utils.host_lock_handle = &LockHandle;
  records.utils.host_unlock_handle = &UnlockHandle;
  records.utils.host_dispose_handle = &DisposeHandle;
  records.utils.ansi.sqrt = &Sqrt;
  records.utils.ansi.sprintf = &Sprintf;
  records.utils.ansi.strcpy = &Strcpy;
  records.basic.AcquireSuite = &AcquireSuite;
  records.basic.ReleaseSuite = &ReleaseSuite;

  PF_InData& in = records.inData;
  in.inter.checkout_param = &CheckoutParam;
  in.inter.checkin_param = &CheckinParam;
  in.inter.progress = &Progress;
  in.utils = &records.utils;
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(&records);
  in.pica_basicP = &records.basic;
  in.quality = PF_Quality_HI;
  in.field = PF_Field_FRAME;
  in.num_params = PARAM_COUNT;
  in.downsample_x = PF_RationalScale{1, 1};
  in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  in.time_step = 1;
  in.local_time_step = 1;
  in.time_scale = 30;
  for (size_t i = 0; i < PARAM_COUNT; ++i) {
    records.params[i] = &records.defs[i];
  }
}

PF_Err Dispatch(Records& records, PF_Cmd cmd) {
  return MainEntry(cmd, &records.inData, &records.outData, records.params.data(), &records.output,
                   nullptr);
}

// --- Learning the sliders: global and parameter set-up with a host that keeps what add_param
// registers. ---

thread_local std::vector<PF_ParamDef>* registering = nullptr;

PF_Err AddParam(PF_ProgPtr /*effectRef*/, PF_ParamIndex index, PF_ParamDefPtr def) {
  if (registering == nullptr || def == nullptr || index != -1) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  registering->push_back(*def);
  return PF_Err_NONE;
}

EffectSliders LearnSliders() {
  Records records;
  InitRecords(records);
  records.inData.inter.add_param = &AddParam;
  std::vector<PF_ParamDef> registered;
  registering = &registered;
  EffectSliders sliders;
  const bool setUp = Dispatch(records, PF_Cmd_GLOBAL_SETUP) == PF_Err_NONE &&
                     Dispatch(records, PF_Cmd_PARAMS_SETUP) == PF_Err_NONE;
  registering = nullptr;
  if (!setUp || registered.size() != static_cast<size_t>(SLIDER_COUNT)) {
    return sliders;
  }
  for (size_t i = 0; i < registered.size(); ++i) {
    const PF_ParamDef& def = registered[i];
    if (def.param_type != PF_Param_FIX_SLIDER || def.u.fd.valid_max <= def.u.fd.valid_min) {
      return sliders;
    }
    sliders.ranges[i] =
        SliderRange{def.u.fd.valid_min, def.u.fd.valid_max, def.u.fd.dephault, def.u.fd.precision,
                    (def.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0};
  }
  sliders.ok = true;
  return sliders;
}

// The values of the frame just rendered, in place of the oldest remembered (or of the same time).
void Remember(Records& records) {
  const int32_t time = records.inData.current_time;
  RenderedValues* slot = &records.rendered[records.nextRendered];
  for (RenderedValues& frame : records.rendered) {
    if (frame.used && frame.time == time) {
      slot = &frame;
    }
  }
  if (slot == &records.rendered[records.nextRendered]) {
    records.nextRendered = (records.nextRendered + 1) % REMEMBERED_FRAMES;
  }
  slot->used = true;
  slot->time = time;
  for (size_t i = PARAM_AMOUNT; i < PARAM_COUNT; ++i) {
    slot->values[i] = records.defs[i].u.fd.value;
  }
}

void Forget(Records& records) {
  records.rendered = {};
  records.nextRendered = 0;
}

}  // namespace

const EffectSliders& Sliders() {
  static const EffectSliders LEARNT = LearnSliders();
  return LEARNT;
}

PF_Fixed SliderFromUnit(double v, const SliderRange& range) {
  if (std::isnan(v)) {
    return range.defaultValue;
  }
  const double unit = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  const double span = static_cast<double>(range.validMax) - static_cast<double>(range.validMin);
  const double raw = static_cast<double>(range.validMin) + unit * span;
  // Within [validMin, validMax] after rounding, so the conversion fits.
  const double rounded = std::round(raw);
  if (rounded <= static_cast<double>(range.validMin)) {
    return range.validMin;
  }
  if (rounded >= static_cast<double>(range.validMax)) {
    return range.validMax;
  }
  return static_cast<PF_Fixed>(rounded);
}

double UnitFromSlider(PF_Fixed value, const SliderRange& range) {
  return (static_cast<double>(value) - static_cast<double>(range.validMin)) /
         (static_cast<double>(range.validMax) - static_cast<double>(range.validMin));
}

int32_t FrameIndex(double time, TimeUnit unit, frame::FrameRate rate) {
  if (std::isnan(time) || rate.timeStep <= 0) {
    return 0;
  }
  const double seconds = unit == TimeUnit::MILLISECONDS ? time / 1000.0 : time;
  const double frames = std::round(seconds * static_cast<double>(rate.timeScale) /
                                   static_cast<double>(rate.timeStep));
  // current_time = n x timeStep stays within int32.
  const double last = static_cast<double>(INT32_MAX / rate.timeStep);
  if (frames >= last) {
    return static_cast<int32_t>(last);
  }
  if (frames <= -last) {
    return static_cast<int32_t>(-last);
  }
  return static_cast<int32_t>(frames);
}

RainInstance::RainInstance(uint32_t width, uint32_t height)
    : width_(width), height_(height), records_(std::make_unique<Records>()) {
  const EffectSliders& sliders = Sliders();
  for (size_t i = 0; i < values_.size(); ++i) {
    values_[i] = sliders.ranges[i].defaultValue;
  }
  Records& records = *records_;
  InitRecords(records);
  // Both worlds describe the frei0r buffers of the current update, rows back to back.
  const bool fits = width <= static_cast<uint32_t>(INT32_MAX / 4) && height <= INT32_MAX;
  const int32_t w = fits ? static_cast<int32_t>(width) : 0;
  const int32_t h = fits ? static_cast<int32_t>(height) : 0;
  for (PF_LayerDef* world : {&records.defs[PARAM_INPUT].u.ld, &records.output}) {
    world->width = w;
    world->height = h;
    world->rowbytes = w * 4;
    world->extent_hint = PF_LRect{0, 0, w, h};
    world->pix_aspect_ratio = PF_RationalScale{1, 1};
    world->world_flags = PF_WorldFlag_WRITEABLE;
  }
  records.inData.width = w;
  records.inData.height = h;
  records.inData.extent_hint = PF_LRect{0, 0, w, h};
  for (size_t i = 0; i < values_.size(); ++i) {
    PF_ParamDef& def = records.defs[i + 1];
    def.param_type = PF_Param_FIX_SLIDER;
    def.uu.id = static_cast<int32_t>(i + 1);
  }
  ready_ = fits && sliders.ok && Dispatch(records, PF_Cmd_SEQUENCE_SETUP) == PF_Err_NONE &&
           records.outData.sequence_data != nullptr;
}

RainInstance::~RainInstance() {
  Records& records = *records_;
  records.inData.sequence_data = records.outData.sequence_data;
  Dispatch(records, PF_Cmd_SEQUENCE_SETDOWN);
}

void RainInstance::SetUnit(int slider, double v) {
  SetSliderValue(slider, SliderFromUnit(v, Sliders().ranges[static_cast<size_t>(slider)]));
}

double RainInstance::Unit(int slider) const {
  return UnitFromSlider(SliderValue(slider), Sliders().ranges[static_cast<size_t>(slider)]);
}

void RainInstance::SetSliderValue(int slider, PF_Fixed value) {
  values_[static_cast<size_t>(slider)] = value;
}

bool RainInstance::SetRate(const char* text) {
  if (text == nullptr) {
    return false;
  }
  if (rateText_ == text) {
    return true;  // MLT sends every parameter again before every frame
  }
  frame::FrameRate rate{};
  try {
    rate = frame::ParseFrameRate(text, "Frame rate");
  } catch (const std::exception&) {
    return false;
  }
  rateText_ = text;
  if (rate.timeScale != rate_.timeScale || rate.timeStep != rate_.timeStep) {
    rate_ = rate;
    // The record's time and the remembered frames' are in units of the old rate: start afresh.
    Records& records = *records_;
    Forget(records);
    records.inData.sequence_data = records.outData.sequence_data;
    ready_ = ready_ && Dispatch(records, PF_Cmd_SEQUENCE_RESETUP) == PF_Err_NONE &&
             records.outData.sequence_data != nullptr;
  }
  return true;
}

PF_Err RainInstance::Render(int32_t frame, const uint32_t* in, uint32_t* out) {
  Records& records = *records_;
  const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  PF_Err result = PF_Err_BAD_CALLBACK_PARAM;
  records.copied = false;
  if (ready_ && count > 0) {
    PF_InData& inData = records.inData;
    inData.current_time = frame * rate_.timeStep;  // FrameIndex keeps the product within int32
    inData.time_step = rate_.timeStep;
    inData.local_time_step = rate_.timeStep;
    inData.time_scale = rate_.timeScale;
    inData.sequence_data = records.outData.sequence_data;
    for (size_t i = 0; i < values_.size(); ++i) {
      records.defs[i + 1].u.fd.value = values_[i];
    }
    records.defs[PARAM_INPUT].u.ld.data =
        const_cast<PF_Pixel*>(reinterpret_cast<const PF_Pixel*>(in));
    records.output.data = reinterpret_cast<PF_Pixel*>(out);
    records.inFrame = in;
    records.outData.out_flags = 0;
    records.outData.return_msg[0] = '\0';
    result = Dispatch(records, PF_Cmd_RENDER);
    Remember(records);
  }
  if (records.copied) {
    for (size_t i = 0; i < count; ++i) {
      out[i] = Frei0rPixelOf(out[i]);
    }
  } else if (in != out && count > 0) {
    std::memcpy(out, in, count * sizeof(uint32_t));
  }
  return result;
}

}  // namespace frei0r_host
