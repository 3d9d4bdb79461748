/*
 * Gives out an input's bytes block by block, through the read that fits its kind, and lets them be
 * read again. A disk file goes back by a seek to `start`. A pipe can go back only if its bytes are
 * kept: source_of then copies each new block to a temporary file and, after a rewind, replays from
 * there before it reads on. `kept_given` is the place in that replay and `kept_bytes` its end.
 */
#include "program/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "program/input_file_system.h"

namespace qln {

namespace {

const char* const kCannotKeepBytes = "cannot keep the bytes of";

}  // namespace

std::size_t read_through_stdio(const InputFile& input, char* buffer, std::size_t capacity) {
  const std::size_t got = std::fread(buffer, 1, capacity, input.file.get());
  if (got == 0 && std::ferror(input.file.get())) throw_file_error("cannot read", input.name, errno);
  return got;
}

ByteSource source_of(InputFile& input) {
  const FileRead read = read_for(input);
  return [&input, read](char* buffer, std::size_t capacity) {
    std::FILE* kept = input.kept.get();
    if (kept != nullptr && input.kept_given < input.kept_bytes) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(capacity, input.kept_bytes - input.kept_given));
      // One stream is both written and read here, and C requires a seek between the two.
      if (!seek64(kept, static_cast<std::int64_t>(input.kept_given), SEEK_SET))
        throw_file_error("cannot read", input.name, errno);
      const std::size_t got = std::fread(buffer, 1, wanted, kept);
      // These bytes were counted as kept, so getting none is a failure and not the input's end;
      // EIO serves where the stream reports no error.
      if (got == 0) throw_file_error("cannot read", input.name, std::ferror(kept) ? errno : EIO);
      input.kept_given += got;
      return got;
    }
    const std::size_t got = read(input, buffer, capacity);
    if (kept != nullptr && got > 0) {
      if (!seek64(kept, 0, SEEK_END) || std::fwrite(buffer, 1, got, kept) != got) {
        throw_file_error(
            kCannotKeepBytes, input.name,
            "the temporary folder " + input.kept_folder + " cannot hold them: " + std::strerror(errno));
      }
      input.kept_bytes += got;
      input.kept_given = input.kept_bytes;
    }
    return got;
  };
}

void keep_for_rewind(InputFile& input) {
  if (input.kept || can_rewind(input)) return;
  input.kept = create_spool(kCannotKeepBytes, input.name, input.kept_folder);
}

RandomAccessSource random_access_of(InputFile& input) {
  std::FILE* file = input.file.get();
  std::int64_t start = input.start;
  std::uint64_t size = 0;
  if (input.kept) {
    // The pipe's bytes after those kept so far, to its end; then they are
    // all in the temporary file, which is read from then on.
    const ByteSource read = source_of(input);
    std::vector<char> block(64 * 1024);
    // Marks all kept bytes as given, so that the loop reads on from the pipe without a replay.
    input.kept_given = input.kept_bytes;
    while (read(block.data(), block.size()) > 0) {
    }
    // read_at goes to the descriptor, past the stream's buffer, and would miss bytes not flushed
    // yet.
    if (std::fflush(input.kept.get()) != 0) {
      throw_file_error(
          kCannotKeepBytes, input.name,
          "the temporary folder " + input.kept_folder + " cannot hold them: " + std::strerror(errno));
    }
    file = input.kept.get();
    start = 0;
    size = input.kept_bytes;
  } else {
    const std::int64_t end = size_of(file);
    if (end < 0) throw_file_error("cannot read", input.name, errno);
    // A start past the end counts as empty: start 8 and end 5 give 0, not -3 turned into a huge
    // unsigned size.
    size = static_cast<std::uint64_t>(std::max<std::int64_t>(end - start, 0));
  }
  return {size, [file, start, &input](std::uint64_t offset, char* buffer, std::size_t capacity) {
            return read_at(file, start + static_cast<std::int64_t>(offset), buffer, capacity, input.name);
          }};
}

bool can_rewind(const InputFile& input) { return input.kept || is_disk_file(input.file.get()); }

void rewind(InputFile& input) {
  if (input.kept) {
    input.kept_given = 0;
    return;
  }
  if (!seek64(input.file.get(), input.start, SEEK_SET)) throw_file_error("cannot read", input.name, errno);
}

bool same_file(const std::string& first, const std::string& second) {
  const auto path = [](const std::string& name) {
    // A char8_t string is taken as UTF-8 on each system; a plain one would go through the code
    // page on Windows.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  };
  std::error_code error;
  return std::filesystem::equivalent(path(first), path(second), error);
}

}  // namespace qln
