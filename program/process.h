// What a program's process starts and ends with: its standard descriptors
// and the signals of failed writes set up first, its arguments as UTF-8, the
// console read and written in characters, the monotonic clock, and the wait
// for a key press at the end of a run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace qln {

// A write to a pipe that nobody reads any more, or one past the limit on a
// file's size (ulimit -f), fails with an error as on a full disk, which the
// programs report and clean up after, instead of ending the process without
// a word and leaving a part of a file. POSIX: ignores SIGPIPE and SIGXFSZ
// for the whole process; elsewhere nothing to do.
void ignore_write_signals();

// A standard stream that the program was started without (`2>&-`) would
// leave its descriptor free for the next file opened, so that messages meant
// for it went into a table or listing. POSIX: gives each closed one of 0, 1
// and 2 a descriptor on the null device that fails as the closed one did
// (reads of 0, writes of 1 and 2). Call it first; elsewhere nothing to do.
void reserve_standard_descriptors();

// The buffers of blocks converted on other threads are allocated and grown
// there, and the C library would keep what each thread freed in an arena of
// that thread's for later, which the process then holds on to as if still in
// use. With glibc, every buffer of 128 KiB or more gets memory of its own
// from the system, given back as soon as it is freed; elsewhere nothing to
// do. Call it before any thread starts.
void hand_back_freed_buffers();

// The program's arguments after its own name, as UTF-8: on POSIX as given,
// on Windows read from the UTF-16 command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// While it lives, a Windows console is talked to in characters, whatever
// its code page: typed input is read as UTF-16 and handed to `in` as UTF-8,
// and the UTF-8 that `out` and `err` write is shown as the characters it
// stands for; the streams read and write as before afterwards. Does nothing
// on POSIX, nor for a stream that is no console (a file, a pipe), whose
// bytes stay as they are.
struct PreparedConsole {
  PreparedConsole(std::istream& in, std::ostream& out, std::ostream& err);
  PreparedConsole(const PreparedConsole&) = delete;
  PreparedConsole& operator=(const PreparedConsole&) = delete;
  ~PreparedConsole();

  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Set for each stream that is a console, with the buffer it had before.
  std::unique_ptr<std::streambuf> console_input, console_output, console_error;
  std::streambuf* previous_input = nullptr;
  std::streambuf* previous_output = nullptr;
  std::streambuf* previous_error = nullptr;
};

// Whether the console was opened just for this process, as when its program
// is started from the file manager (by a double click or by dropping files
// onto it), so that the window would close as the process ends. Windows
// only; false on POSIX.
bool console_opened_for_this_process();

// Milliseconds from a clock that never goes back.
std::int64_t monotonic_ms();

// How many processors this process may run on (its affinity, where the
// system has one), at least 1.
unsigned processors_available();

// Seconds since 1970 (UTC), now.
std::int64_t seconds_now();

// The time that SOURCE_DATE_EPOCH gives, in seconds since 1970, for outputs
// that must be the same at every run; nothing when it is unset or empty.
// Throws std::runtime_error for a value that is no such number.
std::optional<std::int64_t> source_date_epoch();

// Waits for one key press as the command interpreter's "pause" does: prints
// its prompt and returns after one key, or at once when input has ended.
// The run has told all it will by then, so a termination signal held since
// a commit takes effect first, and one during the wait ends it as usual.
void pause_for_key(std::istream& in, std::ostream& out);

}  // namespace qln
