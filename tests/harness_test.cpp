// The emulated host itself: keyframes, handles, check-outs, fault injection, copy, images with
// guard pages and sentinels, the out_data write check, and a lifecycle driven through MainEntry.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "harness/harness.h"
#include "plugin/main_entry.h"

namespace {

using harness::CallKind;
using harness::FaultRule;
using harness::Host;
using harness::Image;
using harness::ImageSpec;
using harness::Key;

// Substring search, so a test pins just the words that matter in a problem line. The tests that
// expect an exact set of problems also compare the list's size, since this helper says nothing
// about extra lines.
bool Mentions(const std::vector<std::string>& problems, const std::string& words) {
  for (const std::string& line : problems) {
    if (line.find(words) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Puts each problem on its own line. Streamed into assertions so that a failure shows the whole
// list and not just the missing phrase.
std::string Joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& line : problems) {
    text += line + "\n";
  }
  return text;
}

// Each case asks for one value at one time. "Between" is 100 + 100 * 3 / 10 = 130, and "negative
// values" is -3 + 3 * 2 / 4 = -1.5, which goes away from zero to -2.
TEST(HarnessKeys, InterpolationHoldsOutsideAndRoundsTiesAwayFromZero) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int32_t time;
    PF_Fixed expected;
  };
  const std::vector<Key> ramp = {{10, 100}, {20, 200}};
  // The thirds are 21845.33 and 43690.67, so truncation would fail the second. In the full-range
  // case the two values lie 4294967295 apart, too far for an int32 difference; the midpoint is
  // -0.5 and rounds to -1. After the equal times the span starts from the later key: 30 + 10 * 2 /
  // 5 = 34, where starting from 20 would give 28.
  const Case cases[] = {
      {"no key: fallback", {}, 5, 77},
      {"held before the first key", ramp, -1000, 100},
      {"on the first key", ramp, 10, 100},
      {"between", ramp, 13, 130},
      {"on the last key", ramp, 20, 200},
      {"held after the last key", ramp, 99999, 200},
      {"tie rounds up", {{0, 0}, {2, 1}}, 1, 1},
      {"negative tie rounds down", {{0, 0}, {2, -1}}, 1, -1},
      {"negative values", {{0, -3}, {4, 0}}, 2, -2},
      {"thirds round to nearest", {{0, 0}, {3, 65536}}, 1, 21845},
      {"two thirds", {{0, 0}, {3, 65536}}, 2, 43691},
      {"full int32 range", {{0, INT32_MIN}, {2, INT32_MAX}}, 1, -1},
      {"later of equal times holds", {{0, 10}, {5, 20}, {5, 30}, {10, 40}}, 5, 30},
      {"span after equal times", {{0, 10}, {5, 20}, {5, 30}, {10, 40}}, 7, 34},
      {"unsorted keys are ordered", {{20, 200}, {10, 100}}, 15, 150},
  };
  for (const Case& c : cases) {
    // 77 is the fallback handed to every case, but only the case without keys may return it; no
    // other case expects that number.
    EXPECT_EQ(harness::InterpolateKeys(c.keys, c.time, 77), c.expected) << c.name;
  }
}

TEST(HarnessKeys, CheckoutAndParamsCarryTheValueAtTheirTime) {
  Host host;
  host.SetKeys(PARAM_SPEED, {{0, 0x10000}, {30, 0x20000}});
  host.SetDefaultValue(PARAM_ANGLE, 0x50000);
  host.SetTime(15);
  // Fills the parameter list for the current time without running an entry point. Time 15 is
  // halfway along the 30-step ramp, hence 0x18000 for Speed; Angle has no keys and shows its
  // default.
  host.PrepareCommand();
  EXPECT_EQ(host.Params()[PARAM_SPEED]->u.fd.value, 0x18000);
  EXPECT_EQ(host.Params()[PARAM_ANGLE]->u.fd.value, 0x50000);
  // The list ends with a null pointer just past the last parameter.
  EXPECT_EQ(host.Params()[PARAM_COUNT], nullptr);
  EXPECT_EQ(host.Params()[PARAM_INPUT]->u.ld.data, host.Input().World().data);

  // Callbacks such as host_new_handle take no host argument, so the scope names the host that
  // serves them while a test calls them directly. Tests that go through Host::Run don't open one
  // themselves.
  const harness::CurrentHostScope scope(host);
  PF_InData& in = host.InData();
  PF_ParamDef def;
  // The checkout is evaluated at the time asked for, not at the host's current time: 40 lies past
  // the last key at 30, so the value holds at 0x20000 instead of the 0x18000 seen in the parameter
  // list.
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, PARAM_SPEED, 40, 1, 30, &def), PF_Err_NONE);
  EXPECT_EQ(def.u.fd.value, 0x20000);
  EXPECT_EQ(def.param_type, PF_Param_FIX_SLIDER);
  ASSERT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
  // A checkout serves sliders only: the input layer and the index just past the last parameter are
  // both refused.
  EXPECT_NE(in.inter.checkout_param(in.effect_ref, PARAM_INPUT, 0, 1, 30, &def), PF_Err_NONE);
  EXPECT_NE(in.inter.checkout_param(in.effect_ref, PARAM_COUNT, 0, 1, 30, &def), PF_Err_NONE);

  const std::vector<harness::CallRecord> log = host.LogOf(CallKind::CHECKOUT_PARAM);
  // Refused checkouts are logged too, so one success and two refusals make three records. The
  // logged arguments are index, time, step and scale.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].args, (std::array<int64_t, 4>{PARAM_SPEED, 40, 1, 30}));
  EXPECT_EQ(log[0].result, PF_Err_NONE);
}

