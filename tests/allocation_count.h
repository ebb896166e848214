// Counts the heap allocations made while a piece of work runs, for the programs that check that
// rendering allocates nothing. A program that uses it compiles tests/allocation_count.cpp, which
// replaces the global operator new and delete; the replacement would reach every test of a
// shared test program, so each check is a program of its own.
#pragma once

#include <utility>

namespace allocation_count {

void Start();
long Stop();  // the allocations counted since Start()

// While one lives (inside a host callback, say), allocations are not counted: they are not the
// work's own.
class NotCounted {
 public:
  NotCounted();
  ~NotCounted();
  NotCounted(const NotCounted&) = delete;
  NotCounted& operator=(const NotCounted&) = delete;
};

// The allocations made while `work` runs, outside any NotCounted.
template <typename Work>
long During(Work&& work) {
  Start();
  std::forward<Work>(work)();
  return Stop();
}

}  // namespace allocation_count
