// The few places where the programs meet the operating system: files and
// the standard streams read in blocks from start to end, outputs that replace
// the earlier file only once they are complete, UTF-8 names and arguments on
// every system, the console, the monotonic clock and the wait for a key
// press at the end of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"

namespace qln {

// A file that cannot be opened, read or written; the message names it.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Every name given to or returned by this layer is UTF-8, on Windows too.
struct InputFile {
  FileHandle file;
  std::string name;        // as messages name it
  std::int64_t start = 0;  // where reading began, which rewind goes back to
  // For a pipe kept for a rewind: the bytes read so far, and how many of
  // them reading has given since the last rewind.
  FileHandle kept;
  std::uint64_t kept_bytes = 0;
  std::uint64_t kept_given = 0;
};

// Opens a file for reading in binary mode. Throws FileError, also for a folder.
InputFile open_input_file(const std::string& name);

// Standard input, read in binary mode, named "standard input", through a
// descriptor of its own that closes with it, leaving std::cin's open. What
// std::cin has read ahead already is not seen here.
InputFile open_standard_input();

// Reads on from where the file is. Throws FileError on a read error.
ByteSource source_of(InputFile& input);

// Whether rewind can go back: false for a pipe or a console, unless its
// bytes are kept.
bool can_rewind(const InputFile& input);
void rewind(InputFile& input);

// Lets a pipe be rewound: from its start, the bytes read are also kept in an
// anonymous temporary file, which the system removes even if the process
// dies, so that memory stays flat however long the input is. Does nothing
// for an input that can rewind already. Call it before reading.
void keep_for_rewind(InputFile& input);

enum class FileMode { binary, text };
enum class Backup { none, keep };

struct CommitResult {
  bool backup_kept = false;
  std::string backup_name;  // NAME.bak, when kept
};

// The only makers of a ReplacementFile; see below.
struct ReplacementFile;
ReplacementFile create_replacement(const std::string& name, FileMode mode, Backup backup = Backup::none);
ReplacementFile create_stdout_replacement(FileMode mode);

// Termination signals held back, and how to let them through again.
struct SignalsHeld;
struct SignalsReleaser {
  void operator()(SignalsHeld* held) const;
};

// Makes a new file's bytes durable on a thread of its own while more are
// written (Linux only), so that the disk's flush overlaps the work and the
// commit's fsync has little left to wait for. Destroying it waits for the
// flush under way.
struct BackgroundSync;
struct BackgroundSyncStopper {
  void operator()(BackgroundSync* sync) const;
};

// An output that goes to a new file and replaces the earlier one only on
// commit, so that a failed or interrupted run leaves the old file as it was.
// Destroying it without a commit removes the new file. While one for a file
// exists, Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// closing the console) are held back until the new file is removed or in
// place; a write after one came throws "interrupted", so they leave no
// stray file either.
//
// It can be neither copied nor moved, since the sink made from it refers to
// it and a second owner would remove or rename the same file: the factories
// below return it as a prvalue, `ReplacementFile f = create_replacement(...)`.
struct ReplacementFile {
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  FileHandle file;
  std::string name;            // as messages name it: the given name, or "standard output"
  std::string target;          // the file replaced: `name`, or where its links lead
  std::string temporary_name;  // the new file, empty for the anonymous spool of standard output
  std::string backup_name;     // where the earlier file is kept, if asked
  std::string backup_problem;  // why that name cannot be used, found when it was asked
  FileMode mode = FileMode::binary;
  bool standard_output = false;
  std::uint64_t written = 0;       // bytes passed to the file so far
  std::uint64_t sent_to_disk = 0;  // of those, bytes whose writeback has begun
  std::unique_ptr<SignalsHeld, SignalsReleaser> signals;
  // Started once the file has grown by a step; stopped before it is closed.
  std::unique_ptr<BackgroundSync, BackgroundSyncStopper> background_sync;

