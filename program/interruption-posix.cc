#include "program/interruption.h"

#include <signal.h>

#include <cstddef>
#include <iterator>

namespace qln {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t signal_set(const int* signals, std::size_t count) {
  sigset_t set;
  sigemptyset(&set);
  for (std::size_t i = 0; i < count; ++i) sigaddset(&set, signals[i]);
  return set;
}

bool signal_pending(int signal) {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// A signal that the process was started to ignore (nohup, a script's
// background job) stays pending while blocked, yet would do nothing.
bool signal_ignored(int signal) {
  struct sigaction action = {};
  return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The mask that a run goes back to once it has told of a commit. Kept for
// the process, as the mask itself is, from the commit of one output to the
// next file of the run, which no object of the run outlives in between.
struct HeldPastCommit {
  bool held = false;
  sigset_t previous;
};

HeldPastCommit& held_past_commit() {
  static HeldPastCommit state;
  return state;
}

}  // namespace

struct SignalsHeld {
  sigset_t previous;
};

std::unique_ptr<SignalsHeld, SignalsReleaser> hold_signals() {
  std::unique_ptr<SignalsHeld, SignalsReleaser> held(new SignalsHeld);
  const sigset_t signals = signal_set(kTerminationSignals, std::size(kTerminationSignals));
  sigprocmask(SIG_BLOCK, &signals, &held->previous);
  return held;
}

void SignalsReleaser::operator()(SignalsHeld* held) const {
  // A signal that came meanwhile takes effect here, after the cleanup.
  sigprocmask(SIG_SETMASK, &held->previous, nullptr);
  delete held;
}

bool interruption_pending() {
  for (int signal : kTerminationSignals) {
    if (signal_pending(signal) && !signal_ignored(signal)) return true;
  }
  return false;
}

void hold_signals_past_commit(SignalsHeld& held) {
  HeldPastCommit& state = held_past_commit();
  if (!state.held) {
    state.previous = held.previous;
    state.held = true;
  }
  // Its release now restores the mask as it is, with the signals held.
  sigprocmask(SIG_BLOCK, nullptr, &held.previous);
}

void release_signals_held_past_commit() {
  HeldPastCommit& state = held_past_commit();
  if (!state.held) return;
  state.held = false;
  sigprocmask(SIG_SETMASK, &state.previous, nullptr);
}

struct BrokenPipeHeld {
  BrokenPipeHeld() {
    sigprocmask(SIG_BLOCK, &broken_pipe, &previous);
    was_pending = signal_pending(SIGPIPE);
  }
  ~BrokenPipeHeld() {
    if (!was_pending && signal_pending(SIGPIPE)) {
      const struct timespec no_wait = {};
      sigtimedwait(&broken_pipe, nullptr, &no_wait);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

  const int signals[1] = {SIGPIPE};
  sigset_t broken_pipe = signal_set(signals, 1);
  sigset_t previous;
  bool was_pending = false;
};

std::unique_ptr<BrokenPipeHeld, BrokenPipeReleaser> hold_broken_pipe_signal() {
  return std::unique_ptr<BrokenPipeHeld, BrokenPipeReleaser>(new BrokenPipeHeld);
}

void BrokenPipeReleaser::operator()(BrokenPipeHeld* held) const { delete held; }

}  // namespace qln
