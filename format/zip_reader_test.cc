/*
 * Tests the zip reader on two kinds of container. hand_made writes one field by field, with
 * features such as a comment, zip64 records and leading bytes. The other is made by ZipWriter and
 * then has a few bytes overwritten, each time in one field, so that one particular check should
 * fail. The damaged ones are read both with and without the inflating thread, and both ways must
 * end in the same message.
 */
#include "format/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "format/zip_format.h"
#include "format/zip_writer.h"
#include "tests/zip_entries.h"

namespace qln {
namespace {

using testing::read_entry;
using testing::some_text;

// A container as other writers make it: stored entries, a comment after
// the end record, zip64 records, bytes before the first entry.
struct HandEntry {
  std::string name, content;
  // Puts 0xFFFFFFFF in the directory's sizes and offset and the real values in an extra field.
  bool zip64 = false;
};

// The order and widths of the put_le calls are the format itself: a local header must come to 30
// bytes, a directory record to 46 and the end record to 22. A changed width shifts each field
// after it.
std::string hand_made(const std::vector<HandEntry>& entries, std::string_view comment, bool zip64_end) {
  // Puts the first local header at 43 and not 0, so a reader that ignored the stated offsets would
  // fail.
  std::string container = "prefix bytes that are not part of any entry";
  std::string directory;
  for (const HandEntry& entry : entries) {
    const std::uint64_t offset = container.size();
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                                      static_cast<uInt>(entry.content.size())));
    put_le(container, kLocalHeaderSignature, 4);
    put_le(container, 10, 2);
    put_le(container, 0, 2);
    put_le(container, kMethodStored, 2);
    put_le(container, 0, 4);
    put_le(container, crc, 4);
    put_le(container, entry.content.size(), 4);
    put_le(container, entry.content.size(), 4);
    put_le(container, entry.name.size(), 2);
    put_le(container, 0, 2);
    container += entry.name + entry.content;

    std::string extra;
    if (entry.zip64) {
      put_le(extra, kZip64ExtraId, 2);
      // Three values of 8 bytes, in the order read_zip64_extra takes them: size, compressed size,
      // offset. The two sizes are equal because the entry is stored.
      put_le(extra, 24, 2);
      put_le(extra, entry.content.size(), 8);
      put_le(extra, entry.content.size(), 8);
      put_le(extra, offset, 8);
    }
    put_le(directory, kCentralHeaderSignature, 4);
    put_le(directory, 45, 2);
    put_le(directory, 45, 2);
    put_le(directory, 0, 2);
    put_le(directory, kMethodStored, 2);
    put_le(directory, 0, 4);
    put_le(directory, crc, 4);
    put_le(directory, entry.zip64 ? 0xFFFFFFFF : entry.content.size(), 4);
    put_le(directory, entry.zip64 ? 0xFFFFFFFF : entry.content.size(), 4);
    put_le(directory, entry.name.size(), 2);
    put_le(directory, extra.size(), 2);
    put_le(directory, 0, 2);
    put_le(directory, 0, 8);
    put_le(directory, entry.zip64 ? 0xFFFFFFFF : offset, 4);
    directory += entry.name + extra;
  }
  const std::uint64_t directory_offset = container.size();
  container += directory;
  if (zip64_end) {
    const std::uint64_t record_offset = container.size();
    put_le(container, kZip64EndSignature, 4);
    // Counts the record without its signature and this field: 56 - 12 = 44.
    put_le(container, 44, 8);
    put_le(container, 45, 2);
    put_le(container, 45, 2);
    put_le(container, 0, 8);
    put_le(container, entries.size(), 8);
    put_le(container, entries.size(), 8);
    put_le(container, directory.size(), 8);
    put_le(container, directory_offset, 8);
    put_le(container, kZip64LocatorSignature, 4);
    put_le(container, 0, 4);
    put_le(container, record_offset, 8);
    put_le(container, 1, 4);
  }
  put_le(container, kEndSignature, 4);
  put_le(container, 0, 4);
  // The all-ones values send open_zip to the zip64 record for the count, size and offset.
  put_le(container, zip64_end ? 0xFFFF : entries.size(), 2);
  put_le(container, zip64_end ? 0xFFFF : entries.size(), 2);
  put_le(container, zip64_end ? 0xFFFFFFFF : directory.size(), 4);
  put_le(container, zip64_end ? 0xFFFFFFFF : directory_offset, 4);
  put_le(container, comment.size(), 2);
  container += comment;
  return container;
}

