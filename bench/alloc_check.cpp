// vextrel-alloc-check: a render allocates no heap memory of its own.
//
// A separate executable, because it replaces the global operator new and delete to count the
// allocations made while a render runs; the replacement would otherwise reach every other test.
// The emulated host allocates inside some of its callbacks (its check-out bookkeeping, for
// instance); those allocations are the host's, not the effect's, so the callbacks are wrapped and
// whatever happens inside them is not counted. The call log is off.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "plugin/main_entry.h"
#include "render/render.h"
#include "tests/allocation_count.h"

namespace {

// The host's callbacks, each wrapped so that what it allocates is not counted.
struct HostCalls {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks utils;
  SPBasicSuite basic;
};
HostCalls gHost;

PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, int32_t time, int32_t step,
                     uint32_t scale, PF_ParamDef* def) {
  const allocation_count::NotCounted scope;
  return gHost.inter.checkout_param(ref, index, time, step, scale, def);
}
PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef* def) {
  const allocation_count::NotCounted scope;
  return gHost.inter.checkin_param(ref, def);
}
PF_Err Progress(PF_ProgPtr ref, int32_t current, int32_t total) {
  const allocation_count::NotCounted scope;
  return gHost.inter.progress(ref, current, total);
}
PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
            PF_Rect* dstRect) {
  const allocation_count::NotCounted scope;
  return gHost.utils.copy(ref, src, dst, srcRect, dstRect);
}
double Sqrt(double v) {
  const allocation_count::NotCounted scope;
  return gHost.utils.ansi.sqrt(v);
}
char* Strcpy(char* dst, const char* src) {
  const allocation_count::NotCounted scope;
  return gHost.utils.ansi.strcpy(dst, src);
}
int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
  const allocation_count::NotCounted scope;
  return gHost.basic.AcquireSuite(name, version, suite);
}
int32_t ReleaseSuite(const char* name, int32_t version) {
  const allocation_count::NotCounted scope;
  return gHost.basic.ReleaseSuite(name, version);
}

void WrapHostCalls(harness::Host& host) {
  PF_InData& in = host.InData();
  gHost.inter = in.inter;
  gHost.utils = host.Utils();
  gHost.basic = host.BasicSuite();
  in.inter.checkout_param = CheckoutParam;
  in.inter.checkin_param = CheckinParam;
  in.inter.progress = Progress;
  host.Utils().copy = Copy;
  host.Utils().ansi.sqrt = Sqrt;
  host.Utils().ansi.strcpy = Strcpy;
  host.BasicSuite().AcquireSuite = AcquireSuite;
  host.BasicSuite().ReleaseSuite = ReleaseSuite;
}

struct Case {
  const char* name;
  bool deep;
  bool fullTravel;    // a new record before the render: the travel sum reads every frame
  PF_Fixed depth;     // Source depth: 1.0 puts every drop in front, 0 every drop behind
  bool throughEntry;  // MainEntry(PF_Cmd_RENDER) rather than RenderRain
};

// Renders once with the case's settings and returns the allocations made outside the host.
long RenderAllocations(const Case& c) {
  harness::Host host;
  const harness::CurrentHostScope current(host);
  harness::Image input(96, 54, c.deep);
  input.FillNoise(5);
  host.SetInput(std::move(input));
  host.SetOutput(harness::Image(96, 54, c.deep));
  host.SetLogEnabled(false);
  host.SetDefaultValue(PARAM_AMOUNT, 0x012C0000);  // 300: 1500 drops
  host.SetDefaultValue(PARAM_SPEED, 0x00010000);
  host.SetDefaultValue(PARAM_ANGLE, 0x000A0000);
  host.SetDefaultValue(PARAM_ANGLE_VARIATION, 0x000A0000);
  host.SetDefaultValue(PARAM_DROP_SIZE, 0x00040000);
  host.SetDefaultValue(PARAM_OPACITY, 0x00008000);
  host.SetDefaultValue(PARAM_SOURCE_DEPTH, c.depth);
  host.SetSequenceData(host.NewHostHandle(std::vector<uint8_t>(sizeof(RainCache), 0)));
  RainCache* record = static_cast<RainCache*>(*host.SequenceData());
  const int32_t time = 40;
  record->time = c.fullTravel ? -1 : time - 1;
  record->travel = 40.0 * 65536.0;
  host.SetTime(time);
  host.PrepareCommand();
  WrapHostCalls(host);

  PF_Err err = PF_Err_NONE;
  const long allocations = allocation_count::During([&] {
    if (c.throughEntry) {
      err = MainEntry(PF_Cmd_RENDER, &host.InData(), &host.OutData(), host.Params(),
                      host.OutputWorld(), nullptr);
    } else {
      RenderContext context(&host.InData(), &host.OutData(), host.Params(), host.OutputWorld());
      err = RenderRain(context);
    }
  });
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_NE(host.OutputBytes(), host.Input().Bytes()) << "no drop was drawn";
  return allocations;
}

TEST(RenderAllocations, RendersAllocateNothing) {
  const Case cases[] = {
      {"8-bit, cached travel, in front", false, false, 0x00010000, false},
      {"16-bit, cached travel, in front", true, false, 0x00010000, false},
      {"8-bit, full travel, mixed depths", false, true, 0x00008000, false},
      {"16-bit, full travel, behind", true, true, 0, false},
      {"8-bit through MainEntry", false, false, 0x00008000, true},
      {"16-bit through MainEntry, full travel", true, true, 0x00008000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderAllocations(c), 0);
  }
}

// The counter itself: an allocation in the window counts, one inside a host callback does not.
// The operator is called by name: a new-expression whose result is deleted at once may be left
// out by the compiler.
TEST(AllocationCounter, CountsTheEffectsAllocationsButNotTheHosts) {
  EXPECT_EQ(allocation_count::During([] { ::operator delete(::operator new(1)); }), 1);
  EXPECT_EQ(allocation_count::During([] {
              const allocation_count::NotCounted scope;
              ::operator delete(::operator new(1));
            }),
            0);
}

}  // namespace
