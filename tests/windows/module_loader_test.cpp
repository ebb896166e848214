// The module loader on Windows (run under Wine): the real module, and modules that the host
// would refuse.
#include "harness/module_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "plugin/main_entry.h"

namespace {

// Unloading must also clear the module's handle and entry point, because a pointer kept after it
// would lead into code that may be gone.
TEST(ModuleLoaderTest, FindsTheEntryPointThatThePropertyListNames) {
  harness::EffectModule module = harness::LoadEffectModule(VEXTREL_MODULE_PATH);
  ASSERT_EQ(module.error, "");
  EXPECT_NE(module.library, nullptr);
  EXPECT_EQ(module.entryPointName, "MainEntry");
  EXPECT_NE(module.entryPoint, nullptr);
  harness::UnloadEffectModule(module);
  EXPECT_EQ(module.library, nullptr);
  EXPECT_EQ(module.entryPoint, nullptr);
}

TEST(ModuleLoaderTest, EachRefusalIsOneLineThatSaysWhy) {
  struct Case {
    const char* label;
    std::string path;
    std::string expected_start;
  };
  // Windows error 126 means that the module was not found, and 193 that the file is not a valid
  // image. Expected texts stop where the checked part ends; whatever follows only has to stay on
  // the same line.
  const Case cases[] = {
      {"missing file", VEXTREL_FIXTURE_DIR "/missing.aex", "cannot be loaded (Windows error 126"},
      {"not a module", VEXTREL_NOT_A_MODULE_PATH, "cannot be loaded (Windows error 193"},
      {"no property list", VEXTREL_NO_PIPL_PATH,
       "has no property list (resource PIPL 16000, language 1033)"},
      {"entry point missing", VEXTREL_WRONG_ENTRY_PATH,
       "lacks the entry point \"MainEntry\" that its property list names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const harness::EffectModule module = harness::LoadEffectModule(c.path);
    // substr shortens to what is there, so an error text that is shorter than expected, or empty
    // because the load succeeded, fails the comparison and does not throw.
    EXPECT_EQ(module.error.substr(0, c.expected_start.size()), c.expected_start) << module.error;
    EXPECT_EQ(module.error.find('\n'), std::string::npos) << module.error;
    // Holds for the last two cases as well, where the refusal concerns the contents of the file:
    // no handle may be left with the caller.
    EXPECT_EQ(module.library, nullptr);
    EXPECT_EQ(module.entryPoint, nullptr);
  }
}

// What one run of the effect left: the result of each command, the output pixels, the record,
// the message to show, and what the host's checker found.
struct RunOutcome {
  // One result per command, in the order sent, so a failed command does not shorten the list.
  // `record` is empty when the host has none to read, and `message` is empty unless the effect
  // asked for it to be displayed.
  std::vector<PF_Err> results;
  std::vector<uint8_t> output;
  std::optional<harness::SequenceRecord> record;
  std::string message;
  std::vector<std::string> problems;
};

// Set-up, then two renders with the sliders animated; `render` runs the second one.
using SecondRender = std::function<PF_Err(harness::Host&, harness::EffectInstance&, PF_FilterProc)>;

// Each call builds its own host and the same input, so two runs that differ only in `entry` can be
// compared byte for byte. Faults are added before Start, which lets them strike during set-up.
RunOutcome RunEffect(PF_FilterProc entry, bool deep, const std::vector<harness::FaultRule>& faults,
                     const SecondRender& render) {
  harness::Host host;
  harness::Image input(96, 54, deep);
  input.FillNoise(7);
  host.SetInput(std::move(input));
  host.SetOutput(harness::Image(96, 54, deep));
  for (const harness::FaultRule& fault : faults) {
    host.AddFault(fault);
  }
  harness::EffectInstance effect(host, entry);
  RunOutcome outcome;
  outcome.results.push_back(effect.Start());
  // Keys pair a time with a 16.16 fixed-point value: 200 << 16 is 200, and 1 << 15 is one half.
  // The renders at times 1, 2 and 4 fall between the two keys or on the last one.
  host.SetKeys(PARAM_AMOUNT, {{0, 200 << 16}, {4, 600 << 16}});
  host.SetKeys(PARAM_DROP_SIZE, {{0, 3 << 16}, {4, 9 << 16}});
  host.SetKeys(PARAM_SOURCE_DEPTH, {{0, 1 << 15}});
  outcome.results.push_back(effect.Render(1));
  outcome.results.push_back(render(host, effect, entry));
  // Pixels, record and message are taken before Finish sends another command; the lifecycle
  // problems are asked for after it, so that set-down is covered too.
  outcome.output = host.OutputBytes();
  outcome.record = host.ReadRecord();
  const PF_OutData& out = host.OutData();
  if ((out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0) {
    // strnlen stops at the end of the buffer, even if the message fills it without a terminator.
    outcome.message.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  }
  outcome.results.push_back(effect.Finish());
  outcome.problems = host.LifecycleProblems();
  return outcome;
}

// The module loaded from its file answers every command exactly as the same code linked into
// this program does, failures and exceptions thrown and caught inside the module included.
TEST(ModuleLoaderTest, LoadedModuleBehavesLikeTheLinkedInEntryPoint) {
  harness::EffectModule module = harness::LoadEffectModule(VEXTREL_MODULE_PATH);
  ASSERT_EQ(module.error, "");
  const SecondRender in_order = [](harness::Host&, harness::EffectInstance& effect, PF_FilterProc) {
    return effect.Render(2);
  };
  struct Case {
    const char* label;
    bool deep;
    std::vector<harness::FaultRule> faults;
    SecondRender render;
    std::vector<PF_Err> expected;  // set-up, first render, second render, set-down
  };
  const Case cases[] = {
      {"8-bit", false, {}, in_order, {0, 0, 0, 0}},
      {"16-bit, out of order",
       true,
       {},
       [](harness::Host&, harness::EffectInstance& effect, PF_FilterProc) {
         // Jumps from time 1 to time 4, whereas in_order goes on to time 2.
         return effect.Render(4);
       },
       {0, 0, 0, 0}},
      {"progress stop",
       false,
       {},
       [](harness::Host& host, harness::EffectInstance& effect, PF_FilterProc) {
         // The code given to the host here is expected back as the result of the render, and
         // set-down must still succeed after it.
         host.SetProgressStop(33, PF_Interrupt_CANCEL);
         return effect.Render(2);
       },
       {0, 0, PF_Interrupt_CANCEL, 0}},
      // The render context throws when the host gives no basic suite.
      {"no basic suite",
       true,
       {},
       [](harness::Host& host, harness::EffectInstance&, PF_FilterProc entry) {
         // The command is sent by hand because the suite pointer has to be cleared between
         // preparing the command and dispatching it.
         host.NewOutput();
         host.SetTime(2);
         host.PrepareCommand();
         host.InData().pica_basicP = nullptr;
         return host.Dispatch(entry, PF_Cmd_RENDER).err;
       },
       {0, 0, PF_Err_BAD_CALLBACK_PARAM, 0}},
      // Without a record every render reports it damaged.
      {"no memory for the record",
       false,
       {{harness::CallKind::NEW_HANDLE, 1, PF_Err_OUT_OF_MEMORY}},
       in_order,
       {PF_Err_OUT_OF_MEMORY, PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_INTERNAL_STRUCT_DAMAGED, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The linked-in run is checked against the expected results, and the loaded run against the
    // linked-in one, so a failure shows whether the effect itself or its loading is at fault.
    const RunOutcome linked_in = RunEffect(&MainEntry, c.deep, c.faults, c.render);
    const RunOutcome loaded = RunEffect(module.entryPoint, c.deep, c.faults, c.render);
    EXPECT_EQ(linked_in.results, c.expected);
    EXPECT_EQ(loaded.results, linked_in.results);
    // A plain truth check keeps a mismatch to one line instead of printing pixel bytes.
    EXPECT_TRUE(loaded.output == linked_in.output) << "output pixels differ";
    EXPECT_EQ(loaded.record.has_value(), linked_in.record.has_value());
    if (loaded.record && linked_in.record) {
      EXPECT_EQ(loaded.record->time, linked_in.record->time);
      // Compares the bits, which is stricter than ==: 0.0 and -0.0 count as different, and a NaN
      // equals its own copy.
      EXPECT_EQ(std::memcmp(&loaded.record->travel, &linked_in.record->travel, sizeof(double)), 0);
    }
    EXPECT_EQ(loaded.message, linked_in.message);
    EXPECT_EQ(loaded.problems, linked_in.problems);
    // front() is evaluated only when the check fails, and then the list has at least one entry.
    EXPECT_TRUE(loaded.problems.empty()) << loaded.problems.front();
  }
  // Unloaded only after the last case, since each loaded run calls through module.entryPoint.
  harness::UnloadEffectModule(module);
}

}  // namespace