// Three separate misuses: one checkout left open, one definition changed before it is returned,
// and one definition that no checkout produced.
TEST(HarnessCheckouts, UnbalancedAlteredAndUnknownCheckinsAreReported) {
  Host host;
  const harness::CurrentHostScope scope(host);
  PF_InData& in = host.InData();
  PF_ParamDef kept;
  PF_ParamDef altered;
  PF_ParamDef never;
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, PARAM_AMOUNT, 0, 1, 30, &kept), PF_Err_NONE);
  ASSERT_EQ(in.inter.checkout_param(in.effect_ref, PARAM_OPACITY, 0, 1, 30, &altered), PF_Err_NONE);
  altered.u.fd.value += 1;
  // The check-in of an altered definition still succeeds, so the change shows up only in the
  // problem list. It also closes the checkout; otherwise a fourth problem would be listed below.
  EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &altered), PF_Err_NONE);
  std::memset(&never, 0, sizeof(never));
  EXPECT_NE(in.inter.checkin_param(in.effect_ref, &never), PF_Err_NONE);

  const std::vector<std::string> problems = host.LifecycleProblems();
  EXPECT_TRUE(Mentions(problems, "checkout of parameter 1 never checked in")) << Joined(problems);
  EXPECT_TRUE(Mentions(problems, "altered since its checkout (index 6)")) << Joined(problems);
  EXPECT_TRUE(Mentions(problems, "not checked out")) << Joined(problems);
  EXPECT_EQ(problems.size(), 3u) << Joined(problems);
}

// Handle 1 is used properly but left alive, while handle 2 is disposed of and then misused in each
// way the host reports. Misuse must come back as a problem line or a null pointer and must not
// crash the test.
TEST(HarnessHandles, BlocksAreFilledAndMisuseIsReportedNotFatal) {
  Host host;
  const harness::CurrentHostScope scope(host);
  PF_UtilCallbacks& utils = host.Utils();
  PF_Handle kept = utils.host_new_handle(16);
  PF_Handle freed = utils.host_new_handle(8);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(freed, nullptr);
  // New blocks are filled with 0xA5 rather than zero, so bytes that the effect leaves unwritten
  // can be recognised later, as the MainEntry test does with the record's alignment bytes.
  EXPECT_EQ(host.HandleBytes(kept), std::vector<uint8_t>(16, 0xA5));
  auto* block = static_cast<uint8_t*>(utils.host_lock_handle(kept));
  // Locking returns the block that the handle's master pointer refers to, not a copy.
  ASSERT_EQ(block, *kept);
  utils.host_unlock_handle(kept);

  utils.host_dispose_handle(freed);
  utils.host_dispose_handle(freed);
  EXPECT_EQ(utils.host_lock_handle(freed), nullptr);
  utils.host_unlock_handle(freed);
  // Built in the shape of a real handle, a pointer to a pointer to a block, so the host has to
  // recognise it as foreign by its address.
  int unknownBlock = 0;
  void* unknownMaster = &unknownBlock;
  utils.host_dispose_handle(&unknownMaster);

  const std::vector<std::string> problems = host.LifecycleProblems();
  EXPECT_TRUE(Mentions(problems, "host_dispose_handle of handle 2, disposed twice"))
      << Joined(problems);
  EXPECT_TRUE(Mentions(problems, "host_lock_handle of handle 2 after its disposal"));
  EXPECT_TRUE(Mentions(problems, "host_unlock_handle of handle 2 after its disposal"));
  EXPECT_TRUE(Mentions(problems, "host_dispose_handle of a handle the host never made"));
  EXPECT_TRUE(Mentions(problems, "handle 1 (16 bytes) leaked"));
  // Four misuses plus the leak of handle 1. The second disposal of handle 2 is reported once and
  // doesn't disturb the live count, which stays at one.
  EXPECT_EQ(problems.size(), 5u) << Joined(problems);
  EXPECT_EQ(host.LiveHandleCount(), 1u);

  // Held in sequence_data, the same handle is no leak.
  host.SetSequenceData(kept);
  // Leaks are judged when the list is asked for, not stored: the line reported above is gone once
  // sequence_data holds the handle.
  EXPECT_FALSE(Mentions(host.LifecycleProblems(), "leaked"));
}

