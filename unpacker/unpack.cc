#include "unpacker/unpack.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/listing_format.h"
#include "common/table_format.h"

namespace qln {

namespace {

// code_unit_to_byte on the unit's two bytes.
constexpr char unit_byte(unsigned char low, unsigned char high) {
  if (high == 0 || high >= 0x80) return static_cast<char>(low);
  if (high < 0x03 || (high == 0x03 && low < 0x50)) return '?';
  return static_cast<char>(low - 0x50);
}

void decode_block(const char* units, std::size_t count, char* text) {
  for (std::size_t i = 0; i < count; ++i) {
    text[i] =
        unit_byte(static_cast<unsigned char>(units[2 * i]), static_cast<unsigned char>(units[2 * i + 1]));
  }
}

// Whether a unit has a listing byte of its own, U+0001-U+00BF or U+0410-U+044F,
// on the unit's two bytes. Written with & and | rather than && and ||, and
// summed in bytes rather than bools, so that loops over units become vector code.
constexpr unsigned char has_own_byte(unsigned char low, unsigned char high) {
  return ((high == 0x00) & (low >= 0x01) & (low <= 0xBF)) | ((high == 0x04) & (low >= 0x10) & (low <= 0x4F));
}

// What a text's units and their bytes hold that will not pack back, as bits.
constexpr unsigned kWithoutOwnByte = 1, kUnlistableByte = 2;

unsigned check_block(const char* units, const char* text, std::size_t count) {
  unsigned char without_own = 0, unlistable = 0;
  for (std::size_t i = 0; i < count; ++i) {
    without_own |=
        !has_own_byte(static_cast<unsigned char>(units[2 * i]), static_cast<unsigned char>(units[2 * i + 1]));
    unlistable |= (text[i] == '}') | (text[i] == '\n');
  }
  return (without_own ? kWithoutOwnByte : 0) | (unlistable ? kUnlistableByte : 0);
}

unsigned check_text(const char* units, const char* text, std::size_t count) {
  unsigned found = 0;
  for_blocks(count, [&](std::size_t first, std::size_t n) {
    found |= check_block(units + 2 * first, text + first, n);
  });
  return found;
}

void note(AffectedStrings& affected, std::int32_t ID) {
  if (affected.first_ids.size() < kNamedIds) affected.first_ids.push_back(ID);
  ++affected.count;
}

std::string place(std::int32_t record, std::int32_t Number, std::uint64_t offset) {
  return "record " + std::to_string(record) + " of " + std::to_string(Number) + " at offset " +
         std::to_string(offset);
}

}  // namespace

void decode_units(const char* units, std::size_t count, char* text) {
  for_blocks(count,
             [&](std::size_t first, std::size_t n) { decode_block(units + 2 * first, n, text + first); });
}

std::int32_t read_table_header(InputBuffer& table) {
  if (!fill(table, kHeaderSize)) {
    throw TableError("the file ends inside the 16-byte header (it has " + std::to_string(available(table)) +
                     " bytes)");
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
                         std::to_string(length) + " code units (" + std::to_string(available(table)) +
                         " of their " + std::to_string(2 * static_cast<std::uint64_t>(length)) +
                         " bytes are left)");
      }
      const char* units = unread(table);
      if (!text_ended) {
        char* text = room(out, count);
        decode_units(units, count, text);
        // The text ends at its first zero byte.
        const void* zero = std::memchr(text, 0, count);
        const std::size_t kept =
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : count;
        if (zero) {
          text_ended = true;
          cut_at_zero = units_left - kept > 1;
        }
        const unsigned found = check_text(units, text, kept);
        without_own_byte |= (found & kWithoutOwnByte) != 0;
        unlistable_byte |= (found & kUnlistableByte) != 0;
        out.used += kept;
      }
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
