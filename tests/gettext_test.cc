// The catalogs checked against gettext's own programs, the reference for
// what a catalog means: what the writer writes passes msgfmt's checks and
// comes out of msgcat unchanged, msgfmt counts entries as the reader does,
// and catalogs that the tools have been over pack to the expected tables.
// Skipped where gettext is not installed, and under Wine, which runs no
// Linux program.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "format/byte_stream.h"
#include "format/c_format.h"
#include "format/encoding.h"
#include "format/pack_catalog.h"
#include "format/po_format.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "packer/qlnpack.h"
#include "program/file_name.h"
#include "tests/console_runs.h"
#include "tests/test_files.h"
#include "unpacker/qlnunpack.h"

namespace qln {
namespace {

using testing::read_file;
using testing::run_tool;
using testing::table_of;
using testing::TempDir;
using testing::tool_runs;
using testing::ToolRun;
using testing::write_file;
using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// Both programs are probed, since the tests call xgettext as well as msgfmt. The static keeps the
// first answer, so later tests don't start the programs again.
bool have_gettext() {
  static const bool found = tool_runs("msgfmt --version") && tool_runs("xgettext --version");
  return found;
}

// Kept apart from the check for gettext, so that a machine without the converters still runs the
// tests that don't need them.
bool have_translate_toolkit() {
  static const bool found = tool_runs("po2csv --version") && tool_runs("po2xliff --version");
  return found;
}

// A macro because GTEST_SKIP returns from the function it is written in: inside a helper function
// it would leave the helper and the caller would go on.
#define SKIP_WITHOUT_GETTEXT() \
  if (!have_gettext()) GTEST_SKIP() << "gettext's programs are not installed"

// Texts of every kind a catalog holds: escapes, controls, long lines that
// wrap, line feeds, Cyrillic, ideographs, characters beyond U+FFFF.
Strings sample_strings() {
  // Tests lean on positions and identifiers here. The identifiers must differ from one another and
  // leave 30, -31 and 901 free, which tests add. Entries at even positions (0, 2, 4 and so on)
  // need a text, because one test translates just those and an empty msgstr would count as
  // untranslated; the empty text stands at position 1.
  return {
      {1, u"Open"},
      {2, u""},
      {-7, u"\u041E\u0442\u043A\u0440\u044B\u0442\u044C \u0444\u0430\u0439\u043B"},
      {3, u"Tab\tquote\" backslash\\ bell\a back\b feed\f vtab\v return\r"},
      {2147483647, u"First line\nSecond line\n"},
      {5, u"\n\nlead"},
      {6,
       u"A long sentence that goes on well past the width of one line in a catalog, so that it has to "
       u"be split over several lines, as msgcat splits them, with-hyphenated-words and paths/like/this."},
      {7,
       u"\u4E2D\u6587\u7684\u53E5\u5B50\u4E2D\u6587\u7684\u53E5\u5B50\u4E2D\u6587\u7684\u53E5\u5B50\u4E2D"
       u"\u6587\u7684\u53E5\u5B50\u4E2D\u6587\u7684\u53E5\u5B50\u4E2D\u6587\u7684\u53E5\u5B50\u4E2D\u6587"
       u"\u7684\u53E5\u5B50\u3002"},
      {8, u"Emoji \U0001F600 and a combining accent e\u0301, a no-break\u00A0space"},
      {9, u"controls \x01\x1B\x7F stay raw"},
      {10, std::u16string(90, u'x')},
      {11, u"ends in a line feed\n"},
      // Marks that take no column, and characters whose breaks are their own.
      {12,
       u"\u0928\u092F\u093E \u0916\u0947\u0932 \u0936\u0941\u0930\u0942 \u0915\u0930\u0947\u0902 "
       u"\u0914\u0930 \u0905\u092A\u0928\u0940 \u092A\u094D\u0930\u0917\u0924\u093F "
       u"\u0938\u0939\u0947\u091C\u0947\u0902, \u092B\u093F\u0930 \u092E\u0941\u0916\u094D\u092F "
       u"\u092E\u0947\u0928\u0942 \u092A\u0930 \u0932\u094C\u091F\u0947\u0902 \u0914\u0930 "
       u"\u0938\u0947\u091F\u093F\u0902\u0917\u094D\u0938 \u092C\u0926\u0932\u0947\u0902\u0964"},
      {13,
       u"\u0E40\u0E23\u0E34\u0E48\u0E21\u0E40\u0E01\u0E21\u0E43\u0E2B\u0E21\u0E48\u0E41\u0E25\u0E30"
       u"\u0E1A\u0E31\u0E19\u0E17\u0E36\u0E01\u0E04\u0E27\u0E32\u0E21\u0E04\u0E37\u0E1A\u0E2B\u0E19"
       u"\u0E49\u0E32\u0E02\u0E2D\u0E07\u0E04\u0E38\u0E13 \u0E08\u0E32\u0E01\u0E19\u0E31\u0E49\u0E19"
       u"\u0E01\u0E25\u0E31\u0E1A\u0E44\u0E1B\u0E17\u0E35\u0E48\u0E40\u0E21\u0E19\u0E39\u0E2B\u0E25"
       u"\u0E31\u0E01\u0E41\u0E25\u0E30\u0E40\u0E1B\u0E25\u0E35\u0E48\u0E22\u0E19\u0E01\u0E32\u0E23"
       u"\u0E15\u0E31\u0E49\u0E07\u0E04\u0E48\u0E32\u0E02\u0E2D\u0E07\u0E40\u0E01\u0E21\u0E19\u0E35"
       u"\u0E49\u0E44\u0E14\u0E49\u0E17\u0E31\u0E19\u0E17\u0E35"},
      {14,
       u"xxxxxxxxxxxxxxxxxxx I don\u00B4t know what you\u00B4re talking about, it\u00B4s not what I\u00B4d "
       u"call a good idea at all, isn\u00B4t it?"},
      // Kannada vowel signs that are marks yet take a column; Tibetan syllables.
      {17,
       u"\u0CA4\u0CAA\u0CCD\u0CAA\u0CC1 \u0CAC\u0CB3\u0C95\u0CC6\u0CA6\u0CBE\u0CB0 \u0CB9\u0CC6"
       u"\u0CB8\u0CB0\u0CC1 \u0C85\u0CA5\u0CB5 \u0C97\u0CC1\u0CAA\u0CCD\u0CA4\u0CAA\u0CA6\u0CA6"
       u" \u0C95\u0CBE\u0CB0\u0CA3\u0CA6\u0CBF\u0C82\u0CA6\u0CBE\u0C97\u0CBF SOC"
       u"KSv5 \u0CA6\u0CC3\u0CA2\u0CC0\u0C95\u0CB0\u0CA3\u0CB5\u0CC1 \u0CB5"
       u"\u0CBF\u0CAB\u0CB2\u0C97\u0CCA\u0C82\u0CA1\u0CBF\u0CA6\u0CC6."},
      {18,
       u"\u0F56\u0F7C\u0F51\u0F0B\u0F40\u0FB1\u0F72\u0F0B\u0F66\u0F90\u0F51\u0F0B\u0F61\u0F72\u0F42\u0F0B"
       u"\u0F53\u0F72\u0F0B\u0F61\u0F72\u0F0B\u0F42\u0F7A\u0F0B\u0F66\u0F74\u0F58\u0F0B\u0F45\u0F74\u0F0B"
       u"\u0F61\u0F7C\u0F51\u0F0D \u0F04\u0F05\u0F0D \u0F0D\u0F56\u0F40\u0FB2\u0F0B\u0F64\u0F72"
       u"\u0F66\u0F0B\u0F56\u0F51\u0F7A\u0F0B\u0F63\u0F7A\u0F42\u0F66\u0F0D \u0F66\u0F90\u0F51\u0F0B"
       u"\u0F46\u0F0B\u0F60\u0F51\u0F72\u0F0B\u0F53\u0F72\u0F0B\u0F50\u0F72\u0F42\u0F0B\u0F55\u0FB2\u0F7A"
       u"\u0F44\u0F0B\u0F56\u0F45\u0F51\u0F0B\u0F54\u0F0B\u0F5A\u0F7C\u0F51\u0F0B\u0F63\u0F9F\u0F0B\u0F56"
       u"\u0FB1\u0F7A\u0F51\u0F0B\u0F54\u0F0B\u0F61\u0F72\u0F53\u0F0D"},
      {15, std::u16string(40, u'\u3000')},
      // Printf directives, which make the entry c-format.
      {19, u"%d files in %s, 100%% done"},
      {20, u"%2$s before %1$s"},
      {16,
       u"\uFF71\uFF72\uFF73\uFF74\uFF75\uFF76\uFF77\uFF78\uFF79\uFF7A\uFF7B\uFF7C\uFF7D\uFF7E\uFF7F"
       u"\uFF80\uFF81\uFF82\uFF83\uFF84\uFF85\uFF86\uFF87\uFF88\uFF89\uFF8A\uFF8B\uFF8C\uFF8D\uFF8E"
       u"\uFF8F\uFF90\uFF91\uFF92\uFF93\uFF94\uFF95\uFF96\uFF97\uFF98\uFF99\uFF9A\uFF9B\uFF9C\uFF66"
       u"\uFF9D\uFF67\uFF68\uFF69\uFF6A\uFF6B\uFF6C\uFF6D\uFF6E\uFF6F\uFF70\uFF9E\uFF9F \uFF71\uFF72"
       u"\uFF73\uFF74\uFF75\uFF76\uFF77\uFF78\uFF79\uFF7A\uFF7B\uFF7C\uFF7D\uFF7E\uFF7F\uFF80\uFF81"},
  };
}

// Gives a test a directory of its own, in which files go by bare names: write() and pack() turn a
// name into a path, and run_tool() gets the directory along with commands that use the same names.
// GoogleTest makes a new fixture object for each test, but within a test a second write to a name
// replaces the first.
class Gettext : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_GETTEXT(); }