// A rule's ordinal counts calls from the moment the rule is added, whereas the log numbers them
// from the start. With one allocation already made, ordinal 2 hits the third allocation.
TEST(HarnessFaults, RulesCountFromWhenSetAndCanStick) {
  Host host;
  const harness::CurrentHostScope scope(host);
  PF_UtilCallbacks& utils = host.Utils();
  PF_InData& in = host.InData();
  PF_Handle first = utils.host_new_handle(4);
  host.AddFault(FaultRule{CallKind::NEW_HANDLE, 2, PF_Err_OUT_OF_MEMORY, false});
  host.AddFault(FaultRule{CallKind::LOCK_HANDLE, 1, PF_Err_OUT_OF_MEMORY, false});
  host.AddFault(FaultRule{CallKind::PROGRESS, 2, PF_Interrupt_CANCEL, true});
  PF_Handle second = utils.host_new_handle(4);
  PF_Handle third = utils.host_new_handle(4);
  // The rule isn't sticky, so it is used up by the third allocation and the fourth succeeds.
  PF_Handle fourth = utils.host_new_handle(4);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  // Only the first lock fails, and the retry succeeds. The failed lock holds nothing, so the
  // single unlock below balances the pair; both attempts still count in CountOf.
  EXPECT_EQ(utils.host_lock_handle(first), nullptr);
  EXPECT_EQ(utils.host_lock_handle(first), *first);
  utils.host_unlock_handle(first);

  // The rule for progress is sticky: the first call passes, then the second and each later one are
  // cancelled until the faults are cleared.
  const PF_Err progress[] = {in.inter.progress(in.effect_ref, 1, 10),
                             in.inter.progress(in.effect_ref, 2, 10),
                             in.inter.progress(in.effect_ref, 3, 10)};
  EXPECT_EQ(progress[0], PF_Err_NONE);
  EXPECT_EQ(progress[1], PF_Interrupt_CANCEL);
  EXPECT_EQ(progress[2], PF_Interrupt_CANCEL);

  const std::vector<harness::CallRecord> allocations = host.LogOf(CallKind::NEW_HANDLE);
  ASSERT_EQ(allocations.size(), 4u);
  EXPECT_TRUE(allocations[2].injected);
  EXPECT_EQ(allocations[2].result, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(allocations[3].ordinal, 4);
  EXPECT_EQ(host.CountOf(CallKind::LOCK_HANDLE), 2);

  host.ClearFaults();
  EXPECT_EQ(in.inter.progress(in.effect_ref, 4, 10), PF_Err_NONE);
  // Unlike a fault rule, this stop goes by the progress value passed in, not by the number of
  // calls: 16 passes and 17 cancels, although these are only the fifth and sixth progress calls.
  host.SetProgressStop(17, PF_Interrupt_CANCEL);
  EXPECT_EQ(in.inter.progress(in.effect_ref, 16, 100), PF_Err_NONE);
  EXPECT_EQ(in.inter.progress(in.effect_ref, 17, 100), PF_Interrupt_CANCEL);

  // Switching the log off stops the recording but not the counting: six progress calls were logged
  // before this, and the seventh appears only in CountOf.
  host.SetLogEnabled(false);
  in.inter.progress(in.effect_ref, 1, 100);
  EXPECT_EQ(host.LogOf(CallKind::PROGRESS).size(), 6u);
  EXPECT_EQ(host.CountOf(CallKind::PROGRESS), 7);
  // The third allocation returned null, so there are just three handles to dispose of before the
  // host must report nothing.
  for (PF_Handle handle : {first, second, fourth}) {
    utils.host_dispose_handle(handle);
  }
  EXPECT_TRUE(host.LifecycleProblems().empty()) << Joined(host.LifecycleProblems());
}

// Runs every layout through the same checks, including images without rows or columns, whose data
// pointer must still be non-null.
TEST(HarnessImages, LayoutsAccessAndSentinels) {
  struct Case {
    const char* name;
    ImageSpec spec;
  };
  const Case cases[] = {
      {"plain 8-bit", {5, 3, false, 0, false, false, false}},
      {"padded 16-bit", {5, 3, true, 12, false, false, false}},
      {"bottom-up padded", {5, 3, false, 8, true, false, false}},
      {"guarded after, bottom-up", {7, 4, true, 4, true, true, false}},
      {"guarded both", {7, 4, false, 4, false, true, true}},
      {"no rows", {5, 0, false, 8, false, true, true}},
      {"no columns", {0, 3, true, 8, true, false, false}},
  };
  for (const Case& c : cases) {
    Image image(c.spec);
    const PF_EffectWorld& world = image.World();
    // Bytes in one row of pixels, without padding: 4 per 8-bit pixel and 8 per 16-bit one. The
    // padded 16-bit case gives 5 * 8 + 12 = 52 rowbytes; the bottom-up padded one gives -(5 * 4 +
    // 8) = -28.
    const int32_t stride = c.spec.width * (c.spec.deep ? 8 : 4);
    EXPECT_EQ(world.width, c.spec.width) << c.name;
    EXPECT_EQ(world.height, c.spec.height) << c.name;
    EXPECT_EQ(world.world_flags, c.spec.deep ? PF_WorldFlag_DEEP : 0) << c.name;
    EXPECT_EQ(world.rowbytes, (c.spec.bottomUp ? -1 : 1) * (stride + c.spec.rowPadding)) << c.name;
    EXPECT_NE(world.data, nullptr) << c.name;

    Image noise(c.spec);
    noise.FillNoise(7);
    // Bytes() packs the pixels without padding, in row order from row 0 whatever the memory
    // layout, so its size depends on the stride and height alone.
    const std::vector<uint8_t> bytes = noise.Bytes();
    EXPECT_EQ(bytes.size(), size_t(stride) * size_t(c.spec.height)) << c.name;
    ASSERT_TRUE(image.SetBytes(bytes)) << c.name;
    EXPECT_TRUE(image == noise) << c.name;
    // A buffer of the wrong size is refused, even when it is just one byte too long.
    EXPECT_FALSE(image.SetBytes(std::vector<uint8_t>(bytes.size() + 1))) << c.name;
    EXPECT_TRUE(image.CheckPadding().empty()) << c.name;
    EXPECT_TRUE(Image(c.spec).Clone() == Image(c.spec)) << c.name;
  }

  Image image(ImageSpec{3, 2, false, 4, true, false, false});
  image.Set8(2, 1, PF_Pixel{1, 2, 3, 4});
  EXPECT_EQ(image.Get8(2, 1).blue, 4);
  EXPECT_EQ(image.Bytes()[(1 * 3 + 2) * 4 + 3], 4);  // row 1 second in Bytes(), first in memory
  // Row 1 lies 16 bytes below row 0; its 4 bytes of padding end where row 0 begins.
  reinterpret_cast<uint8_t*>(image.World().data)[-4] = 0;
  const std::vector<std::string> problems = image.CheckPadding("output");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("output: 1 byte(s) written outside the pixels"), std::string::npos)
      << problems[0];
  // Puts the sentinel bytes back, so that a stray write already reported isn't found again by the
  // next check.
  image.RestorePadding();
  EXPECT_TRUE(image.CheckPadding().empty());

  Image deep(3, 2, true);
  deep.Fill16(PF_Pixel16{32768, 1, 2, 3});
  Image otherLayout(ImageSpec{3, 2, true, 16, true, false, false});
  otherLayout.Fill16(PF_Pixel16{32768, 1, 2, 3});
  // Equality compares pixels, not layout: a tight top-down image equals a padded bottom-up one. A
  // single channel that differs by one is enough to break it.
  EXPECT_TRUE(deep == otherLayout);
  otherLayout.Set16(0, 1, PF_Pixel16{32768, 1, 2, 4});
  EXPECT_TRUE(deep != otherLayout);
}

