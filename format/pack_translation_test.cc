#include "format/pack_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/pack.h"
#include "format/pack_catalog.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::table_of;

const std::string kOriginal =
    table_of({{1, u"Open %s"}, {2, u"Close"}, {3, u"<b>Save</b> now"}, {4, u"Quit"}});

HeldTranslation held_listing(std::string_view listing) {
  PackReport report;
  return hold_listing(memory_rereadable(listing), ListingEncoding::detect, report);
}

std::string catalog_of(std::string_view entries) {
  return "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n" + std::string(entries);
}

// The checks with every finding kept as "LINE: ID N: message".
struct Told {
  std::vector<std::string> lines;
  EntryChecks checks;

  explicit Told(CheckOptions options = {}) {
    checks.options = options;
    checks.found = [this](const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings) {
      for (const Finding& finding : findings) {
        lines.push_back((place.cell.empty() ? std::to_string(place.line) : place.cell) + ": ID " +
                        std::to_string(ID) + ": " + finding.message);
      }
    };
  }
};

// Translations as tools leave them: reordered, with entries dropped, merged
// into one identifier, renumbered; the table has the original's
// identifiers in its order all the same.
TEST(PairTranslation, GivesTheOriginalsIdentifiersInItsOrder) {
  struct Case {
    const char* name;
    std::string listing;
    std::string table;
    std::string statistics;
    AffectedStrings missing, only_in_translation;
  };
  const std::vector<Case> cases = {
      {"reordered",
       "@\n^ID = 4 {Quitter}\n^ID = 3 {<b>Sauver</b> vite}\n^ID = 1 {Ouvrir %s}\n^ID = 2 {Close}\n@\n",
       table_of({{1, u"Ouvrir %s"}, {2, u"Close"}, {3, u"<b>Sauver</b> vite"}, {4, u"Quitter"}}),
       "3 translated, 1 untranslated, 0 missing",
       {},
       {}},
      {"dropped",
       "@\n^ID = 3 {Sauver}\n@\n",
       table_of({{1, u"Open %s"}, {2, u"Close"}, {3, u"Sauver"}, {4, u"Quit"}}),
       "1 translated, 0 untranslated, 3 missing",
       {3, {1, 2, 4}},
       {}},
      {"renumbered",
       "@\n^ID = 11 {Ouvrir %s}\n^ID = 2 {Fermer}\n^ID = -3 {Sauver}\n@\n",
       table_of({{1, u"Open %s"},
                 {2, u"Fermer"},
                 {3, u"<b>Save</b> now"},
                 {4, u"Quit"},
                 {11, u"Ouvrir %s"},
                 {-3, u"Sauver"}}),
       "1 translated, 0 untranslated, 3 missing; 2 only in the translation",
       {3, {1, 3, 4}},
       {2, {11, -3}}},
      // Each entry of a repeated identifier is kept, in the original's place.
      {"repeated",
       "@\n^ID = 2 {Fermer}\n^ID = 4 {Quitter}\n^ID = 2 {Clore}\n@\n",
       table_of({{1, u"Open %s"}, {2, u"Fermer"}, {2, u"Clore"}, {3, u"<b>Save</b> now"}, {4, u"Quitter"}}),
       "3 translated, 0 untranslated, 2 missing",
       {2, {1, 3}},
       {}},
      {"empty", "@\n@\n", kOriginal, "0 translated, 0 untranslated, 4 missing", {4, {1, 2, 3, 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldTranslation held = held_listing(c.listing);
    PairingReport report;
    EXPECT_EQ(pair_with_original(held, kOriginal, &report), c.table);
    EXPECT_EQ(pairing_statistics_line(report), c.statistics);
    EXPECT_EQ(report.missing.count, c.missing.count);
    EXPECT_EQ(report.missing.first_ids, c.missing.first_ids);
    EXPECT_EQ(report.only_in_translation.count, c.only_in_translation.count);
    EXPECT_EQ(report.only_in_translation.first_ids, c.only_in_translation.first_ids);
  }
}

// A catalog says itself what is translated: an entry that is not takes the
// original table's text, which is newer than a stale msgid.
TEST(PairTranslation, TakesTheOriginalsTextForWhatACatalogLeftUntranslated) {
  const std::string catalog = catalog_of(
      "msgctxt \"3\"\nmsgid \"Save\"\nmsgstr \"Sauver\"\n\n"
      "msgctxt \"1\"\nmsgid \"Open\"\nmsgstr \"\"\n\n"
      "#, fuzzy\nmsgctxt \"2\"\nmsgid \"Close\"\nmsgstr \"Fermer\"\n\n"
      "msgctxt \"9\"\nmsgid \"Old\"\nmsgstr \"\"\n");
  for (const bool use_fuzzy : {false, true}) {
    SCOPED_TRACE(use_fuzzy);
    HeldTranslation held = hold_catalog(memory_source(catalog), use_fuzzy, nullptr);
    PairingReport report;
    EXPECT_EQ(pair_with_original(held, kOriginal, &report), table_of({{1, u"Open %s"},
                                                                      {2, use_fuzzy ? u"Fermer" : u"Close"},
                                                                      {3, u"Sauver"},
                                                                      {4, u"Quit"},
                                                                      {9, u"Old"}}));
    EXPECT_EQ(pairing_statistics_line(report),
              "1 translated, 1 fuzzy, 1 untranslated, 1 missing; 1 only in the translation");
  }
}

TEST(PairTranslation, RefusesAnOriginalThatRepeatsAnIdentifier) {
  HeldTranslation held = held_listing("@\n^ID = 1 {a}\n@\n");
  try {
    pair_with_original(held, table_of({{1, u"a"}, {2, u"b"}, {1, u"c"}, {2, u"d"}, {3, u"e"}}));
    FAIL() << "no error";
  } catch (const RepeatedOriginalIds& error) {
    EXPECT_EQ(
        std::string(error.what()),
        "2 identifiers appear more than once: 1 (records 1 and 3), 2 (records 2 and 4); a translation is "
        "paired with its original by identifier, so the original must hold each only once");
  }
}

// Each translated text against its original: a listing's against the
// original table's text, as it is paired, a catalog's against its msgid, as
// it is read; a text that is not translated, or has no original, only
// against the length limit.
TEST(PairTranslation, ChecksEachTranslatedTextAgainstItsOriginal) {
  Told listing_told(CheckOptions{every_check(), 9});
  HeldTranslation held = held_listing(
      "@\n^ID = 4 {Quitter le jeu}\n^ID = 3 {<b>Sauver}\n^ID = 2 {Close}\n^ID = 1 {Ouvrir %d}\n"
      "^ID = 7 {Nouveau texte}\n@\n");
  pair_with_original(held, kOriginal, nullptr, &listing_told.checks);
  EXPECT_EQ(listing_told.lines, (std::vector<std::string>{
                                    "5: ID 1: the translation has %d where its original has %s",
                                    "3: ID 3: the translation lacks </b> of its original",
                                    "2: ID 4: the translation is 14 code units long, over the maximum of 9",
                                    "6: ID 7: the text is 13 code units long, over the maximum of 9",
                                }));

  // In the catalog's order; no-c-format leaves the printf check out, and an
  // untranslated entry has its msgid to show.
  Told catalog_told(CheckOptions{every_check(), 9});
  held = hold_catalog(
      memory_source(catalog_of("#, no-c-format\nmsgctxt \"1\"\nmsgid \"100%\"\nmsgstr \"100 %d\"\n\n"
                               "msgctxt \"3\"\nmsgid \"{0} saved\"\nmsgstr \"{1} sauve\"\n\n"
                               "msgctxt \"2\"\nmsgid \"A long original\"\nmsgstr \"\"\n")),
      false, &catalog_told.checks);
  EXPECT_EQ(catalog_told.lines, (std::vector<std::string>{
                                    "11: ID 3: the translation has {1} where its original has {0}",
                                    "14: ID 2: the text is 15 code units long, over the maximum of 9",
                                }));
  catalog_told.lines.clear();
  pair_with_original(held, kOriginal, nullptr, &catalog_told.checks);
  EXPECT_EQ(catalog_told.lines, std::vector<std::string>{});
}

// A listing that read as UTF-8 until a later line is held as it is read the
// second time, single-byte, and only then.
TEST(PairTranslation, HoldsAListingReadAgainAsItsSecondReading) {
  const std::string listing = "@\n^ID = 1 {\xC3\xA9}\n^ID = 2 {\xC0\xE0}\n@\n";
  PackReport report;
  HeldTranslation held = hold_listing(memory_rereadable(listing), ListingEncoding::detect, report);
  EXPECT_TRUE(report.read_again);
  EXPECT_EQ(pair_with_original(held, table_of({{1, u"x"}, {2, u"y"}})),
            pack_listing(listing, ListingEncoding::single_byte));

  // And checked so too, in the form the table got.
  Told told(CheckOptions{every_check(), 1});
  check_listing_lengths(memory_source(listing), ListingEncoding::detect, report, told.checks);
  EXPECT_EQ(told.lines, (std::vector<std::string>{
                            "2: ID 1: the text is 2 code units long, over the maximum of 1",
                            "3: ID 2: the text is 2 code units long, over the maximum of 1",
                        }));
}

}  // namespace
}  // namespace qln
