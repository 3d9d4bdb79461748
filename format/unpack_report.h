// What unpacking finds in one table that its listing, catalog or sheet will
// not carry back as it was, the same facts whichever it writes, and the
// messages that tell them, each fact in the same words in every format. The messages leave out the table's
// name, which the program puts before each, so that a table is named the same way in every message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/duplicate_ids.h"
#include "format/listing_format.h"

namespace qln {

// Strings whose listing line, catalog entry or sheet row will not pack back
// to the same record.
struct AffectedStrings {
  std::uint64_t count = 0;
  std::vector<std::int32_t> first_ids;  // at most kNamedIds
};

inline constexpr std::size_t kNamedIds = 5;

void note_affected(AffectedStrings& affected, std::int32_t ID);

// "(ID 3, 7 and 2 more)": the identifiers named, and how many more there are.
std::string named_ids(const AffectedStrings& affected);

// "4 strings (ID 3, 7 and 2 more)"
std::string counted_strings(const AffectedStrings& affected);

struct UnpackReport {
  std::int32_t Number = 0;  // the records the header counts

  // Noted by the listing writer only. The listing's form, and why the
  // Unicode form was chosen: strings that the single-byte form cannot
  // carry, or else a single-byte listing that would read back as UTF-8, or
  // that the packer would refuse, as most of its bytes beyond ASCII are
  // UTF-8 but not all.
  ListingForm form = ListingForm::single_byte;  // or utf8: the Unicode form
  AffectedStrings beyond_single_byte;
  bool single_byte_reads_as_utf8 = false;
  bool single_byte_refused = false;
  // What a single-byte listing cannot carry:
  AffectedStrings without_own_byte;  // a unit that no listing byte stands for
  AffectedStrings unlistable_byte;   // "}" or a line feed in the text
  AffectedStrings cut_at_zero;       // a zero before the last unit ends the text early
  AffectedStrings other_bl;          // a bl byte other than 0
  bool other_head_v = false;         // head_v other than 1.0

  // Noted by the catalog and sheet writers: texts that they cannot hold,
  // with which nothing is written. A catalog cannot hold U+0004 either, and
  // a workbook's cell no text beyond kLongestCellText units.
  AffectedStrings zero_unit, lone_surrogate;
  AffectedStrings context_separator;  // catalogs only
  AffectedStrings beyond_cell;        // workbooks only
  // Of a translation paired with its source table: identifiers that the
  // source lacks, kept as obsolete entries or as rows after the others.
  AffectedStrings only_in_input;

  // Noted by both:
  AffectedStrings not_packer_form;   // last unit not zero, or a lone zero unit
  Duplicates duplicates;             // identifiers that more than one record carries
  std::uint64_t trailing_bytes = 0;  // after the last record
};

enum class UnpackedInto { listing, catalog, sheet };

// Whether a catalog cannot be written for the table: a text it cannot hold,
// or an identifier twice (gettext refuses two entries of one msgctxt and
// msgid).
bool catalog_cannot_hold(const UnpackReport& report);

// The same for a sheet, whose rows are found by their identifiers.
bool sheet_cannot_hold(const UnpackReport& report);

struct ReportMessages {
  std::vector<std::string> errors;  // why no catalog or sheet can be written; none for a listing
  std::vector<std::string> warnings;
};

// What the report tells of a table unpacked `into` a listing, a catalog or a sheet,
// each message one line without the table's name.
ReportMessages messages_of(const UnpackReport& report, UnpackedInto into);

}  // namespace qln