#ifdef GTEST_HAS_DEATH_TEST  // not in the WebAssembly build, which has no guard pages
// The threadsafe style runs each death statement in a freshly started process. Stores go through
// volatile pointers so that the compiler can't drop them. The first case has 8 bytes of row
// padding yet must fault right after the last pixel, so the final row's padding can't lie in
// writable memory.
TEST(HarnessImagesDeathTest, GuardPagesFaultOnWritesOutsideTheBuffer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Top-down, guarded after: one byte past the last pixel of the last row.
  EXPECT_DEATH(
      {
        Image image(ImageSpec{5, 3, false, 8, false, true, false});
        auto* last_row =
            reinterpret_cast<volatile uint8_t*>(image.World().data) + 2 * image.RowBytes();
        last_row[5 * 4] = 1;
      },
      "");
  // Bottom-up, guarded after: row 0 is last in memory.
  EXPECT_DEATH(
      {
        Image image(ImageSpec{5, 3, true, 0, true, true, false});
        reinterpret_cast<volatile uint8_t*>(image.World().data)[5 * 8] = 1;
      },
      "");
  // Guarded before: the byte before the first row.
  EXPECT_DEATH(
      {
        Image image(ImageSpec{5, 3, false, 0, false, false, true});
        reinterpret_cast<volatile uint8_t*>(image.World().data)[-1] = 1;
      },
      "");
  // The last pixel byte itself is writable.
  Image image(ImageSpec{5, 3, false, 8, false, true, true});
  // The counterpart to the faults above: with guards on both sides, the last pixel must still be
  // usable, so the guard may not start too early.
  image.Set8(4, 2, PF_Pixel{9, 9, 9, 9});
  EXPECT_EQ(image.Get8(4, 2).alpha, 9);
}
#endif

