/*
 * Copies a table's texts into one string and its records into a list in table order, then finds
 * records by binary search over a sorted index.
 */
#include "format/held_table.h"

#include <algorithm>

namespace qln {

HeldTable hold_table(TableReader& table,
                     const std::function<std::u16string_view(const TableRecord&)>& text_of) {
  HeldTable held;
  TableRecord record;
  while (next_record(table, record)) {
    const std::u16string_view text = text_of(record);
    // The offset is taken before the append: after "five", the next text starts at 4.
    held.records.push_back({record.ID, false, held.units.size(), text.size()});
    held.units.append(text);
  }
  held.by_id.resize(held.records.size());
  for (std::uint32_t i = 0; i < held.by_id.size(); ++i) held.by_id[i] = i;
  // Stable, so that of equal identifiers the earlier record stays first, where lower_bound lands.
  std::stable_sort(held.by_id.begin(), held.by_id.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return held.records[a].ID < held.records[b].ID; });
  return held;
}

HeldTable::Record* find_held(HeldTable& held, std::int32_t ID) {
  const auto found =
      std::lower_bound(held.by_id.begin(), held.by_id.end(), ID,
                       [&](std::uint32_t i, std::int32_t id) { return held.records[i].ID < id; });
  if (found == held.by_id.end() || held.records[*found].ID != ID) return nullptr;
  return &held.records[*found];
}

}  // namespace qln
