// Any bytes as a table, through the table reader and the listing writer.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "format/listing_format.h"
#include "format/pack.h"
#include "format/table_format.h"
#include "format/unpack.h"
#include "format/unpack_catalog.h"
#include "format/version.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/reference.h"

namespace qln::fuzzing {

namespace {

struct Unpacked {
  std::optional<std::string> listing;
  UnpackReport report;
  std::string error;
};

bool operator==(const AffectedStrings& a, const AffectedStrings& b) {
  return a.count == b.count && a.first_ids == b.first_ids;
}

bool operator==(const Unpacked& a, const Unpacked& b) {
  const UnpackReport &r = a.report, &s = b.report;
  return a.listing == b.listing && a.error == b.error && r.Number == s.Number &&
         r.without_own_byte == s.without_own_byte && r.unlistable_byte == s.unlistable_byte &&
         r.cut_at_zero == s.cut_at_zero && r.not_packer_form == s.not_packer_form &&
         r.trailing_bytes == s.trailing_bytes;
}

std::string describe(const Unpacked& unpacked) {
  if (unpacked.listing) return "a listing of " + std::to_string(unpacked.listing->size()) + " bytes";
  return "\"" + unpacked.error + "\"";
}

// As the program unpacks, once the signature has matched.
Unpacked unpack_from(InputBuffer table, unsigned threads = 1) {
  Unpacked unpacked;
  try {
    TableReader reader = open_table(std::move(table));
    std::string listing;
    unpacked.report = write_listing(reader, string_rewritable(listing), ListingEncoding::single_byte, {},
                                    Threads{threads, {}});
    search_duplicates(unpacked.report, threads);
    unpacked.listing = std::move(listing);
  } catch (const TableError& error) {
    unpacked.error = error.what();
  }
  return unpacked;
}

// The table as the packer writes it for the same strings: the signature,
// head_v and every bl, which the walk never reads, as the packer sets them,
// and a negative count as zero. Only for a table that unpacked, so every
// record is there.
std::string as_packer_writes(std::string_view table, std::int32_t Number) {
  std::string normal(table.substr(0, kHeaderSize));
  normal.replace(0, 12, "QUILLANE\0\0\x80\x3F", 12);
  if (Number < 0) put_le32(normal.data() + kNumberOffset, 0);
  std::size_t at = kHeaderSize;
  for (std::int32_t record = 0; record < Number; ++record) {
    const std::size_t size = kRecordHeadSize + 2 * std::size_t{get_le32(table.data() + at + kLengthOffset)};
    normal.append(table.substr(at, size));
    normal[normal.size() - size + 4] = 0;
    at += size;
  }
  return normal;
}

bool operator==(const AffectedStrings& a, const ReferenceAffected& b) {
  return a.count == b.count && a.first_ids == b.first_ids;
}

bool operator==(const Unpacked& a, const ReferenceUnpack& b) {
  if (!a.listing || !b.listing) return !a.listing && !b.listing;
  const UnpackReport& r = a.report;
  return *a.listing == *b.listing && r.Number == b.Number && r.without_own_byte == b.without_own_byte &&
         r.unlistable_byte == b.unlistable_byte && r.cut_at_zero == b.cut_at_zero &&
         r.not_packer_form == b.not_packer_form && r.trailing_bytes == b.trailing_bytes;
}

void check_signature_test(std::string_view bytes) {
  const std::string_view first = bytes.substr(0, kSignature.size());
  SignatureCheck expected = SignatureCheck::differs;
  if (first == kSignature) {
    expected = SignatureCheck::matches;
  } else if (kSignature.substr(0, first.size()) == first) {
    expected = SignatureCheck::too_short;
  }
  check(check_signature(first) == expected, "wrong signature test for " + excerpt(bytes));
}

// The listing of a table that unpacked: it packs again unless a text holds a
// "}" or a line feed, to as many records, and to the same table when the
// unpacker found nothing that would change on the way back.
void check_listing(const Unpacked& unpacked, std::string_view bytes) {
  const std::string& listing = *unpacked.listing;
  const UnpackReport& report = unpacked.report;
  const std::string where = " for " + excerpt(bytes);
  const std::string kHead = "#Converter " + std::string(kVersion) + "\n@\n";
  check(listing.compare(0, kHead.size(), kHead) == 0 && listing.size() >= kHead.size() + 2 &&
            listing.compare(listing.size() - 2, 2, "@\n") == 0,
        "the listing lacks its head or closing marker" + where);
  if (report.unlistable_byte.count > 0) return;

  // A listing that the packer would refuse as mostly UTF-8 is refused; it,
  // and one that would read as UTF-8, reads as it was meant when its form is
  // given.
  if (report.single_byte_refused) {
    bool refused = false;
    try {
      pack_listing(listing);
    } catch (const InputError&) {
      refused = true;
    }
    check(refused, "the unpacker says the packer refuses a listing that it packs" + where);
  }
  std::string repacked;
  try {
    repacked = pack_listing(listing, report.single_byte_refused || report.single_byte_reads_as_utf8
                                         ? ListingEncoding::single_byte
                                         : ListingEncoding::detect);
  } catch (const InputError& error) {
    throw FuzzFinding("the unpacked listing does not pack, line " + std::to_string(error.line) + ": " +
                      error.what() + where);
  }
  check(get_le32(repacked.data() + kNumberOffset) == static_cast<std::uint32_t>(std::max(report.Number, 0)),
        "the unpacked listing packs to another number of records" + where);
  if (is_clean(report)) {
    check(repacked == as_packer_writes(bytes, report.Number),
          "the unpacked listing packs to another table" + where);
  }
}

// The listing in the form the unpacker chooses packs back to the table as the
// packer writes it, unless a record does not end as the packer ends it; the
// single-byte form is chosen whenever it carries the table.
void check_chosen_form(const Unpacked& single_byte, std::string_view bytes) {
  // The walk below relies on every record being there, as it is for a table that unpacked.
  const std::string where = " for " + excerpt(bytes);
  UnpackReport report;
  const std::string listing = unpack_table(bytes, &report);
  // Carried: every unit of every text, the closing zero left out, has a
  // byte of its own that is neither "}" nor a line feed.
  bool carried = true;
  std::size_t at = kHeaderSize;
  for (std::int32_t record = 0; record < report.Number; ++record) {
    const std::size_t length = get_le32(bytes.data() + at + kLengthOffset);
    std::size_t count = length;
    const auto unit_at = [&](std::size_t k) {
      const std::size_t offset = at + kRecordHeadSize + 2 * k;
      return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset]) |
                                   static_cast<unsigned char>(bytes[offset + 1]) << 8);
    };
    if (count > 0 && unit_at(count - 1) == 0) --count;
    for (std::size_t k = 0; k < count; ++k) {
      const unsigned unit = unit_at(k);
      carried &=
          ((unit >= 1 && unit <= 0xBF) || (unit >= 0x410 && unit <= 0x44F)) && unit != '}' && unit != '\n';
    }
    at += kRecordHeadSize + 2 * length;
  }
  check((report.form == ListingForm::single_byte) ==
            (carried && !report.single_byte_reads_as_utf8 && !report.single_byte_refused),
        "the unpacker chooses the wrong form" + where);
  if (report.form == ListingForm::single_byte) {
    check(listing == *single_byte.listing, "the chosen single-byte listing differs" + where);
  }
  if (report.not_packer_form.count > 0) return;
  std::string repacked;
  try {
    repacked = pack_listing(listing);
  } catch (const InputError& error) {
    throw FuzzFinding("the chosen listing does not pack, line " + std::to_string(error.line) + ": " +
                      error.what() + where);
  }
  check(repacked == as_packer_writes(bytes, report.Number),
        "the chosen listing packs to another table" + where);
}

