#include "format/pack.h"

#include <limits>

#include "format/table_format.h"

namespace qln {

namespace {

// Reads the listing's entries into `take`, and tells what the reading found.
template <typename Take>
PackReport read_listing(ByteSource listing, ListingEncoding encoding, Take take) {
  ListingReader reader = open_listing(std::move(listing), encoding);
  PackReport report;
  DuplicateIds ids;
  Entry entry;
  while (next_entry(reader, entry)) {
    note_id(ids, entry.ID, entry.line_number);
    if (report.Number == std::numeric_limits<std::int32_t>::max()) {
      throw InputError(entry.line_number, "more than 2147483647 entries");
    }
    ++report.Number;
    take(entry);
  }
  report.duplicates = find_duplicates(ids);
  report.form = reader.form;
  report.utf8_by_guess = read_as_utf8_by_guess(reader);
  report.backslash_line = reader.backslash_line;
  return report;
}

// Reads the listing with `once`, and where a tentative UTF-8 reading fails
// at a later line, again as single-byte after `start_over`.
template <typename Once>
PackReport read_again_if_needed(RereadableSource& listing, ListingEncoding encoding, bool can_start_over,
                                const std::function<void()>& start_over, Once once) {
  try {
    return once(listing.read, encoding);
  } catch (const NotUtf8AfterAll& error) {
    if (!listing.rewind || !can_start_over) {
      throw InputError(error.line, std::string(error.what()) +
                                       "; a listing that cannot be read twice must have its form given: "
                                       "--encoding=single-byte or --encoding=utf-8");
    }
    listing.rewind();
    start_over();
    PackReport report = once(listing.read, ListingEncoding::single_byte);
    report.read_again = true;
    report.not_utf8_line = error.line;
    report.not_utf8_problem = error.problem;
    return report;
  }
}

}  // namespace

PackReport pack(RereadableSource listing, ListingEncoding encoding, RewritableSink table) {
  const auto once = [&](ByteSource source, ListingEncoding form) {
    OutputBuffer out = make_output_buffer(table.write);
    // The count is known only at the end; until then the header holds 0.
    append_table_header(out, 0);
    PackReport report = read_listing(std::move(source), form, [&](const Entry& entry) {
      append_string_record(out, entry.ID, entry.text);
    });
    flush(out);
    char Number[4];
    put_le32(Number, static_cast<std::uint32_t>(report.Number));
    table.patch(kNumberOffset, std::string_view(Number, sizeof Number));
    return report;
  };
  return read_again_if_needed(listing, encoding, static_cast<bool>(table.restart), table.restart, once);
}

HeldTranslation hold_listing(RereadableSource listing, ListingEncoding encoding, PackReport& report) {
  HeldTranslation held;
  const auto once = [&](ByteSource source, ListingEncoding form) {
    return read_listing(std::move(source), form, [&](const Entry& entry) {
      TranslationEntry translation;
      translation.place = entry.line_number;
      translation.ID = entry.ID;
      translation.text = entry.text;
      hold_entry(held, translation, nullptr);
    });
  };
  report = read_again_if_needed(
      listing, encoding, true, [&] { held = HeldTranslation(); }, once);
  finish_holding(held);
  return held;
}

void check_listing_lengths(ByteSource listing, ListingEncoding encoding, const PackReport& packed,
                           const EntryChecks& checks) {
  read_listing(std::move(listing), packed.read_again ? ListingEncoding::single_byte : encoding,
               [&](const Entry& entry) {
                 TranslationEntry text;
                 text.place = entry.line_number;
                 text.ID = entry.ID;
                 text.text = entry.text;
                 run_checks(text, {}, checks);
               });
}

std::string escapes_off_note(const PackReport& report) {
  return "escapes are off, as the listing has no \"" + std::string(kUnicodeMark) +
         "\" head line: from line " + std::to_string(report.backslash_line) +
         " on, a backslash is read as itself and \"\\}\" ends a text; if they are meant as escapes, put that "
         "head line back above the \"@\" line";
}

std::string pack_listing(std::string_view listing, ListingEncoding encoding, PackReport* report) {
  std::string table;
  PackReport result = pack(memory_rereadable(listing), encoding, string_rewritable(table));
  if (report != nullptr) *report = result;
  return table;
}

}  // namespace qln
