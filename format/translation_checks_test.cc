/*
 * Holds the translation checks to the exact wording, number and order of their findings. Tables of
 * originals and translations go through check_translation with one check chosen, and the messages
 * that come back are compared with the expected ones. Further tests choose several checks at once,
 * to pin their order, the length limit, the cap on the findings of one check and the parsing of
 * check lists. The global operators new and delete are replaced so that a per-thread counter can
 * be switched on around the calls that must not allocate. The last test feeds long texts of
 * unfinished items, where slow reading would show.
 */
#include "format/translation_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <variant>
#include <vector>

// Counts the allocations of the thread while a test asks, to hold the checks
// to their promise of none for a common text. Replacing the global operators
// is the one way to see them; each form that frees with operator delete is
// replaced, so that a sanitizer sees malloc and free in pairs.
namespace {
// Off except between the two switches in NoAllocationWhereTheTextsAgree, so what the test
// framework allocates is not counted. Being per thread, it also leaves out allocations made by
// other threads meanwhile.
thread_local bool counting = false;
// Runs on from one count to the next, with nothing setting it back: the allocation test expects 0
// and later 1 from the same counter. A further test that counts on this thread has to reset it or
// compare with an earlier value.
thread_local std::size_t allocations = 0;
}  // namespace

// The library's operator new[] calls this one unless it is replaced as well, so arrays are counted
// here too. The forms for over-aligned types are not replaced and do not reach the counter.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // malloc may return null for a size of 0, which would pass for a failure here, while new must
  // give a valid pointer even then; hence at least one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  // A failure comes back as null instead of an exception, as callers of the nothrow form expect;
  // the attempt has been counted all the same.
  return std::malloc(size == 0 ? 1 : size);
}
// Not inlined, where GCC would take the free for a mismatch with new.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
// The compiler may call this form where it knows the size of the object. free needs no size, so it
// is ignored.
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
// Called when a constructor throws inside a nothrow new expression; the block came from malloc
// above and goes back the same way.
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace qln {
namespace {

using Messages = std::vector<std::string>;

// Keeps the order of the findings, so comparing two lists also tests the order in which the checks
// report.
Messages messages(const std::vector<Finding>& findings) {
  Messages out;
  for (const Finding& finding : findings) out.push_back(finding.message);
  return out;
}

// The findings of one check alone.
Messages found(Check check, std::u16string_view original, std::u16string_view translation) {
  CheckOptions options;
  // The options start with checks already chosen, so the set is emptied first; otherwise findings
  // of other checks would mix with those of the one under test.
  options.checks = CheckSet{};
  options.checks.add(check);
  std::vector<Finding> findings;
  check_translation(original, translation, options, findings);
  // An EXPECT, not an ASSERT, since the fatal macros return without a value and do not compile in
  // a function that returns one.
  for (const Finding& finding : findings) EXPECT_EQ(finding.check, check);
  return messages(findings);
}

// A pair and the messages it must give, in order. An empty list means that the check must find
// nothing. The views point at string literals, which outlive every case.
struct Case {
  std::u16string_view original, translation;
  Messages expected;
};

void expect_cases(Check check, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The label names the failing pair. It narrows each UTF-16 unit to a char, so characters
    // beyond ASCII come out garbled in it; the check itself gets the texts untouched.
    SCOPED_TRACE(std::string(c.original.begin(), c.original.end()) + " -> " +
                 std::string(c.translation.begin(), c.translation.end()));
    // Goes on after a mismatch, so one run shows all the failing rows of a table.
    EXPECT_EQ(found(check, c.original, c.translation), c.expected);
  }
}

// Directives are compared by the argument they take, not by how they are written. In %*d the star
// takes argument 1 and the number argument 2, just what %2$*1$d says; in %-*.*f width, precision
// and value are arguments 1, 2 and 3, as in %3$-*1$.*2$f. In the prose rows "% d" and "% o" could
// be read as directives with the space flag, but must pass because the original holds no
// directive.
TEST(TranslationChecks, PrintfDirectivesThatAgreeAsCReadsThem) {
  expect_cases(Check::printf_directives,
               {
                   {u"Hello %s, you have %d messages", u"Bonjour %s, vous avez %d messages", {}},
                   // Numbered directives may take the arguments in any order,
                   // and numbered ones stand for unnumbered ones.
                   {u"%1$s of %2$s", u"%2$s : %1$s", {}},
                   {u"%s has %d", u"%2$d pour %1$s", {}},
                   {u"%*d items", u"%2$*1$d objets", {}},
                   {u"%-*.*f", u"%3$-*1$.*2$f", {}},
                   {u"%1$s and %1$s", u"%1$s et %1$s", {}},
                   // %% is no directive; %m and %5% take no argument, so they
                   // may move.
                   {u"%d%% done", u"%d %% fait", {}},
                   {u"%m: %s", u"%s : %m", {}},
                   {u"%5% of %d", u"%d : %5%", {}},
                   // The flags are a set.
                   {u"%-+5d", u"%+-5d", {}},
                   // Prose: a % in a text that is no format string.
                   {u"100%", u"100 %", {}},
                   {u"Save 50%", u"50 % de remise", {}},
                   {u"Save 50 percent", u"50% off, 100 %", {}},
               });
}

// A directive missing on one side and another added for the same argument make one message, "has
// ... where its original has ...". In %*d against %d the star uses up argument 1, so the number is
// argument 2 in the original but 1 in the translation, and the message names both. %.f equals
// %.0f, since C reads a precision without digits as zero, while %f has the default precision of 6.
// With %% in the original the text is a format string, and "% s" then counts as added.
TEST(TranslationChecks, PrintfDirectivesThatDifferInAnyPart) {
  expect_cases(
      Check::printf_directives,
      {
          {u"%s", u"", {"the translation lacks %s of its original"}},
          {u"Open", u"Ouvrir %s", {"the translation adds %s, which its original lacks"}},
          {u"%d", u"%i", {"the translation has %i where its original has %d"}},
          {u"%05d", u"%5d", {"the translation has %5d where its original has %05d"}},
          {u"% d", u"%+d", {"the translation has %+d where its original has % d"}},
          {u"%'d", u"%d", {"the translation has %d where its original has %'d"}},
          {u"%10s", u"%1s", {"the translation has %1s where its original has %10s"}},
          {u"%.2f", u"%.3f", {"the translation has %.3f where its original has %.2f"}},
          {u"%.f", u"%.0f", {}},
          {u"%.f", u"%f", {"the translation has %f where its original has %.f"}},
          {u"%*d", u"%d", {"the translation has %d (argument 1) where its original has %*d (argument 2)"}},
          {u"%.*s", u"%.*d", {"the translation has %.*d where its original has %.*s"}},
          // Every length modifier is its own, though glibc reads some alike.
          {u"%ld", u"%lu", {"the translation has %lu where its original has %ld"}},
          {u"%lld", u"%qd", {"the translation has %qd where its original has %lld"}},
          {u"%hhd", u"%hd", {"the translation has %hd where its original has %hhd"}},
          {u"%zu", u"%u", {"the translation has %u where its original has %zu"}},
          {u"%jd %td",
           u"%td %jd",
           {"the translation has %td where its original has %jd (argument 1)",
            "the translation has %jd where its original has %td (argument 2)"}},
          {u"%Lf", u"%f", {"the translation has %f where its original has %Lf"}},
          {u"%I64d", u"%lld", {"the translation has %lld where its original has %I64d"}},
          {u"%d", u"%Id", {"the translation has %Id where its original has %d"}},
          {u"%w32d", u"%d", {"the translation has %d where its original has %w32d"}},
          {u"%ls", u"%S", {"the translation has %S where its original has %ls"}},
          {u"%<PRId64> files",
           u"%<PRIu64> fichiers",
           {"the translation has %<PRIu64> where its original has %<PRId64>"}},
          // Unnumbered directives keep their order: swapping two swaps the
          // arguments they take.
          {u"%s is %d",
           u"%d est %s",
           {"the translation has %d where its original has %s (argument 1)",
            "the translation has %s where its original has %d (argument 2)"}},
          {u"%1$s %2$d",
           u"%1$d %2$s",
           {"the translation has %1$d where its original has %1$s",
            "the translation has %2$s where its original has %2$d"}},
          {u"%s %s %s", u"%s %s", {"the translation lacks %s (argument 3) of its original"}},
          {u"%s and %d",
           u"%1$s et %1$s",
           {"the translation has %1$s twice where its original has it once",
            "the translation lacks %d (argument 2) of its original"}},
          {u"%1$s", u"%2$s", {"the translation has %2$s where its original has %1$s"}},
          {u"%m", u"", {"the translation lacks %m of its original"}},
          {u"%s %d",
           u"%2$d %s",
           {"the translation mixes numbered directives (%2$d) with unnumbered ones (%s)"}},
          // A % that starts no directive matters where the original is a
          // format string, as C reads it.
          {u"%d of 100", u"%d sur 100%", {"the translation ends in a % that starts no printf directive"}},
          {u"%d files", u"%d fichiers%y", {"the translation has a % that starts no printf directive: %y"}},
          {u"100%% sure", u"100% s\u00FBr", {"the translation adds % s, which its original lacks"}},
          {u"100%% done",
           u"fait \u00E0 100%",
           {"the translation ends in a % that starts no printf directive"}},
      });
}

// How often a placeholder occurs does not matter, only whether it occurs. Each {} takes the next
// number from 0, so "{} of {}" holds 0 and 1 and matches "{1} : {0}"; dropping the second of two
// is reported as the 2nd {}. One missing and one added placeholder join in one message, but
// {a}{b}{c} against {c}{d} lacks two and adds one, so each is listed by itself.
TEST(TranslationChecks, BracePlaceholdersCompareAsSets) {
  expect_cases(Check::brace_placeholders,
               {
                   {u"{0} of {1}", u"{1} : {0}", {}},
                   {u"{0} and {0}", u"{0}", {}},
                   {u"{name} has {count:N0} items", u"{count:N0} objets pour {name}", {}},
                   // Python numbers {} in turn.
                   {u"{} of {}", u"{1} : {0}", {}},
                   {u"{:>5}", u"{0:>5}", {}},
                   {u"{00}", u"{0}", {}},
                   // {{ and }} are braces, and braced prose is no placeholder.
                   {u"{{0}} {0}", u"{0} {{1}}", {}},
                   {u"{ }", u"{  }", {}},
                   {u"{\"a\": 1}", u"{\"b\": 2}", {}},
                   {u"a { b", u"a } b {", {}},
                   {u"{0}", u"", {"the translation lacks {0} of its original"}},
                   {u"{0} of {1}", u"{1}", {"the translation lacks {0} of its original"}},
                   {u"Hi", u"Salut {name}", {"the translation adds {name}, which its original lacks"}},
                   {u"{name}", u"{nom}", {"the translation has {nom} where its original has {name}"}},
                   {u"{0:N2}", u"{0:N3}", {"the translation has {0:N3} where its original has {0:N2}"}},
                   {u"{0,10}", u"{0,-10}", {"the translation has {0,-10} where its original has {0,10}"}},
                   {u"{} and {}", u"{}", {"the translation lacks the 2nd {} of its original"}},
                   {u"{{0}}", u"{0}", {"the translation adds {0}, which its original lacks"}},
                   {u"{a}{b}{c}",
                    u"{c}{d}",
                    {"the translation lacks {a} of its original", "the translation lacks {b} of its original",
                     "the translation adds {d}, which its original lacks"}},
               });
}

TEST(TranslationChecks, MarkupTagsCompareInAnyOrder) {
  expect_cases(
      Check::markup_tags,
      {
          {u"<b>bold</b> and <i>italic</i>", u"<i>italique</i> et <b>gras</b>", {}},
          {u"a<br/>b", u"a<br />b", {}},
          {u"<a href=\"x\" class='y'>", u"<a class=\"y\" href='x'>", {}},
          {u"<a href=\"[1]\">[b]x[/b]</a>", u"<a href=\"[1]\">[b]y[/b]</a>", {}},
          // The texts of alt and title are for translating.
          {u"<img src=\"a.png\" alt=\"A cat\">", u"<img src=\"a.png\" alt=\"Un chat\">", {}},
          {u"[color=red]Stop[/color]", u"[color=red]Arr\u00EAt[/color]", {}},
          // Prose: comparisons, arrows, brackets that hold no tag.
          {u"5 < 6 and 7 > 3", u"7 > 3 et 5 < 6", {}},
          {u"a <- b", u"a <= b < c", {}},
          {u"see [1] and [ ]", u"voir [2] et [see below]", {}},
          {u"[", u"[[", {}},
          // An original that is one tag alone is a word in brackets.
          {u"<none>", u"<aucun>", {}},
          {u"[Empty]", u"[Vide]", {}},
          {u"<b>x</b>",
           u"x",
           {"the translation lacks <b> of its original", "the translation lacks </b> of its original"}},
          {u"a<br/>b", u"a b", {"the translation lacks <br/> of its original"}},
          {u"x",
           u"<b>x</b>",
           {"the translation adds <b>, which its original lacks",
            "the translation adds </b>, which its original lacks"}},
          {u"<b>a</b> <b>b</b>",
           u"<b>a b</b>",
           {"the translation has <b> once where its original has it twice",
            "the translation has </b> once where its original has it twice"}},
          {u"<b>x</b>",
           u"<B>x</B>",
           {"the translation lacks <b> of its original", "the translation lacks </b> of its original",
            "the translation adds <B>, which its original lacks",
            "the translation adds </B>, which its original lacks"}},
          {u"<a href=\"x\">",
           u"<a href=\"y\">",
           {"the translation has <a href=\"y\"> where its original has <a href=\"x\">"}},
          {u"[color=red]x[/color]",
           u"[color=blue]x[/color]",
           {"the translation has [color=blue] where its original has [color=red]"}},
          {u"[b]x[/b]", u"[b]x", {"the translation lacks [/b] of its original"}},
          {u"<a href=\"[1]\">",
           u"<a href=\"[2]\">",
           {"the translation has <a href=\"[2]\"> where its original has <a href=\"[1]\">"}},
          {u"[url=http://a.b/c?d=e]x[/url]",
           u"[url=http://a.b/]x[/url]",
           {"the translation has [url=http://a.b/] where its original has [url=http://a.b/c?d=e]"}},
      });
}

TEST(TranslationChecks, LineBreaksAndWhiteSpaceAtTheEnds) {
  // \r\n counts as one break, and so does a lone \r. "a\n\nb\n" has three breaks, wherever they
  // stand, against two in "a\nb\n".
  expect_cases(Check::line_breaks,
               {
                   {u"a\nb", u"x\ny", {}},
                   {u"a\r\nb", u"x\ny", {}},
                   {u"a\nb", u"ab", {"the translation has no line break where its original has 1"}},
                   {u"ab", u"a\rb", {"the translation has 1 line break where its original has none"}},
                   {u"a\n\nb\n", u"a\nb\n", {"the translation has 2 line breaks where its original has 3"}},
               });
  expect_cases(
      Check::edge_white_space,
      {
          {u" Name: ", u" Nom : ", {}},
          {u"\u00A0", u"\u00A0", {}},
          {u"Name: ",
           u"Nom :",
           {"the translation lacks the white space at the end of its original: a space"}},
          {u"x", u"  x", {"the translation starts with white space that its original lacks: 2 spaces"}},
          {u"\tx", u" x", {"the translation starts with a space where its original starts with a tab"}},
          {u"x\r\n",
           u"x \n",
           {"the translation ends with a space and a line break where its original ends with a line break"}},
          {u"x \u3000\u00A0\v",
           u"x",
           {"the translation lacks the white space at the end of its original: 4 characters of white space"}},
          {u"x\u2003",
           u"x ",
           {"the translation ends with a space where its original ends with a U+2003 space"}},
          {u"Hello",
           u" Bonjour\n",
           {"the translation starts with white space that its original lacks: a space",
            "the translation ends with white space that its original lacks: a line break"}},
          // A text of white space alone gives one finding, not two.
          {u" ", u"  ", {"the translation starts with 2 spaces where its original starts with a space"}},
          {u"", u"x ", {"the translation ends with white space that its original lacks: a space"}},
      });
}

TEST(TranslationChecks, LengthInCodeUnitsAgainstTheMaximum) {
  // Default options set no maximum, which the text of 1000 units below relies on.
  CheckOptions options;
  std::vector<Finding> findings;
  check_translation(u"a", std::u16string(1000, u'x'), options, findings);
  EXPECT_TRUE(findings.empty()) << "no maximum, no length check";
  options.max_length = 4;
  // A character beyond U+FFFF takes two units, as the table stores it.
  check_translation(u"a", u"abcd", options, findings);
  // Three letters and a surrogate pair make 3 + 2 = 5 units, one over the maximum, though only
  // four characters. "abcd" before it is exactly 4 units long and must pass.
  check_translation(u"a", u"abc\U0001F600", options, findings);
  // Takes a text without an original, so the message speaks of "the text"; three pairs make 6
  // units. Findings are added to the vector, not put in place of what it holds, so the comparison
  // below sees the results of both calls.
  check_length(u"\U0001F600\U0001F600\U0001F600", options, findings);
  EXPECT_EQ(messages(findings), (Messages{"the translation is 5 code units long, over the maximum of 4",
                                          "the text is 6 code units long, over the maximum of 4"}));
  // The maximum of 4 still stands and the next text has 8 units, so only the missing length check
  // can keep it silent.
  options.checks = CheckSet{};
  options.checks.add(Check::printf_directives);
  findings.clear();
  check_length(u"too long", options, findings);
  EXPECT_TRUE(findings.empty()) << "the length check is not chosen";
}

TEST(TranslationChecks, OnlyTheChosenChecksRunInTheOrderOfTheList) {
  // Made to fail every check at once: "x" lacks the directive, the tags, the placeholder, the line
  // break and the space at the end, and the maximum set below makes it too long.
  const std::u16string_view original = u"%s <b>{0}</b>\n ", translation = u"x";
  CheckOptions options;
  // Zero is a real maximum, not a way to say there is none: the translation of one unit is over
  // it.
  options.max_length = 0;
  std::vector<Finding> findings;
  check_translation(original, translation, options, findings);
  // Runs of findings from one check shrink to a single entry, since <b> and </b> give two. A check
  // whose findings came in two separate runs would appear twice and fail the comparison with the
  // list.
  std::vector<Check> order;
  for (const Finding& finding : findings)
    if (order.empty() || order.back() != finding.check) order.push_back(finding.check);
  std::vector<Check> every;
  for (const CheckName& name : kCheckNames) every.push_back(name.check);
  EXPECT_EQ(order, every);
  for (const CheckName& name : kCheckNames) {
    SCOPED_TRACE(std::string(name.name));
    const auto parsed = parse_check_list(name.name);
    // Stops the test here, since std::get on the wrong alternative would throw in the next step.
    ASSERT_TRUE(std::holds_alternative<CheckSet>(parsed));
    options.checks = std::get<CheckSet>(parsed);
    findings.clear();
    check_translation(original, translation, options, findings);
    // Without this the loop below would pass on an empty list and show nothing about the chosen
    // check.
    ASSERT_FALSE(findings.empty());
    for (const Finding& finding : findings) EXPECT_EQ(finding.check, name.check);
  }
}

TEST(TranslationChecks, CheckListsNameKnownChecks) {
  // Spaces around a name are dropped, and naming a check twice is the same as naming it once.
  const auto parsed = parse_check_list(" tags,printf , tags");
  ASSERT_TRUE(std::holds_alternative<CheckSet>(parsed));
  CheckSet expected;
  expected.add(Check::markup_tags);
  expected.add(Check::printf_directives);
  EXPECT_EQ(std::get<CheckSet>(parsed), expected);
  expected.remove(Check::printf_directives);
  // The set never held this check: removing an absent one must change nothing, so that only the
  // tags are left.
  expected.remove(Check::length);
  CheckSet tags;
  tags.add(Check::markup_tags);
  EXPECT_EQ(expected, tags);
  // Names are matched with their case, so "Tags" is unknown. An empty list and a comma at the end
  // both leave a name missing, which has its own message. An unknown name is quoted as it was
  // given.
  const std::pair<std::string_view, std::string> errors[] = {
      {"prinf",
       "unknown check 'prinf'; the checks are printf, braces, tags, newlines, whitespace and length"},
      {"printf,Tags",
       "unknown check 'Tags'; the checks are printf, braces, tags, newlines, whitespace and length"},
      {"", "a check name is missing; the checks are printf, braces, tags, newlines, whitespace and length"},
      {"printf,",
       "a check name is missing; the checks are printf, braces, tags, newlines, whitespace and length"},
  };
  for (const auto& [list, message] : errors) {
    const auto error = parse_check_list(list);
    // The list is streamed as well, since a failure here ends the test before the message, which
    // would show which list it was, is compared.
    ASSERT_TRUE(std::holds_alternative<CheckListError>(error)) << list;
    EXPECT_EQ(std::get<CheckListError>(error).message, message);
  }
}

TEST(TranslationChecks, ManyDifferencesGiveAFewFindingsAndACount) {
  std::u16string original;
  for (int i = 0; i < 1000; ++i)
    original += u"%d <b>{" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"} ";
  // Only 26 distinct placeholders: the rest repeat them.
  std::vector<Finding> findings;
  // Each check lists up to five differences and sums up the rest: 1000 directives give 5 and "995
  // more", the 26 distinct placeholders 5 and "21 more". The tag <b> is a single difference
  // however often it occurs, so it takes one message with its count. The default options set no
  // maximum, and neither text has a line break, so those two checks stay silent.
  check_translation(original, u"x", CheckOptions{}, findings);
  EXPECT_EQ(messages(findings),
            (Messages{
                "the translation lacks %d (argument 1) of its original",
                "the translation lacks %d (argument 2) of its original",
                "the translation lacks %d (argument 3) of its original",
                "the translation lacks %d (argument 4) of its original",
                "the translation lacks %d (argument 5) of its original",
                "the translation has 995 more differences in its printf directives",
                "the translation lacks {a} of its original",
                "the translation lacks {b} of its original",
                "the translation lacks {c} of its original",
                "the translation lacks {d} of its original",
                "the translation lacks {e} of its original",
                "the translation has 21 more differences in its brace placeholders",
                "the translation lacks <b> of its original (which has it 1000 times)",
                "the translation lacks the white space at the end of its original: a space",
            }));
}

TEST(TranslationChecks, MessagesShowControlsEscapedAndLongItemsCut) {
  // The control character and the line break have to appear as escapes, so that a message stays on
  // one line and can be read.
  EXPECT_EQ(found(Check::markup_tags, u"<a title=\"\u0001\nx\">", u""),
            Messages{"the translation lacks <a title=\"\\u0001\\nx\"> of its original"});
  EXPECT_EQ(found(Check::markup_tags, u"<a href=\"" + std::u16string(100, u'\u00E9') + u"\">", u""),
            Messages{"the translation lacks <a href=\"" + [] {
              std::string cut;
              // Of the 100 letters 39 are kept, each two bytes in UTF-8. The cut falls between
              // characters; one inside a letter would leave a message that is not valid UTF-8.
              for (int i = 0; i < 39; ++i) cut += "\xC3\xA9";
              return cut;
            }() + "... of its original"});
  // Escapes take room: the cut comes sooner.
  EXPECT_EQ(found(Check::markup_tags, u"<a title=\"" + std::u16string(100, u'\u0001') + u"\">", u""),
            Messages{"the translation lacks <a title=\"" + [] {
              std::string cut;
              // Fifteen escapes of six characters each, and none cut in the middle.
              for (int i = 0; i < 15; ++i) cut += "\\u0001";
              return cut;
            }() + "... of its original"});
  // The two surrogates of the character must come out as one UTF-8 sequence of four bytes, not as
  // two of three bytes.
  EXPECT_EQ(found(Check::brace_placeholders, u"{\U0001F600}", u""),
            Messages{"the translation lacks {\xF0\x9F\x98\x80} of its original"});
}

TEST(TranslationChecks, NoAllocationWhereTheTextsAgree) {
  // Between them the pairs hold directives, a placeholder, both kinds of tags, a line break and
  // white space at the end, so the checks have items to compare and do not merely pass over plain
  // words.
  const std::u16string_view pairs[][2] = {
      {u"Open the door", u"Ouvrir la porte"},
      {u"Line one\nLine two ", u"Ligne un\nLigne deux "},
      {u"Hello %s, %d new <b>{0}</b> [b]x[/b]", u"Bonjour %s, %d <b>{0}</b> [b]y[/b]"},
  };
  std::vector<Finding> findings;
  // The maximum lets the length check run as well; every text is well below 100 units, so nothing
  // is found. The options are built before counting starts, which leaves only the checks
  // themselves to be measured.
  const CheckOptions options{every_check(), 100};
  counting = true;
  for (const auto& pair : pairs) check_translation(pair[0], pair[1], options, findings);
  // Switched off before the expectations, as the test macros may allocate for themselves.
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(findings.empty());
  // The count sees allocations at all, or the test would prove nothing.
  counting = true;
  // The vector is still empty and without room, since no finding was added, so reserving one place
  // must allocate exactly once. The counter goes from 0 to 1.
  findings.reserve(1);
  counting = false;
  EXPECT_EQ(allocations, 1u);
}

// Texts made to trip a reader into reading the rest of the text again at each
// step: a quadratic reading of these would take hours.
TEST(TranslationChecks, TextsOfManyUnfinishedItemsTakeLinearTime) {
  // Each piece opens something it does not close, such as a tag, a quoted value, a numbered
  // directive or a placeholder, so a reader may look for the end at every copy. The last piece
  // makes one long run of white space instead.
  for (std::u16string_view piece : {u"<a x=\"", u"<a x=\"[b y=\"", u"<a b ", u"%1$", u"%<PRId", u"{a.",
                                    u"{0:", u"[b ", u"[c=", u"%*.*", u"{a[", u" \t"}) {
    std::u16string text;
    // 50000 copies of a piece such as <a x=" make 300000 units, and a reader that ran to the end
    // from each copy would take billions of steps.
    for (int i = 0; i < 50000; ++i) text += piece;
    std::vector<Finding> findings;
    // The translation differs by one unit at its very end, so the two long texts are alike nearly
    // all the way.
    check_translation(text, text + u"x", CheckOptions{}, findings);
    // The long text is now the translation alone, so whatever is read in it counts as added rather
    // than matched.
    check_translation(u"x", text, CheckOptions{}, findings);
    // Two calls, six checks and at most six findings from each, five differences and a count of
    // the rest, allow 72 in all. Time is not measured: slow reading shows only as a test that does
    // not finish.
    EXPECT_LE(findings.size(), 2 * std::size(kCheckNames) * 6);
  }
}

}  // namespace
}  // namespace qln