// What the unpacker says of a table, as one line to compare.
std::string told(const Unpacked& unpacked) {
  const UnpackReport& r = unpacked.report;
  std::string text = describe(unpacked) + " " + std::to_string(static_cast<int>(r.form)) +
                     (r.single_byte_reads_as_utf8 ? " utf8" : "") +
                     (r.single_byte_refused ? " refused" : "") + (r.other_head_v ? " head_v" : "") + " " +
                     std::to_string(r.trailing_bytes);
  for (const std::string& message : messages_of(r, UnpackedInto::listing).warnings) text += "; " + message;
  return text;
}

// On several threads the records are converted block by block out of order
// and taken in order: the same listing, report and error in every form, also
// as the bytes trickle in.
void check_threads(const Unpacked& single_byte, std::string_view bytes) {
  const auto unpacked_as = [&](ListingEncoding encoding, unsigned threads, std::size_t most,
                               std::size_t block_size = kPipelineBlock, std::size_t room = kPipelineRoom) {
    Unpacked unpacked;
    try {
      const ReopenTable reopen = [&] {
        return open_table(make_input_buffer(trickle_source(bytes, most), 1 + bytes.size() % 11));
      };
      TableReader reader = reopen();
      std::string listing;
      unpacked.report = write_listing(reader, string_rewritable(listing), encoding, reopen,
                                      Threads{threads, {}, block_size, room});
      search_duplicates(unpacked.report, threads);
      unpacked.listing = std::move(listing);
    } catch (const TableError& error) {
      unpacked.error = error.what();
    }
    return unpacked;
  };
  const Unpacked on_threads = unpack_from(make_input_buffer(memory_source(bytes)), 3);
  check(told(on_threads) == told(single_byte) && on_threads == single_byte,
        "on several threads the single-byte form gives " + told(on_threads) + " instead of " +
            told(single_byte) + " for " + excerpt(bytes));
  for (const ListingEncoding encoding : {ListingEncoding::detect, ListingEncoding::utf8}) {
    const Unpacked one = unpacked_as(encoding, 1, bytes.size() + 1);
    for (const std::size_t most : {bytes.size() + 1, 1 + bytes.size() % 7}) {
      const Unpacked several = unpacked_as(encoding, 4, most);
      check(told(several) == told(one) && several.listing == one.listing,
            "on several threads the listing or report differs: " + told(several) + " instead of " +
                told(one) + " for " + excerpt(bytes));
    }
    // Blocks of a record or a few each, so that short tables reach the cuts,
    // with room for a few blocks or fewer, so that they reach the waits for
    // it.
    for (const unsigned threads : {1u, 3u}) {
      const std::size_t block_size = 1 + bytes.size() % 29;
      const Unpacked cut =
          unpacked_as(encoding, threads, bytes.size() + 1, block_size, block_size * (bytes.size() % 11));
      check(told(cut) == told(one) && cut.listing == one.listing,
            "in small blocks the listing or report differs: " + told(cut) + " instead of " + told(one) +
                " for " + excerpt(bytes));
    }
  }
}

