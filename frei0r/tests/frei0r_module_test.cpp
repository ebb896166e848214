// vextrel.so loaded with dlopen, as ffmpeg, MLT and GStreamer load it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <frei0r.h>
}

#include "reference.h"

namespace {

// The module's functions, looked up by name.
struct Module {
  // Null after a failed load. The function pointers then stay null too, so Complete() reports both
  // a failed load and a missing function.
  void* handle = nullptr;
  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_deinit) deinit = nullptr;
  decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
  decltype(&f0r_get_param_info) paramInfo = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) setParam = nullptr;
  decltype(&f0r_get_param_value) getParam = nullptr;
  decltype(&f0r_update) update = nullptr;

  // RTLD_NOW resolves the module's undefined symbols here, so a missing one fails the load and not
  // a later call. RTLD_LOCAL keeps its f0r_* names out of the global scope.
  Module() {
    handle = dlopen(VEXTREL_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      return;
    }
    Find(&init, "f0r_init");
    Find(&deinit, "f0r_deinit");
    Find(&pluginInfo, "f0r_get_plugin_info");
    Find(&paramInfo, "f0r_get_param_info");
    Find(&construct, "f0r_construct");
    Find(&destruct, "f0r_destruct");
    Find(&setParam, "f0r_set_param_value");
    Find(&getParam, "f0r_get_param_value");
    Find(&update, "f0r_update");
  }
  // The pointers looked up above dangle once the library is unmapped, so instances must be
  // destructed before the Module goes out of scope.
  ~Module() {
    if (handle != nullptr) {
      dlclose(handle);
    }
  }
  // A copy would close the same handle a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // F is deduced from the field, so each pointer gets the signature declared in frei0r.h. An
  // absent name gives null.
  template <typename F>
  void Find(F* function, const char* name) {
    *function = reinterpret_cast<F>(dlsym(handle, name));
  }
  bool Complete() const {
    return handle != nullptr && init && deinit && pluginInfo && paramInfo && construct &&
           destruct && setParam && getParam && update;
  }
};

TEST(Frei0rModule, DescribesItselfAsTheHostsExpect) {
  Module module;
  ASSERT_TRUE(module.Complete()) << dlerror();
  ASSERT_EQ(module.init(), 1);
  f0r_plugin_info_t info{};
  module.pluginInfo(&info);
  EXPECT_STREQ(info.name, "Vextrel");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  // Fatal on a mismatch, because the loop below indexes names and the module's parameters up to 7.
  ASSERT_EQ(info.num_params, 8);
  const char* names[] = {"Amount",    "Speed",   "Angle",        "Angle variation",
                         "Drop size", "Opacity", "Source depth", "Frame rate"};
  for (int i = 0; i < 8; ++i) {
    f0r_param_info_t param{};
    module.paramInfo(&param, i);
    EXPECT_STREQ(param.name, names[i]);
    EXPECT_EQ(param.type, i == 7 ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE);
    ASSERT_NE(param.explanation, nullptr);
  }
  f0r_param_info_t speed{};
  module.paramInfo(&speed, 1);
  // The explanation points into strings that the module holds, so it must be read while the
  // library is still loaded.
  EXPECT_NE(std::strstr(speed.explanation, "0.10 to 10.00"), nullptr) << speed.explanation;
  module.deinit();
}

// Parameters through the C interface, then a frame; unloaded and loaded again (ffmpeg unloads
// the library with each filter graph), the same frame.
TEST(Frei0rModule, ParametersAndFramesSurviveAReload) {
  const std::vector<uint32_t> in = frei0r_test::NoiseFrame(33, 17, 5);
  std::vector<std::vector<uint32_t>> frames;
  for (int load = 0; load < 2; ++load) {
    Module module;
    ASSERT_TRUE(module.Complete()) << dlerror();
    ASSERT_EQ(module.init(), 1);
    f0r_instance_t instance = module.construct(33, 17);
    ASSERT_NE(instance, nullptr);
    double amount = 0.15;
    module.setParam(instance, &amount, 0);
    // A frei0r string parameter is passed as the address of a char pointer, hence &rate and, for
    // reading, &text.
    const char* rate = "25";
    module.setParam(instance, &rate, 7);
    double got = 0.0;
    module.getParam(instance, &got, 0);
    EXPECT_EQ(got, 0.15);
    char* text = nullptr;
    module.getParam(instance, &text, 7);
    EXPECT_STREQ(text, "25");
    std::vector<uint32_t> out(in.size());
    // The caller is this test and not libavfilter, so the module takes 0.4 as seconds: 0.4 * 25 =
    // frame 10.
    module.update(instance, 0.4, in.data(), out.data());  // seconds: frame 10
    frames.push_back(out);
    module.destruct(instance);
    if (load == 0) {
      module.deinit();
    }
  }
  EXPECT_EQ(frames[0], frames[1]);
  // Raw 16.16 values in parameter order: the amount 0.15 set above is 1500 here, and 0x3333 is
  // 13107 / 65536, about 0.2. The other six were never set, so they must match the module's
  // defaults.
  std::array<PF_Fixed, 7> sliders{1500 << 16, 1 << 16, 10 << 16, 10 << 16,
                                  2 << 16,    0x3333,  1 << 16};
  EXPECT_EQ(frames[0],
            frei0r_test::ReferenceFrame(in, 33, 17, sliders, frame::FrameRate{25, 1}, 10));
}

TEST(Frei0rModule, SizesTheHostRecordsCannotHoldAreRefused) {
  Module module;
  ASSERT_TRUE(module.Complete()) << dlerror();
  // At 4 bytes a pixel this row takes 2^32 bytes, one more than 32 bits can count.
  EXPECT_EQ(module.construct(1u << 30, 2), nullptr);
  // 2^31 rows, one more than the largest int32_t.
  EXPECT_EQ(module.construct(2, 0x80000000u), nullptr);
  // An empty frame is accepted, unlike the sizes above. The update below gets valid pointers, so
  // it passes the null checks and reaches the renderer with a size of zero.
  f0r_instance_t empty = module.construct(0, 0);
  ASSERT_NE(empty, nullptr);
  uint32_t pixel = 0x12345678;
  module.update(empty, 1.0, &pixel, &pixel);  // nothing to draw, nothing written
  EXPECT_EQ(pixel, 0x12345678u);
  module.destruct(empty);
}

}  // namespace
