// SIGINT, SIGTERM, SIGHUP and SIGPIPE: the run stops at the next frame, finishes what is under
// way and keeps what is complete.
#pragma once

namespace frame {

// Exit status of a run stopped by a signal: 128 + the signal's number, as shells report it
// (130 for SIGINT, 143 for SIGTERM).
int InterruptedStatus(int signal);

// Installs the handler of SIGINT, SIGTERM, SIGHUP and SIGPIPE (the last two not on Windows). The
// first signal only sets a flag, which the pipeline checks between frames; a second one removes
// every unfinished file (RemoveUnfinished) and ends the process at once.
void InstallInterruptHandler();

// The signal that asked the run to stop, or 0.
int InterruptSignal();

// Sets the flag as the handler would (tests stop an in-process run with it); 0 clears it.
void RequestInterrupt(int signal);

}  // namespace frame
