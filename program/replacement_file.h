// Outputs that replace the earlier file only once they are complete: the new
// file beside the one it replaces, the backup of the earlier one, the commit
// that makes the bytes durable and puts them in place, and standard output's
// spool, which is written out only then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "program/background_sync.h"
#include "program/interruption.h"
#include "program/system_file.h"

namespace qln {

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

// An output that goes to a new file and replaces the earlier one only on
// commit, so that a failed or interrupted run leaves the old file as it was.
// Destroying it without a commit removes the new file. While one for a file
// exists, Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// closing the console) are held back until the new file is removed, or
// once it is being put in place, until the run has reported it; a write
// after one came throws "interrupted", so they leave no stray file either.
//
// It can be neither copied nor moved, since the sink made from it refers to
// it and a second owner would remove or rename the same file: the factories
// below return it as a prvalue, `ReplacementFile f = create_replacement(...)`.
// Every name given to or returned by it is UTF-8, on Windows too.
struct ReplacementFile {
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  FileHandle file;
  std::string name;    // as messages name it: the given name, or "standard output"
  std::string target;  // the file replaced: `name`, or where its links lead
  // The new file's name beside the target; empty while it has none: a file
  // made without a name until its commit, or the spool of standard output.
  std::string temporary_name;
  std::string backup_name;     // where the earlier file is kept, if asked
  std::string backup_problem;  // why that name cannot be used, found when it was asked
  FileMode mode = FileMode::binary;
  bool standard_output = false;
  // Its bytes are a single-byte listing's, which a console shows by that
  // listing's own table rather than as UTF-8; set before the commit.
  bool single_byte_listing = false;
  std::string spool_folder;        // for standard output, the temporary folder that holds its bytes
  std::uint64_t written = 0;       // bytes passed to the file so far
  std::uint64_t sent_to_disk = 0;  // of those, bytes the background sync was asked for
  bool durable = false;            // made durable since the last change (make_durable)
  std::unique_ptr<SignalsHeld, SignalsReleaser> signals;
  // Started once the file has grown by a step; stopped before it is closed.
  BackgroundSyncThread background_sync;

 private:
  // Runs `open`, and removes what it made if that throws.
  explicit ReplacementFile(const std::function<void(ReplacementFile&)>& open);
  friend ReplacementFile create_replacement(const std::string& name, FileMode mode, Backup backup);
  friend ReplacementFile create_stdout_replacement(FileMode mode);
};

// The new file is made in the folder of the file it replaces. Where the
// system can make a file without a name there (Linux), it has none until
// its commit, so that a process killed while it writes leaves nothing
// behind; elsewhere, and there at the commit, it has a short name of its own
// (".qln-" and six characters), so that any name the system allows can be
// written. A name that is a symbolic link is written through:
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

// Whether `name` is the system's own name for the standard output of this
// process (/dev/stdout, /dev/fd/1, a link to one of them), which is then
// written as standard output is, whatever it is: a pipe, a terminal or a
// file opened by the shell. False on Windows, which has no such names.
bool names_standard_output(const std::string& name);

// Appends. Throws FileError when the bytes cannot be written (for standard
// output, when its temporary folder cannot hold them), or when an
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
// then syncs its folder so that the rename survives a crash too. An
// interruption that is pending once the bytes are durable stops it with the
// earlier file as it was ("interrupted"); from then on the signals stay held
// past the output (see hold_signals_past_commit), so that the run finishes
// the commit and reports it. With
// Backup::keep, an earlier file whose bytes differ is first kept as
// NAME.bak, replacing an older one, without a moment in which NAME is
// missing; for a link, beside the file it leads to, which is what changes.
// For standard output, copies the bytes there and flushes it; a closed pipe
// is an error then, not a silent end of the process. Throws FileError, and
// the earlier file is then as it was, unless only the folder's sync failed.
CommitResult commit(ReplacementFile& output);

// The first step of commit, which may come before it: the written bytes
// made durable, and nothing put in place yet, so that what runs beside the
// wait for the disk can still stop the commit. Throws FileError as commit
// does, and the new file is then gone.
void make_durable(ReplacementFile& output);

}  // namespace qln
