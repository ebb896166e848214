// The replaced global operator new and delete behind tests/allocation_count.h.
#include "tests/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

bool gCounting = false;  // between Start() and Stop()
// A count and not a flag, so that when scopes nest, the end of the inner one does not resume
// counting.
int gNotCounted = 0;     // NotCounted scopes alive
long gAllocations = 0;

void* Allocate(std::size_t size) {
  // Counted before malloc is tried, so a failed request counts as well.
  if (gCounting && gNotCounted == 0) {
    ++gAllocations;
  }
  // malloc(0) may return null, which would look like exhausted memory; operator new must return a
  // non-null pointer even for size 0.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

namespace allocation_count {

void Start() {
  gAllocations = 0;
  gCounting = true;
}

long Stop() {
  gCounting = false;
  return gAllocations;
}

NotCounted::NotCounted() {
  ++gNotCounted;
}

NotCounted::~NotCounted() {
  --gNotCounted;
}

}  // namespace allocation_count

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The nothrow forms report failure as null, so bad_alloc must not leave this noexcept function.
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
// Every form of delete frees with free, the counterpart of malloc in Allocate.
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
