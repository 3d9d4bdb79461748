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
  DuplicateIds seen;
};

SheetPacking start_packing(ByteSink table) {
  SheetPacking packing;
  packing.out = make_output_buffer(std::move(table));
  append_table_header(packing.out, 0);
  return packing;
}

// Returns false when the table already holds all the records it can.
bool add_record(SheetPacking& packing, const SheetRecord& record, std::uint64_t place) {
  if (packing.Number == std::numeric_limits<std::int32_t>::max()) return false;
  append_string_record(packing.out, record.ID, record.text);
  ++packing.Number;
  ++(record.translated ? packing.counts.translated : packing.counts.untranslated);
  note_id(packing.seen, record.ID, place);
  return true;
}

// The first identifier that a second row carries, with the places of its
// first two rows, or nothing.
struct Repeated {
  std::int32_t ID = 0;
  std::uint64_t first = 0, second = 0;
  std::uint64_t others = 0;  // further identifiers that repeat
};

std::optional<Repeated> repeated_id(const SheetPacking& packing) {
  const Duplicates found = find_duplicates(packing.seen);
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

}  // namespace

SheetCounts pack_csv(ByteSource csv, RewritableSink table) {
  CsvReader reader = open_csv(std::move(csv));
  SheetPacking packing = start_packing(table.write);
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
  while (next_csv_row(reader)) {
    try {
      if (!read_record(columns, cells_of_row(), record)) continue;
    } catch (const SheetRowError& error) {
      throw InputError(reader.line, error.what());
    }
    if (!add_record(packing, record, reader.line)) throw InputError(reader.line, kTooManyRows);
  }
  if (const auto repeated = repeated_id(packing)) {
    throw InputError(repeated->second, repeated_message(*repeated, "line"));
  }
  finish_packing(packing, table);
  return packing.counts;
}

SheetCounts pack_xlsx(RandomAccessSource workbook, std::string_view sheet_name, RewritableSink table,
                      unsigned threads) {
  XlsxReader reader = open_xlsx(std::move(workbook), sheet_name, threads != 1);
  SheetPacking packing = start_packing(table.write);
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
  SheetRecord record;
  while (next_xlsx_row(reader)) {
    try {
      if (!read_record(columns, reader.cells, record)) continue;
    } catch (const SheetRowError& error) {
      throw WorkbookError(cell_place(reader, error.column, reader.row), error.what());
    }
    if (!add_record(packing, record, reader.row)) {
      throw WorkbookError(cell_place(reader, columns.id, reader.row), kTooManyRows);
    }
  }
  if (const auto repeated = repeated_id(packing)) {
    throw WorkbookError(cell_place(reader, columns.id, repeated->second), repeated_message(*repeated, "row"));
  }
  finish_packing(packing, table);
  return packing.counts;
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
