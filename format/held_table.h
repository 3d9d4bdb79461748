// A translated table held whole, so that it can be paired by identifier
// with its source table, which is walked straight through and decides the
// order: its texts and 28 bytes a record, about the size of its file.
//
// The packer's pairing holds a translation in a holder of its own
// (HeldTranslation, pack_translation.h), though both keep texts in one
// string with an index sorted by identifier: this one holds a table's
// records for writing a catalog or a sheet, which refuse a repeated
// identifier, so that a record is found by its identifier alone and a
// repeat only has to be named; that one holds the entries of any input
// with their places, states and originals for the checks and the
// statistics, and pairs every entry of a repeated identifier after its
// first. Held as one, each record would carry the 16 bytes of what only
// the checks need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/table_format.h"

namespace qln {

struct HeldTable {
  struct Record {
    std::int32_t ID;
    bool paired;
    std::size_t offset;  // into units
    std::size_t size;
  };
  std::u16string units;
  std::vector<Record> records;
  std::vector<std::uint32_t> by_id;  // indices into records, sorted by ID
};

// Holds the records that follow the header, each with the text that
// `text_of` gives for it. Throws TableError for a damaged table.
HeldTable hold_table(TableReader& table,
                     const std::function<std::u16string_view(const TableRecord&)>& text_of);

// The first held record of that identifier, or nullptr.
HeldTable::Record* find_held(HeldTable& held, std::int32_t ID);

inline std::u16string_view held_text(const HeldTable& held, const HeldTable::Record& record) {
  return std::u16string_view(held.units).substr(record.offset, record.size);
}

}  // namespace qln