  std::string write(const std::string& name, const std::string& bytes) {
    write_file(dir.path(name), bytes);
    return name;
  }

  // Without use_fuzzy a fuzzy entry gives its original's text, with it the translation. An
  // InputError from the reader is passed on, and a test below relies on that to learn the place.
  std::string pack(const std::string& name, bool use_fuzzy = false, CatalogCounts* counts = nullptr) {
    return pack_catalog(read_file(dir.path(name)), use_fuzzy, counts);
  }

  // A translation for the checks, and whether they are to find fault with it.
  struct CheckedPair {
    std::u16string original, translation;
    bool differs;
    bool shared = true;  // the tool checked against reads it as the checks do
  };

  // The pairs as en.qln and fr.qln, from ID 1 on, and fr.po that pairs them;
  // the status of qlnunpack.
  int unpack_pairs(const std::vector<CheckedPair>& pairs) {
    Strings originals, translations;
    // The identifier is the position plus one, so pairs[0] becomes ID 1 and ID 0 stays free for
    // the printf test, which gives it to lines ahead of the first entry. The same identifier in
    // both tables joins a translation to its original. differing() counts the same way and must be
    // changed along with this.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      originals.emplace_back(static_cast<std::int32_t>(i + 1), pairs[i].original);
      translations.emplace_back(static_cast<std::int32_t>(i + 1), pairs[i].translation);
    }
    write("en.qln", table_of(originals));
    write("fr.qln", table_of(translations));
    // No output is named, so the catalog takes the input's name: fr.qln gives fr.po.
    return testing::run_program(
               run_qlnunpack, "",
               {"--format=po", "--language=fr", "--source=" + dir.path("en.qln"), dir.path("fr.qln")})
        .status;
  }

  // The identifiers of the pairs that the checks are to find fault with.
  static std::set<std::int32_t> differing(const std::vector<CheckedPair>& pairs) {
    // For the printf test, where the first five pairs are sound and the other nine are not, this
    // gives 6 to 14.
    std::set<std::int32_t> ids;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].differs) ids.insert(static_cast<std::int32_t>(i + 1));
    }
    return ids;
  }

  TempDir dir;
};

// The header that the programs give a catalog of menu.qln for Russian.
const CatalogHeader kHeader{"menu", "ru", 1714557600, 1714561260};

