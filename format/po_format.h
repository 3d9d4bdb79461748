// Translation catalogs in gettext's PO form (and POT, its template form):
// one entry per string, its identifier in decimal as the entry's msgctxt
// and in a reference comment ("#: ID:12"), its text as msgid and msgstr.
// The reader takes what gettext's own tools take and translation editors
// and converters write, and refuses what gettext refuses; the writer writes
// what gettext's msgcat would write for the same entries, so that the tools
// leave it as it is. Texts are UTF-8 in the file and UTF-16 code units here.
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
  std::uint64_t text_line = 0;    // of the keyword of `text`, msgstr or msgid
  std::int32_t ID = 0;
  EntryState state = EntryState::untranslated;
  std::u16string_view text;  // the text a table gets; valid until the next call
  bool translation = false;  // text is msgstr (else msgid, which a program would show)
  // msgid: always where text is msgid, and with reader.decode_originals
  // where it is msgstr too; empty otherwise.
  std::u16string_view original;
  bool no_c_format = false;  // flagged "no-c-format": no printf directives meant
};

// The identifiers that the reference comments ("#: ID:12") before an entry
// name, as far as the reader needs them: the first, and whether another.
struct ReferencedIds {
  std::uint32_t count = 0;  // different identifiers, 0 to 2 (2: two or more)
  std::int32_t first = 0, second = 0;
};

// What the comments before the coming entry say of it: all of it goes on
// to the entry, wherever a block of the catalog cuts before it.
struct PendingComments {
  bool fuzzy = false;
  bool no_c_format = false;
  ReferencedIds ids;
  bool any() const { return fuzzy || no_c_format || ids.count > 0; }
};

struct PoReader {
  InputBuffer in;
  bool use_fuzzy = false;         // fuzzy translations count as the text
  bool decode_originals = false;  // entry.original is msgid where text is msgstr too
  // A block of the catalog read apart (see open_po_block): its identifiers
  // are left to the caller, and its end is not the catalog's; whether its
  // first line is the catalog's, which a byte-order mark may start.
  bool in_block = false;
  bool starts_catalog = true;
  std::uint64_t line_number = 0;
  // The line being lexed, inside the input buffer: valid until the next line
  // is read, so every token is copied out before that.
  std::string_view line;
  std::size_t at = 0;
  bool at_end = false;
  // The rest of the line holds an obsolete entry's tokens (after "#~") or
  // the previous original's (after "#|", or "#~|").
  bool line_obsolete = false;
  bool line_previous = false;
  // How far the screen columns of the line are counted, so that several
  // places named on one long line cost one pass over it.
  std::size_t counted_to = 0;
  std::uint64_t counted_columns = 0;
  PendingComments pending;
  bool header_seen = false;
  bool header_met = false;  // a header entry was read, the first or a second
  bool ascii_only = false;  // the header says charset=ASCII
  DuplicateIds seen;        // checked once the input has ended
  CatalogCounts counts;
  std::string context, msgid, msgstr;  // decoded bytes of the entry being read
  std::u16string units, original_units;
};

// Throws InputError at once for a catalog saved as UTF-16 or UTF-32, which
// neither this reader nor gettext's reads.
PoReader open_po(ByteSource source, bool use_fuzzy);

// Readies `reader` for a block of a catalog read apart, on another thread:
// `bytes`, whole lines, read from an entry's start with what the header
// before them said (`header_seen`, `ascii_only`); `first` when they start
// the catalog. The reader keeps its room from one block to the next.
void open_po_block(PoReader& reader, std::string_view bytes, bool first, bool use_fuzzy, bool header_seen,
                   bool ascii_only);

// Whether the first token of a block read apart may go on with what came
// before the block: a string, msgstr or msgid_plural without a comment
// before it. Moves the reader up to that token, which next_catalog_entry
// then reads as it would have.
bool goes_on_from_before(PoReader& reader);

// msgfmt refuses a catalog in which two entries share msgctxt and msgid:
// throws InputError at the line where the first identifier is used again.
// next_catalog_entry makes this check once the input has ended.
void check_unique_ids(const DuplicateIds& seen, unsigned threads = 1);

// Gives the next entry in file order, leaving out the header entry and
// obsolete ("#~") entries, and counts it in reader.counts. Returns false at
// the end. Throws InputError for anything gettext would refuse (obsolete
// entries and "#|" lines are read as closely as live ones), and for what a
// table cannot take: an entry whose identifier neither its msgctxt nor its
// reference gives, a plural entry, a charset other than UTF-8 or ASCII, and,
// once the input has ended, an identifier used twice (at the line of its
// second use). The identifier is msgctxt's decimal number, or N where
// msgctxt is "ID:N"; without msgctxt, the N of its one "#: ID:N" reference.
bool next_catalog_entry(PoReader& reader, CatalogEntry& entry);

// Writing.

// What the header entry says besides the writing program: the fields that
// xgettext and msginit write, so that msgfmt --check finds none missing.
struct CatalogHeader {
  std::string_view project;   // Project-Id-Version: the table's name
  std::string_view language;  // Language ("ru", "pt_BR"); empty for a template
  // Seconds since 1970-01-01 00:00 UTC, for POT-Creation-Date and
  // PO-Revision-Date: the caller's, so that one table gives the same bytes.
  std::int64_t creation_time = 0;
  std::int64_t revision_time = 0;
};

// A date as gettext writes it in a header, in UTC: "2024-05-01 10:00+0000".
// Times outside the years 1970 to 9999 are taken as the nearest of those.
std::string catalog_date(std::int64_t seconds);

// The header entry, naming the program that writes the catalog. Bytes of
// the project or language that are no UTF-8, and controls, become "?".
void append_catalog_header(OutputBuffer& out, std::string_view program, const CatalogHeader& header);

// One entry: its reference "#: ID:N", the c-format flag when msgid holds a
// printf directive, msgctxt the ID in decimal, then msgid and msgstr, each
// split over lines as msgcat splits them. An obsolete entry has every
// keyword line behind "#~ ". The texts must be holdable (see
// unholdable_reason).
void append_catalog_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view msgid,
                          std::u16string_view msgstr, bool obsolete = false);

// Why a text cannot go into a catalog, or nullptr: a catalog holds no zero
// unit (gettext ends a string there), no lone surrogate (it is not UTF-8)
// and no U+0004 (gettext's separator between msgctxt and msgid).
const char* unholdable_reason(std::u16string_view text);

}  // namespace qln
