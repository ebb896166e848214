// Nothing is allocated per frame: the frames of an instance, with every parameter sent again
// before each (as MLT does), make no heap allocation. A program of its own, since it replaces the
// global operator new.
#include <gtest/gtest.h>

#include <vector>

#include "frei0r/rain_host.h"
#include "tests/allocation_count.h"

namespace {

TEST(Frei0rAllocCheck, FramesAndResentParametersAllocateNothing) {
  frei0r_host::RainInstance instance(320, 180);
  ASSERT_TRUE(instance.Ready());
  ASSERT_TRUE(instance.SetRate("30000/1001"));
  std::vector<uint32_t> in(320 * 180, 0x80402010u);
  std::vector<uint32_t> out(in.size());
  allocation_count::Start();
  for (int32_t frame : {0, 1, 2, 40, 3, 3}) {
    for (int slider = 0; slider < frei0r_host::SLIDER_COUNT; ++slider) {
      instance.SetUnit(slider, 0.3);
    }
    instance.SetRate("30000/1001");
    instance.Render(frame, in.data(), out.data());
  }
  EXPECT_EQ(allocation_count::Stop(), 0);
}

}  // namespace