// What msgfmt --check says of a template: only that it has no language yet.
void expect_only_the_language_remark(const std::string& messages) {
  // Holds each line to the remark, then counts the lines. The count matters at the extremes: no
  // message at all passes the loop but gives 0, and the remark said twice gives 2.
  std::istringstream lines(messages);
  std::string line;
  int remarks = 0;
  while (std::getline(lines, line)) {
    EXPECT_NE(line.find("header field 'Language' still has the initial default value"), std::string::npos)
        << line;
    ++remarks;
  }
  EXPECT_EQ(remarks, 1) << messages;
}

// msgcat prints a catalog in gettext's own layout, so comparing with its output byte for byte
// tests the writer's escaping, wrapping and header at once. That is why the samples have long
// lines, wide characters and combining marks.
TEST_F(Gettext, WrittenCatalogsPassMsgfmtAndMsgcatLeavesThemAlone) {
  const std::string table = table_of(sample_strings());
  for (CatalogKind kind : {CatalogKind::po, CatalogKind::pot}) {
    SCOPED_TRACE(kind == CatalogKind::po ? "po" : "pot");
    CatalogReport report;
    // Both kinds go into menu.po in turn. The check of the report comes first, because a silent
    // msgfmt would prove less if the writer had met something a catalog can't hold.
    const std::string catalog = write("menu.po", unpack_to_catalog(table, kind, &report, nullptr, kHeader));
    EXPECT_FALSE(catalog_cannot_hold(report));
    const ToolRun check = run_tool(dir, "msgfmt --check -o /dev/null menu.po");
    EXPECT_EQ(check.status, 0) << check.err;
    // A po takes the language "ru" from kHeader, so nothing is left to remark on; a template
    // leaves the field open although it is given the same header.
    if (kind == CatalogKind::po) {
      EXPECT_EQ(check.err, "");
    } else {
      expect_only_the_language_remark(check.err);
    }
    const ToolRun cat = run_tool(dir, "msgcat menu.po");
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, read_file(dir.path(catalog)));
  }
  // Nor does msgcat change the header of a name it has to split or escape.
  const std::string name = "a \"quoted\" \\ name, " + std::string(80, 'x');
  const CatalogHeader awkward{name, "", 0, 0};
  write("menu.po", unpack_to_catalog(table, CatalogKind::po, nullptr, nullptr, awkward));
  EXPECT_EQ(run_tool(dir, "msgcat menu.po").out, read_file(dir.path("menu.po")));
}

// Texts with percent signs in every arrangement that gettext's C format
// checker tells apart.
std::vector<std::u16string> percent_texts() {
  // The texts must be distinct, not empty and free of line feeds, because the test below gives
  // each a source line of its own: xgettext joins equal texts into one entry with several
  // references, which the pattern there doesn't match, and the escaping there knows no line feed.
  std::vector<std::u16string> texts;
  for (const char* text : {"plain",
                           "%d items",
                           "100%% sure",
                           "%",
                           "50% off",
                           "% d",
                           "%5.2f",
                           "%1$s %2$s",
                           "%2$s %1$s",
                           "%1$s %s",
                           "%s %1$s",
                           "%lld",
                           "%zu",
                           "%m",
                           "%n",
                           "%I64d",
                           "%y",
                           "%ls",
                           "%Lf",
                           "%hhd",
                           "%jd %td",
                           "%*d",
                           "%.*s",
                           "%-+ #0d",
                           "%'d",
                           "%Id",
                           "%b",
                           "%C %S",
                           "%a %A %e %E %f %F %g %G %o %x %X %u %i %c %p",
                           "%hf",
                           "%lc",
                           "%llc",
                           "%qd",
                           "%Zd",
                           "%3$s",
                           "%1$*2$d",
                           "%2$*1$d",
                           "%1$*1$d",
                           "%1$*1$ld",
                           "%*1$d",
                           "%1$*d",
                           "%$d",
                           "%0$d",
                           "%1$d %1$d",
                           "%1$d %1$i",
                           "%1$d %1$s",
                           "%1$d %1$ld",
                           "abc %",
                           "%5",
                           "%.",
                           "%.5",
                           "%*",
                           "%1$",
                           "%hhhd",
                           "%llld",
                           "%w32d",
                           "%H",
                           "%ld%%",
                           "%%",
                           "%% %%",
                           "%1$d%%",
                           "%5%",
                           "%1$%",
                           "%ll%",
                           "%%%",
                           "%%d",
                           "text % text",
                           "100% done",
                           "%\t",
                           "%<PRId64>",
                           "%<PRIdLEAST8>",
                           "%<PRIuFAST64>",
                           "%<PRIxMAX>",
                           "%<PRIXPTR>",
                           "%<PRIo16>x",
                           "%<PRId128>",
                           "%<PRIdX>",
                           "%<PRId64",
                           "%<PRIs32>",
                           "%l<PRId64>",
                           "%4294967297$d",
                           "%4294967296$d",
                           "%1$s %4294967298$s",
                           "%-5.3s",
                           "%1$.*2$f",
                           "%.*1$f",
                           "%hhn",
                           "%lln",
                           "%Lg",
                           "%@",
                           "%k",
                           "% %",
                           "%' d",
                           "%qu",
                           "%Zu",
                           "%tx",
                           "%zx",
                           "%d %"}) {
    // Widens char by char, which is right for ASCII alone. Texts beyond ASCII therefore come after
    // the loop as UTF-16 literals.
    texts.push_back(std::u16string(text, text + std::char_traits<char>::length(text)));
  }
  texts.push_back(u"%\u00E9 and %d");
  texts.push_back(u"\u041E%d\u0442");
  return texts;
}

// Turns well-formed UTF-16 into UTF-8 one character at a time. A surrogate pair takes two units:
// D83D DE00 becomes U+1F600 and then the four bytes F0 9F 98 80. The length test keeps a high
// surrogate at the very end from reading past the text.
std::string utf8_of(std::u16string_view units) {
  std::string bytes;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (is_high_surrogate(units[i]) && i + 1 < units.size()) {
      c = combine_surrogates(units[i], units[i + 1]);
      ++i;
    }
    char buffer[4];
    // Four bytes are the most a character takes in UTF-8. The call that fills the buffer is an
    // argument, so it is done before append() copies.
    bytes.append(buffer, put_utf8(c, buffer));
  }
  return bytes;
}

