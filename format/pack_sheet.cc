#include "format/pack_sheet.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "format/csv_format.h"
#include "format/duplicate_ids.h"
#include "format/table_format.h"
#include "format/xlsx_format.h"

namespace qln {

namespace {

// What both formats do with a row once it is read.
struct SheetPacking {
  OutputBuffer out;
  std::int32_t Number = 0;
  SheetCounts counts;
};

SheetPacking start_packing(ByteSink table) {
  SheetPacking packing;
  packing.out = make_output_buffer(std::move(table));
  append_table_header(packing.out, 0);
  return packing;
}

void add_record(SheetPacking& packing, const SheetRecord& record) {
  append_string_record(packing.out, record.ID, record.text);
  ++packing.Number;
  ++(record.translated ? packing.counts.translated : packing.counts.untranslated);
}

// The first identifier that a second row carries, with the places of its
// first two rows, or nothing.
struct Repeated {
  std::int32_t ID = 0;
  std::uint64_t first = 0, second = 0;
  std::uint64_t others = 0;  // further identifiers that repeat
};

std::optional<Repeated> repeated_id(const DuplicateIds& seen) {
  const Duplicates found = find_duplicates(seen);
  if (found.count == 0) return std::nullopt;
  const DuplicatedId& first = found.first.front();
  return Repeated{first.ID, first.places[0], first.places[1], found.count - 1};
}

std::string repeated_message(const Repeated& repeated, const char* place_word) {
  std::string message = "the identifier " + std::to_string(repeated.ID) + " is already in " + place_word +
                        " " + std::to_string(repeated.first) +
                        "; a sheet's rows are found by their identifiers";
  if (repeated.others > 0) {
    message += " (" + std::to_string(repeated.others) +
               (repeated.others == 1 ? " more identifier repeats)" : " more identifiers repeat)");
  }
  return message;
}

void finish_packing(SheetPacking& packing, RewritableSink& table) {
  flush(packing.out);
  char Number[4];
  put_le32(Number, static_cast<std::uint32_t>(packing.Number));
  table.patch(kNumberOffset, std::string_view(Number, sizeof Number));
}

constexpr const char* kTooManyRows = "more rows than a table holds (2147483647)";

// A row as the pairing and the checks take it, its Source cell the
// original where the sheet has that column.
TranslationEntry translation_entry(const SheetColumns& columns, const SheetRecord& record,
                                   std::uint64_t place) {
  TranslationEntry entry;
  entry.place = place;
  entry.ID = record.ID;
  entry.state = record.translated ? EntryState::translated : EntryState::untranslated;
  entry.translated = record.translated;
  entry.text = record.text;
  entry.has_original = columns.source != kNoColumn;
  entry.original = record.source;
  return entry;
}

// The checks of a row that is packed without an original table: a
// translation in a sheet without a Source column has nothing to be held
// against but the length limit.
void check_row(TranslationEntry entry, const EntryChecks& checks,
               const std::function<std::string(std::uint64_t)>& cell_of) {
  if (!entry.has_original) entry.translated = false;
  // A sheet still to be translated is packed at the speed of one without
  // checks: a row left as it was has only its length to be measured.
  const bool lengths = checks.options.max_length && checks.options.checks.has(Check::length);
  if (!entry.translated && !lengths) return;
  run_checks(entry, entry.original, checks, cell_of);
}

// Each row of a CSV or TSV after its header to `take(record, line)`, with
// the sheet's columns; the identifiers checked once the sheet has ended.
template <typename Take>
void read_csv(ByteSource csv, Take take) {
  CsvReader reader = open_csv(std::move(csv));
  std::vector<SheetCell> cells;
  const auto cells_of_row = [&] {
    cells.resize(reader.fields.size());
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = {i, false, reader.fields[i]};
    return std::span<const SheetCell>(cells);
  };
  // The header is the first row that is not empty.
  SheetColumns columns;
  for (;;) {
    if (!next_csv_row(reader)) throw InputError(reader.next_line, "the sheet has no header row");
    if (std::all_of(reader.fields.begin(), reader.fields.end(), [](auto field) { return field.empty(); }))
      continue;
    try {
      columns = find_columns(cells_of_row());
    } catch (const SheetRowError& error) {
      throw InputError(reader.line, error.what());
    }
    break;
  }
  SheetRecord record;
  DuplicateIds seen;
  std::uint64_t rows = 0;
  while (next_csv_row(reader)) {
    try {
      if (!read_record(columns, cells_of_row(), record)) continue;
    } catch (const SheetRowError& error) {
      throw InputError(reader.line, error.what());
    }
    if (rows == static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw InputError(reader.line, kTooManyRows);
    }
    ++rows;
    note_id(seen, record.ID, reader.line);
    take(columns, record, reader.line);
  }
  if (const auto repeated = repeated_id(seen)) {
    throw InputError(repeated->second, repeated_message(*repeated, "line"));
  }
}

// The same for the first sheet of a workbook, or the one named, with the
// place of a cell of the Translation column (or of the Source column in a
// sheet without one) for a row: "Sheet1!C17".
// With `threads` 1, its parts are inflated on the caller's thread alone.
template <typename Take>
void read_xlsx(RandomAccessSource workbook, std::string_view sheet_name, Take take,
               std::function<std::string(std::uint64_t)>* cell_of = nullptr, unsigned threads = 0) {
  XlsxReader reader = open_xlsx(std::move(workbook), sheet_name, threads != 1);
  if (!next_xlsx_row(reader)) throw WorkbookError(cell_place(reader, 0, 1), "the sheet has no header row");
  SheetColumns columns;
  try {
    columns = find_columns(reader.cells);
  } catch (const SheetRowError& error) {
    throw WorkbookError(cell_place(reader, error.column, reader.row), error.what());
  }
  for (const std::size_t column : {columns.id, columns.source, columns.translation}) {
    if (column != kNoColumn) reader.wanted.push_back(column);
  }
  if (cell_of != nullptr) {
    // The place of row 0, without its 0.
    std::string cells =
        cell_place(reader, columns.translation != kNoColumn ? columns.translation : columns.source, 0);
    cells.pop_back();
    *cell_of = [cells](std::uint64_t row) { return cells + std::to_string(row); };
  }
  SheetRecord record;
  DuplicateIds seen;
  std::uint64_t rows = 0;
  while (next_xlsx_row(reader)) {
    try {
      if (!read_record(columns, reader.cells, record)) continue;
    } catch (const SheetRowError& error) {
      throw WorkbookError(cell_place(reader, error.column, reader.row), error.what());
    }
    if (rows == static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw WorkbookError(cell_place(reader, columns.id, reader.row), kTooManyRows);
    }
    ++rows;
    note_id(seen, record.ID, reader.row);
    take(columns, record, reader.row);
  }
  if (const auto repeated = repeated_id(seen)) {
    throw WorkbookError(cell_place(reader, columns.id, repeated->second), repeated_message(*repeated, "row"));
  }
}

}  // namespace

SheetCounts pack_csv(ByteSource csv, RewritableSink table, const EntryChecks* checks) {
  SheetPacking packing = start_packing(table.write);
  read_csv(std::move(csv), [&](const SheetColumns& columns, const SheetRecord& record, std::uint64_t line) {
    if (checks != nullptr) check_row(translation_entry(columns, record, line), *checks, {});
    add_record(packing, record);
  });
  finish_packing(packing, table);
  return packing.counts;
}

SheetCounts pack_xlsx(RandomAccessSource workbook, std::string_view sheet_name, RewritableSink table,
                      const EntryChecks* checks, unsigned threads) {
  SheetPacking packing = start_packing(table.write);
  std::function<std::string(std::uint64_t)> cell_of;
  read_xlsx(
      std::move(workbook), sheet_name,
      [&](const SheetColumns& columns, const SheetRecord& record, std::uint64_t row) {
        if (checks != nullptr) check_row(translation_entry(columns, record, row), *checks, cell_of);
        add_record(packing, record);
      },
      &cell_of, threads);
  finish_packing(packing, table);
  return packing.counts;
}

HeldTranslation hold_csv(ByteSource csv, const EntryChecks* checks, SheetCounts* counts) {
  HeldTranslation held;
  SheetCounts counted;
  read_csv(std::move(csv), [&](const SheetColumns& columns, const SheetRecord& record, std::uint64_t line) {
    hold_entry(held, translation_entry(columns, record, line), checks);
    ++(record.translated ? counted.translated : counted.untranslated);
  });
  finish_holding(held);
  if (counts != nullptr) *counts = counted;
  return held;
}

HeldTranslation hold_xlsx(RandomAccessSource workbook, std::string_view sheet_name, const EntryChecks* checks,
                          SheetCounts* counts) {
  HeldTranslation held;
  SheetCounts counted;
  read_xlsx(
      std::move(workbook), sheet_name,
      [&](const SheetColumns& columns, const SheetRecord& record, std::uint64_t row) {
        hold_entry(held, translation_entry(columns, record, row), checks);
        ++(record.translated ? counted.translated : counted.untranslated);
      },
      &held.cell_of);
  finish_holding(held);
  if (counts != nullptr) *counts = counted;
  return held;
}

std::string pack_csv_sheet(std::string_view csv, SheetCounts* counts) {
  std::string table;
  const SheetCounts counted = pack_csv(memory_source(csv), string_rewritable(table));
  if (counts != nullptr) *counts = counted;
  return table;
}

std::string pack_xlsx_sheet(std::string_view workbook, std::string_view sheet_name, SheetCounts* counts) {
  std::string table;
  const SheetCounts counted = pack_xlsx(memory_random_access(workbook), sheet_name, string_rewritable(table));
  if (counts != nullptr) *counts = counted;
  return table;
}

}  // namespace qln
