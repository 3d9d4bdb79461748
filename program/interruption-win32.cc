#include "program/interruption.h"

#include <windows.h>

#include <atomic>

namespace qln {

namespace {

// A console control handler is called on a thread of its own and is given
// nothing but the event, so what it shares with the outputs being written
// has to be reachable from there: this one record, for the whole process.
struct ConsoleInterruption {
  std::atomic<int> outputs{0};         // live outputs whose new files would stay behind
  std::atomic<bool> requested{false};  // Ctrl-C, Ctrl-Break or the window closed meanwhile
  std::atomic<bool> handler_installed{false};
  std::atomic<bool> past_commit{false};  // one output's count kept from its commit on
};

ConsoleInterruption& console_interruption() {
  static ConsoleInterruption state;
  return state;
}

BOOL WINAPI on_console_event(DWORD event) {
  ConsoleInterruption& state = console_interruption();
  // Nothing to clean up: the system's own handling ends the process.
  if (state.outputs.load() == 0) return FALSE;
  state.requested = true;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the window, logging off or shutting down end the process as
  // soon as this returns, and the system waits only a few seconds for it:
  // give the next write, which throws, that long to remove the new file.
  for (int waited_ms = 0; waited_ms < 4000 && state.outputs.load() > 0; waited_ms += 10) Sleep(10);
  return TRUE;
}

}  // namespace

struct SignalsHeld {};

std::unique_ptr<SignalsHeld, SignalsReleaser> hold_signals() {
  std::unique_ptr<SignalsHeld, SignalsReleaser> held(new SignalsHeld);
  ConsoleInterruption& state = console_interruption();
  ++state.outputs;
  if (!state.handler_installed.exchange(true)) SetConsoleCtrlHandler(on_console_event, TRUE);
  return held;
}

void SignalsReleaser::operator()(SignalsHeld* held) const {
  // The interruption ends the process now that no new file is left, as the
  // system would have ended it at once.
  ConsoleInterruption& state = console_interruption();
  if (--state.outputs == 0 && state.requested.load()) ExitProcess(STATUS_CONTROL_C_EXIT);
  delete held;
}

bool interruption_pending() { return console_interruption().requested.load(); }

void hold_signals_past_commit(SignalsHeld&) {
  ConsoleInterruption& state = console_interruption();
  if (!state.past_commit.exchange(true)) ++state.outputs;
}

void release_signals_held_past_commit() {
  ConsoleInterruption& state = console_interruption();
  if (state.past_commit.exchange(false) && --state.outputs == 0 && state.requested.load()) {
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

}  // namespace qln
