// vextrel-render: renders exact frames of the effect, or a preview, from the command line.
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "tools/app/render_cli.h"
#include "tools/frame/interrupt.h"

namespace {

// Whether standard error is a terminal, and its width in columns.
void DescribeTerminal(app::CliHooks* hooks) {
#ifdef _WIN32
  hooks->errIsTerminal = _isatty(_fileno(stderr)) != 0;
#else
  hooks->errIsTerminal = isatty(STDERR_FILENO) != 0;
  struct winsize size {};
  if (hooks->errIsTerminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    hooks->terminalColumns = size.ws_col;
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes go out as they are: --about-raw writes exact bytes, and lines end in one line feed.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  frame::InstallInterruptHandler();
  app::CliHooks hooks;
  DescribeTerminal(&hooks);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = app::RunRenderCli(args, std::cout, std::cerr, hooks);
  std::cout.flush();
  return status;
}