// The catalog's entries are made block by block too: the same catalog,
// report and error on one thread and on several, in small blocks and with
// little room for them.
void check_catalog_threads(std::string_view bytes) {
  const auto unpacked_as = [&](const Threads& threads) {
    std::string told;
    try {
      CatalogReport report;
      told = unpack_to_catalog(bytes, CatalogKind::po, &report, nullptr, {}, threads);
      const ReportMessages messages = messages_of(report.table, UnpackedInto::catalog);
      // Appended part by part: GCC 12 at -O3 warns of an overlap in "\n" + ...
      told.append("\n").append(std::to_string(report.entries));
      told.append(" ").append(std::to_string(report.table.trailing_bytes));
      for (const std::string& message : messages.errors) told += "; " + message;
      for (const std::string& message : messages.warnings) told += "; " + message;
    } catch (const TableError& error) {
      told = error.what();
    }
    return told;
  };
  const std::string one = unpacked_as(Threads{});
  const std::size_t block_size = 1 + bytes.size() % 29;
  for (const Threads& threads : {Threads{3, {}}, Threads{1, {}, block_size},
                                 Threads{4, {}, block_size, block_size * (bytes.size() % 11)}}) {
    const std::string several = unpacked_as(threads);
    check(several == one, "on " + std::to_string(threads.count) + " threads in blocks of " +
                              std::to_string(threads.block_size) +
                              " bytes the catalog or its report differs for " + excerpt(bytes));
  }
}

}  // namespace

// The unpacker reads a table only once its signature has matched, but the
// walk never looks at those bytes, so every input is walked: no fuzzing time
// is lost on inputs whose signature a mutation broke.
void fuzz_table(std::string_view bytes) {
  check_signature_test(bytes);
  const Unpacked whole = unpack_from(make_input_buffer(memory_source(bytes)));
  const Unpacked trickled =
      unpack_from(make_input_buffer(trickle_source(bytes, 1 + bytes.size() % 7), 1 + bytes.size() % 11));
  check(trickled == whole, "reading a few bytes at a time into a small buffer gives " + describe(trickled) +
                               " instead of " + describe(whole) + " for " + excerpt(bytes));
  const ReferenceUnpack reference = reference_unpack(bytes);
  check(whole == reference,
        "the unpacker gives " + describe(whole) + " where a plain reading gives " +
            (reference.listing
                 ? "a listing of " + std::to_string(reference.listing->size()) + " bytes, or another report,"
                 : "an error") +
            " for " + excerpt(bytes));
  if (whole.listing) check_listing(whole, bytes);
  if (whole.listing) check_chosen_form(whole, bytes);
  check_threads(whole, bytes);
  check_catalog_threads(bytes);
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_table, data, size);
}
#endif
