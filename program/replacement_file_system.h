// The system's side of replacing a file, which replacement_file-posix.cc and
// replacement_file-win32.cc give to replacement_file.cc; nothing else
// includes it. A function that returns a string returns why it could not
// do its work, or nothing.
#pragma once

#include <cstdio>
#include <string>

#include "program/replacement_file.h"

namespace qln {

inline constexpr char kCannotWrite[] = "cannot write";
inline constexpr char kCannotKeep[] = "cannot keep the earlier file as";
inline constexpr char kStandardOutput[] = "standard output";

// Short, so that a new file fits beside a name as long as the system allows.
inline constexpr char kTemporaryPrefix[] = ".qln-";

// The path up to and including its last separator: the folder of `path` as
// a prefix for other names in it, empty for a name in the current folder.
std::string folder_prefix(const std::string& path);

// What a name is, without following a link at its end.
struct Status {
  std::string error;  // why it could not be looked at; empty when it could, or does not exist
  bool exists = false;
  bool folder = false;
  bool link = false;
  bool regular = false;
  bool read_only = false;
  unsigned mode = 0;  // POSIX permission bits
};

// `what` starts the message of a name that the system cannot take.
Status status_of(const std::string& what, const std::string& path);

// Why a name that is a link is never replaced.
extern const char* const kLinkRefusal;

// The file that writing `name` replaces, and what it is: `name` itself, or
// the end of the chain of symbolic links that starts there, which may not
// exist yet. Windows has no links to follow here: they are refused.
std::string resolve_links(const std::string& name, Status& status);

bool remove_file(const std::string& path);

// Puts `from` under the name `to`, replacing what is there.
std::string replace_file(const std::string& from, const std::string& to);

// Makes the rename of an entry in `folder` durable.
std::string sync_folder(const std::string& folder);

// A second name for the file `from`, or where the system has no such names,
// a copy of it.
std::string link_or_copy(const std::string& from, const std::string& to);

// The new file beside `target`, which replaces it, with its permissions
// (`status`), or for a new name the ones the umask gives; in text mode line
// feeds become the platform's line ends. Where the folder's file system can
// make it without a name, it has none, and `temporary_name` stays empty;
// else it is set. Throws FileError, which names `name`.
FileHandle create_temporary(const std::string& name, const std::string& target, FileMode mode,
                            const Status& status, std::string& temporary_name);

// A name by which the new file's bytes can be read while `file` is open:
// `temporary_name`, or for a file without one, a path to its descriptor.
std::string name_for_reading(std::FILE* file, const std::string& temporary_name);

// Gives a new file that has no name (`temporary_name` empty) a temporary
// one beside `target`, now that it is complete, and sets `temporary_name`;
// nothing to do for a file that has one.
std::string give_name(std::FILE* file, const std::string& target, std::string& temporary_name);

// Copies the spool's bytes to standard output after what was printed there
// before, with the text mode's line ends in text mode, and flushes it. On
// Windows a console is given the characters the bytes stand for (those of
// a single-byte listing by its table), a file or pipe the bytes.
// Throws FileError, also for a pipe that nobody reads any more.
void write_to_standard_output(std::FILE* spool, FileMode mode, bool single_byte_listing);

// Each returns 0, or the errno value of its failure.
int truncate_to_empty(std::FILE* file);
int sync_to_disk(std::FILE* file);

}  // namespace qln
