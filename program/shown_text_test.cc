/*
 * Runs a table of texts through shown_text: plain and multi-byte text that must stay as it is, and
 * control characters and broken, overlong or out-of-range sequences whose bytes must each become
 * an escape.
 */
#include "program/shown_text.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(ShownText, EscapesWhatIsNotUtf8OrCannotBeShown) {
  const std::pair<std::string, std::string> cases[] = {
      {"menu.txt", "menu.txt"},
      {"\xD0\x9C\xD0\xB5\xD0\xBD\xD1\x8E \xE8\x8F\x9C \xF0\x9F\x98\x80",
       "\xD0\x9C\xD0\xB5\xD0\xBD\xD1\x8E \xE8\x8F\x9C \xF0\x9F\x98\x80"},
      {"C:\\games\\x.txt", "C:\\games\\x.txt"},  // a backslash stays one
      {"caf\xE9.txt", "caf\\xe9.txt"},           // a single-byte name
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nfeed\ttab\x1b[2J\x7F", "line\\x0afeed\\x09tab\\x1b[2J\\x7f"},
      {"\xC2\x85next line", "\\xc2\\x85next line"},  // a C1 control, though valid UTF-8
      {"cut \xE8\x8F", "cut \\xe8\\x8f"},
      {"\xC0\xAF overlong, \xED\xA0\x80 surrogate, \xF4\x90\x80\x80 beyond",
       "\\xc0\\xaf overlong, \\xed\\xa0\\x80 surrogate, \\xf4\\x90\\x80\\x80 beyond"},
      {"\xFF\xFE", "\\xff\\xfe"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(shown_text(text), shown);
    // An escape is plain printable ASCII and a backslash is not itself escaped, so showing a text
    // twice changes nothing more.
    EXPECT_EQ(shown_text(shown), shown);
  }
}

}  // namespace
}  // namespace qln