// The reserve keeps the mappings of destroyed guarded images for reuse. A reused one must match
// its layout, guards included, and must look like a new image: zero pixels and intact sentinels.
TEST(HarnessImages, ReservedMappingsComeBackAsFreshImagesOfTheirLayoutOnly) {
  const ImageSpec spec{7, 4, true, 8, true, true, false};
  const ImageSpec otherGuards{7, 4, true, 8, true, true, true};
  harness::SetGuardedImageReserve(2);
  const void* firstPixels = nullptr;
  {
    Image image(spec);
    firstPixels = image.World().data;
    image.FillNoise(5);
    // Row 0 is the last in memory here, so the byte before it belongs to the padding of row 1.
    // Dirtying it, along with the noise, proves that reuse restores both sentinels and pixels.
    reinterpret_cast<uint8_t*>(image.World().data)[-1] = 0;  // padding of the row before
  }
  EXPECT_EQ(harness::GuardedImagesReserved(), 1u);
  {
    Image unmatched(otherGuards);  // same size, other guards: a mapping of its own
    EXPECT_EQ(harness::GuardedImagesReserved(), 1u);
    Image again(spec);
    // The same address shows that the mapping came from the reserve and wasn't newly made, which
    // gives the checks for zero pixels and padding their meaning.
    EXPECT_EQ(again.World().data, firstPixels);
    EXPECT_EQ(harness::GuardedImagesReserved(), 0u);
    EXPECT_TRUE(again == Image(ImageSpec{7, 4, true, 8, true, false, false}));  // all zero
    EXPECT_TRUE(again.CheckPadding().empty()) << Joined(again.CheckPadding());
    // Locals are destroyed in reverse order, so this image enters the reserve first, then "again",
    // then "unmatched". With room for two, this one is pushed out.
    Image third(ImageSpec{64, 64, false, 0, false, true, false});
  }
  EXPECT_EQ(harness::GuardedImagesReserved(), 2u);  // the oldest of three went to the system
  // Lowering the limit releases the held mappings at once, and at zero a destroyed guarded image
  // is no longer kept.
  harness::SetGuardedImageReserve(0);
  EXPECT_EQ(harness::GuardedImagesReserved(), 0u);
  { const Image released(spec); }
  EXPECT_EQ(harness::GuardedImagesReserved(), 0u);
}

#ifdef GTEST_HAS_DEATH_TEST  // not in the WebAssembly build, which has no guard pages
TEST(HarnessImagesDeathTest, ReservedMappingsFaultOnStalePointers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A mapping in reserve must be inaccessible, or a write through a pointer to a destroyed image
  // would go unnoticed and spoil a later one. The reserve is set inside the statement, so it
  // changes only the child process.
  EXPECT_DEATH(
      {
        harness::SetGuardedImageReserve(1);
        volatile uint8_t* stale = nullptr;
        {
          Image image(ImageSpec{5, 3, false, 0, false, true, false});
          stale = reinterpret_cast<volatile uint8_t*>(image.World().data);
        }
        stale[0] = 1;
      },
      "");
}
#endif

