#include "format/pack_catalog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "format/block_pipeline.h"
#include "format/input_error.h"
#include "format/pack_translation.h"
#include "format/table_format.h"
#include "tests/fixtures.h"

namespace qln {
namespace {

TEST(PackCatalog, GivesTheTableOfItsEntries) {
  CatalogCounts counts;
  // The table of the format's own example: "Hi" and an empty text.
  EXPECT_EQ(pack_catalog("msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"\"\nmsgctxt \"2\"\nmsgid \"\"\nmsgstr \"\"\n",
                         false, &counts),
            testing::kExampleTable);
  EXPECT_EQ(counts.untranslated, 2u);
  EXPECT_EQ(pack_catalog("", false), testing::kEmptyTable);
}

// The table and the checks' findings, "line ID: message" in the order told,
// of a catalog read in blocks of `block_size` bytes on `threads`.
std::string packed_and_found(const std::string& catalog, std::size_t block_size, unsigned threads) {
  std::string result;
  EntryChecks checks;
  checks.found = [&](const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings) {
    for (const Finding& finding : findings)
      result += std::to_string(place.line) + " " + std::to_string(ID) + ": " + finding.message + "\n";
  };
  std::string table;
  pack_catalog_stream(memory_source(catalog), false, string_rewritable(table),
                      Threads{threads, {}, block_size, 64 * block_size}, &checks);
  return result + "table of " + std::to_string(table.size()) + " bytes";
}

// What the comments before an entry say of it (no-c-format, fuzzy, its
// identifier) goes with it wherever a block cuts between them, and not on to
// any entry after it: the same table and findings as one reading gives.
TEST(PackCatalog, TheCommentsBeforeAnEntryGoWithItAcrossABlockCut) {
  const char* const catalogs[] = {
      // A flag, then a blank line before its entry: a cut may come between.
      ("#, no-c-format\n\nmsgctxt \"1\"\nmsgid \"%d items\"\nmsgstr \"items\"\n\n"
       "msgctxt \"2\"\nmsgid \"%d files\"\nmsgstr \"files\"\n\n"
       "#, no-c-format\n\nmsgctxt \"3\"\nmsgid \"%s name\"\nmsgstr \"name\"\n\n"
       "msgctxt \"4\"\nmsgid \"%s user\"\nmsgstr \"user\"\n"),
      ("#, fuzzy, no-c-format\n\nmsgctxt \"1\"\nmsgid \"%d\"\nmsgstr \"x\"\n\n"
       "msgctxt \"2\"\nmsgid \"%d\"\nmsgstr \"y\"\n"),
      "#: ID:7\n\nmsgid \"%d\"\nmsgstr \"z\"\n\n#, no-c-format\n\n#: ID:8\n\nmsgid \"%d\"\nmsgstr \"w\"\n",
  };
  for (const std::string catalog : catalogs) {
    SCOPED_TRACE(catalog);
    const std::string once = packed_and_found(catalog, kPipelineBlock, 1);
    EXPECT_NE(once.find(": "), std::string::npos) << "no finding to compare";
    for (std::size_t block_size = 1; block_size < 40; ++block_size) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block_size) + ", threads " + std::to_string(threads));
        EXPECT_EQ(packed_and_found(catalog, block_size, threads), once);
      }
    }
  }
}

// A fault before the end of a block is told as soon as that block is read,
// before anything after it: a pipe that then stalls (here, fails) keeps the
// error waiting no longer than one reading would.
TEST(PackCatalog, AFaultIsToldBeforeTheInputThatFollowsItArrives) {
  const std::string catalog =
      "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n\n"
      "msgctxt \"2\"\nmsgid \"d\"\nmsgstr \"e\"\n";
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::size_t given = 0;
    const ByteSource stalling = [&](char* buffer, std::size_t size) -> std::size_t {
      if (given == catalog.size()) throw std::runtime_error("the pipe stalls");
      const std::size_t count = catalog.copy(buffer, size, given);
      given += count;
      return count;
    };
    std::string table;
    try {
      pack_catalog_stream(stalling, false, string_rewritable(table), Threads{threads, {}, 16, 64 * 16},
                          nullptr);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line, 4u);
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

}  // namespace
}  // namespace qln
