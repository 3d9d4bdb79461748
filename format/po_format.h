// Translation catalogs in gettext's PO form (and POT, its template form):
// one entry per string, its identifier in decimal as the entry's msgctxt,
// its text as msgid and msgstr. The reader takes what gettext's own tools
// take and translation editors write; the writer writes what gettext's
// msgcat would write for the same entries, so that the tools leave it as it
// is. Texts are UTF-8 in the file and UTF-16 code units here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/duplicate_ids.h"
#include "format/input_error.h"

namespace qln {

// What a program using the catalog shows for an entry, as msgfmt counts it.
enum class EntryState { translated, fuzzy, untranslated };

struct CatalogCounts {
  std::uint64_t translated = 0;
  std::uint64_t fuzzy = 0;
  std::uint64_t untranslated = 0;
};

// msgfmt's --statistics line without its line feed: "3 translated messages,
// 1 fuzzy translation, 2 untranslated messages." (parts that are 0 after
// the first left out).
std::string statistics_line(const CatalogCounts& counts);

struct CatalogEntry {
  std::uint64_t line_number = 0;  // of the entry's first keyword
  std::int32_t ID = 0;
  EntryState state = EntryState::untranslated;
  std::u16string_view text;  // the text a table gets; valid until the next call
};

struct PoReader {
  InputBuffer in;
  bool use_fuzzy = false;    // fuzzy translations count as the text
  bool decode_texts = true;  // false: texts are only checked, entry.text stays empty
  // The same bytes passed a whole reading before: what only refuses a
  // catalog (duplicates, bad UTF-8 in the text not taken) is not looked for.
  bool checked_before = false;
  std::uint64_t line_number = 0;
  // The line being lexed, inside the input buffer: valid until the next line
  // is read, so every token is copied out before that.
  std::string_view line;
  std::size_t at = 0;
  bool at_end = false;
  bool pending_fuzzy = false;  // a "#, fuzzy" for the entry that comes next
  bool header_seen = false;
  DuplicateIds seen;  // checked once the input has ended
  CatalogCounts counts;
  std::string context, msgid, msgstr;  // decoded bytes of the entry being read
  std::u16string units;
};

PoReader open_po(ByteSource source, bool use_fuzzy);

// Gives the next entry in file order, leaving out the header entry and
// obsolete ("#~") entries, and counts it in reader.counts. Returns false at
// the end. Throws InputError for anything gettext would refuse, and for what
// a table cannot take: an entry without a decimal msgctxt, a plural entry, a
// charset other than UTF-8 or ASCII, and, once the input has ended, an
// identifier used twice (at the line of its second use).
bool next_catalog_entry(PoReader& reader, CatalogEntry& entry);

// Writing. The header entry names the program that writes the catalog.
void append_catalog_header(OutputBuffer& out, std::string_view program);

// One entry: msgctxt the ID in decimal, then msgid and msgstr, each split
// over lines as msgcat splits them. An obsolete entry has every line
// behind "#~ ". The texts must be holdable (see unholdable_reason).
void append_catalog_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view msgid,
                          std::u16string_view msgstr, bool obsolete = false);

// Why a text cannot go into a catalog, or nullptr: a catalog holds no zero
// unit (gettext ends a string there), no lone surrogate (it is not UTF-8)
// and no U+0004 (gettext's separator between msgctxt and msgid).
const char* unholdable_reason(std::u16string_view text);

}  // namespace qln
