// The C interface of the playground page: the effect's slider definitions, one frame rendered as
// vextrel-render renders it (the built-in preview scene or a decoded still, through MainEntry on
// the emulated host), the frame for the canvas, and its PNG file. One frame at a time, on the
// thread that calls (the page's worker).
#include <emscripten/emscripten.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "playground/image_decode.h"
#include "playground/png_encode.h"
#include "plugin/main_entry.h"
#include "tools/cli/options.h"
#include "tools/frame/effect_run.h"
#include "tools/frame/samples.h"
#include "tools/preview/patterns.h"

namespace {

// The fields of a render request, an array of int32 written by the page.
enum RequestField {
  REQ_WIDTH,  // the scene's full size (a still has its own)
  REQ_HEIGHT,
  REQ_DEPTH,   // 8 or 16
  REQ_SOURCE,  // 0 the built-in scene, 1 the decoded still
  REQ_TIME_SCALE,
  REQ_TIME_STEP,
  REQ_FRAME,
  REQ_DOWNSAMPLE_NUM,  // the host's downsample factor, both directions
  REQ_DOWNSAMPLE_DEN,
  REQ_SLIDERS,  // PARAM_AMOUNT .. PARAM_SOURCE_DEPTH, raw 16.16
  REQ_COUNT = REQ_SLIDERS + PARAM_COUNT - 1
};

// The input layer as last made, kept while its description stays the same.
struct InputKey {
  int32_t width = -1;
  int32_t height = -1;
  int depth = 0;
  int source = -1;
  uint64_t stillGeneration = 0;
  bool operator==(const InputKey& o) const {
    return width == o.width && height == o.height && depth == o.depth && source == o.source &&
           stillGeneration == o.stillGeneration;
  }
};

struct State {
  std::optional<playground::DecodedStill> still;
  uint64_t stillGeneration = 0;
  InputKey inputKey;
  std::shared_ptr<const frame::Image> input;
  // The instance of the last render and the request fields it was made for (all but the size,
  // source and frame). Frames at other times reuse it: its cache record never changes a picture
  // while the sliders stay the same. New sliders, rate or downsample take a new instance.
  std::unique_ptr<frame::EffectRun> run;
  std::vector<int32_t> runFields;
  bool runHasInput = false;
  // The request of State::frame and the still it was rendered over (a frame asked for again, to
  // be saved, is the one shown); empty when the last render failed.
  std::vector<int32_t> frameRequest;
  uint64_t frameStill = 0;
  frame::Image frame;            // the last frame rendered, as the effect left it
  std::vector<uint8_t> display;  // that frame as 8-bit RGBA for the canvas
  std::vector<uint8_t> png;
  std::string text;  // the last string handed out
};

State& TheState() {
  static State state;
  return state;
}

const char* Hand(std::string text) {
  State& s = TheState();
  s.text = std::move(text);
  return s.text.c_str();
}

// A side reduced as the host reduces it: side x N / D, rounded up.
int32_t Reduced(int32_t side, int32_t num, int32_t den) {
  return static_cast<int32_t>((int64_t{side} * num + den - 1) / den);
}

// True when the input layer was made anew.
bool MakeInput(const int32_t* request) {
  State& s = TheState();
  const int depth = request[REQ_DEPTH];
  const int32_t num = request[REQ_DOWNSAMPLE_NUM];
  const int32_t den = request[REQ_DOWNSAMPLE_DEN];
  InputKey key;
  key.depth = depth;
  key.source = request[REQ_SOURCE];
  if (key.source == 1) {
    if (!s.still) {
      throw std::runtime_error("no image has been loaded");
    }
    key.width = Reduced(s.still->width, num, den);
    key.height = Reduced(s.still->height, num, den);
    key.stillGeneration = s.stillGeneration;
  } else {
    key.width = Reduced(request[REQ_WIDTH], num, den);
    key.height = Reduced(request[REQ_HEIGHT], num, den);
  }
  if (key == s.inputKey) {
    return false;
  }
  if (key.source == 1) {
    frame::Image full = playground::StillAtDepth(*s.still, depth);
    s.input = std::make_shared<const frame::Image>(
        num == den ? std::move(full) : playground::ReduceImage(full, key.width, key.height));
  } else {
    s.input = std::make_shared<const frame::Image>(
        preview::MakePattern("skyline", key.width, key.height, depth));
  }
  s.inputKey = key;
  return true;
}

void MakeDisplay() {
  State& s = TheState();
  s.display.resize(s.frame.PixelCount() * 4u);
  for (size_t i = 0; i < s.display.size(); ++i) {
    const uint16_t v = s.frame.Sample(i / 4u, static_cast<int>(i % 4u));
    s.display[i] = s.frame.depth == 16 ? frame::DeepToEight(v) : static_cast<uint8_t>(v);
  }
}

frame::EffectSettings SettingsOf(const int32_t* request) {
  frame::EffectSettings settings;
  settings.timeScale = static_cast<uint32_t>(request[REQ_TIME_SCALE]);
  settings.timeStep = request[REQ_TIME_STEP];
  settings.localTimeStep = request[REQ_TIME_STEP];
  const PF_RationalScale downsample{request[REQ_DOWNSAMPLE_NUM],
                                    static_cast<uint32_t>(request[REQ_DOWNSAMPLE_DEN])};
  settings.downsampleX = downsample;
  settings.downsampleY = downsample;
  settings.checkHost = false;  // as the tool renders
  for (size_t i = 0; i + 1 < PARAM_COUNT; ++i) {
    frame::SliderSetting slider;
    slider.value = request[REQ_SLIDERS + i];
    settings.sliders[PARAM_AMOUNT + i] = slider;
  }
  return settings;
}

void CheckRequest(const int32_t* request) {
  const int32_t num = request[REQ_DOWNSAMPLE_NUM];
  const int32_t den = request[REQ_DOWNSAMPLE_DEN];
  if (request[REQ_DEPTH] != 8 && request[REQ_DEPTH] != 16) {
    throw std::runtime_error("bits per channel must be 8 or 16");
  }
  if (num < 1 || den < num || request[REQ_TIME_SCALE] < 1 || request[REQ_TIME_STEP] < 1) {
    throw std::runtime_error("the downsample factor or the frame rate is not usable");
  }
  if (request[REQ_FRAME] < 0 ||
      int64_t{request[REQ_FRAME]} * request[REQ_TIME_STEP] > int64_t{INT32_MAX}) {
    throw std::runtime_error("the frame's host time is beyond the host's 32-bit time");
  }
  if (request[REQ_SOURCE] == 0 &&
      (request[REQ_WIDTH] < 1 || request[REQ_HEIGHT] < 1 ||
       request[REQ_WIDTH] > frame::MAX_IMAGE_SIDE || request[REQ_HEIGHT] > frame::MAX_IMAGE_SIDE)) {
    throw std::runtime_error("the scene size is not usable");
  }
}

// One frame into State::frame; the effect's nonzero result, with its message when it shows one.
// The request fields that an instance's settings come from.
std::vector<int32_t> RunFields(const int32_t* request) {
  std::vector<int32_t> fields(request + REQ_TIME_SCALE, request + REQ_COUNT);
  fields[REQ_FRAME - REQ_TIME_SCALE] = 0;
  return fields;
}

// The instance for a request: the last one when it was made for the same settings, else a new
// one after global, parameter and sequence set-up; "" or the reason it could not start.
std::string PrepareRun(const int32_t* request, bool newInput) {
  State& s = TheState();
  std::vector<int32_t> fields = RunFields(request);
  if (!s.run || fields != s.runFields) {
    s.run.reset();
    auto run = std::make_unique<frame::EffectRun>(SettingsOf(request));
    std::string failed;
    const frame::CommandOutcome outcome = run->Start(&failed);
    if (outcome.result != PF_Err_NONE) {
      return failed + " failed with error " + std::to_string(outcome.result) + " " +
             outcome.message;
    }
    s.run = std::move(run);
    s.runFields = std::move(fields);
    s.runHasInput = false;
  }
  if (newInput || !s.runHasInput) {
    s.run->SetInput(s.input);
    s.runHasInput = true;
  }
  return std::string();
}

// One frame into State::frame; the effect's nonzero result, with its message when it shows one.
std::string Render(const int32_t* request) {
  CheckRequest(request);
  State& s = TheState();
  std::vector<int32_t> fields(request, request + REQ_COUNT);
  if (fields == s.frameRequest && s.frameStill == s.stillGeneration) {
    return std::string();
  }
  s.frameRequest.clear();
  const bool newInput = MakeInput(request);
  std::string failed = PrepareRun(request, newInput);
  if (!failed.empty()) {
    return failed;
  }
  const frame::CommandOutcome outcome =
      s.run->RenderFrame(request[REQ_FRAME] * request[REQ_TIME_STEP], &s.frame);
  MakeDisplay();
  if (outcome.result != PF_Err_NONE) {
    s.run.reset();  // a failed render may leave its record anywhere: the next one starts afresh
    return "the render failed with error " + std::to_string(outcome.result) + " " + outcome.message;
  }
  return std::string();
}

void AppendInt(std::string& json, const char* name, int64_t value) {
  json += "\"" + std::string(name) + "\":" + std::to_string(value) + ",";
}

// One slider as the effect registered it: the tool's option, the label's GBK bytes, its ranges,
// default, precision and display.
std::string SliderJson(const cli::SliderOptionInfo& option, const PF_ParamDef& def) {
  std::string json = "{";
  AppendInt(json, "index", option.param);
  json += "\"option\":\"" + std::string(option.flag) + "\",\"label\":[";
  for (size_t i = 0; i < sizeof(def.name) && def.name[i] != '\0'; ++i) {
    json += (i > 0 ? "," : "") + std::to_string(static_cast<unsigned char>(def.name[i]));
  }
  json += "],";
  const PF_FixedSliderDef& fd = def.u.fd;
  AppendInt(json, "type", def.param_type);
  AppendInt(json, "validMin", fd.valid_min);
  AppendInt(json, "validMax", fd.valid_max);
  AppendInt(json, "sliderMin", fd.slider_min);
  AppendInt(json, "sliderMax", fd.slider_max);
  AppendInt(json, "defaultValue", fd.dephault);
  AppendInt(json, "precision", fd.precision);
  json += std::string("\"percent\":") +
          ((fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0 ? "true" : "false") + "}";
  return json;
}

std::string Describe() {
  harness::Host host;
  host.SetLogEnabled(false);
  harness::EffectInstance effect(host, &MainEntry);
  if (effect.GlobalSetup() != PF_Err_NONE || effect.ParamsSetup() != PF_Err_NONE) {
    throw std::runtime_error("the effect failed its parameter set-up");
  }
  const std::vector<harness::RegisteredParam>& registered = host.Registered();
  std::string json = "{\"sliders\":[";
  for (const cli::SliderOptionInfo& option : cli::SliderOptions()) {
    const size_t at = static_cast<size_t>(option.param - 1);
    if (at >= registered.size()) {
      throw std::runtime_error("the effect registered fewer sliders than the tool knows");
    }
    json += (option.param > PARAM_AMOUNT ? "," : "") + SliderJson(option, registered[at].def);
  }
  effect.GlobalSetdown();
  return json + "]}";
}

std::string ErrorText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    return "error: not enough memory for a frame of this size";
  }
  return std::string("error: ") + e.what();
}

}  // namespace

