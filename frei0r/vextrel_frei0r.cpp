// vextrel.so: the effect as a frei0r filter (API 1.2, RGBA8888). The exported f0r_* functions
// are the frei0r side; every frame goes through MainEntry with the records of rain_host.h.
//
// Time. frei0r says that f0r_update's time is in seconds, and MLT and GStreamer pass seconds;
// ffmpeg's frei0r filter passes milliseconds. The first update of an instance looks at who
// called it: when the return address lies in libavfilter (the object that also holds
// avfilter_version, or a file named libavfilter*), the instance takes milliseconds, else seconds.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <frei0r.h>
}

#include "frei0r/rain_host.h"

namespace {

using frei0r_host::FREI0R_PARAM_COUNT;
using frei0r_host::RainInstance;
using frei0r_host::RATE_PARAM;
using frei0r_host::SLIDER_COUNT;
using frei0r_host::TimeUnit;

// The frei0r names, in the effect's order, and what each slider's unit is.
struct ParamText {
  const char* name;
  const char* what;
  const char* unit;
};
constexpr std::array<ParamText, FREI0R_PARAM_COUNT> PARAM_TEXTS = {{
    {"Amount", "How many drops", "5 drops a unit"},
    {"Speed", "Fall speed", "1 is the normal fall"},
    {"Angle", "Slant of the fall", "hundredths of a pixel sideways per pixel down"},
    {"Angle variation", "Spread of the slant from drop to drop",
     "hundredths of a pixel sideways per pixel down"},
    {"Drop size", "Half-width of the nearest streaks", "pixels"},
    {"Opacity", "Opacity of the streaks", "percent"},
    {"Source depth", "Share of the drops that fall in front of the picture", "percent"},
    {"Frame rate", "Frames per second of the clip, as 30, 25, 30000/1001 or 29.97", nullptr},
}};

std::string FormatSlider(PF_Fixed value, const frei0r_host::SliderRange& range) {
  double shown = static_cast<double>(value) / 65536.0;
  if (range.percent) {
    shown *= 100.0;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", static_cast<int>(range.precision), shown);
  return text;
}

// "Fall speed, 0.10 to 10.00 (1 is the normal fall), default 1.00; frei0r's 0 to 1 spans the
// range".
std::string Explanation(int index) {
  const ParamText& text = PARAM_TEXTS[static_cast<size_t>(index)];
  if (index == RATE_PARAM) {
    return std::string(text.what) + "; default " + frei0r_host::DEFAULT_RATE;
  }
  const frei0r_host::SliderRange& range = frei0r_host::Sliders().ranges[static_cast<size_t>(index)];
  return std::string(text.what) + ", " + FormatSlider(range.validMin, range) + " to " +
         FormatSlider(range.validMax, range) + " (" + text.unit + "), default " +
         FormatSlider(range.defaultValue, range) + "; frei0r's 0 to 1 spans the range";
}

const std::array<std::string, FREI0R_PARAM_COUNT>& Explanations() {
  static const std::array<std::string, FREI0R_PARAM_COUNT> EXPLANATIONS = [] {
    std::array<std::string, FREI0R_PARAM_COUNT> texts;
    for (int i = 0; i < FREI0R_PARAM_COUNT; ++i) {
      texts[static_cast<size_t>(i)] = Explanation(i);
    }
    return texts;
  }();
  return EXPLANATIONS;
}

// The object (shared library or program) that holds `address`, by its load address.
const void* ObjectOf(const void* address, const char** fileName) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) {
    return nullptr;
  }
  if (fileName != nullptr) {
    *fileName = info.dli_fname;
  }
  return info.dli_fbase;
}

TimeUnit TimeUnitOfCaller(const void* returnAddress) {
  const char* fileName = nullptr;
  const void* caller = ObjectOf(returnAddress, &fileName);
  if (caller == nullptr) {
    return TimeUnit::SECONDS;
  }
  const void* avfilter = dlsym(RTLD_DEFAULT, "avfilter_version");
  if (avfilter != nullptr && ObjectOf(avfilter, nullptr) == caller) {
    return TimeUnit::MILLISECONDS;
  }
  const char* base = fileName != nullptr ? std::strrchr(fileName, '/') : nullptr;
  base = base != nullptr ? base + 1 : fileName;
  if (base != nullptr && std::strncmp(base, "libavfilter", 11) == 0) {
    return TimeUnit::MILLISECONDS;
  }
  return TimeUnit::SECONDS;
}

struct Instance {
  Instance(unsigned width, unsigned height) : rain(width, height) {}
  RainInstance rain;
  bool unitKnown = false;
  TimeUnit unit = TimeUnit::SECONDS;
};

void Update(Instance* instance, double time, const uint32_t* in, uint32_t* out,
            const void* returnAddress) {
  if (instance == nullptr || in == nullptr || out == nullptr) {
    return;
  }
  if (!instance->unitKnown) {
    instance->unit = TimeUnitOfCaller(returnAddress);
    instance->unitKnown = true;
  }
  RainInstance& rain = instance->rain;
  rain.Render(frei0r_host::FrameIndex(time, instance->unit, rain.Rate()), in, out);
}

}  // namespace

extern "C" {

int f0r_init() {
  try {
    return frei0r_host::Sliders().ok && !Explanations().empty() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The effect keeps nothing global; what f0r_init learnt stays until the library is unloaded.
void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) {
    return;
  }
  info->name = "Vextrel";
  info->author = "Vextrel";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 2;
  info->minor_version = 1;
  info->num_params = FREI0R_PARAM_COUNT;
  info->explanation = "Soft rain streaks falling in front of and behind the picture";
}

void f0r_get_param_info(f0r_param_info_t* info, int paramIndex) {
  if (info == nullptr || paramIndex < 0 || paramIndex >= FREI0R_PARAM_COUNT) {
    return;
  }
  const size_t index = static_cast<size_t>(paramIndex);
  info->name = PARAM_TEXTS[index].name;
  info->type = paramIndex == RATE_PARAM ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE;
  try {
    info->explanation = Explanations()[index].c_str();
  } catch (...) {
    info->explanation = PARAM_TEXTS[index].what;
  }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    auto* instance = new Instance(width, height);
    if (!instance->rain.Ready()) {
      delete instance;
      return nullptr;
    }
    return instance;
  } catch (...) {
    return nullptr;
  }
}

void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Instance*>(instance);
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int paramIndex) {
  auto* self = static_cast<Instance*>(instance);
  if (self == nullptr || param == nullptr) {
    return;
  }
  if (paramIndex >= 0 && paramIndex < SLIDER_COUNT) {
    self->rain.SetUnit(paramIndex, *static_cast<const f0r_param_double*>(param));
  } else if (paramIndex == RATE_PARAM) {
    self->rain.SetRate(*static_cast<const f0r_param_string*>(param));
  }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int paramIndex) {
  auto* self = static_cast<Instance*>(instance);
  if (self == nullptr || param == nullptr) {
    return;
  }
  if (paramIndex >= 0 && paramIndex < SLIDER_COUNT) {
    *static_cast<f0r_param_double*>(param) = self->rain.Unit(paramIndex);
  } else if (paramIndex == RATE_PARAM) {
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(self->rain.RateText());
  }
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  Update(static_cast<Instance*>(instance), time, inframe, outframe, __builtin_return_address(0));
}

void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                 const uint32_t* /*inframe2*/, const uint32_t* /*inframe3*/, uint32_t* outframe) {
  Update(static_cast<Instance*>(instance), time, inframe1, outframe, __builtin_return_address(0));
}

}  // extern "C"