 private:
  // Runs `open`, and removes what it made if that throws.
  explicit ReplacementFile(const std::function<void(ReplacementFile&)>& open);
  friend ReplacementFile create_replacement(const std::string& name, FileMode mode, Backup backup);
  friend ReplacementFile create_stdout_replacement(FileMode mode);
};

// The new file is made in the folder of the file it replaces, under a short
// name of its own (".qln-" and six characters), so that any name the system
// allows can be written. A name that is a symbolic link is written through:
// the file at the end of its links is replaced, in its own folder, and the
// links stay. On Windows a link (a reparse point) is refused.
//
// Refuses a folder, a device and a read-only file, which are never replaced.
// With Backup::keep, also a NAME.bak that is any of these or a link, so that
// nothing is written that the commit could not finish. In text mode line
// feeds become the platform's line ends. Throws FileError.
ReplacementFile create_replacement(const std::string& name, FileMode mode, Backup backup);

// Bytes for standard output, kept in an anonymous temporary file that the
// system removes even if the process dies, and copied out only on commit,
// so that patch and restart work as for a file and a failed run writes
// nothing. Standard output is written in binary, with the text mode's line
// ends in text mode; its own mode is left as it was.
ReplacementFile create_stdout_replacement(FileMode mode);

// Appends. Throws FileError when the bytes cannot be written, or when an
// interruption is pending. Where the system allows it, the disk starts
// writing each few megabytes while the rest is still being made, so that
// the final fsync of commit has little left to wait for.
ByteSink sink_of(ReplacementFile& output);

// Overwrites bytes already written, such as a header whose count is known
// only at the end; later writes still append. Binary mode only; the bytes
// must lie within what was written (std::logic_error otherwise).
void patch(ReplacementFile& output, std::uint64_t offset, std::string_view bytes);

// Drops everything written so far: the output starts empty again.
void restart(ReplacementFile& output);

// Makes the written bytes durable and puts them under the target's name,
// then syncs its folder so that the rename survives a crash too. With
// Backup::keep, an earlier file whose bytes differ is first kept as
// NAME.bak, replacing an older one, without a moment in which NAME is
// missing; for a link, beside the file it leads to, which is what changes.
// For standard output, copies the bytes there and flushes it; a closed pipe
// is an error then, not a silent end of the process. Throws FileError, and
// the earlier file is then as it was, unless only the folder's sync failed.
CommitResult commit(ReplacementFile& output);

// A write to a pipe that nobody reads any more fails with an error, which
// the programs report, instead of ending the process without a word.
// POSIX: ignores SIGPIPE for the whole process; elsewhere nothing to do.
void ignore_broken_pipe_signal();

// A standard stream that the program was started without (`2>&-`) would
// leave its descriptor free for the next file opened, so that messages meant
// for it went into a table or listing. POSIX: gives each closed one of 0, 1
// and 2 a descriptor on the null device that fails as the closed one did
// (reads of 0, writes of 1 and 2). Call it first; elsewhere nothing to do.
void reserve_standard_descriptors();

// The program's arguments after its own name, as UTF-8: on POSIX as given,
// on Windows read from the UTF-16 command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// While it lives, a Windows console takes and shows UTF-8: typed input is
// read as UTF-16 and handed to `in` as UTF-8, and the console shows the
// programs' UTF-8 output; the earlier state comes back afterwards. Does
// nothing on POSIX, or when the streams are not a console.
struct PreparedConsole {
  explicit PreparedConsole(std::istream& in);
  PreparedConsole(const PreparedConsole&) = delete;
  PreparedConsole& operator=(const PreparedConsole&) = delete;
  ~PreparedConsole();

  std::istream& in;
  std::unique_ptr<std::streambuf> console_input;  // set when `in` reads the console
  std::streambuf* previous_input = nullptr;
  unsigned previous_output_code_page = 0;  // 0 when unchanged
};

// Whether the console was opened just for this process, as when its program
// is started from the file manager (by a double click or by dropping files
// onto it), so that the window would close as the process ends. Windows
// only; false on POSIX.
bool console_opened_for_this_process();

// Whether both names lead to one existing file, by whatever path or link.
bool same_file(const std::string& first, const std::string& second);

// Whether standard input is the existing file `name`, given by redirection.
bool standard_input_is(const std::string& name);

// Milliseconds from a clock that never goes back.
std::int64_t monotonic_ms();

// Waits for one key press as the command interpreter's "pause" does: prints
// its prompt and returns after one key, or at once when input has ended.
void pause_for_key(std::istream& in, std::ostream& out);

}  // namespace qln
