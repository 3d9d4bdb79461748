#include "program/replacement_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "program/replacement_file_system.h"

namespace qln {

namespace {

// Refuses what is never replaced: `what` and `name` start the message.
void check_replaceable(const std::string& what, const std::string& name, const Status& status) {
  if (!status.error.empty()) throw_file_error(what, name, status.error);
  if (!status.exists) return;
  if (status.folder) throw_file_error(what, name, "it is a folder");
  if (status.link) throw_file_error(what, name, kLinkRefusal);
  if (!status.regular) throw_file_error(what, name, "it is not a regular file");
  if (status.read_only) throw_file_error(what, name, "the file is read-only");
}

// Whether two files hold the same bytes; false also when either cannot be
// read, which keeps a backup rather than losing one.
bool same_bytes(const std::string& first, const std::string& second) {
  FileHandle a = open_for_reading(kCannotWrite, first), b = open_for_reading(kCannotWrite, second);
  if (!a || !b) return false;
  std::vector<char> bytes_a(std::size_t{1} << 16), bytes_b(bytes_a.size());
  for (;;) {
    const std::size_t got_a = std::fread(bytes_a.data(), 1, bytes_a.size(), a.get());
    const std::size_t got_b = std::fread(bytes_b.data(), 1, bytes_b.size(), b.get());
    if (got_a != got_b || std::memcmp(bytes_a.data(), bytes_b.data(), got_a) != 0) return false;
    if (got_a < bytes_a.size()) return !std::ferror(a.get()) && !std::ferror(b.get());
  }
}

// Closes the new file and removes it, or for standard output its spool.
void discard(ReplacementFile& output) {
  stop_background_sync(output.background_sync);
  output.file.reset();
  if (!output.temporary_name.empty()) remove_file(output.temporary_name);
  output.temporary_name.clear();
}

void require_open(const ReplacementFile& output, const char* operation) {
  if (!output.file) throw std::logic_error(std::string(operation) + " on an output that is no longer open");
}

// Until its commit, standard output's bytes go to the spool, so that a
// full or failing disk there is the temporary folder's, not the stream's.
[[noreturn]] void throw_write_error(const ReplacementFile& output, int error) {
  if (!output.standard_output) throw_file_error(kCannotWrite, output.name, error);
  throw_file_error(
      kCannotWrite, output.name,
      "the temporary folder " + output.spool_folder + " cannot hold it: " + std::strerror(error));
}

}  // namespace

ReplacementFile::ReplacementFile(const std::function<void(ReplacementFile&)>& open) {
  try {
    open(*this);
  } catch (...) {
    discard(*this);
    throw;
  }
}

ReplacementFile::~ReplacementFile() { discard(*this); }

ReplacementFile create_replacement(const std::string& name, FileMode mode, Backup backup) {
  return ReplacementFile([&](ReplacementFile& output) {
    output.signals = hold_signals();
    if (name.empty()) throw_file_error(kCannotWrite, "\"\"", "the name is empty");
    output.name = name;
    output.mode = mode;
    Status status;
    output.target = resolve_links(name, status);
    check_replaceable(kCannotWrite, name, status);
    // Without an earlier file there is nothing to keep, so a name too long
    // for its ".bak" does not stop a new one.
    if (backup == Backup::keep && status.exists) {
      output.backup_name = output.target + ".bak";
      const Status backup_status = status_of(kCannotKeep, output.backup_name);
      // A name that cannot even be looked at (too long) matters only if the
      // bytes differ, which commit finds out; anything else is refused now.
      if (backup_status.error.empty()) {
        check_replaceable(kCannotKeep, output.backup_name, backup_status);
      } else {
        output.backup_problem = backup_status.error;
      }
    }
    output.file = create_temporary(name, output.target, mode, status, output.temporary_name);
  });
}

ReplacementFile create_stdout_replacement(FileMode mode) {
  // No signal is held back: the system removes the spool whenever the
  // process ends, and a copy blocked on a full pipe stays interruptible.
  return ReplacementFile([&](ReplacementFile& output) {
    output.name = kStandardOutput;
    output.mode = mode;
    output.standard_output = true;
    output.file = create_spool(kCannotWrite, kStandardOutput, output.spool_folder);
  });
}

ByteSink sink_of(ReplacementFile& output) {
  return [&output](std::string_view bytes) {
    require_open(output, "a write");
    if (interruption_pending()) throw_file_error(kCannotWrite, output.name, "interrupted");
    if (std::fwrite(bytes.data(), 1, bytes.size(), output.file.get()) != bytes.size()) {
      throw_write_error(output, errno);
    }
    output.written += bytes.size();
    output.durable = false;
    if (!output.standard_output) {
      sync_while_writing(output.file.get(), output.written, output.sent_to_disk, output.background_sync);
    }
  };
}

void patch(ReplacementFile& output, std::uint64_t offset, std::string_view bytes) {
  require_open(output, "a patch");
  // Text mode changes the number of bytes, so offsets would not hold.
  if (output.mode != FileMode::binary) throw std::logic_error("a patch of a text output");
  if (offset > output.written || bytes.size() > output.written - offset) {
    throw std::logic_error("a patch past the bytes written");
  }
  std::FILE* file = output.file.get();
  if (std::fflush(file) != 0 || !seek64(file, static_cast<std::int64_t>(offset), SEEK_SET) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
      !seek64(file, 0, SEEK_END)) {
    throw_write_error(output, errno);
  }
  output.durable = false;
}

void restart(ReplacementFile& output) {
  require_open(output, "a restart");
  std::FILE* file = output.file.get();
  if (std::fflush(file) != 0) throw_write_error(output, errno);
  stop_background_sync(output.background_sync);
  const int error = truncate_to_empty(file);
  if (error != 0) throw_write_error(output, error);
  if (!seek64(file, 0, SEEK_SET)) throw_write_error(output, errno);
  output.written = 0;
  output.sent_to_disk = 0;
  output.durable = false;
}

namespace {

// Whether the commit must keep the file that `output` replaces: it exists
// and its bytes differ from the new file's, which is still open. Throws
// when it must and cannot.
bool backup_needed(ReplacementFile& output) {
  const Status now = status_of(kCannotKeep, output.target);
  if (!now.exists || same_bytes(output.target, name_for_reading(output.file.get(), output.temporary_name))) {
    return false;
  }
  if (!output.backup_problem.empty()) {
    discard(output);
    throw_file_error(kCannotKeep, output.backup_name, output.backup_problem);
  }
  return true;
}

// Keeps the file that `output` is about to replace as its backup. The
// backup's temporary name is made from the new file's, which this process
// created and so owns.
void keep_backup(ReplacementFile& output, CommitResult& result) {
  const std::string held = output.temporary_name + "-old";
  remove_file(held);
  std::string reason = link_or_copy(output.target, held);
  if (reason.empty()) {
    reason = replace_file(held, output.backup_name);
    if (!reason.empty()) remove_file(held);
  }
  if (!reason.empty()) {
    discard(output);
    throw_file_error(kCannotKeep, output.backup_name, reason);
  }
  result.backup_kept = true;
  result.backup_name = output.backup_name;
}

}  // namespace

void make_durable(ReplacementFile& output) {
  require_open(output, "a flush");
  if (output.durable) return;
  std::FILE* file = output.file.get();
  if (output.standard_output) {
    if (std::fflush(file) != 0) throw_write_error(output, errno);
    return;
  }
  int error = std::fflush(file) == 0 ? 0 : errno;
  stop_background_sync(output.background_sync);
  if (error == 0) error = sync_to_disk(file);
  if (error != 0) {
    discard(output);
    throw_file_error(kCannotWrite, output.name, error);
  }
  output.durable = true;
}

CommitResult commit(ReplacementFile& output) {
  make_durable(output);
  CommitResult result;
  std::FILE* file = output.file.get();
  if (output.standard_output) {
    write_to_standard_output(file, output.mode, output.single_byte_listing);
    discard(output);
    return result;
  }
  int error = 0;
  // Compared while the new file has no name yet, where it has none, so that
  // the moment in which a kill would leave it behind stays short.
  const bool keep = !output.backup_name.empty() && backup_needed(output);
  // The last moment at which an interruption leaves every file as it was.
  // The signals are held, so none can come between this look and the hold
  // that outlasts the output: from here on the run finishes and says so.
  if (interruption_pending()) {
    discard(output);
    throw_file_error(kCannotWrite, output.name, "interrupted");
  }
  hold_signals_past_commit(*output.signals);
  const std::string unnamed = give_name(file, output.target, output.temporary_name);
  if (std::fclose(output.file.release()) != 0 && unnamed.empty()) error = errno;
  if (!unnamed.empty() || error != 0) {
    discard(output);
    if (!unnamed.empty()) throw_file_error(kCannotWrite, output.name, unnamed);
    throw_file_error(kCannotWrite, output.name, error);
  }
  if (keep) keep_backup(output, result);
  const std::string reason = replace_file(output.temporary_name, output.target);
  if (!reason.empty()) {
    discard(output);
    throw_file_error(kCannotWrite, output.name, reason);
  }
  output.temporary_name.clear();
  const std::string unsynced = sync_folder(folder_prefix(output.target));
  if (!unsynced.empty()) {
    throw_file_error(kCannotWrite, output.name, "its folder could not be synced: " + unsynced);
  }
  return result;
}

}  // namespace qln
