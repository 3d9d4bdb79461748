#include "format/unpack.h"

#include <string>
#include <utility>

#include "format/duplicate_ids.h"
#include "format/encoding.h"

namespace qln {

namespace {

// What a text's units hold that will not pack back, as bits.
constexpr unsigned kWithoutOwnByte = 1, kUnlistableByte = 2;

// Summed in bytes rather than bools, so that the loop becomes vector code.
unsigned check_text(std::u16string_view units) {
  unsigned char without_own = 0, unlistable = 0;
  for (char16_t unit : units) {
    const char byte = code_unit_to_byte(unit);
    without_own |= !has_own_byte(unit);
    unlistable |= (byte == '}') | (byte == '\n');
  }
  return (without_own ? kWithoutOwnByte : 0) | (unlistable ? kUnlistableByte : 0);
}

// The units a listing line stands for: all but the closing zero unit.
std::u16string_view text_of(std::u16string_view units) {
  return !units.empty() && units.back() == 0 ? units.substr(0, units.size() - 1) : units;
}

// A unit with a byte of its own is that byte itself below 0xC0, so "}" and
// the line feed are the units of the same value.
bool single_byte_carries(std::u16string_view units) {
  const std::u16string_view text = text_of(units);
  unsigned char lost = 0;
  for_blocks(text.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const char16_t unit = text[i];
      lost |= static_cast<unsigned char>(!has_own_byte(unit) | (unit == u'}') | (unit == u'\n'));
    }
  });
  return lost == 0;
}

// A packer that tells forms apart tallies how the bytes beyond ASCII of a
// single-byte listing fall into UTF-8 sequences (see Utf8Tally): when most of
// them do, it reads the listing as UTF-8 and gets other units (all of them
// UTF-8), or refuses it (some not). The listing's lines are ASCII but for the
// texts, so the tally of the texts is the listing's.
bool misread(const Utf8Tally& tally) { return tally.utf8 > tally.other; }

void note_lookalike(UnpackReport& report, const Utf8Tally& tally) {
  report.single_byte_reads_as_utf8 = misread(tally) && tally.other == 0;
  report.single_byte_refused = misread(tally) && tally.other > 0;
}

// The tally of a text that the single-byte form carries, from its units:
// each below 0xC0 is its own byte and the others bytes from 0xC0 on, so only
// its units 0x80-0xBF can continue a sequence, and without them every unit
// from 0x80 on is a byte that stands alone.
void follow(Utf8Tally& tally, std::u16string_view text, std::string& bytes) {
  std::uint64_t high = 0;
  unsigned char continuation = 0;
  for (char16_t unit : text) {
    high += unit >= 0x80;
    continuation |= static_cast<unsigned char>((unit >= 0x80) & (unit < 0xC0));
  }
  if (continuation == 0) {
    tally.other += high;
    return;
  }
  bytes.resize(text.size());
  units_to_bytes(text, bytes.data());
  // Each text stands between "{" and "}", so no sequence runs on.
  tally_utf8(tally, bytes);
  end_tally(tally);
}

// What one pass over the records has found so far.
struct Findings {
  UnpackReport report;
  DuplicateIds seen;
};

// What the record's fields hold beyond its ID and text, in either form.
void note_table_fields(UnpackReport& report, const TableRecord& record) {
  if (record.bl != 0) note_affected(report.other_bl, record.ID);
  if (!record.units.empty() && (record.units.back() != 0 || record.units.size() == 1)) {
    note_affected(report.not_packer_form, record.ID);
  }
}

// How the records are written: the single-byte form, stopping at the first
// string it does not carry (to tell the form) or losing what it cannot
// carry; or the Unicode form.
enum class Form { single_byte_or_stop, single_byte, unicode };

// One record's line and what it tells. Returns false where the single-byte
// form that stops does not carry it, having written part of a line, which
// the caller then drops, and noted nothing.
bool append_record_entry(OutputBuffer& out, UnpackReport& report, const TableRecord& record, Form form) {
  const std::u16string_view units = record.units;
  if (form == Form::unicode) {
    append_unicode_entry(out, record.ID, units);
    note_table_fields(report, record);
    if (!single_byte_carries(units)) note_affected(report.beyond_single_byte, record.ID);
    return true;
  }
  if (form == Form::single_byte_or_stop) {
    if (!append_carried_entry(out, record.ID, units)) return false;
    // A string that the form carries loses nothing.
    note_table_fields(report, record);
    return true;
  }
  const std::size_t kept = append_entry(out, record.ID, units);
  note_table_fields(report, record);
  if (units.empty()) return true;
  const unsigned lost = check_text(units.substr(0, kept));
  if (lost & kWithoutOwnByte) note_affected(report.without_own_byte, record.ID);
  if (lost & kUnlistableByte) note_affected(report.unlistable_byte, record.ID);
  if (units.size() - kept > 1) note_affected(report.cut_at_zero, record.ID);
  return true;
}

// What a block of records becomes: their lines, what they tell, and the
// tally of the lines' bytes beyond ASCII for the single-byte form.
struct ListingBlock {
  OutputBuffer lines;    // gathered
  GatheredIds ids;       // one a record
  bool stopped = false;  // at a string the single-byte form that stops does not carry
  UnpackReport report;
  Utf8Tally tally;
  std::u16string units;
};

std::size_t room_of_block(const ListingBlock& block) {
  return held_by(block.lines) + block.ids.room() + room_of(block.units);
}

