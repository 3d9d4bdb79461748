/*
 * Runs the reading of inputs on real temporary files and on pipes put in place of standard input.
 * Some files are handed over partly read, so that a rewind or an offset counted from the file's
 * first byte, and not from where reading began, gives wrong bytes. The random-access tests read a
 * pattern that depends on the offset, and the tests of file identity set equal contents beside
 * different names, so that only the file itself can decide.
 */
#include "program/input_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "program/process.h"
#include "tests/system_files.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;
namespace fs = std::filesystem;

// A descriptor of the file with its first `skipped` bytes read, as a shell
// hands on a file that a command before read part of; -1 where it fails.
int descriptor_past(const std::string& name, unsigned skipped) {
  const int fd = open_descriptor(name, O_RDONLY);
  if (fd < 0) return -1;
  std::string bytes(skipped, '\0');
#ifdef _WIN32
  const bool read_them = _read(fd, bytes.data(), skipped) == static_cast<int>(skipped);
#else
  // An unbuffered read moves the descriptor's place by just `skipped` bytes, where a stdio stream
  // would read ahead and leave it further on.
  const bool read_them = read(fd, bytes.data(), skipped) == static_cast<ssize_t>(skipped);
#endif
  if (read_them) return fd;
  close_descriptor(fd);
  return -1;
}

TEST(StandardInput, IsReadInBinaryFromWhereItStandsAndRewoundThere) {
  TempDir dir;
  // The length 20 takes in the zero byte in the middle and the literal's closing one; 8 of the
  // bytes are "skipped\n", which leaves the 12 expected below. Text mode on Windows would turn
  // \r\n into \n and stop at \x1A.
  write_file(dir.path("input"), std::string("skipped\nline\r\n\x1A\0end", 20));
  const int fd = descriptor_past(dir.path("input"), 8);
  ASSERT_GE(fd, 0);
  StreamRedirected redirected(0, fd);
  InputFile input = open_standard_input();
  EXPECT_EQ(input.name, "standard input");
  EXPECT_TRUE(can_rewind(input));
  const std::string expected("line\r\n\x1A\0end", 12);
  EXPECT_EQ(read_all(input), expected);
  rewind(input);
  EXPECT_EQ(read_all(input), expected);
}

TEST(StandardInput, APipeCannotBeRewound) {
  const int fd = pipe_holding("a\r\nb");
  ASSERT_GE(fd, 0);
  StreamRedirected redirected(0, fd);
  InputFile input = open_standard_input();
  // Nothing has asked for the bytes to be kept, so there is no way back.
  EXPECT_FALSE(can_rewind(input));
  EXPECT_EQ(read_all(input), "a\r\nb");
}

// A file's date is the one it keeps; a pipe has none.
TEST(InputFile, HasTheModificationTimeOfItsFileAndAPipeNone) {
  TempDir dir;
  write_file(dir.path("file"), "bytes");
  const fs::path path = dir.root / "file";
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 400));
  const std::optional<std::int64_t> modified = modification_time(open_input_file(dir.path("file")));
  ASSERT_TRUE(modified);
  // The 60 seconds allow for the time between writing the file and this check; today's date in
  // place of the file's would be off by 34,560,000.
  EXPECT_NEAR(static_cast<double>(*modified), static_cast<double>(seconds_now() - 400 * 86400), 60.0);

  const int fd = pipe_holding("");
  ASSERT_GE(fd, 0);
  StreamRedirected redirected(0, fd);
  // The date is asked of the descriptor and nothing is read, so an empty pipe will do.
  EXPECT_EQ(modification_time(open_standard_input()), std::nullopt);
}

// Bytes that tell their own offset, so that a read from the wrong place shows.
std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // With i * 7 alone the pattern would repeat every 256 bytes and hide a read that is off by 256.
  // The second term breaks that: byte 0 is 0, while byte 256 is 1792 + 1, cut to 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string read_at_offset(const RandomAccessSource& source, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  // Cut to the count really read, so that a short read shows as a shorter string and not as zero
  // bytes.
  bytes.resize(source.read_at(offset, bytes.data(), size));
  return bytes;
}

