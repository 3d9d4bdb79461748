/*
 * Tests the PO reader and writer through their public functions, mostly by comparing lists of
 * identifiers and texts. read_all drives open_po and next_catalog_entry over a catalog in memory,
 * and write_all builds one with append_catalog_header and append_catalog_entry, so that the two
 * together also show whether texts survive the way out and back. Tables of cases feed the
 * parameterized tests: forms that are accepted, catalogs that are refused with the line, column
 * and message expected, and input shapes whose reading time has to grow linearly. Plain tests
 * cover wide encodings, header values, dates, unholdable texts and the statistics line.
 */
#include "format/po_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "format/encoding.h"
#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "format/version.h"
#include "tests/linear_time.h"

namespace qln {
namespace {

using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// Pulls entries until next_catalog_entry returns false and gives them in file order; an InputError
// passes through to the caller. The counts pointer may be null. A most_per_read of 0 leaves the
// source as it is, and any other value caps the bytes asked for in one read.
Strings read_all(std::string_view catalog, bool use_fuzzy = false, CatalogCounts* counts = nullptr,
                 std::size_t most_per_read = 0) {
  ByteSource source = memory_source(catalog);
  if (most_per_read > 0) {
    // The capture takes the old source before the assignment replaces it, so the wrapper calls the
    // memory source and not itself. With a cap of 1 the reader gets its input byte by byte, so
    // that keywords, escapes, multi-byte characters and CR LF pairs are all cut by the end of a
    // read.
    source = [inner = std::move(source), most_per_read](char* buffer, std::size_t capacity) {
      return inner(buffer, std::min(capacity, most_per_read));
    };
  }
  PoReader reader = open_po(std::move(source), use_fuzzy);
  // The loop copies each text into a string of its own, because entry.text is a view that the next
  // call makes invalid.
  Strings strings;
  CatalogEntry entry;
  while (next_catalog_entry(reader, entry)) strings.emplace_back(entry.ID, std::u16string(entry.text));
  // Taken after the loop, once the whole catalog has been counted; if reading throws, the caller's
  // counts stay as they were.
  if (counts != nullptr) *counts = reader.counts;
  return strings;
}

// Writes each text as its own msgid, and as msgstr too unless a template is asked for. Reading the
// result back thus tests msgstr in the first case and the fallback to msgid in the second. The
// texts must be holdable, and the identifiers must differ if the catalog is to be read back.
std::string write_all(const Strings& strings, bool as_template = false, const CatalogHeader& header = {}) {
  std::string catalog;
  OutputBuffer out = make_output_buffer(string_sink(catalog));
  append_catalog_header(out, "qlnunpack", header);
  for (const auto& [ID, text] : strings) append_catalog_entry(out, ID, text, as_template ? u"" : text);
  // Bytes still in the buffer reach the string only here, so this has to come before the return.
  flush(out);
  return catalog;
}

constexpr std::string_view kHeader =
    "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";

// One catalog that has to be accepted. The name becomes part of the test's name, where GoogleTest
// takes only letters, digits and underscores, and no name twice.
struct SyntaxCase {
  const char* name;
  std::string catalog;
  // Empty when the catalog gives no entries. What belongs to an entry left out must not leak into
  // the next: in obsolete_entries_left_out the fuzzy flag goes with the obsolete entry 1, so entry
  // 2 still gives its msgstr "d".
  Strings expected;
};

class PoSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(PoSyntax, ReadsAsGettextDoes) {
  const SyntaxCase& c = GetParam();
  EXPECT_EQ(read_all(c.catalog), c.expected);
  // However the bytes arrive, and with CR LF line ends.
  EXPECT_EQ(read_all(c.catalog, false, nullptr, 1), c.expected);
  // Only real line feeds become CR LF; an escape spelled as a backslash and an n stays as it is.
  // In backslash_joins_lines the backslash then stands before CR LF and has to join the two lines
  // all the same.
  std::string crlf;
  for (char ch : c.catalog) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(read_all(crlf), c.expected);
}

std::string with_header(std::string_view entries) { return std::string(kHeader) + std::string(entries); }

// In octal_and_hex an octal escape takes at most three digits, so \1010 gives "A" and then "0",
// while a hex escape takes all the digits that follow and keeps the low byte, so \x4142 gives
// 0x42, "B". \xd0\xb4 and \320\264 both spell the two bytes of U+0434. In identifier_rules the
// upper half of the unsigned range folds onto the negative numbers, so 4294967295 comes out as -1.
// An empty msgid marks the header only where there is no msgctxt, so empty_text gives entry 7.
INSTANTIATE_TEST_SUITE_P(
    Forms, PoSyntax,
    ::testing::Values(
        SyntaxCase{"translated",
                   with_header("msgctxt \"12\"\nmsgid \"Hello\"\nmsgstr \"Privet\"\n"),
                   {{12, u"Privet"}}},
        SyntaxCase{"untranslated_takes_msgid",
                   with_header("msgctxt \"1\"\nmsgid \"Hello\"\nmsgstr \"\"\n"),
                   {{1, u"Hello"}}},
        SyntaxCase{"fuzzy_takes_msgid",
                   with_header("#, c-format, fuzzy\nmsgctxt \"1\"\nmsgid \"Hello\"\nmsgstr \"Hi\"\n"),
                   {{1, u"Hello"}}},
        SyntaxCase{"no_header", "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n", {{1, u"b"}}},
        SyntaxCase{"byte_order_mark", "\xEF\xBB\xBFmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n", {{1, u"b"}}},
        SyntaxCase{
            "split_strings",
            with_header("msgctxt \"1\"\nmsgid \"\"\n\"Hel\"\n  \"lo\"\nmsgstr \"\"\n\"Pri\" \"vet\"\n"),
            {{1, u"Privet"}}},
        SyntaxCase{"escapes",
                   with_header("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"\\\\ \\\" \\n\\t\\r\\a\\b\\f\\v\"\n"),
                   {{1, u"\\ \" \n\t\r\a\b\f\v"}}},
        SyntaxCase{
            "octal_and_hex",
            with_header(
                "msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"\\101\\1010\\x41\\x4142\\xd0\\xb4\\320\\264\"\n"),
            {{1, u"AA0AB\u0434\u0434"}}},
        SyntaxCase{"zero_byte_ends_the_string",
                   with_header("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"ab\\0cd\"\n"),
                   {{1, u"ab"}}},
        SyntaxCase{"zero_translation_is_untranslated",
                   with_header("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"\\000cd\"\n"),
                   {{1, u"x"}}},
        SyntaxCase{"backslash_joins_lines",
                   with_header("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"ab\\\ncd\"\n"),
                   {{1, u"abcd"}}},
        SyntaxCase{
            "utf8",
            with_header("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"\xD0\x94\xE4\xB8\xAD\xF0\x9F\x98\x80\"\n"),
            {{1, u"\u0414\u4E2D\U0001F600"}}},
        SyntaxCase{"comments_of_every_kind",
                   with_header("# translator\n#. extracted\n#: menu.c:12\n#\n#| msgid \"old\"\n"
                               "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n# after\n"),
                   {{1, u"b"}}},
        SyntaxCase{"obsolete_entries_left_out",
                   with_header("#, fuzzy\n#~ msgctxt \"1\"\n#~ msgid \"a\"\n#~ msgstr \"b\"\n\n"
                               "msgctxt \"2\"\nmsgid \"c\"\nmsgstr \"d\"\n#~ msgctxt \"3\"\n#~ msgid \"e\"\n"
                               "#~ msgstr \"f\"\n"),
                   {{2, u"d"}}},
        SyntaxCase{"tokens_across_and_along_lines",
                   with_header(
                       "msgctxt\n\"1\" msgid\n\n\"a\"\nmsgstr\t\"b\" msgctxt \"2\" msgid \"c\" msgstr \"d\""),
                   {{1, u"b"}, {2, u"d"}}},
        SyntaxCase{
            "domain_directive", "domain \"menu\"\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n", {{1, u"b"}}},
        SyntaxCase{"empty_text", with_header("msgctxt \"7\"\nmsgid \"\"\nmsgstr \"\"\n"), {{7, u""}}},
        SyntaxCase{"identifier_rules",
                   with_header("msgctxt \"-2147483648\"\nmsgid \"a\"\nmsgstr \"\"\n"
                               "msgctxt \"4294967295\"\nmsgid \"b\"\nmsgstr \"\"\n"
                               "msgctxt \"007\"\nmsgid \"c\"\nmsgstr \"\"\n"),
                   {{-2147483647 - 1, u"a"}, {-1, u"b"}, {7, u"c"}}},
        SyntaxCase{"ascii_and_placeholder_charsets",
                   "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ASCII\\n\"\n"
                   "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n",
                   {{1, u"b"}}},
        SyntaxCase{
            "no_final_line_feed", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\""), {{1, u"b"}}},
        // The identifier as translate-toolkit's converters leave it: in the
        // reference alone, or in msgctxt as the reference itself.
        SyntaxCase{"identifier_from_the_reference",
                   with_header("#: ID:5\nmsgid \"a\"\nmsgstr \"b\"\n\n"
                               "#: menu.c:3 ID:-9\n#: ID:-9\nmsgid \"c\"\nmsgstr \"\"\n\n"
                               "#: ID:7\nmsgctxt \"ID:7\"\nmsgid \"a\"\nmsgstr \"\"\n"),
                   {{5, u"b"}, {-9, u"c"}, {7, u"a"}}},
        SyntaxCase{"msgctxt_over_the_reference",
                   with_header("#: ID:8\nmsgctxt \"3\"\nmsgid \"a\"\nmsgstr \"\"\n\n"
                               "#: ID:8\nmsgctxt \"ID:4\"\nmsgid \"a\"\nmsgstr \"\"\n"),
                   {{3, u"a"}, {4, u"a"}}},
        SyntaxCase{
            "previous_originals_and_obsolete_forms",
            with_header("#, fuzzy\n#| msgctxt \"old\"\n#| msgid \"ol\"\n#| \"d\"\n#| msgid_plural \"olds\"\n"
                        "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n\n"
                        "#~| msgid \"older\"\n#~ msgctxt \"2\"\n#~ msgid \"c\"\n#~ \"d\" msgstr \"e\"\n\n"
                        "#~ msgid \"f\"\n#~ msgid_plural \"fs\"\n#~ msgstr[0] \"g\"\n#~ msgstr [ 1 ] \"h\"\n"
                        "#~msgid \"i\"\n#~msgstr \"\\377\"\n#~\n"
                        "msgctxt \"3\"\nmsgid \"j\"\nmsgstr \"k\"\n"),
            {{1, u"a"}, {3, u"k"}}},
        SyntaxCase{"nothing_after_a_zero_byte_counts",
                   with_header("msgctxt \"1\"\nmsgid \"x\"\nmsgstr \"ab\\0\\004\\377\"\n"),
                   {{1, u"ab"}}},
        SyntaxCase{"header_read_before_its_charset",
                   "msgid \"\"\nmsgstr \"Last-Translator: J\xF6rg \\377\\n\"\n\"Content-Type: text/plain; "
                   "charset=ASCII\\n\"\n"
                   "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"caf\\303\\251\"\n",
                   {{1, u"caf\u00E9"}}},
        SyntaxCase{"nothing", "", {}}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

TEST(PoReader, FuzzyTranslationsCountAsTextOnlyWhenAsked) {
  // Entry 1 is fuzzy with a translation, entry 2 fuzzy without one and entry 3 plainly translated,
  // so each of the three counts comes to 1.
  const std::string catalog = with_header(
      "#, fuzzy\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n"
      "#, fuzzy\nmsgctxt \"2\"\nmsgid \"c\"\nmsgstr \"\"\n"
      "msgctxt \"3\"\nmsgid \"e\"\nmsgstr \"f\"\n");
  CatalogCounts counts;
  EXPECT_EQ(read_all(catalog, false, &counts), (Strings{{1, u"a"}, {2, u"c"}, {3, u"f"}}));
  // As msgfmt counts them: a fuzzy entry without a translation is untranslated.
  EXPECT_EQ(counts.translated, 1u);
  EXPECT_EQ(counts.fuzzy, 1u);
  EXPECT_EQ(counts.untranslated, 1u);
  // Only entry 1 changes, from "a" to "b". Entry 2 has no translation to take, so it gives its
  // msgid "c" under either setting.
  EXPECT_EQ(read_all(catalog, true), (Strings{{1, u"b"}, {2, u"c"}, {3, u"f"}}));
}

// What the checks of a translation need of each entry: its msgid beside the
// text, which is msgid itself where the entry is no translation, and the
// flag that says its percent signs are no directives.
TEST(PoReader, GivesTheOriginalAndTheFormatFlagBesideTheText) {
  const std::string catalog = with_header(
      "#, no-c-format\nmsgctxt \"1\"\nmsgid \"100%\"\nmsgstr \"100 %\"\n"
      "#, fuzzy, c-format\nmsgctxt \"2\"\nmsgid \"%d\"\nmsgstr \"%s\"\n"
      "msgctxt \"3\"\nmsgid \"e\"\nmsgstr \"\"\n");
  // The views point into string literals, so they stay valid however long the loop runs.
  struct Expected {
    std::u16string_view text, original;
    bool translation, no_c_format;
  };
  for (const bool decode_originals : {false, true}) {
    SCOPED_TRACE(decode_originals);
    PoReader reader = open_po(memory_source(catalog), false);
    // This is a field of the reader and no argument of open_po, so it has to be set before the
    // first entry is read.
    reader.decode_originals = decode_originals;
    CatalogEntry entry;
    // Only entry 1 has msgstr as its text, so only its original depends on decode_originals. Entry
    // 2 is fuzzy and entry 3 untranslated: both fall back to msgid, and text and original are then
    // the same. Entry 2's c-format flag must not be taken for no-c-format.
    for (const Expected& expected :
         {Expected{u"100 %", decode_originals ? u"100%" : u"", true, true},
          Expected{u"%d", u"%d", false, false}, Expected{u"e", u"e", false, false}}) {
      // An assertion that ends the test, because without an entry there is nothing to compare
      // below.
      ASSERT_TRUE(next_catalog_entry(reader, entry));
      EXPECT_EQ(entry.text, expected.text);
      EXPECT_EQ(entry.original, expected.original);
      EXPECT_EQ(entry.translation, expected.translation);
      EXPECT_EQ(entry.no_c_format, expected.no_c_format);
    }
    EXPECT_FALSE(next_catalog_entry(reader, entry));
  }
}

// One catalog that has to be refused, and what the InputError says of it.
struct ErrorCase {
  const char* name;
  // A std::string, so that it can hold a zero byte. The case zero_byte_where_a_keyword_should_be
  // gives the length of its text, 12 + 10 + 11 bytes for three lines and 1 for the zero, as 34;
  // changing that text means changing the number. Some literals are split after a hex escape
  // because C++ would take a following "e" or "f" as another digit of it.
  std::string catalog;
  // Counted from the start of the catalog, header lines included.
  std::uint64_t line;
  // A part that tells this refusal from others; the rest of the wording can change without
  // touching the case.
  const char* message_part;
  std::uint64_t column = 0;  // as msgfmt counts them; 0: the whole line
};

// The case's name, not its catalog's bytes, in the test's name.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class PoErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PoErrors, NameTheLine) {
  const ErrorCase& c = GetParam();
  try {
    read_all(c.catalog);
    // FAIL returns from the test, so a catalog that is accepted does not reach the checks in the
    // handler.
    FAIL() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, c.line) << error.what();
    // Compared where 0 is expected too, so a case without a column checks that the error names the
    // whole line and no place in it.
    EXPECT_EQ(error.column, c.column) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    // The message has to be valid UTF-8 even when it quotes a catalog that is not: the stray byte
    // 0xFF of one case must appear as the four characters \xFF.
    EXPECT_EQ(scan_utf8(error.what()).bad, std::string_view::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, PoErrors,
    ::testing::Values(
        ErrorCase{"no_msgctxt", with_header("msgid \"a\"\nmsgstr \"b\"\n"), 5, "no msgctxt"},
        ErrorCase{"words_in_msgctxt", with_header("msgctxt \"menu\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 5,
                  "not an identifier"},
        ErrorCase{"space_in_msgctxt", with_header("msgctxt \" 1\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 5,
                  "not an identifier"},
        ErrorCase{"identifier_too_large", with_header("msgctxt \"4294967296\"\nmsgid \"a\"\nmsgstr \"b\"\n"),
                  5, "above 4294967295"},
        ErrorCase{"identifier_too_small", with_header("msgctxt \"-2147483649\"\nmsgid \"a\"\nmsgstr \"b\"\n"),
                  5, "below -2147483648"},
        ErrorCase{
            "duplicate",
            with_header(
                "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\"\n\nmsgctxt \"01\"\nmsgid \"b\"\nmsgstr \"\"\n"),
            9, "identifier 1 is used by the entry at line 5 too"},
        ErrorCase{"plural", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\n"),
                  7, "plural"},
        ErrorCase{"plural_forms_only", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr[0] \"b\"\n"), 7,
                  "plural"},
        ErrorCase{"string_not_closed", with_header("msgctxt \"1\"\nmsgid \"a\nmsgstr \"b\"\n"), 6,
                  "not closed"},
        ErrorCase{"bad_escape", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\\q\"\n"), 7, "\\q", 10},
        ErrorCase{"hex_without_digit", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\\xg\"\n"), 7, "\\x",
                  11},
        ErrorCase{"invalid_utf8", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\xC3\"\n"), 7, "UTF-8",
                  9},
        ErrorCase{"invalid_utf8_by_escape", with_header("msgctxt \"1\"\nmsgid \"\\377\"\nmsgstr \"\"\n"), 6,
                  "UTF-8", 8},
        ErrorCase{"other_charset",
                  "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=KOI8-R\\n\"\n", 1, "KOI8-R"},
        ErrorCase{"comment_inside_entry", with_header("msgctxt \"1\"\nmsgid \"a\"\n# note\nmsgstr \"b\"\n"),
                  8, "comment"},
        ErrorCase{"no_msgstr", with_header("msgctxt \"1\"\nmsgid \"a\"\n"), 6, "no msgstr"},
        ErrorCase{"no_msgid", with_header("msgctxt \"1\"\nmsgstr \"a\"\n"), 6,
                  "msgctxt has no msgid after it"},
        ErrorCase{"keyword_without_string", with_header("msgctxt \"1\"\nmsgid\nmsgstr \"b\"\n"), 7,
                  "no string"},
        ErrorCase{"unknown_keyword", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgtxt \"b\"\n"), 7, "msgtxt",
                  1},
        ErrorCase{"stray_string", "\n\"a\"\n", 2, "string where a keyword", 1},
        ErrorCase{"stray_character", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\" }\n"), 7, "'}'",
                  12},
        ErrorCase{"second_header", with_header("msgid \"\"\nmsgstr \"\"\n"), 5, "second header"},
        ErrorCase{"references_disagree", with_header("#: ID:1 ID:2\nmsgid \"a\"\nmsgstr \"\"\n"), 6,
                  "more than one identifier (ID:1 and ID:2)"},
        // The place of a fault on a string's later lines, as msgfmt names it:
        // tabs to multiples of eight, wide characters two columns, marks none.
        ErrorCase{"escape_on_a_later_line",
                  with_header("msgctxt \"1\"\nmsgid \"\"\n\"abc\"\n\"de\\qf\"\nmsgstr \"\"\n"), 8, "\\q", 5},
        ErrorCase{"byte_on_a_later_line",
                  with_header("msgctxt \"1\"\nmsgid \"\"\n\"abc\"\n\"de\xC3"
                              "f\"\nmsgstr \"\"\n"),
                  8, "cut off", 4},
        ErrorCase{"columns_after_tabs_and_wide_characters",
                  with_header("msgctxt \"1\"\nmsgid \"\"\n\"a\"\n\t\"\xE4\xB8\xAD"
                              "e\xCC\x81\\q\"\nmsgstr \"\"\n"),
                  8, "\\q", 14},
        ErrorCase{"escapes_that_make_no_utf8",
                  with_header("msgctxt \"1\"\nmsgid \"\"\n\"ab\"\n\"c\\303d\"\nmsgstr \"\"\n"), 8,
                  "made by its escapes", 3},
        ErrorCase{"escaped_sequence_cut_by_the_next_line",
                  with_header("msgctxt \"1\"\nmsgid \"\\320\"\n\"x\"\nmsgstr \"\"\n"), 6, "cut off", 8},
        ErrorCase{"escaped_overlong_sequence",
                  with_header("msgctxt \"1\"\nmsgid \"\"\n\"\\xE0\\x80\\x80\"\nmsgstr \"\"\n"), 7, "overlong",
                  2},
        // What gettext refuses besides.
        ErrorCase{"ascii_charset_with_more",
                  "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ASCII\\n\"\n"
                  "msgctxt \"1\"\nmsgid \"caf\xC3\xA9\"\nmsgstr \"\"\n",
                  4, "charset=ASCII", 11},
        ErrorCase{"context_separator_escape", with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"a\\004\"\n"),
                  7, "U+0004", 10},
        ErrorCase{"context_separator_byte", with_header("msgctxt \"1\"\nmsgid \"a\x04\"\nmsgstr \"\"\n"), 6,
                  "U+0004", 9},
        ErrorCase{"context_separator_in_the_header", "msgid \"\"\nmsgstr \"x\\x04\"\n", 2, "U+0004", 10},
        ErrorCase{"obsolete_string_not_closed", with_header("#~ msgid \"ab\n#~ msgstr \"\"\n"), 5,
                  "not closed"},
        ErrorCase{"obsolete_bad_escape", with_header("#~ msgid \"a\"\n#~ msgstr \"\\q\"\n"), 6, "\\q", 13},
        ErrorCase{"obsolete_bad_byte", with_header("#~ msgid \"a\"\n#~ msgstr \"\xFF\"\n"), 6, "UTF-8", 12},
        ErrorCase{"obsolete_then_live", with_header("#~ msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 6,
                  "mixes obsolete"},
        ErrorCase{"live_then_obsolete", with_header("msgctxt \"1\"\nmsgid \"a\"\n#~ msgstr \"b\"\n"), 7,
                  "mixes obsolete"},
        ErrorCase{"obsolete_plural_without_forms", with_header("#~ msgid \"a\"\n#~ msgid_plural \"b\"\n"), 6,
                  "msgstr[N]"},
        ErrorCase{"previous_not_closed",
                  with_header("#| msgid \"x\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 5, "not closed"},
        ErrorCase{"previous_msgstr",
                  with_header("#| msgstr \"x\"\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 5,
                  "previous original"},
        ErrorCase{"comment_after_the_previous",
                  with_header("#| msgid \"x\"\n#, fuzzy\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 7,
                  "a comment between the previous original"},
        ErrorCase{"previous_without_entry", with_header("#| msgid \"x\"\n"), 5, "no entry after it"},
        ErrorCase{"previous_inside_an_entry",
                  with_header("msgctxt \"1\"\nmsgid \"a\"\n#| msgid \"x\"\nmsgstr \"b\"\n"), 7,
                  "\"#|\" line inside"},
        // Bytes that a message cannot show as they are.
        ErrorCase{"zero_byte_where_a_keyword_should_be",
                  with_header(std::string("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n\0", 34)), 8,
                  "unexpected character '\\0' where", 1},
        ErrorCase{"other_byte_where_a_keyword_should_be", with_header("\n  \xFFmsgid"), 6,
                  "unexpected character '\\xFF' where", 3},
        ErrorCase{"controls_in_msgctxt",
                  with_header("msgctxt \"1\\t\\x7F\\\"\\xC2\\x85\"\nmsgid \"a\"\nmsgstr \"b\"\n"), 5,
                  "msgctxt \"1\\t\\x7F\\\"\\xC2\\x85\" is not"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(PoReader, NamesTheWideFormsOfACatalog) {
  using namespace std::literals;
  // The sv suffix keeps the zero bytes, at which a plain C string would end. The UTF-32
  // little-endian mark FF FE 00 00 begins with the UTF-16 one, FF FE, so the reader must not
  // settle on UTF-16 after two bytes. Without a mark, the places of the zero bytes among the ASCII
  // characters tell the form. The "; " after those names makes sure that no mark is claimed.
  const std::pair<std::string_view, const char*> forms[] = {
      {"\xFF\xFEm\0s\0g\0"sv, "UTF-16 (little-endian, with a byte-order mark)"},
      {"\xFE\xFF\0m\0s\0g"sv, "UTF-16 (big-endian, with a byte-order mark)"},
      {"#\0 \0c\0"sv, "UTF-16 (little-endian); "},
      {"\0m\0s\0g"sv, "UTF-16 (big-endian); "},
      {"\xFF\xFE\0\0m\0\0\0"sv, "UTF-32 (little-endian, with a byte-order mark)"},
      {"m\0\0\0s\0\0\0"sv, "UTF-32 (little-endian); "},
      {"\0\0\0m\0\0\0s"sv, "UTF-32 (big-endian); "},
  };
  for (const auto& [bytes, form] : forms) {
    try {
      read_all(bytes);
      // ADD_FAILURE does not leave the test, so the remaining forms are still tried.
      ADD_FAILURE() << form;
    } catch (const InputError& error) {
      EXPECT_EQ(error.line, 1u);
      EXPECT_NE(std::string(error.what()).find(std::string("saved as ") + form), std::string::npos)
          << error.what();
    }
  }
}

TEST(PoWriter, WritesTheHeaderAndEntriesAsMsgcatDoes) {
  // The revision time is 3660 seconds after the creation time, so 10:00 becomes 11:01 and the two
  // date fields cannot be mixed up unnoticed.
  const CatalogHeader header{"menu", "pt_BR", 1714557600, 1714561260};
  // Only the second text holds a printf directive, so only it gets the c-format flag. The version
  // comes from kVersionNumber, so a new version does not break the comparison.
  EXPECT_EQ(write_all({{12, u"Hello"}, {-3, u"%d left"}}, false, header),
            "msgid \"\"\n"
            "msgstr \"\"\n"
            "\"Project-Id-Version: menu\\n\"\n"
            "\"Report-Msgid-Bugs-To: \\n\"\n"
            "\"POT-Creation-Date: 2024-05-01 10:00+0000\\n\"\n"
            "\"PO-Revision-Date: 2024-05-01 11:01+0000\\n\"\n"
            "\"Last-Translator: Automatically generated\\n\"\n"
            "\"Language-Team: none\\n\"\n"
            "\"Language: pt_BR\\n\"\n"
            "\"MIME-Version: 1.0\\n\"\n"
            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n"
            "\"X-Generator: qlnunpack " +
                std::string(kVersionNumber) +
                "\\n\"\n"
                "\n"
                "#: ID:12\n"
                "msgctxt \"12\"\n"
                "msgid \"Hello\"\n"
                "msgstr \"Hello\"\n"
                "\n"
                "#: ID:-3\n"
                "#, c-format\n"
                "msgctxt \"-3\"\n"
                "msgid \"%d left\"\n"
                "msgstr \"%d left\"\n");
}

TEST(PoWriter, WritesHeaderValuesAsTheyCanStandThere) {
  // Quotes and backslashes escaped; a line feed, which would end the field,
  // and bytes that are no UTF-8 become "?"; a long name is split as msgcat
  // splits it.
  const std::string project = "a\"b\\c\nd\xFF \xD0\x94 " + std::string(70, 'x');
  // CatalogHeader only views the project's name, so the string must live until write_all returns.
  const std::string catalog = write_all({}, false, {project, "", 0, 0});
  EXPECT_NE(
      catalog.find("\"Project-Id-Version: a\\\"b\\\\c?d? \xD0\x94 \"\n\"" + std::string(70, 'x') + "\\n\"\n"),
      std::string::npos)
      << catalog;
  // An empty language still gets its field, with nothing after the colon and space.
  EXPECT_NE(catalog.find("\"Language: \\n\"\n"), std::string::npos);
  // What was written must still be read as a header entry, which gives no entry of its own.
  EXPECT_EQ(read_all(catalog), Strings{});
  // gettext takes the first "charset=" of the header for the catalog's.
  const std::string charset = write_all({{1, u"a"}}, false, {"menu; charset=KOI8-R", "", 0, 0});
  // The "=" in the project's name becomes "?", so the first "charset=" in the header is the
  // writer's own, for UTF-8. Otherwise the catalog would be refused for KOI8-R when it is read
  // back below.
  EXPECT_NE(charset.find("Project-Id-Version: menu; charset?KOI8-R"), std::string::npos) << charset;
  EXPECT_EQ(read_all(charset), (Strings{{1, u"a"}}));
}

TEST(PoWriter, WritesDatesAsGettextDoes) {
  // Seconds are cut off, not rounded: 1714557659 is 10:00:59 and gives 10:00. The year 2000 is a
  // leap year, as 400 divides it, and 2100 is not, so the day after its 28 February is 1 March.
  // 253402300799 is the last second of 9999; times before 1970 or after that are held to the
  // nearest end.
  const std::pair<std::int64_t, const char*> dates[] = {
      {0, "1970-01-01 00:00+0000"},
      {951782400, "2000-02-29 00:00+0000"},
      {1714557659, "2024-05-01 10:00+0000"},
      {4107542400, "2100-03-01 00:00+0000"},
      {253402300799, "9999-12-31 23:59+0000"},
      {-1, "1970-01-01 00:00+0000"},
      {INT64_MAX, "9999-12-31 23:59+0000"},
  };
  for (const auto& [seconds, date] : dates) EXPECT_EQ(catalog_date(seconds), date) << seconds;
}

TEST(PoWriter, NamesTextsACatalogCannotHold) {
  // U+1F600 takes two units, a high and a low surrogate in that order, and such a pair can be
  // held.
  EXPECT_EQ(unholdable_reason(u"plain \U0001F600 text"), nullptr);
  // The length is given because a string made from the bare literal would end at the zero unit.
  EXPECT_NE(unholdable_reason(std::u16string(u"a\0b", 3)), nullptr);
  EXPECT_NE(unholdable_reason(u"a\x0004"), nullptr);
  EXPECT_NE(unholdable_reason(std::u16string(1, u'\xD800')), nullptr);
  EXPECT_NE(unholdable_reason(std::u16string{u'\xDC00', u'a'}), nullptr);
  EXPECT_NE(unholdable_reason(std::u16string{u'a', u'\xD800'}), nullptr);
}

TEST(PoWriter, ComesBackThroughTheReader) {
  // Identifiers must stay different here, or the reader refuses the catalog. Among the texts are
  // an empty one, which must not be taken for the header since it has a msgctxt, one that is a
  // line feed and nothing else, and words too long for any line, which must come back whole.
  Strings strings = {{0, u""},
                     {1, u"\\ \" \n\t\r\a\b\f\v \x01\x1F\x7F end"},
                     {-1, u"\u0410\u044F \u00E9\u0301 \u4E2D\u6587\u3002 \U0001F600 \uFEFF\u2028"},
                     {2147483647, u"\n"},
                     {5, std::u16string(3000, u'w') + u" " + std::u16string(200, u'x') + u"\n\n"}};
  std::u16string every_unit;
  // U+0004 is left out because a catalog cannot hold it, and 0 because the loop starts at 1. The
  // range ends well below the surrogates, so each code point is one unit.
  for (char32_t c = 1; c < 0x3000; ++c) {
    if (c != 4) append_code_point(every_unit, c);
  }
  strings.emplace_back(9, every_unit);
  // Here the texts come back through msgstr.
  EXPECT_EQ(read_all(write_all(strings)), strings);
  CatalogCounts counts;
  // With every msgstr empty the texts come back through msgid, and each entry counts as
  // untranslated.
  EXPECT_EQ(read_all(write_all(strings, true), false, &counts), strings);
  EXPECT_EQ(counts.untranslated, strings.size());
}

// Inputs of every shape that a reader could take quadratic time over, made
// `n` units long.
struct TimeCase {
  const char* name;
  // Builds the catalog for a given n; its length has to grow in proportion to n, or linear reading
  // would look slower than it is.
  std::function<std::string(std::size_t n)> make;
};

std::string repeated(std::string_view piece, std::size_t n) {
  std::string text;
  // Reserving the whole length first avoids copying the text again as it grows.
  text.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// One entry whose msgstr is `body` between its quotes.
std::string entry_with(std::string_view body) {
  // The body goes in as it stands, with nothing escaped, so a case may close the string and open
  // another: n = 2 of the piece ab" " gives msgstr "ab" "ab" "".
  return with_header("msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"" + std::string(body) + "\"\n");
}

class PoReaderTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PoReaderTime, GrowsInProportionToTheInput) {
  // Goes through pack_catalog, so that the time measured includes the work done with the entries
  // after they are read. Refused catalogs are timed as well, and the error is dropped because only
  // the time matters here.
  const auto read = [](std::string_view catalog) {
    try {
      pack_catalog(catalog, false);
    } catch (const InputError&) {
      // Reading as far as the fault counts as well.
    }
  };
  const qln::testing::Growth growth = qln::testing::time_growth(GetParam().make, read, 1000);
  EXPECT_TRUE(growth.linear()) << qln::testing::describe(growth, GetParam().name);
}

// Each shape makes one thing long: a string, a line, a run of lines, or the number of entries. In
// comments, long_comment_lines and blank_lines the repeated part stands before the header, so what
// those comments say gathers up for the header entry. The fault at the end of a long line makes
// the reader count columns over tabs and wide characters all the way to it.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PoReaderTime,
    ::testing::Values(
        TimeCase{"simple_escapes", [](std::size_t n) { return entry_with(repeated("\\t", n)); }},
        TimeCase{"octal_escapes", [](std::size_t n) { return entry_with(repeated("\\101", n)); }},
        TimeCase{"escapes_that_make_utf8",
                 [](std::size_t n) { return entry_with(repeated("\\320\\224", n)); }},
        TimeCase{"escaped_quotes", [](std::size_t n) { return entry_with(repeated("a\\\"", n)); }},
        TimeCase{"long_line", [](std::size_t n) { return entry_with(repeated("abcd\xD0\x94", n)); }},
        TimeCase{"strings_along_a_line", [](std::size_t n) { return entry_with(repeated("ab\" \"", n)); }},
        TimeCase{"continuation_lines",
                 [](std::size_t n) { return entry_with("\"\n" + repeated("\"abcd\"\n", n) + "\""); }},
        TimeCase{"joined_lines", [](std::size_t n) { return entry_with(repeated("abcd\\\n", n)); }},
        TimeCase{"many_entries",
                 [](std::size_t n) {
                   // Identifiers rise from 0 and none repeats, so this catalog is read to its end
                   // and the check for duplicates has n of them to compare.
                   std::string catalog(kHeader);
                   for (std::size_t i = 0; i < n; ++i) {
                     catalog += "#: ID:" + std::to_string(i) + "\nmsgctxt \"" + std::to_string(i) +
                                "\"\nmsgid \"a\"\nmsgstr \"b\"\n\n";
                   }
                   return catalog;
                 }},
        TimeCase{
            "comments",
            [](std::size_t n) { return repeated("# a comment\n#, fuzzy\n#: ID:1\n", n) + entry_with(""); }},
        TimeCase{"long_comment_lines",
                 [](std::size_t n) {
                   // Two long lines, with the same identifier and the same flag named n times, so
                   // the number of different identifiers stays at one.
                   return "#: " + repeated("ID:1 ", n) + "\n#, " + repeated("fuzzy, ", n) + "\n" +
                          entry_with("");
                 }},
        TimeCase{"blank_lines", [](std::size_t n) { return repeated("\n \t\n", n) + entry_with(""); }},
        TimeCase{"obsolete_entries",
                 [](std::size_t n) {
                   // The same msgctxt in every entry is no duplicate here, as obsolete entries are
                   // left out.
                   return with_header(
                       repeated("#~ msgctxt \"1\"\n#~ msgid \"a\\n\"\n#~ msgstr \"b\"\n\n", n));
                 }},
        TimeCase{"previous_originals",
                 [](std::size_t n) {
                   // One previous original, its string continued over n lines, followed by the
                   // live entry that it needs after it.
                   return with_header("#| msgid \"\"\n" + repeated("#| \"a\\tb\"\n", n) +
                                      "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\"\n");
                 }},
        TimeCase{"fault_at_the_end_of_a_long_line",
                 [](std::size_t n) { return entry_with(repeated("\t\xE4\xB8\xAD\\n", n) + "\\q"); }},
        TimeCase{"duplicate_identifiers",
                 [](std::size_t n) {
                   std::string catalog(kHeader);
                   for (std::size_t i = 0; i < n; ++i) {
                     // Only the identifiers 0 to 6 occur, so from i = 7 on each entry repeats one.
                     // The check runs once the input has ended, so all n entries are read before
                     // the catalog is refused.
                     catalog += "msgctxt \"" + std::to_string(i % 7) + "\"\nmsgid \"a\"\nmsgstr \"\"\n";
                   }
                   return catalog;
                 }}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// The translated part stands even at 0, while the other two are dropped at 0. Each part takes the
// singular only for 1, so 0 gives "messages". Fuzzy entries are called translations and the other
// two kinds messages.
TEST(PoStatistics, ReadsAsMsgfmtWritesThem) {
  EXPECT_EQ(statistics_line({1, 0, 0}), "1 translated message.");
  EXPECT_EQ(statistics_line({0, 0, 2}), "0 translated messages, 2 untranslated messages.");
  EXPECT_EQ(statistics_line({3, 1, 1}),
            "3 translated messages, 1 fuzzy translation, 1 untranslated message.");
  EXPECT_EQ(statistics_line({2, 2, 0}), "2 translated messages, 2 fuzzy translations.");
}

}  // namespace
}  // namespace qln
