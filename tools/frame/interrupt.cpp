#include "tools/frame/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "tools/frame/file_io.h"

namespace frame {
namespace {

std::atomic<int> requestedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may use only lock-free atomics");

constexpr char STOPPED_MESSAGE[] =
    "\nvextrel-render: stopped at once; unfinished files removed, finished ones kept\n";

// Only calls that are safe in a signal handler: lock-free atomics, unlink, rmdir, write, _exit.
extern "C" void OnSignal(int signal) {
  int expected = 0;
  if (requestedSignal.compare_exchange_strong(expected, signal)) {
#ifdef _WIN32
    std::signal(signal, OnSignal);  // Windows resets the handler before calling it
#endif
    return;
  }
#ifndef _WIN32
  if (signal == SIGPIPE) {
    return;  // the run's own writes into the pipe that closed, not a second request
  }
#endif
  RemoveUnfinished();
  const auto ignored = write(2, STOPPED_MESSAGE, sizeof(STOPPED_MESSAGE) - 1);
  (void)ignored;
  _exit(InterruptedStatus(expected));
}

}  // namespace

int InterruptedStatus(int signal) {
  return 128 + signal;
}

void InstallInterruptHandler() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
#ifndef _WIN32
  // A closed terminal or a reader of standard error that went away stop the run the same way.
  std::signal(SIGHUP, OnSignal);
  std::signal(SIGPIPE, OnSignal);
#endif
}

int InterruptSignal() {
  return requestedSignal.load();
}

void RequestInterrupt(int signal) {
  requestedSignal.store(signal);
}

}  // namespace frame
