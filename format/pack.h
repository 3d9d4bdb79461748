// Packing: a listing read from any byte stream becomes a table written to any
// byte sink, in one pass: the records are written as their lines are read,
// and the header's count once the listing has ended. The caller keeps the
// table from its place until packing returns, so that a listing that fails
// half-way leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/block_pipeline.h"
#include "format/byte_stream.h"
#include "format/duplicate_ids.h"
#include "format/listing_format.h"
#include "format/pack_translation.h"

namespace qln {

struct PackReport {
  std::int32_t Number = 0;
  ListingForm form = ListingForm::single_byte;
  // Read as UTF-8 because its bytes are UTF-8 with a character beyond ASCII,
  // without a byte-order mark or "#Unicode listing" head line.
  bool utf8_by_guess = false;
  // Read twice: it looked like UTF-8 until a later line was not, and most of
  // its bytes beyond ASCII are not UTF-8 either; that line, and what is wrong
  // in it.
  bool read_again = false;
  std::uint64_t not_utf8_line = 0;
  std::string not_utf8_problem;
  // UTF-8 after a byte-order mark, without the "#Unicode listing" head line,
  // so that escapes are off: the first entry line whose text holds a
  // backslash, or 0.
  std::uint64_t backslash_line = 0;
  // The identifiers read, in order, and those that more than one entry
  // carries, which search_duplicates finds among them.
  DuplicateIds ids;
  Duplicates duplicates;
};

// Finds the duplicated identifiers among report.ids, on up to `threads`
// threads, and drops the identifiers.
void search_duplicates(PackReport& report, unsigned threads = 1);

// The words of a note for a report with a backslash_line, to follow the
// listing's name: "escapes are off, as the listing has no ... head line: from
// line 7 on, ...".
std::string escapes_off_note(const PackReport& report);

// Writes the table of the listing. `table.patch` must be given. When a
// tentative UTF-8 reading fails at a later line, the listing is read again as
// single-byte over a restarted table; where `listing.rewind` or
// `table.restart` is missing, that is an InputError instead, so that no
// table disagrees with its listing. Throws InputError for anything the
// reader cannot take, and for more entries than 32 bits count. The entry
// lines are read on `threads`, which change nothing in the table, the report
// or the error. The duplicated identifiers are left to search_duplicates,
// which can then run while the table is made durable.
PackReport pack(RereadableSource listing, ListingEncoding encoding, RewritableSink table,
                const Threads& threads = {});

// Reads and holds a listing for a pairing (see pack_translation.h), read
// again as pack reads it where it has to be; its entries have no original
// of their own. `report` tells what the reading found.
HeldTranslation hold_listing(RereadableSource listing, ListingEncoding encoding, PackReport& report);

// The length check of each entry of a listing that pack has read (`packed`
// is its report), read the same way again, for a listing that has no
// original to pair it with.
void check_listing_lengths(ByteSource listing, ListingEncoding encoding, const PackReport& packed,
                           const EntryChecks& checks);

// The same for a listing in memory, duplicates searched.
std::string pack_listing(std::string_view listing, ListingEncoding encoding = ListingEncoding::detect,
                         PackReport* report = nullptr, const Threads& threads = {});

}  // namespace qln
