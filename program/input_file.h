// Reading an input from its start to its end in blocks: a named file, or
// standard input, which may be a pipe or a terminal that keeps a read
// waiting; the bytes of a pipe kept for a second reading; and which file an
// input is. Every name given to or returned by this module is UTF-8, on
// Windows too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "format/byte_stream.h"
#include "format/random_access.h"
#include "program/system_file.h"

namespace qln {

struct WaitingRead;

struct InputFile {
  FileHandle file;
  std::string name;        // as messages name it
  std::int64_t start = 0;  // where reading began, which rewind goes back to
  // For a pipe kept for a rewind: the bytes read so far, and how many of
  // them reading has given since the last rewind.
  FileHandle kept;
  std::string kept_folder;  // the temporary folder that holds them
  std::uint64_t kept_bytes = 0;
  std::uint64_t kept_given = 0;
  // Windows: for a pipe or a console, the thread that waits for its bytes,
  // so that the wait can end at an interruption.
  std::shared_ptr<WaitingRead> waiting_read;
  // Set from another thread to end a read that waits for a pipe's or a
  // terminal's bytes (see cancel_waits).
  std::shared_ptr<std::atomic<bool>> waits_cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Opens a file for reading in binary mode. Throws FileError, also for a folder.
InputFile open_input_file(const std::string& name);

// Standard input, read in binary mode, named "standard input", through a
// descriptor of its own that closes with it, leaving std::cin's open. What
// std::cin has read ahead already is not seen here.
InputFile open_standard_input();

// Reads on from where the file is. Throws FileError on a read error, and
// ReadCancelled from a wait for bytes while its waits are cancelled.
ByteSource source_of(InputFile& input);

// What a conversion on several threads calls, from any thread, to make a
// read that waits for a pipe's or a terminal's bytes give up (true) and to
// let reads wait again (false): the bytes not read yet come to the next read.
std::function<void(bool cancel)> cancel_waits(InputFile& input);

// Whether rewind can go back: false for a pipe or a console, unless its
// bytes are kept.
bool can_rewind(const InputFile& input);
void rewind(InputFile& input);

// Lets a pipe be rewound: from its start, the bytes read are also kept in an
// anonymous temporary file, which the system removes even if the process
// dies, so that memory stays flat however long the input is. Does nothing
// for an input that can rewind already. Call it before reading.
void keep_for_rewind(InputFile& input);

// When the input's file last changed, in seconds since 1970 (UTC), for an
// output that carries the date of what it was made from; nothing for a
// pipe, console or device, whose bytes have no such date.
std::optional<std::int64_t> modification_time(const InputFile& input);

// The input as a source read at any offset from where reading began, for a
// container whose directory is at its end. A pipe whose bytes are kept
// (keep_for_rewind) is first read to its end into the temporary file; any
// other input must be one that can rewind. Several threads may call
// `read_at` at once, each read naming its offset; it throws FileError. The
// input is read through the source alone from then on, and must outlive it.
RandomAccessSource random_access_of(InputFile& input);

// Whether both names lead to one existing file, by whatever path or link.
bool same_file(const std::string& first, const std::string& second);

// Whether standard input is the existing file `name`, given by redirection.
bool standard_input_is(const std::string& name);

}  // namespace qln
