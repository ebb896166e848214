// Slider registration at parameter set-up, driven through the entry point by the emulated host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "render/rain_params.h"

namespace {

// Runs the parameter set-up command through MainEntry on an emulated host and checks what that
// host received. A table holds the expected values of the sliders; ExpectedDef turns a row into a
// full definition, and ByteDifferences compares it with the recorded one, so a stray byte in an
// unused field fails too. The second test makes one registration fail and checks that the set-up
// stops there and passes the code on. Both tests also require the host's list of lifecycle
// problems to be empty.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

struct SliderCase {
  // Only labels failure messages; it is not compared with anything registered.
  const char* what;
  const char* label;  // GBK bytes
  // PF_Fixed is 16.16 fixed point, so 0x00010000 is 1.0 and Amount's default 0x012C0000 is 300.
  PF_Fixed validMin;
  PF_Fixed validMax;
  PF_Fixed sliderMin;
  PF_Fixed sliderMax;
  PF_Fixed dephault;
  int16_t precision;
  PF_ValueDisplayFlags displayFlags;
};

// The registered bit patterns, in registration order (ids and indices 1 to 7).
const SliderCase SLIDERS[] = {
    {"Amount", "\xCA\xFD\xC1\xBF", 0x00000000, 0x27100000, 0x00000000, 0x03E80000, 0x012C0000, 1,
     0},
    {"Speed", "\xCB\xD9\xB6\xC8", 0x00001999, 0x000A0000, 0x00001999, 0x00020000, 0x00010000, 2, 0},
    {"Angle", "\xBD\xC7\xB6\xC8", -0x003C0000, 0x003C0000, -0x001E0000, 0x001E0000, 0x000A0000, 1,
     0},
    {"Angle variation", "\xBD\xC7\xB6\xC8\xB1\xE4\xBB\xAF", 0x00000000, 0x003C0000, 0x00000000,
     0x001E0000, 0x000A0000, 1, 0},
    {"Drop size", "\xD3\xEA\xB5\xCE\xB4\xF3\xD0\xA1", 0x00000000, 0x001E0000, 0x00010000,
     0x00050000, 0x00020000, 1, 0},
    {"Opacity", "\xB2\xBB\xCD\xB8\xC3\xF7\xB6\xC8", 0x00000000, 0x00010000, 0x00000000, 0x00010000,
     0x00003333, 1, 1},
    {"Source depth", "\xC0\xB4\xD4\xB4\xC9\xEE\xB6\xC8", 0x00000000, 0x00010000, 0x00000000,
     0x00010000, 0x00010000, 1, 1},
};

// The whole 176-byte definition that a slider must arrive as: every byte not named here is zero.
PF_ParamDef ExpectedDef(const SliderCase& c, int32_t id) {
  PF_ParamDef def;
  // The comparison is bytewise, so padding and the unused part of the union must be zero too.
  std::memset(&def, 0, sizeof(def));
  def.uu.id = id;
  def.param_type = PF_Param_FIX_SLIDER;
  // Copies no terminator: the zeroed name supplies it, so a label must be shorter than the field.
  std::memcpy(def.name, c.label, std::strlen(c.label));
  def.u.fd.value = c.dephault;
  def.u.fd.valid_min = c.validMin;
  def.u.fd.valid_max = c.validMax;
  def.u.fd.slider_min = c.sliderMin;
  def.u.fd.slider_max = c.sliderMax;
  def.u.fd.dephault = c.dephault;
  def.u.fd.precision = c.precision;
  def.u.fd.display_flags = c.displayFlags;
  return def;
}

// "" when equal, else the offsets of the bytes that differ.
std::string ByteDifferences(const PF_ParamDef& actual, const PF_ParamDef& expected) {
  unsigned char a[sizeof(PF_ParamDef)];
  unsigned char e[sizeof(PF_ParamDef)];
  std::memcpy(a, &actual, sizeof(a));
  std::memcpy(e, &expected, sizeof(e));
  std::string text;
  for (size_t i = 0; i < sizeof(a); ++i) {
    if (a[i] != e[i]) {
      // The actual byte comes first, in decimal: 10 where 0 was expected at offset 4 gives " @4:
      // 10 not 0".
      text +=
          " @" + std::to_string(i) + ": " + std::to_string(a[i]) + " not " + std::to_string(e[i]);
    }
  }
  return text;
}

TEST(ParamsSetupCommand, RegistersTheSevenSlidersExactly) {
  harness::Host host;
  const harness::CommandResult result = host.Run(MainEntry, PF_Cmd_PARAMS_SETUP);

  EXPECT_EQ(result.err, PF_Err_NONE);
  EXPECT_EQ(host.OutData().num_params, PARAM_COUNT);
  EXPECT_EQ(host.CountOf(harness::CallKind::ADD_PARAM), 7);
  EXPECT_EQ(host.CountOf(harness::CallKind::STRCPY), 7);  // each label through the host
  const std::vector<harness::RegisteredParam>& registered = host.Registered();
  // Must stop the test on a mismatch, because the loop indexes SLIDERS by the registered count.
  ASSERT_EQ(registered.size(), 7u);
  for (size_t i = 0; i < registered.size(); ++i) {
    const SliderCase& c = SLIDERS[i];
    // An index of -1 asks the host to append, so the order of the calls sets the parameter order.
    EXPECT_EQ(registered[i].indexArgument, -1) << c.what;
    EXPECT_EQ(ByteDifferences(registered[i].def, ExpectedDef(c, static_cast<int32_t>(i + 1))), "")
        << c.what;
  }
  EXPECT_EQ(Joined(host.LifecycleProblems()), "");
}

TEST(ParamsSetupCommand, RefusedRegistrationEndsTheSetUpWithTheHostsCode) {
  harness::Host host;
  // The third registration is refused, after two have succeeded.
  host.AddFault({harness::CallKind::ADD_PARAM, 3, PF_Err_BAD_CALLBACK_PARAM, false});
  // Preparing and dispatching are separate here so that num_params can be set in between.
  host.PrepareCommand();
  host.OutData().num_params = 1;  // what the host holds before the set-up
  const harness::CommandResult result = host.Dispatch(MainEntry, PF_Cmd_PARAMS_SETUP);

  EXPECT_EQ(result.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.CountOf(harness::CallKind::ADD_PARAM), 3);
  // Fails if the set-up stores its parameter count before every registration has succeeded.
  EXPECT_EQ(host.OutData().num_params, 1);
  EXPECT_EQ(host.OutData().return_msg[0], '\0');
  EXPECT_EQ(host.OutData().out_flags, 0);
  EXPECT_EQ(Joined(host.LifecycleProblems()), "");
}

}  // namespace