TEST_F(Gettext, XgettextFlagsTheEntriesThatTheWriterFlags) {
  // One text a line of a C file, each in _(), so that each reference names
  // its text's line.
  const std::vector<std::u16string> texts = percent_texts();
  std::string source;
  for (const std::u16string& text : texts) {
    source += "_(\"";
    // The text must come through a C string literal unchanged and on one line, so quote and
    // backslash get a backslash in front, and a tab is written as a backslash and a t.
    for (char c : utf8_of(text)) {
      if (c == '"' || c == '\\') source += '\\';
      source += c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    source += "\");\n";
  }
  write("texts.c", source);
  // xgettext doesn't look for _ in C by default, hence the keyword. Without --from-code it takes
  // the source for ASCII and stops at the two texts that are not.
  const ToolRun extract =
      run_tool(dir, "xgettext --keyword=_ --from-code=UTF-8 --no-wrap -o texts.pot texts.c");
  ASSERT_EQ(extract.status, 0) << extract.err;
  const std::string pot = read_file(dir.path("texts.pot"));
  // Starts as unflagged throughout, so a text whose entry the pattern misses counts as not
  // c-format.
  std::vector<bool> flagged(texts.size());
  // Group 1 is the reference's line, group 3 the flags. The flag line is optional: an entry
  // without one still matches and leaves group 3 empty.
  const std::regex entry("#: texts\\.c:([0-9]+)\n(#, ([^\n]*)\n)?");
  for (auto match = std::sregex_iterator(pot.begin(), pot.end(), entry); match != std::sregex_iterator();
       ++match) {
    const std::size_t line = std::stoul((*match)[1]);
    ASSERT_TRUE(line >= 1 && line <= texts.size());
    flagged[line - 1] = (*match)[3].str().find("c-format") != std::string::npos;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(is_c_format(texts[i]), flagged[i]) << utf8_of(texts[i]);
  }
}

// Catalogs that msgfmt refuses at a place of one of their lines: the reader
// names the same line and column (or the same line, where msgfmt names no
// column). (For a string not closed at its line's end msgfmt names the line
// after it, the reader the line itself.)
TEST_F(Gettext, TheReaderNamesThePlacesThatMsgfmtNames) {
  const std::string header = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  const std::string ascii = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ASCII\\n\"\n\n";
  // The faults are unknown escapes, bytes that the charset doesn't allow, and the \004 that
  // gettext puts between context and msgid, in live, obsolete and previous-text lines. A tab, an
  // ideograph, a combining mark and a control come ahead of one fault, so it matters how columns
  // are counted. Literals are cut after \xC3 and \x94 because a hex escape would take in the f or
  // e that follows.
  const std::string catalogs[] = {
      header + "msgctxt \"1\"\nmsgid \"\"\n\"abc\"\n\"de\\qf\"\nmsgstr \"\"\n",
      header +
          "msgctxt \"1\"\nmsgid \"\"\n\"abc\"\n\"de\xC3"
          "f\"\nmsgstr \"\"\n",
      header +
          "msgctxt \"1\"\nmsgid \"\"\n \t\"\xE4\xB8\xAD\xD0\x94"
          "e\xCC\x81\x01\\q\"\nmsgstr \"\"\n",
      header + "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\"\n  \"abc\"   \"d\\x\"\n",
      header + "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\xFF\"\n",
      header + "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\\0\xFF\"\n",
      header + "msgctxt \"1\"\nmsgid \"a\\004b\"\nmsgstr \"\"\n",
      header + "#~ msgid \"a\"\n#~ msgstr \"\\q\"\n",
      header + "#~ msgid \"a\"\n#~ msgstr \"\xFF\"\n",
      header + "#~| msgid \"\\q\"\n#~ msgid \"a\"\n#~ msgstr \"b\"\n",
      header + "#| msgid \"a\\004\"\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n",
      ascii + "msgctxt \"1\"\nmsgid \"\"\n\"caf\xC3\xA9\"\nmsgstr \"\"\n",
  };
  // Matches "bad.po:7:4: " as well as "bad.po:7: "; in the second form group 3 takes no part and
  // the column isn't compared.
  const std::regex place("^bad\\.po:([0-9]+)(:([0-9]+))?: ");
  for (const std::string& catalog : catalogs) {
    SCOPED_TRACE(catalog);
    write("bad.po", catalog);
    const ToolRun msgfmt = run_tool(dir, "msgfmt -o /dev/null bad.po");
    EXPECT_NE(msgfmt.status, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(msgfmt.err, match, place)) << msgfmt.err;
    // The reader has to throw: the line after pack() is reached just when the catalog was
    // accepted. An exception of another type isn't caught here and fails the test by itself.
    try {
      pack("bad.po");
      ADD_FAILURE() << "packed";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line, std::stoul(match[1])) << error.what() << "\n" << msgfmt.err;
      if (match[3].matched) {
        EXPECT_EQ(error.column, std::stoul(match[3])) << error.what() << "\n" << msgfmt.err;
      }
    }
  }
}

// No tool rewrites the catalog here, so writer and reader are tested on each other. A template has
// no translations, so its half shows that the packer takes the original's text where msgstr is
// empty.
TEST_F(Gettext, TablesComeBackByteForByteThroughBothForms) {
  const std::string table = table_of(sample_strings());
  EXPECT_EQ(pack_catalog(unpack_to_catalog(table, CatalogKind::po), false), table);
  EXPECT_EQ(pack_catalog(unpack_to_catalog(table, CatalogKind::pot), false), table);
}

TEST_F(Gettext, MsgfmtCountsEntriesAsTheReaderDoes) {
  // The entries are cases that counting could get wrong: 3 is fuzzy but has no translation, 5 has
  // an empty msgid and is kept from being the header by its msgctxt, and 6 is obsolete.
  const std::string catalog =
      write("ru.po",
            "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
            "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"A\"\n\n"
            "#, fuzzy\nmsgctxt \"2\"\nmsgid \"b\"\nmsgstr \"B\"\n\n"
            "#, fuzzy, c-format\nmsgctxt \"3\"\nmsgid \"c\"\nmsgstr \"\"\n\n"
            "msgctxt \"4\"\nmsgid \"d\"\nmsgstr \"\"\n\n"
            "msgctxt \"5\"\nmsgid \"\"\nmsgstr \"E\"\n\n"
            "#, fuzzy\n#~ msgctxt \"6\"\n#~ msgid \"f\"\n#~ msgstr \"F\"\n");
  // The option ends in a space because it is pasted into the command. Being nonempty, it also
  // turns on use_fuzzy in pack(), which keeps both sides on the same setting.
  for (const char* option : {"", "--use-fuzzy "}) {
    SCOPED_TRACE(option);
    CatalogCounts counts;
    pack(catalog, *option != '\0', &counts);
    const ToolRun statistics =
        run_tool(dir, std::string("msgfmt --statistics ") + option + "-o /dev/null ru.po");
    EXPECT_EQ(statistics.status, 0);
    EXPECT_EQ(statistics.err, statistics_line(counts) + "\n");
  }
}

