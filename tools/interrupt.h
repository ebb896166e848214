// Ctrl-C: the tool stops at once and leaves no unfinished file behind.
#pragma once

namespace cli {

// Exit status of a run stopped by SIGINT (128 + the signal's number, as shells report it).
constexpr int INTERRUPTED_STATUS = 130;

// Installs a SIGINT handler that removes every unfinished file and empty unfinished folder
// (RemoveUnfinished), says so on standard error, and ends the process with INTERRUPTED_STATUS.
// Finished files stay: each is complete, having been renamed into place only when written.
void InstallInterruptHandler();

}  // namespace cli