TEST(RandomAccess, ReadsFromWhereReadingBeganAtAnyOffsetAlsoFromTwoThreads) {
  TempDir dir;
  const std::string bytes = numbered_bytes(300000);
  write_file(dir.path("input"), "skipped!" + bytes);
  const int fd = descriptor_past(dir.path("input"), 8);
  ASSERT_GE(fd, 0);
  StreamRedirected redirected(0, fd);
  InputFile input = open_standard_input();
  const RandomAccessSource source = random_access_of(input);
  EXPECT_EQ(source.size, bytes.size());
  // Asks for 100 bytes where 10 are left: a read across the end gives what there is, and one at
  // the end gives nothing, without an error.
  EXPECT_EQ(read_at_offset(source, 299990, 100), bytes.substr(299990));
  EXPECT_EQ(read_at_offset(source, bytes.size(), 10), "");

  // With steps of 4093 and 7919 the two threads ask for the same offset only at 0, so a place
  // shared between them would soon give one the other's bytes. Each thread writes a flag of its
  // own, which is looked at only after the joins.
  const auto reader = [&](std::size_t step, bool& same) {
    same = true;
    for (std::size_t offset = 0; offset < bytes.size(); offset += step)
      same &= read_at_offset(source, offset, 4096) == bytes.substr(offset, 4096);
  };
  bool same_a = false, same_b = false;
  std::thread a(reader, 4093, std::ref(same_a)), b(reader, 7919, std::ref(same_b));
  a.join();
  b.join();
  EXPECT_TRUE(same_a);
  EXPECT_TRUE(same_b);
}

TEST(RandomAccess, APipesBytesAreKeptToTheirEndFirst) {
  const std::string bytes = numbered_bytes(3000);
  const int fd = pipe_holding(bytes);
  ASSERT_GE(fd, 0);
  StreamRedirected redirected(0, fd);
  InputFile input = open_standard_input();
  keep_for_rewind(input);
  // Some bytes read already, as a check of the first bytes would.
  char first[100];
  // These 100 bytes have left the pipe and exist only in the temporary file. The other 2900 must
  // be added after them for offset 0 to be the pipe's first byte still.
  ASSERT_EQ(source_of(input)(first, 100), 100u);
  const RandomAccessSource source = random_access_of(input);
  EXPECT_EQ(source.size, 3000u);
  EXPECT_EQ(read_at_offset(source, 2990, 20), bytes.substr(2990));
  EXPECT_EQ(read_at_offset(source, 0, 3000), bytes);
}

TEST(InputFile, AFolderIsRefusedAndRewindGoesBackToTheStart) {
  TempDir dir;
  fs::create_directory(dir.path("folder"));
  EXPECT_EQ(error_of([&] { open_input_file(dir.path("folder")); }),
            "cannot open " + dir.path("folder") + ": it is a folder");
  write_file(dir.path("file"), "bytes");
  InputFile input = open_input_file(dir.path("file"));
  EXPECT_TRUE(can_rewind(input));
  EXPECT_EQ(read_all(input), "bytes");
  rewind(input);
  EXPECT_EQ(read_all(input), "bytes");
}

TEST(InputFile, SameFileIsFoundByAnyPathThatLeadsThere) {
  TempDir dir;
  // On POSIX systems "sub/../" leads back only through a folder that exists.
  fs::create_directory(dir.path("sub"));
  // Names as the programs give them, in UTF-8, which the narrow file
  // streams of Windows cannot make.
  const std::string leaf = "\xD0\x9C\xD0\xB5\xD0\xBD\xD1\x8E.txt";  // Меню.txt
  const std::string name = dir.path("") + leaf;
  std::ofstream(fs::path(std::u8string(name.begin(), name.end()))) << "bytes";
  write_file(dir.path("other.txt"), "bytes");
  EXPECT_TRUE(same_file(name, dir.path("sub/../") + leaf));
  EXPECT_FALSE(same_file(name, dir.path("other.txt")));
  EXPECT_FALSE(same_file(name, dir.path("missing.txt")));
  // Sameness needs a file that exists, so a missing name does not match even itself.
  EXPECT_FALSE(same_file(dir.path("missing.txt"), dir.path("missing.txt")));
#ifndef _WIN32
  fs::create_symlink(name, dir.path("link.txt"));
  EXPECT_TRUE(same_file(dir.path("link.txt"), name));
#endif
}

TEST(StandardInput, IsKnownAsTheFileItWasRedirectedFrom) {
  TempDir dir;
  write_file(dir.path("input"), "bytes");
  write_file(dir.path("other"), "bytes");
  {
    StreamRedirected redirected(0, open_descriptor(dir.path("input"), O_RDONLY));
    EXPECT_TRUE(standard_input_is(dir.path("input")));
    EXPECT_FALSE(standard_input_is(dir.path("other")));
    EXPECT_FALSE(standard_input_is(dir.path("missing")));
  }
  const int fd = pipe_holding("");
  ASSERT_GE(fd, 0);
  StreamRedirected redirected(0, fd);
  // No named file is behind a pipe, so the name that matched before must not match now.
  EXPECT_FALSE(standard_input_is(dir.path("input")));
}

}  // namespace
}  // namespace qln