// The source runs bottom-up with -(48 + 8) = -56 rowbytes and the target top-down with 48 + 24 =
// 72, so a copy that used one stride for both, or moved a single block, would scramble rows or hit
// the padding.
TEST(HarnessCopy, HonoursBothRowbytesAndRefusesMismatches) {
  Host host;
  const harness::CurrentHostScope scope(host);
  PF_InData& in = host.InData();
  Image source(ImageSpec{6, 4, true, 8, true, false, false});
  source.FillNoise(3);
  Image target(ImageSpec{6, 4, true, 24, false, true, false});
  ASSERT_EQ(host.Utils().copy(in.effect_ref, &source.World(), &target.World(), nullptr, nullptr),
            PF_Err_NONE);
  EXPECT_TRUE(target == source);
  EXPECT_TRUE(target.CheckPadding().empty());

  Image narrower(5, 4, true);
  Image shallow(6, 4, false);
  EXPECT_NE(host.Utils().copy(in.effect_ref, &source.World(), &narrower.World(), nullptr, nullptr),
            PF_Err_NONE);
  EXPECT_NE(host.Utils().copy(in.effect_ref, &source.World(), &shallow.World(), nullptr, nullptr),
            PF_Err_NONE);
  // A refused copy must leave its target untouched, here still all zero.
  EXPECT_EQ(shallow.Bytes(), std::vector<uint8_t>(6 * 4 * 4, 0));
  EXPECT_EQ(host.LogOf(CallKind::COPY)[0].args, (std::array<int64_t, 4>{6, 4, 6, 4}));
}

TEST(HarnessText, SprintfAndStrcpyWriteIntoTheBufferSafely) {
  Host host;
  const harness::CurrentHostScope scope(host);
  PF_ANSICallbacks& ansi = host.Utils().ansi;
  char buffer[300];
  // A non-zero fill, so that a missing terminator would show in the string comparisons.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(ansi.sprintf(buffer, "%s, v%d.%d", "Name", 2, 1), 10);
  EXPECT_STREQ(buffer, "Name, v2.1");
  const std::string longText(400, 'a');
  // Output is cut to 255 characters plus the terminator, and the return value is the count
  // written, not the 400 that the full text would need as snprintf would report.
  EXPECT_EQ(ansi.sprintf(buffer, "%s", longText.c_str()), 255);
  EXPECT_EQ(std::string(buffer), longText.substr(0, 255));
  EXPECT_EQ(ansi.strcpy(buffer, "Out of memory.. 1:1"), buffer);
  EXPECT_STREQ(buffer, "Out of memory.. 1:1");
  EXPECT_EQ(ansi.sqrt(2.25), 1.5);
  EXPECT_EQ(host.LogOf(CallKind::STRCPY)[0].text, "Out of memory.. 1:1");
  // The log holds the argument of the square root, not its result.
  EXPECT_EQ(host.LogOf(CallKind::SQRT)[0].value, 2.25);

  const void* suite = nullptr;
  SPBasicSuite& basic = host.BasicSuite();
  // A failed acquire leaves the pointer null and adds nothing to the outstanding count, which
  // reads 1 after the one successful acquire below.
  EXPECT_NE(basic.AcquireSuite("Unknown Suite", 1, &suite), 0);
  EXPECT_EQ(suite, nullptr);
  const int marker = 0;
  host.ProvideSuite("Known Suite", 2, &marker);
  EXPECT_EQ(basic.AcquireSuite("Known Suite", 2, &suite), 0);
  EXPECT_EQ(suite, &marker);
  EXPECT_EQ(host.SuitesOutstanding(), 1);
  EXPECT_EQ(basic.ReleaseSuite("Known Suite", 2), 0);
  EXPECT_EQ(host.SuitesOutstanding(), 0);
  EXPECT_TRUE(host.LifecycleProblems().empty()) << Joined(host.LifecycleProblems());
}

// Entry points that misbehave on purpose.
PF_Err WritesNumParamsAtRender(PF_Cmd cmd, PF_InData*, PF_OutData* out_data, PF_ParamDef*[],
                               PF_LayerDef* output, void*) {
  if (cmd == PF_Cmd_RENDER) {
    out_data->num_params = 3;
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    reinterpret_cast<uint8_t*>(output->data)[output->width * 4] = 0;  // into the padding
  }
  return PF_Err_NONE;
}

// Throws an int, which a handler for std::exception wouldn't catch, so the host has to stop
// exceptions of every type.
PF_Err Throws(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  throw 42;
}

PF_Err LeaksAHandle(PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  in_data->utils->host_new_handle(16);
  return PF_Err_NONE;
}