// The translated entries of a catalog: all of the table's texts put into
// msgstr in upper case.
Strings translated(Strings strings) {
  for (auto& [ID, text] : strings) {
    for (char16_t& unit : text) {
      // Just a to z change, "Open" to "OPEN". Identifiers, order and lengths stay, so the result
      // can be matched with the original by position.
      if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
  }
  return strings;
}

TEST_F(Gettext, CatalogsThatTheToolsRewroteReadBackTheSame) {
  const Strings strings = sample_strings();
  const std::string table = table_of(strings);
  const std::string translation = table_of(translated(strings));
  const std::string_view source = table;
  write("menu.pot", unpack_to_catalog(table, CatalogKind::pot));
  write("ru.po", unpack_to_catalog(translation, CatalogKind::po, nullptr, &source));

  // `expected` refers to one of the two tables above, which outlive the loop. It is `translation`
  // where the translations stay in force, and `table` where the originals must come out: msginit
  // leaves msgstr empty, --set-fuzzy makes the translations doubtful, and msgen copies msgid into
  // msgstr.
  struct Rewrite {
    const char* command;
    const char* output;
    const std::string& expected;
  };
  for (const Rewrite& rewrite : {
           Rewrite{"msgcat --width=20 ru.po -o out.po", "out.po", translation},
           Rewrite{"msgcat --no-wrap ru.po -o out.po", "out.po", translation},
           Rewrite{"msgcat --sort-output ru.po -o out.po", "", translation},
           Rewrite{"msgmerge --quiet ru.po menu.pot -o out.po", "out.po", translation},
           Rewrite{"msginit --no-translator -l ru -i menu.pot -o out.po", "out.po", table},
           Rewrite{"msgattrib --set-fuzzy ru.po -o out.po", "out.po", table},
           Rewrite{"msgattrib --clear-fuzzy --no-obsolete ru.po -o out.po", "out.po", translation},
           Rewrite{"msgconv --to-code=UTF-8 ru.po -o out.po", "out.po", translation},
           Rewrite{"msgen menu.pot -o out.po", "out.po", table},
       }) {
    SCOPED_TRACE(rewrite.command);
    const ToolRun tool = run_tool(dir, rewrite.command);
    // The commands share out.po. If a tool failed, the file of the one before could still be there
    // and be compared in its place, so the test stops here.
    ASSERT_EQ(tool.status, 0) << tool.err;
    if (*rewrite.output == '\0') continue;  // reordered: only checked to pass
    EXPECT_EQ(pack(rewrite.output), rewrite.expected);
  }
}

TEST_F(Gettext, MsgmergeCarriesTranslationsToANewTable) {
  // The new table keeps ID 1, changes ID 3 by one letter, moves ID 2 to the end, drops ID 4 and
  // adds ID 5. The wanted results follow the new table's order and have no ID 4.
  const std::string old_table = table_of({{1, u"Open"}, {2, u"Close"}, {3, u"Save the file"}, {4, u"Quit"}});
  const std::string new_table =
      table_of({{1, u"Open"}, {5, u"Print"}, {3, u"Save the files"}, {2, u"Close"}});
  const std::string old_translation =
      table_of({{1, u"\u041E\u0442\u043A\u0440\u044B\u0442\u044C"},
                {2, u"\u0417\u0430\u043A\u0440\u044B\u0442\u044C"},
                {3, u"\u0421\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C"},
                {4, u"\u0412\u044B\u0439\u0442\u0438"}});
  const std::string_view source = old_table;
  write("ru.po", unpack_to_catalog(old_translation, CatalogKind::po, nullptr, &source));
  write("menu.pot", unpack_to_catalog(new_table, CatalogKind::pot));
  // --previous makes msgmerge write the old original of a fuzzy entry as #| comments, so the
  // reader has to get past those as well.
  const ToolRun merge = run_tool(dir, "msgmerge --quiet --previous ru.po menu.pot -o merged.po");
  ASSERT_EQ(merge.status, 0) << merge.err;

  CatalogCounts counts;
  // The changed text comes back fuzzy, and shows the new original until a
  // translator has looked at it.
  EXPECT_EQ(pack("merged.po", false, &counts),
            table_of({{1, u"\u041E\u0442\u043A\u0440\u044B\u0442\u044C"},
                      {5, u"Print"},
                      {3, u"Save the files"},
                      {2, u"\u0417\u0430\u043A\u0440\u044B\u0442\u044C"}}));
  const ToolRun statistics = run_tool(dir, "msgfmt --statistics -o /dev/null merged.po");
  EXPECT_EQ(statistics.err, statistics_line(counts) + "\n");
  EXPECT_EQ(pack("merged.po", true), table_of({{1, u"\u041E\u0442\u043A\u0440\u044B\u0442\u044C"},
                                               {5, u"Print"},
                                               {3, u"\u0421\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C"},
                                               {2, u"\u0417\u0430\u043A\u0440\u044B\u0442\u044C"}}));
}

TEST_F(Gettext, PairedCatalogsKeepWhatOnlyTheTranslationHasAsObsolete) {
  // Translations that keep their originals' directives, which msgfmt
  // checks against the c-format flag.
  const std::string source_table = table_of({{1, u"Open %s"}, {2, u"Close"}, {3, u"%2$d of %1$d"}});
  // The input has its own order and an ID 9 that the source lacks. The translation of ID 3 names
  // its arguments in another order, but 1 and 2 are both still used as d, so msgfmt finds nothing
  // wrong.
  const std::string translation =
      table_of({{2, u"Zakryt"}, {9, u"Staroe %d"}, {1, u"Otkryt %s"}, {3, u"%1$d: %2$d"}});
  const std::string_view source = source_table;
  CatalogReport report;
  write("ru.po", unpack_to_catalog(translation, CatalogKind::po, &report, &source, kHeader));
  const ToolRun check = run_tool(dir, "msgfmt --check -o /dev/null ru.po");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");
  const ToolRun cat = run_tool(dir, "msgcat ru.po");
  EXPECT_EQ(cat.out, read_file(dir.path("ru.po")));
  // The source's order 1, 2, 3 wins over the input's 2, 9, 1, 3, and the obsolete entry for ID 9
  // isn't packed.
  EXPECT_EQ(pack("ru.po"), table_of({{1, u"Otkryt %s"}, {2, u"Zakryt"}, {3, u"%1$d: %2$d"}}));
  EXPECT_EQ(report.table.only_in_input.count, 1u);
  // A translation that lost a directive is what msgfmt --check is there for.
  const std::string lost = table_of({{1, u"Otkryt"}});
  // msgfmt compares directives just in entries marked c-format, so its refusal also shows that the
  // writer set the flag.
  write("ru.po", unpack_to_catalog(lost, CatalogKind::po, nullptr, &source, kHeader));
  EXPECT_NE(run_tool(dir, "msgfmt --check -o /dev/null ru.po").status, 0);
}

// The strings of a catalog, as the packer reads them.
Strings strings_of(const std::string& catalog) {
  // Keeps the catalog's order, so comparing the result with another list checks the order as well.
  // `entry` is used again for each call, so its text is copied before the next one.
  PoReader reader = open_po(memory_source(catalog), false);
  Strings strings;
  CatalogEntry entry;
  while (next_catalog_entry(reader, entry)) strings.emplace_back(entry.ID, std::u16string(entry.text));
  return strings;
}

// translate-toolkit's converters lose msgctxt (po2csv, po2xliff) and write
// the reference as msgctxt where a text comes twice (csv2po, xliff2po): the
// reference comments carry the identifiers through.
TEST_F(Gettext, TranslateToolkitConvertersKeepTheIdentifiers) {
  if (!have_translate_toolkit()) GTEST_SKIP() << "translate-toolkit is not installed";
  Strings strings;
  for (auto& [ID, text] : sample_strings()) {
    // The CSV converters write the C escapes other than \n, \t, \\ and \"
    // as the escapes themselves.
    if (text.find_first_of(u"\a\b\f\v") == std::u16string::npos) strings.emplace_back(ID, text);
  }
  // These two make texts that come twice, the case in which the converters back to po put the
  // reference into msgctxt. The negative identifier tests that the sign comes through too.
  strings.emplace_back(30, u"Open");  // as ID 1's text
  strings.emplace_back(-31, u"");     // as ID 2's
  const std::string table = table_of(strings);
  write("menu.po", unpack_to_catalog(table, CatalogKind::po, nullptr, nullptr, kHeader));
  // po2xliff takes no .pot.
  write("template.po", unpack_to_catalog(table, CatalogKind::pot, nullptr, nullptr, kHeader));
  for (const char* command : {
           "po2csv menu.po menu.csv && csv2po menu.csv back.po",
           "po2xliff menu.po menu.xlf && xliff2po menu.xlf back.po",
           "po2csv template.po menu.csv && csv2po menu.csv back.po",
           "po2xliff template.po menu.xlf && xliff2po menu.xlf back.po",
       }) {
    SCOPED_TRACE(command);
    const ToolRun convert = run_tool(dir, command);
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(strings_of(read_file(dir.path("back.po"))), strings);
  }
}

// The translation of translated(), where upper case would change no
// printf directive (which the checks would find).
Strings translated_keeping_directives(const Strings& strings) {
  // Upper case is put on everything first, then texts with a percent sign are put back: "%2$s
  // before %1$s" would otherwise turn into "%2$S BEFORE %1$S". Position i means the same string in
  // both lists, since translated() keeps the order.
  Strings result = translated(strings);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (strings[i].second.find(u'%') != std::u16string::npos) result[i] = strings[i];
  }
  return result;
}

