/*
 * Checks the reading and writing of listings against literal lines. The first two tests call
 * entry_id and entry_text on single lines. The next two run a whole ListingReader through
 * read_all, which gathers entries and error into one ReadResult that can be compared. The last
 * builds a listing in a string with the append functions and compares it byte for byte.
 */
#include "common/listing_format.h"

#include "common/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures.h"

namespace qln {
namespace {

// The line and text are std::string so that a case can hold a zero byte in its middle.
struct LineCase {
  std::string line;
  std::int32_t ID;
  std::string text;
};

TEST(EntryLine, IdentifierAndTextAsTheReaderTakesThem) {
  // The smallest identifier is spelled -2147483647 - 1 because 2147483648 by itself does not fit a
  // 32-bit int.
  const LineCase cases[] = {
      {"^ID = 12 {Hello}", 12, "Hello"},
      {"^ID = 40 {}\t//empty", 40, ""},
      {"^ID = 40 {}", 40, ""},
      {"^ID = 3 {a{b}c}", 3, "a{b"},
      {"^ID = 2147483648 {x}", -2147483647 - 1, "x"},
      {"^ID = 4294967295 {x}", -1, "x"},
      {"^ID = 007 {x}", 7, "x"},
      {"^ID = 12a34 {x}", 12, "x"},
      {"^5 {x}", 5, "x"},
      {"^ID = 12 {Hi}\r", 12, "Hi"},
      {"^ID = 12 {\xC0\xA8\xFF}", 12, "\xC0\xA8\xFF"},
      {std::string("^ID = 12 {a\0b}", 15), 12, std::string("a\0b", 3)},
      // The minus sign counts only right before the digits.
      {"^ID = -5 {x}", -5, "x"},
      {"^ID = -2147483648 {x}", -2147483647 - 1, "x"},
      {"^ID = -0 {x}", 0, "x"},
      {"^ID = - 5 {x}", 5, "x"},
      {"^ID = 0000000000004294967295 {x}", -1, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_id(c.line), c.ID) << c.line;
    EXPECT_EQ(entry_text(c.line), c.text) << c.line;
    EXPECT_EQ(entry_text_length(c.line), static_cast<std::int32_t>(c.text.size())) << c.line;
  }
}

TEST(EntryLine, MissingPartsAndOutOfRangeIdentifiersAreErrors) {
  // The 23-digit run is too large even for 64 bits, so it passes only if the range is checked
  // while the digits are being added up.
  const std::pair<std::string, std::string> id_cases[] = {
      {"^ID = {x}", "no identifier"},
      {"^ID = {Level 5}", "no identifier"},
      {"^ID = 4294967296 {x}", "above 4294967295"},
      {"^ID = 99999999999999999999999 {x}", "above 4294967295"},
      {"^ID = -2147483649 {x}", "below -2147483648"},
  };
  for (const auto& [line, message] : id_cases) {
    try {
      entry_id(line);
      // Reached only when nothing was thrown; the loop still goes on to the remaining cases.
      ADD_FAILURE() << line;
    } catch (const LineError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(entry_text("^ID = 1 x}"), LineError);
  EXPECT_THROW(entry_text("^ID = 1 {x"), LineError);
  // Both braces are present, but the closing one comes first and must not count.
  EXPECT_THROW(entry_text("^ID = 1 }{x"), LineError);
}

// Entries read before an error are kept beside it.
struct ReadResult {
  std::vector<std::pair<std::int32_t, std::string>> entries;
  std::string error;  // "LINE: message" when reading failed
};

ReadResult read_all(std::string_view listing) {
  ReadResult result;
  ListingReader reader = open_listing(memory_source(listing));
  Entry entry;
  try {
    while (next_entry(reader, entry)) {
      // The text is copied out at once, because the view in entry is valid only until the next
      // call of next_entry.
      std::string bytes(entry.text.size(), '\0');
      units_to_bytes(entry.text, bytes.data());
      result.entries.emplace_back(entry.ID, bytes);
    }
  } catch (const InputError& error) {
    // Joining line and message lets one string check both.
    result.error = std::to_string(error.line) + ": " + error.what();
  }
  return result;
}

using Entries = std::vector<std::pair<std::int32_t, std::string>>;

TEST(ListingReader, ReadsTheSectionAndNothingElse) {
  // The third case has an entry-like line before the opening marker and another after the closing
  // one; neither may show up. The second ends without a line feed after its last marker.
  const std::pair<std::string, Entries> cases[] = {
      {"#Converter version 1.1.0\n@\n^ID = 12 {Hello}\n^ID = 40 {}\t//empty\n@\n", {{12, "Hello"}, {40, ""}}},
      {"@\n^ID = 1 {a}\n@", {{1, "a"}}},
      {"^ID = 9 {head}\nanything\n\n@ marker with more\n^ID = 1 {a}\n@x\n^ID = 2 {after}\n", {{1, "a"}}},
      {"#h\r\n@\r\n^ID = 1 {a}\r\n^ID = 2 {}\t//empty\r\n@\r\n", {{1, "a"}, {2, ""}}},
      {"@\n@\n", {}},
      // Blank lines inside the section are no entries.
      {"@\n\n^ID = 1 {a}\n \t\r\n\r\n^ID = 2 {b}\n@\n", {{1, "a"}, {2, "b"}}},
      // Everything after the closing marker goes unread, even bad lines.
      {"@\n^ID = 1 {a}\n@\nnot an entry\n^ID = {\n", {{1, "a"}}},
  };
  for (const auto& [listing, entries] : cases) {
    ReadResult result = read_all(listing);
    // A reader that stopped early shows its reason here, not just a shorter list of entries below.
    EXPECT_EQ(result.error, "") << listing;
    EXPECT_EQ(result.entries, entries) << listing;
  }
}

TEST(ListingReader, ReportsWhatIsWrongAtItsLine) {
  // Lines count from 1 and include the head. A missing marker is reported at the last line read,
  // so three lines without a closing marker give 3.
  const std::pair<std::string, std::string> cases[] = {
      {"", "1: no opening section marker"},
      {"#h\n^ID = 1 {a}\n", "2: no opening section marker"},
      {"#h\n@\n^ID = 1 {a}\n", "3: no closing section marker"},
      {"@\n^ID = 1 {a}\n ^ID = 2 {b}\n@\n", "3: line inside the section does not start"},
      {"@\n// comment\n@\n", "2: line inside the section does not start"},
      {"@\n^ID = 1 {a}\n^ID {a}\n@\n", "3: entry line has no identifier"},
      {"@\n^ID = 1 a}\n@\n", "2: entry line has no \"{\""},
      {"@\n^ID = 1 {a\n@\n", "2: entry line has no \"}\""},
      {"@\n^ID = 5000000000 {a}\n@\n", "2: identifier is above 4294967295"},
  };
  for (const auto& [listing, error] : cases) {
    ReadResult result = read_all(listing);
    // Compares only as many characters as the case gives, which leaves the rest of each message
    // free to change.
    EXPECT_EQ(result.error.substr(0, error.size()), error) << listing;
  }
}

TEST(ListingWriter, WritesTheUnpackersForm) {
  std::string listing;
  OutputBuffer out = make_output_buffer(string_sink(listing));
  append_listing_head(out);
  EXPECT_EQ(append_entry(out, 12, u"Hello"), 5u);
  EXPECT_EQ(append_entry(out, -2147483647 - 1, u""), 0u);
  // The text ends at the first unit that gives a zero byte.
  EXPECT_EQ(append_entry(out, 3, std::u16string_view(u"a\u0410\u8000b\0", 5)), 2u);
  // A record that has units but starts with a zero byte gives plain braces, without the "//empty"
  // that a record with no units gets. The explicit length is needed, as the view would otherwise
  // end before the zero.
  EXPECT_EQ(append_entry(out, 4, std::u16string_view(u"\0", 1)), 0u);
  append_closing_marker(out);
  // Until this call, bytes may still sit in the buffer and not in the string.
  flush(out);
  EXPECT_EQ(listing, testing::kListingHead +
                         "^ID = 12 {Hello}\n^ID = -2147483648 {}\t//empty\n"
                         "^ID = 3 {a\xC0}\n^ID = 4 {}\n@\n");
}

}  // namespace
}  // namespace qln
