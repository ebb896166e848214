// vextrel-render: renders exact frames of the effect from the command line.
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/render_cli.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes go out as they are: --about-raw writes exact bytes, and lines end in one line feed.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cli::RunRenderCli(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
