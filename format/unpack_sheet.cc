/*
 * Writes a table as a sheet with identifier, source and translation columns, in CSV, TSV or a
 * workbook. Each record goes through take, which strips and checks its text and remembers its
 * identifier, and then through write, which appends a row as long as nothing has ruled the sheet
 * out. With a source table, the translation is first held in memory, the source decides the order
 * of the rows, and what only the translation has comes last. Reading goes on after a failure so
 * that the report is complete.
 */
#include "format/unpack_sheet.h"

#include <algorithm>
#include <optional>

#include "format/csv_format.h"
#include "format/duplicate_ids.h"
#include "format/encoding.h"
#include "format/held_table.h"
#include "format/unpack_catalog.h"
#include "format/xlsx_format.h"

namespace qln {

namespace {

// A record's text: its units before the closing zero unit.
std::u16string_view text_of(std::u16string_view units, std::int32_t ID, UnpackReport& report) {
  // A record with no units is an empty text and no finding. Otherwise the units A, B, 0 give AB;
  // A, B without a zero give AB and are noted; a lone zero gives an empty text and is noted too,
  // since packing would not write it back that way.
  if (units.empty()) return units;
  if (units.back() != 0 || units.size() == 1) note_affected(report.not_packer_form, ID);
  return units.back() == 0 ? units.substr(0, units.size() - 1) : units;
}

bool has_lone_surrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one is a single character, so both are skipped. A low one
    // met first, or a high one at the end, is lone.
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      ++i;
    } else if (is_surrogate(text[i])) {
      return true;
    }
  }
  return false;
}

// Notes why a text cannot go into the sheet. The usual text is looked at
// once, in a loop that becomes vector code.
void check_holdable(std::u16string_view text, std::int32_t ID, SheetFormat format, UnpackReport& report) {
  bool zero = false, surrogate = false;
  // The loop only learns whether any surrogate occurs, which is also true of proper pairs. Just
  // those texts need the slower has_lone_surrogate, which tells pairs from lone units.
  for_blocks(text.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      zero |= text[i] == 0;
      surrogate |= is_surrogate(text[i]);
    }
  });
  if (zero) note_affected(report.zero_unit, ID);
  if (surrogate && has_lone_surrogate(text)) note_affected(report.lone_surrogate, ID);
  if (format == SheetFormat::xlsx && text.size() > kLongestCellText) note_affected(report.beyond_cell, ID);
}

// The one way in for the records of either table, each with its own `seen` and report. Duplicates
// are not known here: find_duplicates works them out from `seen` once the table has been read.
std::u16string_view take(const TableRecord& record, SheetFormat format, DuplicateIds& seen,
                         UnpackReport& report) {
  const std::u16string_view text = text_of(record.units, record.ID, report);
  check_holdable(text, record.ID, format, report);
  note_id(seen, record.ID, static_cast<std::uint64_t>(record.index));
  return text;
}

// The rows go to the format's writer, and its bytes through a buffer of a
// block to the sink, so that a sheet that fails within its first block
// gives the sink nothing at all.
struct SheetOutput {
  SheetFormat format;
  OutputBuffer gate;
  // Set for a workbook only, and this is how append_row and finish_sheet tell the formats apart.
  // The writer's callback refers to `gate`, so the struct must not be moved once start_sheet has
  // run.
  std::optional<XlsxWriter> xlsx;
};

char separator_of(SheetFormat format) { return format == SheetFormat::tsv ? kTsvSeparator : kCsvSeparator; }

void start_sheet(SheetOutput& output) {
  if (output.format == SheetFormat::xlsx) {
    output.xlsx.emplace(start_xlsx([&gate = output.gate](std::string_view bytes) { append(gate, bytes); }));
    return;
  }
  OutputBuffer& out = output.gate;
  const char separator = separator_of(output.format);
  append_csv_mark(out);
  append_csv_field(out, kIdHeader, separator, false);
  append_csv_separator(out, separator);
  append_csv_field(out, kSourceHeader, separator, false);
  append_csv_separator(out, separator);
  append_csv_field(out, kTranslationHeader, separator, false);
  append_csv_row_end(out);
}

void append_row(SheetOutput& output, std::int32_t ID, std::u16string_view source,
                std::u16string_view translation) {
  if (output.xlsx) {
    append_xlsx_row(*output.xlsx, ID, source, translation);
    return;
  }
  OutputBuffer& out = output.gate;
  const char separator = separator_of(output.format);
  append_csv_number(out, ID);
  append_csv_separator(out, separator);
  append_csv_field(out, source, separator, true);
  append_csv_separator(out, separator);
  append_csv_field(out, translation, separator, true);
  append_csv_row_end(out);
}

void finish_sheet(SheetOutput& output) {
  // The workbook is finished first because its last bytes still go into the gate; the flush then
  // hands the rest to the sink.
  if (output.xlsx) finish_xlsx(*output.xlsx);
  flush(output.gate);
}

}  // namespace