void convert_listing_block(Form form, std::string_view bytes, ListingBlock& block) {
  // Most lines take fewer bytes than their records; the rest grow the room.
  start_gathering(block.lines, bytes.size() + 4096);
  block.ids.clear();
  block.stopped = false;
  block.report = {};
  block.tally = {};
  TableRecord record;
  while (next_block_record(bytes, block.units, record)) {
    if (!append_record_entry(block.lines, block.report, record, form)) {
      block.stopped = true;
      return;
    }
    block.ids.add(record.ID, static_cast<std::uint32_t>(block.ids.ids.size() + 1));
  }
  // Each block ends with a line, so that no sequence runs on into the next.
  if (form != Form::unicode) tally_utf8(block.tally, gathered(block.lines));
}

// The records from where the table stands, as `form` writes them: the
// blocks on `threads`, their lines straight to `listing` and their tallies
// into `written`, then those that next_record reports through `out`.
// Returns false where the single-byte form that stops met a string it does
// not carry; the findings then say nothing yet.
bool write_records(TableReader& table, OutputBuffer& out, const ByteSink& listing, Findings& found, Form form,
                   Utf8Tally& written, const Threads& threads) {
  flush(out);  // the head goes first
  std::uint64_t records = static_cast<std::uint64_t>(table.records_read);
  const bool all_carried = for_record_blocks<ListingBlock>(
      table, for_listing(threads),
      [form](std::uint64_t, std::string_view bytes, ListingBlock& block) {
        convert_listing_block(form, bytes, block);
      },
      room_of_block,
      [&](const ListingBlock& block, std::string_view& to_write) {
        if (block.stopped) return false;
        note_ids(found.seen, block.ids, records);
        records += block.ids.ids.size();
        note_affected_strings(found.report, block.report);
        written.utf8 += block.tally.utf8;
        written.other += block.tally.other;
        to_write = gathered(block.lines);
        return true;
      },
      listing, form == Form::single_byte_or_stop);
  if (!all_carried) return false;
  TableRecord record;
  while (next_record(table, record)) {
    const std::size_t before = out.used;
    if (!append_record_entry(out, found.report, record, form)) {
      out.used = before;
      return false;
    }
    note_id(found.seen, record.ID, static_cast<std::uint64_t>(record.index));
  }
  return true;
}

// Reads every record to tell whether the single-byte form will do.
bool single_byte_will_do(TableReader& table, UnpackReport& report) {
  Utf8Tally tally;
  std::string bytes;
  TableRecord record;
  while (next_record(table, record)) {
    if (!single_byte_carries(record.units)) return false;
    follow(tally, text_of(record.units), bytes);
  }
  note_lookalike(report, tally);
  return !misread(tally);
}

// The report once the last record has been read.
UnpackReport finished(Findings& found, TableReader& table) {
  found.report.ids = std::move(found.seen);
  found.report.trailing_bytes = count_trailing_bytes(table);
  return std::move(found.report);
}

}  // namespace

UnpackReport write_listing(TableReader& table, RewritableSink listing, ListingEncoding encoding,
                           const ReopenTable& reopen, const Threads& threads) {
  Findings found;
  found.report.Number = table.Number;
  found.report.other_head_v = !table.standard_head_v;
  // The single-byte listing is tallied as it goes out, without a look at
  // each text of its own: the blocks' lines as they are made, the rest as
  // it passes here.
  Utf8Tally written;
  bool tallying = false;
  OutputBuffer out = make_output_buffer([&](std::string_view bytes) {
    if (tallying) tally_utf8(written, bytes);
    listing.write(bytes);
  });
  const auto write = [&](Form form) {
    if (form == Form::unicode) {
      found.report.form = ListingForm::utf8;
      append_unicode_head(out);
    } else {
      append_listing_head(out);
    }
    tallying = form != Form::unicode;
    if (!write_records(table, out, listing.write, found, form, written, threads)) return false;
    append_closing_marker(out);
    flush(out);
    end_tally(written);
    tallying = false;
    return true;
  };
  bool unicode = encoding == ListingEncoding::utf8;
  if (encoding == ListingEncoding::detect && reopen && !listing.restart) {
    // The output cannot start again: read the table once to choose.
    unicode = !single_byte_will_do(table, found.report);
    table = reopen();
  } else if (encoding == ListingEncoding::detect) {
    const UnpackReport before = found.report;
    const bool carried = write(Form::single_byte_or_stop);
    if (carried && !misread(written)) return finished(found, table);
    if (!reopen || !listing.restart) {
      throw TableError(
          "the table holds strings that only a Unicode listing carries, and it cannot be read twice to "
          "write one: give --encoding=utf-8 (or --encoding=single-byte)");
    }
    found = Findings{before, {}};
    if (carried) note_lookalike(found.report, written);
    tallying = false;
    out.used = 0;
    listing.restart();
    table = reopen();
    unicode = true;
  }
  if (unicode) {
    write(Form::unicode);
  } else {
    write(Form::single_byte);
    note_lookalike(found.report, written);
  }
  return finished(found, table);
}

std::string unpack_table(std::string_view table, UnpackReport* report, ListingEncoding encoding,
                         const Threads& threads) {
  std::string listing;
  const ReopenTable reopen = [table] { return open_table(make_input_buffer(memory_source(table))); };
  TableReader reader = reopen();
  UnpackReport result = write_listing(reader, string_rewritable(listing), encoding, reopen, threads);
  search_duplicates(result, threads.count);
  if (report != nullptr) *report = result;
  return listing;
}

}  // namespace qln