// What the programs write, as they are run: the header filled in from the
// table and the options.
TEST_F(Gettext, CatalogsTheProgramWritesWithALanguagePassMsgfmtCheckSilently) {
  write("menu.qln", table_of(sample_strings()));
  write("menu-ru.qln", table_of(translated_keeping_directives(sample_strings())));
  // One run has no source, the other is paired with its original. The first list names its type,
  // from which the type of the second is deduced.
  for (const std::vector<std::string>& arguments : {
           std::vector<std::string>{"--format=po", "--language=ru", dir.path("menu.qln")},
           {"--format=po", "--language=pt_BR", "--source=" + dir.path("menu.qln"), dir.path("menu-ru.qln")},
       }) {
    testing::ProgramRun unpacked = testing::run_program(run_qlnunpack, "", arguments);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const std::string po = output_name(arguments.back(), ".po");
    const ToolRun check = run_tool(dir, "msgfmt --check -o /dev/null '" + po + "'");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "") << arguments[1];
  }
  ASSERT_EQ(testing::run_program(run_qlnunpack, "", {"--format=pot", dir.path("menu.qln")}).status, 0);
  const ToolRun check = run_tool(dir, "msgfmt --check -o /dev/null menu.pot");
  EXPECT_EQ(check.status, 0) << check.err;
  expect_only_the_language_remark(check.err);
}

