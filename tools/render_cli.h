// vextrel-render as a function: arguments and streams in, exit status out, so that tests run the
// whole tool in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace harness {
class Host;
}

namespace cli {

// Ways for tests to reach into a run.
struct CliHooks {
  // Called with each emulated host before its first command (to inject faults, for instance).
  std::function<void(harness::Host&)> prepareHost;
};

// Exit status: 0 done, 1 a command of the effect returned nonzero (reported on `err`), 2 bad input
// (one line on `err`, and no output file written). `args` excludes the program name.
// Problems that the host's lifecycle checker reports are printed on `err` and give status 1 too.
int RunRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CliHooks& hooks = CliHooks());

}  // namespace cli