TEST(ZipReader, ReadsStoredEntriesCommentsAndZip64Records) {
  // A comment that holds an end record's signature, as a trap.
  const std::string comment = "PK\x05\x06 not the end record";
  for (bool zip64 : {false, true}) {
    // Only the first entry uses zip64 fields, so in the second round both kinds of record stand in
    // one directory. The empty entry checks that reading ends at once with a CRC of 0.
    const std::string container =
        hand_made({{"first", "stored text", zip64}, {"second", "", false}}, comment, zip64);
    // The comment's own signature is met first. The bytes "or" at its offset 20 read as a length
    // of 29,295, which reaches past the file, so the search goes on to the real record.
    const ZipArchive zip = open_zip(memory_random_access(container));
    EXPECT_EQ(read_entry(zip, "first"), "stored text");
    EXPECT_EQ(read_entry(zip, "second"), "");
  }
}

// Changes the bytes of an entry's data or directory record, to damage it.
std::string with(std::string bytes, std::size_t at, std::string_view replacement) {
  // Overwrites without changing the length, so that the offsets stated elsewhere still hold. The
  // parameter is a copy, and the container stays whole for the next case.
  return bytes.replace(at, replacement.size(), replacement);
}

TEST(ZipReader, RefusesDamagedContainersWithoutAllocatingFromTheirSizes) {
  std::string container;
  ZipWriter writer = start_zip(string_sink(container));
  const std::string text = some_text(5000);
  add_zip_entry(writer, "part", text);
  finish_zip(writer);
  // Searched from the back because the directory follows the data; with one entry, the last
  // signature is its record.
  const std::size_t directory = container.rfind("PK\x01\x02");
  const std::size_t end = container.rfind("PK\x05\x06");
  // The same error whether the entry is inflated ahead on a thread or not.
  const auto error_of = [](const std::string& bytes) -> std::string {
    // Indexed by the flag: 0 without the thread, 1 with it. An entry left empty means that no
    // error was thrown.
    std::string errors[2];
    for (bool ahead : {false, true}) {
      try {
        ZipArchive zip = open_zip(memory_random_access(bytes));
        zip.inflate_ahead = ahead;
        read_entry(zip, "part");
      } catch (const ZipError& error) {
        errors[ahead] = error.what();
      }
    }
    // Two different messages are joined, so the comparison fails and shows both.
    return errors[0] == errors[1] ? errors[0] : errors[0] + " | " + errors[1];
  };
  std::string four(4, '\0');
  // At 27 bytes this passes the length check and fails in the search, while "PK" fails the length
  // check.
  EXPECT_EQ(error_of("not a zip at all, only text"), "the file is no zip container (it has no end record)");
  EXPECT_EQ(error_of("PK"), "the file is too short for a zip container");
  // The stated size is smaller than what the data inflates to.
  EXPECT_EQ(error_of(with(container, directory + 24, std::string("\x10\x00\x00\x00", 4))),
            "the zip entry part inflates past its stated size");
  // ... or larger: the data ends first.
  EXPECT_EQ(error_of(with(container, directory + 24, std::string("\xFF\xFF\xFF\x7F", 4))),
            "the zip entry part is shorter than its stated size");
  // The data is untouched, so it inflates to the right size and only the final comparison can
  // fail.
  EXPECT_EQ(error_of(with(container, directory + 16, "abcd")), "the zip entry part fails its CRC");
  EXPECT_EQ(error_of(with(container, 40, "\xFF\xFF\xFF\xFF\xFF\xFF")),
            "the zip entry part holds damaged deflate data");
  // The top byte is 7F and not FF, as all ones would mean a zip64 value. The explicit length in
  // the cases with zero bytes keeps them from ending the string.
  EXPECT_EQ(error_of(with(container, directory + 20, std::string("\xFF\xFF\xFF\x7F", 4))),
            "the zip entry part runs past the end of the container");
  EXPECT_EQ(error_of(with(container, directory + 10, std::string("\x0E\x00", 2))),
            "the zip entry part is compressed by a method other than deflate");
  EXPECT_EQ(error_of(with(container, directory + 8, std::string("\x01\x00", 2))),
            "the zip entry part is encrypted");
  EXPECT_EQ(error_of(with(container, end + 12, std::string("\xFF\xFF\xFF\x7F", 4))),
            "the zip container's directory lies outside it");
  // Here open_zip still succeeds, as it reads no directory record; the error comes from the
  // lookup.
  EXPECT_EQ(error_of(with(container, directory, "PK\x09\x09")), "the zip container's directory is damaged");
  // The directory is whole, so the entry is found and fails only when its local header is read.
  EXPECT_EQ(error_of(with(container, 0, "PK\x09\x09")), "the zip entry part has a damaged local header");
  // The data cut short: the directory now points past it.
  std::string cut = container.substr(0, 60) + container.substr(directory);
  // Only that some error is thrown matters here, not which check meets it first.
  EXPECT_NE(error_of(cut), "");
}

}  // namespace
}  // namespace qln
