#include "tools/interrupt.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/frame/file_io.h"

namespace cli {
namespace {

constexpr char INTERRUPTED_MESSAGE[] =
    "\nvextrel-render: interrupted; unfinished files removed, finished ones kept\n";

// Only calls that are safe in a signal handler: unlink, rmdir, write and _exit.
extern "C" void OnInterrupt(int) {
  RemoveUnfinished();
#ifdef _WIN32
  _write(2, INTERRUPTED_MESSAGE, sizeof(INTERRUPTED_MESSAGE) - 1);
#else
  ssize_t ignored = write(2, INTERRUPTED_MESSAGE, sizeof(INTERRUPTED_MESSAGE) - 1);
  (void)ignored;
#endif
  _exit(INTERRUPTED_STATUS);
}

}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
}

}  // namespace cli