TEST(HarnessLifecycle, ReportsFieldsWrittenStrayPixelsExceptionsAndLeaks) {
  Host host;
  host.SetOutput(Image(ImageSpec{4, 2, false, 4, false, false, false}));
  harness::CommandResult render = host.Run(&WritesNumParamsAtRender, PF_Cmd_RENDER);
  EXPECT_EQ(render.err, PF_Err_NONE);
  EXPECT_TRUE(Mentions(render.problems, "out_data.num_params written during RENDER"))
      << Joined(render.problems);
  EXPECT_TRUE(Mentions(render.problems, "output: 1 byte(s) written outside the pixels"));
  // Just the count and the padding byte are reported; the display flag that the entry point also
  // sets is accepted during a render.
  EXPECT_EQ(render.problems.size(), 2u) << Joined(render.problems);
  // Allowed for parameter set-up; each stray write is reported once.
  EXPECT_TRUE(host.Run(&WritesNumParamsAtRender, PF_Cmd_PARAMS_SETUP).problems.empty());

  harness::CommandResult thrown = host.Run(&Throws, PF_Cmd_ABOUT);
  EXPECT_EQ(thrown.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(Mentions(thrown.problems, "exception escaped the entry point during ABOUT"));

  harness::CommandResult leaked = host.Run(&LeaksAHandle, PF_Cmd_SEQUENCE_SETUP);
  EXPECT_TRUE(Mentions(leaked.problems, "leaked")) << Joined(leaked.problems);
  // Each result lists the problems of its own command, while the host gathers them across
  // commands: two from the render, one from the exception and one from the leak.
  EXPECT_EQ(host.LifecycleProblems().size(), 4u) << Joined(host.LifecycleProblems());
}

// At every render: notes whether the output came cleared, then fills its pixels and one byte of
// its padding; at time 2 it also changes an input pixel.
bool gOutputCameCleared = false;
PF_Err ScribblesAtRender(PF_Cmd cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef* params[],
                         PF_LayerDef* output, void*) {
  if (cmd != PF_Cmd_RENDER) {
    return PF_Err_NONE;
  }
  const size_t stride = size_t(output->width) * 4;
  auto* rows = reinterpret_cast<uint8_t*>(output->data);
  gOutputCameCleared = true;
  for (int32_t y = 0; y < output->height; ++y) {
    // rowbytes is negative for bottom-up images, so the offset is computed in a signed type.
    uint8_t* row = rows + ptrdiff_t(y) * output->rowbytes;
    for (size_t i = 0; i < stride; ++i) {
      gOutputCameCleared = gOutputCameCleared && row[i] == 0;
    }
    std::memset(row, 0xAB, stride);
  }
  // With padding this byte lies outside the pixels and must be reported. In a view whose rowbytes
  // equal the stride it is the first pixel byte of row 1, so nothing is reported there.
  rows[stride] = 0;  // into the padding of row 0
  if (in_data->current_time == 2) {
    reinterpret_cast<uint8_t*>(params[0]->u.ld.data)[1] ^= 1;
  }
  return PF_Err_NONE;
}

TEST(HarnessLifecycle, EachRenderStartsClearedAndChecksTheInputItWasGiven) {
  Host host;
  const ImageSpec spec{4, 3, false, 8, false, false, false};
  Image input(spec);
  input.FillNoise(3);
  host.SetInput(std::move(input));
  host.SetOutput(Image(spec));
  harness::EffectInstance effect(host, &ScribblesAtRender);
  for (int32_t time = 0; time < 3; ++time) {
    Image next(spec);
    next.FillNoise(uint32_t(10 + time));  // new pixels between renders are no change by the effect
    ASSERT_TRUE(host.SetInputBytes(next.Bytes()));
    // Starts each frame with an empty list, so the counts below belong to a single render.
    host.ClearProblems();
    gOutputCameCleared = false;
    effect.Render(time);
    const std::vector<std::string> problems = host.LifecycleProblems();
    EXPECT_TRUE(gOutputCameCleared) << "time " << time;
    EXPECT_TRUE(Mentions(problems, "output: 1 byte(s) written outside the pixels"))
        << "time " << time << "\n"
        << Joined(problems);
    EXPECT_EQ(Mentions(problems, "input pixels changed during RENDER"), time == 2)
        << "time " << time << "\n"
        << Joined(problems);
    // At times 0 and 1 only the padding write is listed, although the input was replaced in
    // between: the input is compared with what it held when that render began.
    EXPECT_EQ(problems.size(), time == 2 ? 2u : 1u) << Joined(problems);
  }
}

// A view is the caller's memory: the render clears it and draws into it. The checker, when on,
// sees the input view change; off, commands only run.
TEST(HarnessLifecycle, ViewsAreTheCallersMemoryAndTheCheckerMayBeOff) {
  // The same render runs with the checker on and off. Both passes must write through to the
  // vectors, which shows that the view makes no copy; only the list of problems may differ.
  for (bool check : {true, false}) {
    std::vector<uint8_t> in(4 * 3 * 4, 7);
    std::vector<uint8_t> out(4 * 3 * 4, 1);
    Host host;
    host.SetLifecycleCheck(check);
    host.SetInput(Image::View(in.data(), 4, 3, false, 16));
    host.SetOutput(Image::View(out.data(), 4, 3, false, 16));
    harness::EffectInstance effect(host, &ScribblesAtRender);
    gOutputCameCleared = false;
    effect.Render(2);
    EXPECT_TRUE(gOutputCameCleared) << check;
    EXPECT_EQ(out[0], 0xAB) << check;
    EXPECT_EQ(in[1], 7 ^ 1) << check;
    EXPECT_EQ(host.LifecycleProblems(),
              check ? std::vector<std::string>{"input pixels changed during RENDER"}
                    : std::vector<std::string>{})
        << check;
  }
}

TEST(HarnessLifecycle, MainEntryRunsCleanThroughEveryStep) {
  Host host;
  Image input(ImageSpec{16, 9, false, 8, true, true, false});
  input.FillNoise(1);
  host.SetInput(std::move(input));
  host.SetOutput(Image(ImageSpec{16, 9, false, 12, false, true, true}));
  harness::EffectInstance effect(host, &MainEntry);
  ASSERT_EQ(effect.Start(), PF_Err_NONE);
  EXPECT_NE(effect.Version(), 0u);
  // The input layer is parameter 0 and isn't registered by the effect, hence one fewer than
  // PARAM_COUNT.
  EXPECT_EQ(host.Registered().size(), size_t(PARAM_COUNT - 1));
  ASSERT_NE(host.SequenceData(), nullptr);
  ASSERT_TRUE(host.ReadRecord().has_value());
  EXPECT_EQ(host.ReadRecord()->time, -1);
  EXPECT_EQ(host.HandleBytes(host.SequenceData())[4], 0xA5);  // alignment bytes never written

  ASSERT_TRUE(effect.WriteRecord({-1, 0.0}));
  for (int32_t time : {0, 1, 2}) {
    EXPECT_EQ(effect.Render(time), PF_Err_NONE) << time;
    // A handle returned in out_data must be handed back in in_data, since the next command finds
    // the record through it.
    EXPECT_EQ(host.InData().sequence_data, host.OutData().sequence_data);
  }
  EXPECT_GT(host.CountOf(CallKind::COPY), 0);
  EXPECT_EQ(effect.Finish(), PF_Err_NONE);
  EXPECT_EQ(host.SequenceData(), nullptr);
  EXPECT_EQ(host.LiveHandleCount(), 0u);
  EXPECT_TRUE(host.LifecycleProblems().empty()) << Joined(host.LifecycleProblems());
}

// Hosts on different threads each see only their own calls.
PF_Err AllocatesAndFrees(PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                         void*) {
  // Every handle is disposed of as soon as it is made, so a run leaves none alive but adds 100
  // calls of each kind.
  for (int i = 0; i < 100; ++i) {
    in_data->utils->host_dispose_handle(in_data->utils->host_new_handle(8));
  }
  return PF_Err_NONE;
}

// The 100 allocations of the ABOUT run don't use up the rule, and its count restarts with each
// render. It isn't sticky, yet it fires once in both renders, at the third allocation.
TEST(HarnessFaults, ARuleBoundToACommandCountsEachRunOfItAlone) {
  Host host;
  host.AddFault(FaultRule{CallKind::NEW_HANDLE, 3, PF_Err_OUT_OF_MEMORY, false, PF_Cmd_RENDER});
  for (PF_Cmd cmd : {PF_Cmd_ABOUT, PF_Cmd_RENDER, PF_Cmd_RENDER}) {
    host.Run(&AllocatesAndFrees, cmd);
  }
  std::vector<std::pair<PF_Cmd, int32_t>> injected;
  for (const harness::CallRecord& call : host.LogOf(CallKind::NEW_HANDLE)) {
    if (call.injected) {
      injected.emplace_back(call.command, call.ordinal);
    }
  }
  const std::vector<std::pair<PF_Cmd, int32_t>> expected = {{PF_Cmd_RENDER, 3}, {PF_Cmd_RENDER, 3}};
  EXPECT_EQ(injected, expected);
}

TEST(HarnessThreads, HostsOnParallelThreadsStayApart) {
  Host first;
  Host second;
  std::thread a([&] { first.Run(&AllocatesAndFrees, PF_Cmd_RENDER); });
  std::thread b([&] { second.Run(&AllocatesAndFrees, PF_Cmd_RENDER); });
  // Both threads must have finished before the hosts are read, since the runs write to them.
  // Exactly 100 allocations each, and no handle alive, shows that no call reached the other host.
  a.join();
  b.join();
  for (Host* host : {&first, &second}) {
    EXPECT_EQ(host->CountOf(CallKind::NEW_HANDLE), 100);
    EXPECT_EQ(host->LiveHandleCount(), 0u);
    EXPECT_TRUE(host->LifecycleProblems().empty());
  }
}

}  // namespace
