/*
 * Raises signals in the test process itself and watches where they end up: pending in the mask,
 * counted by a handler, or dropped. A counting handler is installed before a hold begins and
 * outlasts it, so a signal let through is counted instead of ending the tests. On Windows no test
 * is compiled.
 */
#include "program/interruption.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace qln {
namespace {

#ifndef _WIN32

// Written inside a signal handler, hence the type; global because a handler without captures can
// reach nothing else.
volatile std::sig_atomic_t received = 0;

// Counts `signal` instead of its default action while it lives.
struct SignalCounted {
  explicit SignalCounted(int signal) : signal(signal) {
    // Commits of other tests in this process hold the signals past them.
    release_signals_held_past_commit();
    received = 0;
    struct sigaction counting = {};
    counting.sa_handler = [](int) { received = received + 1; };
    sigaction(signal, &counting, &previous);
  }
  ~SignalCounted() { sigaction(signal, &previous, nullptr); }
  SignalCounted(const SignalCounted&) = delete;
  SignalCounted& operator=(const SignalCounted&) = delete;

  int signal;
  struct sigaction previous = {};
};

TEST(Interruption, AHeldSignalIsPendingAndComesOnlyOnceReleased) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    SignalCounted counted(signal);
    {
      const auto held = hold_signals();
      EXPECT_FALSE(interruption_pending());
      raise(signal);
      EXPECT_TRUE(interruption_pending());
      EXPECT_EQ(received, 0);
    }
    // Unblocking delivers the pending signal before sigprocmask returns, so the count is already 1
    // here.
    EXPECT_EQ(received, 1);
    EXPECT_FALSE(interruption_pending());
  }
}

// As under nohup: the held signal is pending, but would do nothing.
TEST(Interruption, ASignalTheProcessIgnoresIsNone) {
  struct sigaction ignoring = {}, previous = {};
  ignoring.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignoring, &previous);
  {
    const auto held = hold_signals();
    raise(SIGHUP);
    EXPECT_FALSE(interruption_pending());
  }
  // Restored after the hold has ended: under the default action, the SIGHUP still pending would
  // end the process on release.
  sigaction(SIGHUP, &previous, nullptr);
}

TEST(Interruption, AWriteToAPipeNobodyReadsFailsWithoutASignal) {
  SignalCounted counted(SIGPIPE);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  {
    const auto held = hold_broken_pipe_signal();
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  close(ends[1]);
  // Neither pending nor counted: the hold's release consumed the SIGPIPE before it restored the
  // mask.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(received, 0);
}

#endif

}  // namespace
}  // namespace qln