// Works in a fixed order: the header row, the records, the duplicates, the trailing bytes, and the
// finish only if the sheet is still possible. Duplicates within the table that is read row by row
// show up after its rows, some of which may have reached the sink by then, so a caller must drop
// the output when sheet_cannot_hold is true of the report.
SheetReport write_sheet(TableReader& table, TableReader* source, SheetFormat format, ByteSink sink) {
  SheetReport report;
  report.table.Number = table.Number;
  if (source != nullptr) report.source.Number = source->Number;
  // A workbook's package comes out of its deflate threads in pieces, and
  // holding its parts before the sheet takes a few kilobytes: a small gate
  // spares the memory that the threads take.
  const std::size_t gate_size =
      format == SheetFormat::xlsx ? std::min<std::size_t>(kBlockSize, 64 << 10) : kBlockSize;
  SheetOutput output{format, make_output_buffer(std::move(sink), gate_size), std::nullopt};
  // Once the sheet is known to be unusable, what follows is only checked.
  const auto write = [&](std::int32_t ID, std::u16string_view source_text, std::u16string_view translation) {
    ++report.rows;
    // `rows` already includes this row but not the header, which takes one of the kSheetRows, so
    // reaching that number is one row too many. CSV and TSV have no such limit.
    if (format == SheetFormat::xlsx && static_cast<std::uint64_t>(report.rows) >= kSheetRows) {
      report.too_many_rows = true;
    }
    // take has noted this row's own text before the call, so a text that cannot be held is not
    // written either.
    if (sheet_cannot_hold(report)) return;
    try {
      append_row(output, ID, source_text, translation);
    } catch (const ZipLimitError& error) {
      // Kept as a message instead of passed on, so that the tables are still read to the end;
      // being non-empty, it stops further rows and the finish.
      report.too_large = error.what();
    }
  };
  start_sheet(output);

  if (source == nullptr) {
    DuplicateIds seen;
    TableRecord record;
    while (next_record(table, record)) {
      const std::u16string_view text = take(record, format, seen, report.table);
      write(record.ID, text, {});
    }
    report.table.duplicates = find_duplicates(seen);
  } else {
    DuplicateIds held_ids;
    HeldTable held = hold_table(
        table, [&](const TableRecord& record) { return take(record, format, held_ids, report.table); });
    // Known before the first source record is read, so a translation with duplicates gets no rows
    // at all.
    report.table.duplicates = find_duplicates(held_ids);
    DuplicateIds seen;
    TableRecord record;
    const auto next_source_record = [&] {
      // Only reads of the source are wrapped, so damage in the translation stays a plain
      // TableError. SourceTableError derives from it, so a handler that must tell them apart has
      // to catch it first.
      try {
        return next_record(*source, record);
      } catch (const TableError& error) {
        throw SourceTableError(error.what());
      }
    };
    while (next_source_record()) {
      const std::u16string_view text = take(record, format, seen, report.source);
      std::u16string_view translation;
      // An identifier the translation lacks leaves the third column empty. The mark keeps a
      // matched record out of the loop over the leftovers below.
      if (HeldTable::Record* paired = find_held(held, record.ID)) {
        paired->paired = true;
        translation = held_text(held, *paired);
      }
      write(record.ID, text, translation);
    }
    report.source.duplicates = find_duplicates(seen);
    for (const HeldTable::Record& kept : held.records) {
      if (kept.paired) continue;
      note_affected(report.table.only_in_input, kept.ID);
      // The text goes in the translation column with an empty source, which is what the warning
      // for only_in_input tells the user.
      write(kept.ID, {}, held_text(held, kept));
    }
    try {
      report.source.trailing_bytes = count_trailing_bytes(*source);
    } catch (const TableError& error) {
      throw SourceTableError(error.what());
    }
  }
  report.table.trailing_bytes = count_trailing_bytes(table);
  if (!sheet_cannot_hold(report)) {
    // Finishing can also exceed a limit of the package, so the report is final only after this
    // step.
    try {
      finish_sheet(output);
    } catch (const ZipLimitError& error) {
      report.too_large = error.what();
    }
  }
  return report;
}

bool sheet_cannot_hold(const SheetReport& report) {
  return sheet_cannot_hold(report.table) || sheet_cannot_hold(report.source) || report.too_many_rows ||
         !report.too_large.empty();
}

// Words the input table's findings and adds the two limits that concern the sheet as a whole. The
// source's findings are not included and have to be asked for from report.source.
ReportMessages table_messages(const SheetReport& report) {
  ReportMessages messages = messages_of(report.table, UnpackedInto::sheet);
  if (report.too_many_rows) {
    messages.errors.push_back("more than 1048575 records, the most a sheet holds below its header row");
  }
  if (!report.too_large.empty()) messages.errors.push_back(report.too_large);
  return messages;
}

std::string unpack_to_sheet(std::string_view table, SheetFormat format, SheetReport* report,
                            const std::string_view* source) {
  std::string sheet;
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  std::optional<TableReader> source_reader;
  if (source != nullptr) source_reader.emplace(open_table(make_input_buffer(memory_source(*source))));
  SheetReport result =
      write_sheet(reader, source_reader ? &*source_reader : nullptr, format, string_sink(sheet));
  // Drops whatever was written before the sheet was ruled out, so the caller gets a whole sheet or
  // an empty string. The check comes before `result` is moved into the caller's report.
  if (sheet_cannot_hold(result)) sheet.clear();
  if (report != nullptr) *report = std::move(result);
  return sheet;
}

}  // namespace qln
