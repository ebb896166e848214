// vextrel-render as a function: arguments and streams in, exit status out, so that tests run the
// whole tool in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/frame/byte_writer.h"
#include "tools/frame/progress.h"
#include "tools/preview/preview_job.h"

namespace harness {
class Host;
}

namespace app {

// What a run learns from its surroundings, and ways for tests to reach into it.
struct CliHooks {
  // Called with each emulated host before its first command (to inject faults, for instance);
  // with several jobs, from several threads at once.
  std::function<void(harness::Host&)> prepareHost;
  // Whether standard error is a terminal (progress as a bar), and how wide it is.
  bool errIsTerminal = false;
  int terminalColumns = 80;
  // The clock of the progress display; null: the steady clock.
  frame::ProgressClock clock;
  // Where the preview job makes its default folder ("" is the current folder), and the
  // YYYYMMDD-HHMMSS in its name ("" takes the local time now).
  std::string previewParent;
  std::string previewStamp;
  // The files every output is written to; null: real files (FileWriterFactory).
  frame::ByteWriterFactory writers;
  // The preview job's preview.mp4; null: the media library's video sink.
  preview::SinkFactory previewVideo;
  // Stops once the command is checked (the options, the input opened, the frames planned and,
  // for a render, the output names), before any effect instance is made or any file written:
  // exit status 0. --about stops there too.
  bool checkOnly = false;
};

// Exit status: 0 done; 1 a command of the effect returned nonzero, the host's lifecycle checker
// (--check-host) found a fault, or a write failed during the run (reported on `err`); 2 bad input
// (one line on `err`, and no output file written); 128 + the signal when SIGINT or SIGTERM stopped
// the run. `args` excludes the program name.
int RunRenderCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CliHooks& hooks = CliHooks());

}  // namespace app
