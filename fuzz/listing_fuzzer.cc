// Any bytes as a listing, through the listing reader and the table writer.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/listing_format.h"
#include "format/pack.h"
#include "format/table_format.h"
#include "format/unpack.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/reference.h"

namespace qln::fuzzing {

namespace {

struct Packed {
  std::optional<std::string> table;
  std::uint64_t error_line = 0;
  std::string error;
};

bool operator==(const Packed& a, const Packed& b) {
  return a.table == b.table && a.error_line == b.error_line && a.error == b.error;
}

std::string describe(const Packed& packed) {
  if (packed.table) return "a table of " + std::to_string(packed.table->size()) + " bytes";
  return "line " + std::to_string(packed.error_line) + ": " + packed.error;
}

template <typename Pack>
Packed attempt(Pack pack) {
  Packed packed;
  try {
    packed.table = pack();
  } catch (const InputError& error) {
    packed.error_line = error.line;
    packed.error = error.what();
  }
  return packed;
}

// Both passes as the program makes them, the listing arriving a few bytes
// per read, so that lines straddle every kind of read boundary; on
// `threads`, with the report, in blocks of about `block_size` bytes that
// may hold `room` at once.
std::string pack_trickled(std::string_view listing, std::size_t most, ListingEncoding encoding,
                          unsigned threads = 1, PackReport* report = nullptr,
                          std::size_t block_size = kPipelineBlock, std::size_t room = kPipelineRoom) {
  auto source = std::make_shared<ByteSource>(trickle_source(listing, most));
  const RereadableSource input{
      [source](char* buffer, std::size_t capacity) { return (*source)(buffer, capacity); },
      [source, listing, most] { *source = trickle_source(listing, most); }};
  std::string table;
  PackReport packed = pack(input, encoding, string_rewritable(table), Threads{threads, {}, block_size, room});
  search_duplicates(packed, threads);
  if (report != nullptr) *report = std::move(packed);
  return table;
}

// What a report tells the user, as one line to compare.
std::string told(const PackReport& report) {
  std::string text = std::to_string(report.Number) + " " + std::to_string(static_cast<int>(report.form)) +
                     (report.utf8_by_guess ? " guess" : "") + (report.read_again ? " again" : "") + " " +
                     std::to_string(report.not_utf8_line) + " " + report.not_utf8_problem + " " +
                     std::to_string(report.backslash_line) + " " +
                     duplicates_warning(report.duplicates, PlaceKind::line);
  return text;
}

// The entries read through a buffer far smaller than a line, which makes the
// reader grow its buffer, then written as a table.
std::string pack_through_small_buffer(std::string_view listing, std::size_t block_size,
                                      ListingEncoding encoding) {
  std::vector<std::pair<std::int32_t, std::u16string>> entries;
  try {
    ListingReader reader = open_listing(memory_source(listing), encoding, block_size);
    Entry entry;
    while (next_entry(reader, entry)) entries.emplace_back(entry.ID, std::u16string(entry.text));
  } catch (const NotUtf8AfterAll&) {
    entries.clear();
    ListingReader reader = open_listing(memory_source(listing), ListingEncoding::single_byte, block_size);
    Entry entry;
    while (next_entry(reader, entry)) entries.emplace_back(entry.ID, std::u16string(entry.text));
  }

  std::string table;
  OutputBuffer out = make_output_buffer(string_sink(table), block_size);
  append_table_header(out, static_cast<std::int32_t>(entries.size()));
  for (const auto& [ID, text] : entries) append_string_record(out, ID, text);
  flush(out);
  return table;
}

std::string with_cr_lf(std::string_view bytes) {
  std::string converted;
  for (char c : bytes) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

std::uint64_t line_count(std::string_view bytes) {
  std::uint64_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  return lines + (!bytes.empty() && bytes.back() != '\n');
}

void check_same(const Packed& expected, const Packed& got, const char* how, std::string_view bytes) {
  check(got == expected, std::string(how) + " gives " + describe(got) + " instead of " + describe(expected) +
                             " for " + excerpt(bytes));
}

// What every table the packer writes satisfies: the unpacker reads it to its
// end, finds nothing that the packer could not have meant, and unless a text
// held a zero byte its listing packs back to the very same table.
void check_table(const std::string& table, std::string_view bytes) {
  const std::string where = " for " + excerpt(bytes);
  check(table.compare(0, 12, std::string("QUILLANE\0\0\x80\x3F", 12)) == 0, "bad table header" + where);
  UnpackReport report;
  const std::string listing = unpack_made_table(table, report, "the packer's table does not unpack" + where);
  check(report.trailing_bytes == 0, "the table is longer than its records" + where);
  check(is_clean(report), "the packer wrote a record it never writes" + where);
  Packed repacked = attempt([&] { return pack_listing(listing); });
  check(repacked.table == table,
        "the unpacked listing packs to " + describe(repacked) + " instead of the same table" + where);
}

}  // namespace

void fuzz_listing(std::string_view bytes) {
  for (const ListingEncoding encoding :
       {ListingEncoding::detect, ListingEncoding::single_byte, ListingEncoding::utf8}) {
    PackReport one_thread;
    const Packed whole = attempt([&] { return pack_listing(bytes, encoding, &one_thread); });
    // On several threads the blocks of lines are converted out of order and
    // taken in order: the same table, report and error, also as the bytes
    // trickle in.
    for (const unsigned threads : {3u, 8u}) {
      PackReport several;
      check_same(whole, attempt([&] {
                   return pack_listing(bytes, encoding, &several, Threads{threads, {}});
                 }),
                 "packing on several threads", bytes);
      check(!whole.table || told(several) == told(one_thread),
            "on several threads the report is " + told(several) + " instead of " + told(one_thread) +
                " for " + excerpt(bytes));
    }
    check_same(whole, attempt([&] { return pack_trickled(bytes, 1 + bytes.size() % 13, encoding, 4); }),
               "packing on several threads a few bytes at a time", bytes);
    // Blocks of a few bytes each, so that short inputs reach the cuts, with
    // room for a few blocks or fewer, so that they reach the waits for it.
    for (const unsigned threads : {1u, 3u}) {
      PackReport cut;
      const std::size_t block_size = 1 + bytes.size() % 29;
      check_same(whole, attempt([&] {
                   return pack_trickled(bytes, bytes.size() + 1, encoding, threads, &cut, block_size,
                                        block_size * (bytes.size() % 11));
                 }),
                 "packing in small blocks", bytes);
      check(!whole.table || told(cut) == told(one_thread), "in small blocks the report is " + told(cut) +
                                                               " instead of " + told(one_thread) + " for " +
                                                               excerpt(bytes));
    }
    const ReferencePack reference = reference_pack(bytes, encoding);
    check(whole.table == reference.table && whole.error_line == reference.error_line,
          "the packer gives " + describe(whole) + " where a plain reading gives " +
              (reference.table ? "a table of " + std::to_string(reference.table->size()) + " bytes"
                               : "an error at line " + std::to_string(reference.error_line)) +
              " for " + excerpt(bytes));
    check_same(whole, attempt([&] { return pack_trickled(bytes, 1 + bytes.size() % 7, encoding); }),
               "reading a few bytes at a time", bytes);
    check_same(whole,
               attempt([&] { return pack_through_small_buffer(bytes, 1 + bytes.size() % 5, encoding); }),
               "reading through a small buffer", bytes);
    // A UTF-16 listing's line ends are units, not bytes; and a line feed
    // turned into two bytes moves the zero bytes by which wide forms show.
    if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
        bytes.substr(0, 4).find('\0') == std::string_view::npos) {
      check_same(whole, attempt([&] { return pack_listing(with_cr_lf(bytes), encoding); }), "CR LF line ends",
                 bytes);
    }

    if (whole.table) {
      check_table(*whole.table, bytes);
    } else {
      check(whole.error_line >= 1 && whole.error_line <= std::max<std::uint64_t>(1, line_count(bytes)),
            "error at line " + std::to_string(whole.error_line) + " outside the listing: " + describe(whole) +
                " for " + excerpt(bytes));
    }
  }
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_listing, data, size);
}
#endif