// The tools that drop entries (untranslated ones, here), reorder them or
// lose their msgctxt: the table packed with the original has the
// original's identifiers all the same, and says which were missing.
TEST_F(Gettext, CatalogsThatToolsCutOrReorderedPackIntoTheCompleteTable) {
  const Strings strings = sample_strings();
  Strings half;  // every other string translated
  // Positions 0, 2, 4 and so on are translated: of the 21 samples that makes 11 with a translation
  // and 10 without.
  for (std::size_t i = 0; i < strings.size(); i += 2)
    half.push_back(translated_keeping_directives({strings[i]}).front());
  write("menu.qln", table_of(strings));
  write("half.qln", table_of(half));
  Strings complete = strings;
  // Element k of `half` came from position 2k, so position 4 takes half[2]. The rest keep the
  // original's text, which the packer is to fill in from --source.
  for (std::size_t i = 0; i < strings.size(); i += 2) complete[i] = half[i / 2];
  ASSERT_EQ(testing::run_program(
                run_qlnunpack, "",
                {"--format=po", "--language=ru", "--source=" + dir.path("menu.qln"), dir.path("half.qln")})
                .status,
            0);
  std::string missing;
  // Gathers the first five missing identifiers, at positions 1 to 9: "2, 3, 5, 7, 9". The warning
  // is compared as far as that, so how it goes on is left open.
  for (std::size_t i = 1; i < strings.size() && i < 11; i += 2) {
    missing += (missing.empty() ? "" : ", ") + std::to_string(strings[i].first);
  }
  struct Rewrite {
    const char* command;
    bool drops;  // the untranslated entries
  };
  for (const Rewrite& rewrite : {
           Rewrite{"msgattrib --translated half.po -o out.po", true},
           Rewrite{"msgcat --sort-output half.po -o out.po", false},
           Rewrite{"msgattrib --translated --sort-by-file half.po -o out.po", true},
       }) {
    SCOPED_TRACE(rewrite.command);
    const ToolRun tool = run_tool(dir, rewrite.command);
    ASSERT_EQ(tool.status, 0) << tool.err;
    // The wanted table is the same for the three rewrites, because identifiers and order come from
    // --source and not from out.po. A new order alone is no cause for a message, hence the empty
    // stderr where nothing was dropped.
    testing::ProgramRun packed = testing::run_program(
        run_qlnpack, "",
        {"-q", "--source=" + dir.path("menu.qln"), "-o", dir.path("out.qln"), dir.path("out.po")});
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(read_file(dir.path("out.qln")), table_of(complete));
    if (rewrite.drops) {
      EXPECT_NE(packed.err.find(": lacks " + std::to_string(strings.size() / 2) + " strings (ID " + missing),
                std::string::npos)
          << packed.err;
    } else {
      EXPECT_EQ(packed.err, "");
    }
  }

  // An entry renumbered by hand or by a script: its old identifier takes
  // the original's text, the new one follows the original's.
  const std::string first = std::to_string(strings[0].first);
  // sed changes the identifier in both places that carry it, the reference comment and msgctxt, so
  // that they go on agreeing. The anchors at both ends keep ID 1 from matching ID 10 or 11.
  const ToolRun renumber =
      run_tool(dir, "cp half.po out.po && sed -i 's/^#: ID:" + first + "$/#: ID:901/; s/^msgctxt \"" + first +
                        "\"$/msgctxt \"901\"/' out.po");
  ASSERT_EQ(renumber.status, 0) << renumber.err;
  testing::ProgramRun packed = testing::run_program(
      run_qlnpack, "",
      {"-q", "--source=" + dir.path("menu.qln"), "-o", dir.path("out.qln"), dir.path("out.po")});
  EXPECT_EQ(packed.status, 0) << packed.err;
  Strings renumbered = complete;
  // No entry has ID 1 any more, so position 0 goes back to the original "Open", while "OPEN" is
  // added at the end under ID 901.
  renumbered[0] = strings[0];
  renumbered.emplace_back(901, half[0].second);
  EXPECT_EQ(read_file(dir.path("out.qln")), table_of(renumbered));
  EXPECT_NE(packed.err.find("1 string (ID 901) is not in"), std::string::npos) << packed.err;
}

TEST_F(Gettext, TranslateToolkitsSheetsOfACatalogPackIntoTheCompleteTable) {
  if (!have_translate_toolkit()) GTEST_SKIP() << "translate-toolkit is not installed";
  // IDs 1 and 4 share a text: that is when csv2po writes the reference as msgctxt, and both must
  // still find their place. IDs 2 and -5 get no translation below.
  const Strings strings = {{1, u"Open %s"}, {2, u"Close"}, {3, u"Save"}, {4, u"Open %s"}, {-5, u"Quit"}};
  write("menu.qln", table_of(strings));
  write("fr.qln", table_of({{3, u"Sauver"}, {1, u"Ouvrir %s"}, {4, u"Ouvrir %s"}}));
  ASSERT_EQ(testing::run_program(
                run_qlnunpack, "",
                {"--format=po", "--language=fr", "--source=" + dir.path("menu.qln"), dir.path("fr.qln")})
                .status,
            0);
  // csv2po leaves out the rows that have no translation.
  const ToolRun convert = run_tool(dir, "po2csv fr.po fr.csv && csv2po fr.csv back.po");
  ASSERT_EQ(convert.status, 0) << convert.err;
  // Without -o the table takes the catalog's name, back.po giving back.qln. Strings that csv2po
  // left out come from --source, and the status stays 0.
  testing::ProgramRun packed =
      testing::run_program(run_qlnpack, "", {"--source=" + dir.path("menu.qln"), dir.path("back.po")});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(read_file(dir.path("back.qln")),
            table_of({{1, u"Ouvrir %s"}, {2, u"Close"}, {3, u"Sauver"}, {4, u"Ouvrir %s"}, {-5, u"Quit"}}));
}

