/*
 * Supplies the fault tests with a repeatable large input and with judgements on a folder in which
 * a program was stopped. While a child runs, new_output_size measures its unfinished output, so a
 * test can time its signal. After the child has been reaped, expect_what_a_kill_leaves compares
 * the output and the strays with what is allowed. The last two functions report the sanitizer the
 * tests were built with.
 */
#include "faults/fault_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>

#include "format/byte_stream.h"
#include "format/listing_format.h"

namespace qln::testing {

namespace fs = std::filesystem;

std::string large_listing(int count) {
  std::string listing;
  OutputBuffer out = make_output_buffer(string_sink(listing));
  append_listing_head(out);
  std::string text;
  // Each third byte lies in 0xC0-0xFF, the others are lowercase letters, so no text holds a brace
  // or a marker that would end its entry early.
  for (int i = 0; i < 100; ++i) text += static_cast<char>(i % 3 == 0 ? 0xC0 + i % 64 : 'a' + i % 26);
  for (int ID = 0; ID < count; ++ID) {
    append_entry_start(out, ID);
    // Lengths cycle from 60 to 99 bytes: ID 45 takes 65.
    append(out, text.substr(0, static_cast<std::size_t>(60 + ID % 40)));
    append_entry_end(out);
  }
  append_closing_marker(out);
  // Moves what the buffer still holds into the listing, which would otherwise lack its tail.
  flush(out);
  return listing;
}

std::optional<std::uintmax_t> new_output_size(const fs::path& folder,
                                              const std::vector<UnchangedFile>& unchanged,
                                              [[maybe_unused]] pid_t pid) {
  std::optional<std::uintmax_t> largest;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code gone;
    const std::uintmax_t size = fs::file_size(entry.path(), gone);
    // A file may vanish between the listing and the size query, and is then skipped. A known path
    // whose size has changed counts as new output: "OLD" is 3 bytes, so a longer file in its place
    // is measured.
    if (gone || std::any_of(unchanged.begin(), unchanged.end(), [&](const UnchangedFile& file) {
          return entry.path() == file.path && size == file.size;
        })) {
      continue;
    }
    // A new file that is still empty gives 0, which differs from no new file at all.
    largest = std::max(largest.value_or(0), size);
  }
#ifdef __linux__
  // The links under /proc show resolved paths, so a folder reached through a symbolic link would
  // never match unresolved.
  const fs::path canonical = fs::canonical(folder);
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code gone;
    const fs::path open_file = fs::read_symlink(it->path(), gone);
    struct stat info;
    // Linux adds " (deleted)" to the target of a descriptor whose file has no name. stat goes
    // through the descriptor's link, so it still finds the size. A process that is already gone
    // just ends the loop.
    if (gone || open_file.parent_path() != canonical || !open_file.string().ends_with(" (deleted)") ||
        stat(it->path().c_str(), &info) != 0) {
      continue;
    }
    largest = std::max(largest.value_or(0), static_cast<std::uintmax_t>(info.st_size));
  }
#endif
  return largest;
}

std::size_t entry_count(const TempDir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.root), {}));
}

// Takes full paths but returns bare file names, which the caller can pass to dir.path again.
std::vector<std::string> strays(const TempDir& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.root)) {
    const std::string path = entry.path().string();
    const bool known = std::any_of(expected.begin(), expected.end(), [&](const std::string& name) {
      return path == name || path == name + ".bak";
    });
    if (!known) found.push_back(entry.path().filename().string());
  }
  return found;
}

std::string expect_what_a_kill_leaves(int signal, int status, const std::string& err, const TempDir& dir,
                                      const std::string& output_path, const std::vector<std::string>& own,
                                      const std::string& output, bool nameless) {
  const std::string now = read_file(output_path);
  EXPECT_TRUE(now == "OLD" || now == output) << "a partial output of " << now.size() << " bytes";
  const std::vector<std::string> left = strays(dir, own);
  if (nameless) {
    // "OLD" is allowed here too, for the earlier bytes on their way to the backup.
    for (const std::string& name : left) {
      const std::string bytes = read_file(dir.path(name));
      EXPECT_TRUE(bytes == output || bytes == "OLD")
          << name << ": a partial file of " << bytes.size() << " bytes";
    }
  } else {
    EXPECT_LE(left.size(), 1u) << "more than the one temporary file: " << dir.listing();
  }
  // This covers a normal exit and any other signal; the latter fails here, as ChildResult then has
  // status -1.
  if (signal != SIGKILL) {
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(now == output) << "an output of " << now.size() << " bytes, not " << output.size();
    EXPECT_TRUE(left.empty()) << dir.listing();
  }
  return now;
}

// GCC defines a macro, while Clang answers through __has_feature. That test is nested because a
// preprocessor without __has_feature could not parse it in the same condition.
bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

bool under_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace qln::testing
