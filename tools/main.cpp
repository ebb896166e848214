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

int main(int argc, char** argv) {
  app::CliHooks hooks;
  // Progress shows as a bar where standard error is a terminal, as wide as the terminal.
#ifdef _WIN32
  // Bytes go out as they are: --about-raw writes exact bytes, and lines end in one line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  hooks.errIsTerminal = _isatty(_fileno(stderr)) != 0;
#else
  hooks.errIsTerminal = isatty(STDERR_FILENO) != 0;
  struct winsize size {};
  if (hooks.errIsTerminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    hooks.terminalColumns = size.ws_col;
  }
#endif
  frame::InstallInterruptHandler();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::RunRenderCli(args, std::cout, std::cerr, hooks);
}
