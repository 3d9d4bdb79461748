/*
 * Writes containers into strings through start_zip, the entry calls and finish_zip, then reads the
 * entries back with open_zip or compares whole containers byte for byte. The long texts go through
 * begin, write and end, which take the block path, while add_zip_entry deflates its content in one
 * piece.
 */
#include "format/zip_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "format/zip_reader.h"
#include "tests/zip_entries.h"

namespace qln {
namespace {

using testing::read_entry;
using testing::some_text;

TEST(ZipWriter, EntriesComeBackByNameInAnyOrder) {
  std::string container;
  ZipWriter writer = start_zip(string_sink(container));
  add_zip_entry(writer, "[Content_Types].xml", "<Types/>");
  add_zip_entry(writer, "empty", "");
  // kDeflateBlock is at most 262144 bytes, so this text always fills one block and leaves more for
  // another.
  const std::string large = some_text(300000);
  begin_zip_entry(writer, "xl/worksheets/sheet1.xml");
  for (std::size_t i = 0; i < large.size(); i += 4096)
    write_zip_entry(writer, std::string_view(large).substr(i, 4096));
  end_zip_entry(writer);
  finish_zip(writer);

  const ZipArchive zip = open_zip(memory_random_access(container));
  EXPECT_EQ(zip.entries, 3u);
  // Asked for in another letter case than it was written in, so the lookup has to ignore case.
  EXPECT_EQ(read_entry(zip, "XL/Worksheets/Sheet1.XML"), large);
  EXPECT_EQ(read_entry(zip, "empty"), "");
  EXPECT_EQ(read_entry(zip, "[content_types].xml"), "<Types/>");
  EXPECT_FALSE(find_zip_entry(zip, "xl/sharedStrings.xml"));
  EXPECT_LT(container.size(), large.size() / 4);
}

TEST(ZipWriter, TheSameEntriesGiveTheSameBytes) {
  const auto make = [] {
    std::string container;
    ZipWriter writer = start_zip(string_sink(container));
    add_zip_entry(writer, "a", "text");
    finish_zip(writer);
    return container;
  };
  // The headers carry the constants kDosTime and kDosDate, not the clock, so two runs can agree.
  EXPECT_EQ(make(), make());
}

TEST(ZipWriter, DeflatesInBlocksToTheSameBytesOnAnyNumberOfThreads) {
  // Ten full blocks and a remainder: more jobs than the four workers can hold at once, so outputs
  // have to wait their turn.
  const std::string large = some_text(10 * kDeflateBlock + 12345);
  std::vector<std::string> containers;
  for (unsigned threads : {1u, 2u, 4u}) {
    std::string container;
    ZipWriter writer = start_zip(string_sink(container), kZipLevel, threads);
    begin_zip_entry(writer, "sheet");
    // In pieces that do not line up with the blocks.
    for (std::size_t i = 0; i < large.size(); i += 100000)
      write_zip_entry(writer, std::string_view(large).substr(i, 100000));
    end_zip_entry(writer);
    finish_zip(writer);
    containers.push_back(container);
  }
  EXPECT_EQ(containers[0], containers[1]);
  EXPECT_EQ(containers[0], containers[2]);
  EXPECT_EQ(read_entry(open_zip(memory_random_access(containers[0])), "sheet"), large);
  // Each block is primed with the one before, so blocks cost little.
  std::string whole;
  ZipWriter writer = start_zip(string_sink(whole));
  add_zip_entry(writer, "sheet", large);
  finish_zip(writer);
  // The 2 percent leaves room for the flush that ends each block and the data descriptor.
  EXPECT_LT(containers[0].size(), whole.size() * 102 / 100);
}

}  // namespace
}  // namespace qln
