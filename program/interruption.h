// Interruption while an output is written: the termination signals (on
// Windows the console's Ctrl-C, Ctrl-Break and close events) held back until
// the new file is removed or in place, a look at whether one came meanwhile,
// their hold kept past a commit until the run has told of it, and the
// broken-pipe signal held back while standard output is written.
#pragma once

#include <memory>

namespace qln {

// Termination signals held back, and how to let them through again.
struct SignalsHeld;
struct SignalsReleaser {
  void operator()(SignalsHeld* held) const;
};

// While the result lives, Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and closing the console) are held back. One that came
// meanwhile takes effect once it is gone: on Windows, once no other holds
// them, by ending the process as the system would have ended it.
std::unique_ptr<SignalsHeld, SignalsReleaser> hold_signals();

// Whether a termination signal is waiting, held back; one that the process
// was started to ignore is not.
bool interruption_pending();

// Once a commit can no longer be stopped, the file is put in place and the
// run reports it: a termination signal that comes from then on must not end
// the process between the two, which would say that nothing was done. This
// keeps the signals that `held` holds back held after it is gone, until
// release_signals_held_past_commit; before it is called, the run is no
// longer interrupted, and if it ends first, it ends as if no signal came.
void hold_signals_past_commit(SignalsHeld& held);

// Lets a signal held since a commit take effect now, as it would have: a run
// calls it before it starts its next file or waits for a key, with no
// output open.
void release_signals_held_past_commit();

// POSIX only: while the result lives, a write to a pipe that nobody reads
// fails with EPIPE and the SIGPIPE it raises is dropped, so that the
// failure can be reported.
struct BrokenPipeHeld;
struct BrokenPipeReleaser {
  void operator()(BrokenPipeHeld* held) const;
};
std::unique_ptr<BrokenPipeHeld, BrokenPipeReleaser> hold_broken_pipe_signal();

}  // namespace qln
