// Nothing is allocated per frame: the frames of an instance, with every parameter sent again
// before each (as MLT does), make no heap allocation. A program of its own, since it replaces the
// global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "frei0r/rain_host.h"

namespace {

bool gCounting = false;
long gAllocations = 0;

void* Allocate(std::size_t size) {
  if (gCounting) {
    ++gAllocations;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

TEST(Frei0rAllocCheck, FramesAndResentParametersAllocateNothing) {
  frei0r_host::RainInstance instance(320, 180);
  ASSERT_TRUE(instance.Ready());
  ASSERT_TRUE(instance.SetRate("30000/1001"));
  std::vector<uint32_t> in(320 * 180, 0x80402010u);
  std::vector<uint32_t> out(in.size());
  gCounting = true;
  for (int32_t frame : {0, 1, 2, 40, 3, 3}) {
    for (int slider = 0; slider < frei0r_host::SLIDER_COUNT; ++slider) {
      instance.SetUnit(slider, 0.3);
    }
    instance.SetRate("30000/1001");
    instance.Render(frame, in.data(), out.data());
  }
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
}

}  // namespace
