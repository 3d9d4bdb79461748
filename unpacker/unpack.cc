#include "unpacker/unpack.h"

#include <algorithm>
#include <string>

#include "common/listing_format.h"
#include "common/table_format.h"

namespace qln {

namespace {

// Two bytes per unit: a chunk of units fits one block, so no buffer grows for it.
constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize / 2);

bool has_own_byte(std::uint16_t unit) {
  return (unit >= 0x0001 && unit <= 0x00BF) || (unit >= 0x0410 && unit <= 0x044F);
}

void note(AffectedStrings& affected, std::int32_t ID) {
  if (affected.first_ids.size() < kNamedIds) affected.first_ids.push_back(ID);
  ++affected.count;
}

std::string place(std::uint64_t record, std::int32_t Number, std::uint64_t offset) {
  return "record " + std::to_string(record) + " of " + std::to_string(Number) + " at offset " +
         std::to_string(offset);
}

}  // namespace

std::int32_t read_table_header(InputBuffer& table) {
  if (!fill(table, kHeaderSize)) {
    throw TableError("the file ends inside the 16-byte header (it has " +
                     std::to_string(available(table)) + " bytes)");
  }
  auto Number = static_cast<std::int32_t>(get_le32(unread(table) + kNumberOffset));
  consume(table, kHeaderSize);
  return Number;
}

UnpackReport write_listing(InputBuffer& table, std::int32_t Number, ByteSink listing) {
  UnpackReport report;
  report.Number = Number;
  OutputBuffer out = make_output_buffer(std::move(listing));
  append_listing_head(out);

  for (std::int32_t record = 1; record <= Number; ++record) {
    const std::uint64_t start = table.offset;
    if (!fill(table, kRecordHeadSize)) {
      throw TableError(place(record, Number, start) + ": the file ends inside the record's " +
                       "9-byte head (" + std::to_string(available(table)) + " bytes are left)");
    }
    const auto ID = static_cast<std::int32_t>(get_le32(unread(table)));
    const auto length = static_cast<std::int32_t>(get_le32(unread(table) + kLengthOffset));
    consume(table, kRecordHeadSize);
    if (length < 0) {
      throw TableError(place(record, Number, start) + ": negative length " + std::to_string(length));
    }
    if (length == 0) {
      append_empty_entry(out, ID);
      continue;
    }

    append_entry_start(out, ID);
    bool text_ended = false;
    bool without_own_byte = false, unlistable_byte = false, cut_at_zero = false;
    std::uint16_t last_unit = 0;
    std::size_t units_left = static_cast<std::size_t>(length);
    while (units_left > 0) {
      const std::size_t count = std::min(units_left, kUnitsPerChunk);
      if (!fill(table, 2 * count)) {
        throw TableError(place(record, Number, start) + ": the file ends inside the record's " +
                         std::to_string(length) + " code units (" +
                         std::to_string(available(table)) + " of their " +
                         std::to_string(2 * static_cast<std::uint64_t>(length)) +
                         " bytes are left)");
      }
      const char* units = unread(table);
      char* text = room(out, count);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < count && !text_ended; ++i) {
        const std::uint16_t unit = get_le16(units + 2 * i);
        const char byte = code_unit_to_byte(unit);
        if (byte == 0) {
          text_ended = true;
          cut_at_zero = units_left - i > 1;
          break;
        }
        without_own_byte |= !has_own_byte(unit);
        unlistable_byte |= byte == '}' || byte == '\n';
        text[kept++] = byte;
      }
      out.used += kept;
      last_unit = get_le16(units + 2 * (count - 1));
      consume(table, 2 * count);
      units_left -= count;
    }
    append_entry_end(out);

    if (without_own_byte) note(report.without_own_byte, ID);
    if (unlistable_byte) note(report.unlistable_byte, ID);
    if (cut_at_zero) note(report.cut_at_zero, ID);
    if (last_unit != 0 || length == 1) note(report.not_packer_form, ID);
  }
  append_closing_marker(out);
  flush(out);

  while (fill(table, 1)) {
    report.trailing_bytes += available(table);
    consume(table, available(table));
  }
  return report;
}

std::string unpack_table(std::string_view table, UnpackReport* report) {
  std::string listing;
  InputBuffer in = make_input_buffer(memory_source(table));
  std::int32_t Number = read_table_header(in);
  UnpackReport result = write_listing(in, Number, string_sink(listing));
  if (report != nullptr) *report = result;
  return listing;
}

}  // namespace qln
