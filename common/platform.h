// The few places where the programs meet the operating system: files that
// are read whole, files that are replaced only once they are complete, the
// monotonic clock and the wait for a key press at the end of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/byte_stream.h"

namespace qln {

// A file that cannot be opened, read or written; the message names it.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct InputFile {
  FileHandle file;
  std::string name;
};

// Opens a file for reading in binary mode. Throws FileError, also for a folder.
InputFile open_input_file(const std::string& name);

// Reads from the start of the file. Throws FileError on a read error.
ByteSource source_of(InputFile& input);
void rewind(InputFile& input);

enum class FileMode { binary, text };

// Termination signals blocked, and the mask to go back to.
struct SignalsHeld;
struct SignalsReleaser {
  void operator()(SignalsHeld* held) const;
};

// Output that goes to a new file beside `name` and replaces `name` only on
// commit, so that a failed or interrupted run leaves the old file as it was.
// Destroying it without a commit removes the new file. While it exists,
// Ctrl-C, SIGTERM and SIGHUP are held back until the new file is removed or
// in place, so that they leave no stray file either.
struct ReplacementFile {
  ReplacementFile() = default;
  ReplacementFile(ReplacementFile&&) = default;
  ReplacementFile& operator=(ReplacementFile&&) = default;
  ~ReplacementFile();

  FileHandle file;
  std::string name;
  std::string temporary_name;
  std::uint64_t written = 0;       // bytes passed to the file so far
  std::uint64_t sent_to_disk = 0;  // of those, bytes whose writeback has begun
  std::unique_ptr<SignalsHeld, SignalsReleaser> signals;
};

// Refuses a folder, a device and a read-only file, which are never replaced.
// In text mode line feeds become the platform's line ends. Throws FileError.
ReplacementFile create_replacement(const std::string& name, FileMode mode);

// Throws FileError when the bytes cannot be written. Where the system allows
// it, the disk starts writing each few megabytes while the rest is still
// being made, so that the final fsync of commit has little left to wait for.
ByteSink sink_of(ReplacementFile& output);

// Makes the written bytes durable and puts them under the file's name.
void commit(ReplacementFile& output);

// Milliseconds from a clock that never goes back.
std::int64_t monotonic_ms();

// Waits for one key press as the command interpreter's "pause" does: prints
// its prompt and returns after one key, or at once when input has ended.
void pause_for_key(std::istream& in, std::ostream& out);

}  // namespace qln