extern "C" {

// The sliders as JSON, or "error: ..." when the effect's set-up fails.
EMSCRIPTEN_KEEPALIVE const char* PlaygroundDescribe() {
  try {
    return Hand(Describe());
  } catch (const std::exception& e) {
    return Hand(ErrorText(e));
  }
}

EMSCRIPTEN_KEEPALIVE int PlaygroundRequestFields() {
  return REQ_COUNT;
}

// The 16.16 value of a decimal as the command line reads it; 0 when the text is not a number.
EMSCRIPTEN_KEEPALIVE int PlaygroundParseFixed(const char* text, int32_t* value) {
  try {
    *value = frame::ParseFixed(text, "value");
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// The shortest decimal that the command line reads back as exactly `value`.
EMSCRIPTEN_KEEPALIVE const char* PlaygroundFormatFixed(int32_t value) {
  return Hand(cli::FormatFixed(value));
}

// Decodes a PNG or JPEG file; "" when it was read, else the reason.
EMSCRIPTEN_KEEPALIVE const char* PlaygroundLoadImage(const uint8_t* bytes, int size) {
  State& s = TheState();
  try {
    s.still = playground::DecodeStill(bytes, static_cast<size_t>(size));
    ++s.stillGeneration;
    return Hand("");
  } catch (const std::exception& e) {
    return Hand(ErrorText(e));
  }
}

EMSCRIPTEN_KEEPALIVE int PlaygroundImageWidth() {
  return TheState().still ? TheState().still->width : 0;
}
EMSCRIPTEN_KEEPALIVE int PlaygroundImageHeight() {
  return TheState().still ? TheState().still->height : 0;
}
EMSCRIPTEN_KEEPALIVE int PlaygroundImageBits() {
  return TheState().still ? (TheState().still->wide ? 16 : 8) : 0;
}

// Renders the frame of a request (REQ_COUNT int32 values); "" on success, else the reason.
EMSCRIPTEN_KEEPALIVE const char* PlaygroundRender(const int32_t* request) {
  try {
    return Hand(Render(request));
  } catch (const std::exception& e) {
    return Hand(ErrorText(e));
  }
}

EMSCRIPTEN_KEEPALIVE const uint8_t* PlaygroundFrameRgba8() {
  return TheState().display.data();
}
EMSCRIPTEN_KEEPALIVE int PlaygroundFrameWidth() {
  return TheState().frame.width;
}
EMSCRIPTEN_KEEPALIVE int PlaygroundFrameHeight() {
  return TheState().frame.height;
}

// The last frame as a PNG file; its size, or 0 when it could not be made.
EMSCRIPTEN_KEEPALIVE int PlaygroundEncodePng() {
  State& s = TheState();
  try {
    s.png = playground::EncodePng(s.frame);
    return static_cast<int>(s.png.size());
  } catch (const std::exception&) {
    s.png.clear();
    return 0;
  }
}
EMSCRIPTEN_KEEPALIVE const uint8_t* PlaygroundPngData() {
  return TheState().png.data();
}

}  // extern "C"
