// Strings that a listing can carry, through both directions.
#include <algorithm>
#include <string>
#include <vector>

#include "format/listing_format.h"
#include "format/pack.h"
#include "format/table_format.h"
#include "format/unpack.h"
#include "format/version.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/reference.h"

namespace qln::fuzzing {

namespace {

struct String {
  std::int32_t ID = 0;
  std::string text;
};

// A text byte that the listing can carry: the zero byte, "}" and the line
// feed, which would end the text or its line, become the next byte value.
char listable(char c) { return c == '\0' || c == '}' || c == '\n' ? static_cast<char>(c + 1) : c; }

// Each string takes four bytes of identifier (little-endian, so any 32-bit
// value), a length byte and that many text bytes, fewer when the input ends.
std::vector<String> decode(std::string_view bytes) {
  std::size_t at = 0;
  auto next = [&]() -> std::uint32_t {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0;
  };
  auto take = [&](std::size_t count) {
    std::string_view taken = bytes.substr(std::min(at, bytes.size()), count);
    at += taken.size();
    return taken;
  };
  std::vector<String> strings;
  while (at < bytes.size()) {
    String string;
    std::uint32_t ID = next();
    ID |= next() << 8;
    ID |= next() << 16;
    ID |= next() << 24;
    string.ID = static_cast<std::int32_t>(ID);
    string.text = take(next());
    std::transform(string.text.begin(), string.text.end(), string.text.begin(), listable);
    strings.push_back(std::move(string));
  }
  return strings;
}

// The reference table, with the single-byte mapping written out here rather
// than taken from the format code, so that the two are checked.
std::string table_of(const std::vector<String>& strings) {
  std::vector<std::pair<std::int32_t, std::u16string>> units;
  for (const String& string : strings) {
    std::u16string text;
    for (char c : string.text) {
      const auto byte = static_cast<unsigned char>(c);
      text += static_cast<char16_t>(byte < 0xC0 ? byte : byte - 0xC0 + 0x410);
    }
    units.emplace_back(string.ID, text);
  }
  return reference_table(units);
}

std::string listing_of(const std::vector<String>& strings, std::string_view line_end) {
  const std::string end(line_end);
  std::string listing = "#Converter " + std::string(kVersion) + end + "@" + end;
  for (const String& string : strings) {
    listing += "^ID = " + std::to_string(string.ID);
    listing += string.text.empty() ? " {}\t//empty" : " {" + string.text + "}";
    listing += end;
  }
  return listing + "@" + end;
}

std::string pack(const std::string& listing, const std::string& where,
                 ListingEncoding encoding = ListingEncoding::single_byte) {
  try {
    return pack_listing(listing, encoding);
  } catch (const InputError& error) {
    throw FuzzFinding("the listing does not pack, line " + std::to_string(error.line) + ": " + error.what() +
                      where);
  }
}

// The same bytes as strings of any code units: two bytes a unit, after the
// four of the identifier and one of the count of units.
std::vector<std::pair<std::int32_t, std::u16string>> decode_units(std::string_view bytes) {
  std::vector<std::pair<std::int32_t, std::u16string>> strings;
  std::size_t at = 0;
  auto next = [&]() -> std::uint32_t {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0;
  };
  while (at < bytes.size()) {
    std::uint32_t ID = next();
    ID |= next() << 8;
    ID |= next() << 16;
    ID |= next() << 24;
    std::u16string units;
    for (std::uint32_t count = next(); count > 0 && at < bytes.size(); --count) {
      std::uint32_t unit = next();
      units += static_cast<char16_t>(unit | next() << 8);
    }
    strings.emplace_back(static_cast<std::int32_t>(ID), units);
  }
  return strings;
}

// Any code units come back exactly, through whichever listing the unpacker
// chooses and through the Unicode listing it is told to write, and that
// listing comes back as it was.
void check_units_round_trip(std::string_view bytes, const std::string& where) {
  const std::string table = reference_table(decode_units(bytes));
  for (const ListingEncoding encoding : {ListingEncoding::detect, ListingEncoding::utf8}) {
    UnpackReport report;
    std::string listing;
    try {
      listing = unpack_table(table, &report, encoding);
    } catch (const TableError& error) {
      throw FuzzFinding(std::string("the table does not unpack: ") + error.what() + where);
    }
    check(is_clean(report), "the unpacker warns about a table that comes back unchanged" + where);
    check(pack(listing, where, ListingEncoding::detect) == table,
          "the listing packs to another table" + where);
    check(unpack_table(table, nullptr, encoding) == listing, "the table unpacks to another listing" + where);
  }
}

}  // namespace

void fuzz_round_trip(std::string_view bytes) {
  const std::vector<String> strings = decode(bytes);
  const std::string table = table_of(strings);
  const std::string listing = listing_of(strings, "\n");
  const std::string where = " for " + excerpt(bytes);

  check(pack(listing, where) == table, "the listing packs to another table" + where);
  check(pack(listing_of(strings, "\r\n"), where) == table,
        "the CR LF listing packs to another table" + where);

  // The single-byte listing, unless a packer telling forms apart would read
  // it as UTF-8: then the Unicode one.
  UnpackReport report;
  const std::string unpacked = unpack_made_table(table, report, "the table does not unpack" + where);
  check(unpacked == listing || report.single_byte_reads_as_utf8 || report.single_byte_refused,
        "the table unpacks to another listing" + where);
  check(unpack_table(table, nullptr, ListingEncoding::single_byte) == listing,
        "the table unpacks to another single-byte listing" + where);
  check(is_clean(report), "the unpacker warns about a table that comes back unchanged" + where);
  check(pack(unpacked, where, ListingEncoding::detect) == table,
        "the unpacked listing packs to another table" + where);

  check_units_round_trip(bytes, where);
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_round_trip, data, size);
}
#endif