// Each entry that msgfmt --check-format finds fault with on its c-format
// flag is found by the printf check too, and the translations that only
// move, number or keep their directives are found by neither.
TEST_F(Gettext, ThePrintfCheckFindsWhatMsgfmtFinds) {
  // Pairs 1 to 5 keep their directives, if need be in another order by number. Pairs 6 to 14 lose
  // or add an argument, or change its type, size, width or precision.
  const std::vector<CheckedPair> pairs = {
      {u"%d files", u"%d fichiers", false},
      {u"%s has %d", u"%2$d pour %1$s", false},
      {u"%5.2f%% done", u"%5.2f %% fait", false},
      {u"%-10s|%05d", u"%-10s|%05d", false},
      {u"%ld and %zu", u"%ld et %zu", false},
      {u"%d files", u"fichiers", true},
      {u"%d files", u"%s fichiers", true},
      {u"%s is %d", u"%d est %s", true},
      {u"%5d", u"%d", true},
      {u"%d", u"%d %d", true},
      {u"%s of %s", u"%1$s de %3$s", true},
      {u"%lu", u"%u", true},
      {u"%1$s %2$s", u"%1$s %2$s %3$s", true},
      {u"%.3f", u"%.2f", true},
  };
  ASSERT_EQ(unpack_pairs(pairs), 0);
  // The identifier of each line: that of the entry it is in.
  std::vector<std::int32_t> id_of_line = {0};
  {
    // Builds the way from a line number to an identifier. The vector starts with a filler at index
    // 0, so line n, counted from 1, is at id_of_line[n]. Lines ahead of the first reference get 0,
    // and later ones the identifier of the latest reference so far.
    std::istringstream lines(read_file(dir.path("fr.po")));
    std::string line;
    std::int32_t ID = 0;
    while (std::getline(lines, line)) {
      // The prefix has six characters, so "#: ID:12" leaves "12". Searching back from position 0
      // finds it just at the start of the line.
      if (line.rfind("#: ID:", 0) == 0) ID = std::stoi(line.substr(6));
      id_of_line.push_back(ID);
    }
  }
  // Picks the identifiers out of messages that start with a file name and a line. stoul() stops at
  // the first character that is not a digit, so "12:5: text" gives 12; with no digit after the
  // prefix it would throw. Lines that start otherwise, such as a closing summary, are passed over.
  const auto ids_named = [&](const std::string& messages, const std::string& prefix) {
    std::set<std::int32_t> ids;
    std::istringstream lines(messages);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(prefix, 0) != 0) continue;
      const std::size_t number = std::stoul(line.substr(prefix.size()));
      if (number < id_of_line.size()) ids.insert(id_of_line[number]);
    }
    return ids;
  };
  const ToolRun msgfmt = run_tool(dir, "msgfmt --check-format -o /dev/null fr.po");
  const std::set<std::int32_t> by_msgfmt = ids_named(msgfmt.err, "fr.po:");
  testing::ProgramRun checked =
      testing::run_program(run_qlnpack, "", {"-c", "--checks=printf", dir.path("fr.po")});
  EXPECT_EQ(checked.status, 0);
  // The packer was given the whole path and puts its own name in front, while msgfmt ran in the
  // directory on the bare name, so the prefixes differ.
  const std::set<std::int32_t> by_checks =
      ids_named(checked.err, "qlnpack: warning: " + dir.path("fr.po") + ":");
  EXPECT_EQ(by_checks, differing(pairs)) << checked.err;
  // This goes one way, as the printf check may find more. It holds widths to the original too, so
  // "%5d" turned into "%d" is found by it, while msgfmt compares the arguments' types.
  for (const std::int32_t ID : by_msgfmt)
    EXPECT_TRUE(by_checks.count(ID)) << "ID " << ID << "\n" << msgfmt.err;
  // An empty set would let the loop above pass without comparing anything, for instance if
  // msgfmt's messages no longer began with the prefix.
  EXPECT_FALSE(by_msgfmt.empty()) << msgfmt.err;
}

// Tags and brace placeholders broken in the ways the checks name, and
// changed in ways they must let pass: the entries that the programs flag
// are those that pofilter flags (its xmltags and pythonbraceformat tests),
// wherever it reads the texts as the checks do.
TEST_F(Gettext, TheTagAndBraceChecksFlagWhatPofilterFlags) {
  if (!tool_runs("pofilter --version")) GTEST_SKIP() << "translate-toolkit's pofilter is not installed";
  // A pair that pofilter reads otherwise (not shared) holds only the checks.
  const std::vector<CheckedPair> pairs = {
      {u"<b>Save</b> now", u"<b>Sauver</b> maintenant", false},
      // pofilter holds tags to their order.
      {u"<i>a</i> <b>b</b>", u"<b>b</b> <i>a</i>", false, false},
      {u"Line<br/>break", u"Ligne<br/>coup\u00E9e", false},
      {u"<b>Save</b>", u"<b>Sauver", true},
      {u"<b>Save</b>", u"<i>Sauver</i>", true},
      {u"Save", u"<b>Sauver</b>", true},
      {u"{0} of {1}", u"{1} de {0}", false},
      {u"{name} wins", u"{name} gagne", false},
      {u"{{literal}} {0}", u"{{litt\u00E9ral}} {0}", false},
      {u"{0} of {1}", u"{0} de {2}", true},
      {u"{name} wins", u"{nom} gagne", true},
      {u"{0} files", u"fichiers", true},
  };
  ASSERT_EQ(unpack_pairs(pairs), 0);
  // pofilter writes the entries that fail a chosen test into flagged.po, so the identifiers found
  // there are the flagged ones.
  const ToolRun pofilter =
      run_tool(dir, "pofilter --progress=none -t xmltags -t pythonbraceformat -i fr.po -o flagged.po");
  ASSERT_EQ(pofilter.status, 0) << pofilter.err;
  std::set<std::int32_t> by_pofilter;
  {
    std::istringstream lines(read_file(dir.path("flagged.po")));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("#: ID:", 0) == 0) by_pofilter.insert(std::stoi(line.substr(6)));
    }
  }
  testing::ProgramRun checked =
      testing::run_program(run_qlnpack, "", {"-c", "--checks=tags,braces", dir.path("fr.po")});
  EXPECT_EQ(checked.status, 0);
  std::set<std::int32_t> by_checks;
  // These messages name the identifier themselves, so no line has to be looked up.
  const std::regex named(": ID (-?[0-9]+): ");
  for (std::sregex_iterator it(checked.err.begin(), checked.err.end(), named), end; it != end; ++it) {
    by_checks.insert(std::stoi((*it)[1].str()));
  }
  const std::set<std::int32_t> expected = differing(pairs);
  std::set<std::int32_t> shared_by_pofilter;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto ID = static_cast<std::int32_t>(i + 1);
    // Leaves out pairs that pofilter judges by other rules, here ID 2, whose tags changed places.
    if (pairs[i].shared && by_pofilter.count(ID)) shared_by_pofilter.insert(ID);
  }
  EXPECT_EQ(by_checks, expected) << checked.err;
  // `expected` holds the differing pairs whether shared or not, so a pair marked not shared must
  // have `differs` false, or its identifier would be missing on the left. For the pairs here both
  // sides are 4, 5, 6, 10, 11 and 12.
  EXPECT_EQ(shared_by_pofilter, expected) << read_file(dir.path("flagged.po"));
}

}  // namespace
}  // namespace qln
