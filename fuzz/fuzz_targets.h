// The fuzz targets: one per entry point that reads outside input, plus the
// round trip between the two formats. Each takes any bytes and throws
// FuzzFinding when a promise about that input is broken; an error that the
// format code reports for bad input is no finding. libFuzzer runs them on
// generated input, and the corpus replay test on the committed files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/byte_stream.h"
#include "format/sheet.h"
#include "format/unpack.h"

namespace qln::fuzzing {

struct FuzzFinding : std::logic_error {
  using std::logic_error::logic_error;
};

// Any bytes as a listing: they pack to the table, or fail at the line, that
// the plain reference reading gives, the same however the bytes arrive and
// whichever line ends they use; the table reads back as the packer wrote it.
void fuzz_listing(std::string_view bytes);

// Any bytes as a table: they unpack to the listing and report that the plain
// reference reading gives, or fail where it does, the same however the bytes
// arrive; the listing packs again unless a text holds an unlistable byte.
void fuzz_table(std::string_view bytes);

// The bytes decoded into identifiers and texts that a listing can carry: the
// listing the unpacker would write for them packs to the table the packer
// would write, that table unpacks to the same listing, and its CR LF form
// packs to the same table.
void fuzz_round_trip(std::string_view bytes);

// The bytes split at zero bytes into command-line words: both programs'
// option parsers give a usage error of one line or a request made of the
// words, and the same again for the same words.
void fuzz_command_line(std::string_view bytes);

// Any bytes as a translation catalog: they pack to a table, or fail at a
// line inside them, the same however the bytes arrive and whichever line
// ends they use; the table written as a catalog or template packs back to
// the same table.
void fuzz_po(std::string_view bytes);

// The bytes decoded into identifiers and texts that a catalog can hold: the
// table of them comes back byte for byte through a catalog and through a
// template, and paired with a source table it gives the translation.
void fuzz_po_round_trip(std::string_view bytes);

// The bytes as an original and its translation, and the checks to run: each
// finding is a short line about the translation, the checks find
// independently of each other, and a text agrees with itself.
void fuzz_translation_checks(std::string_view bytes);

// Any bytes as a CSV or TSV: the reader gives the rows of a plain reading
// however the bytes arrive; they pack to a table, or fail at a line inside
// them, and the table comes back through each sheet format.
void fuzz_csv(std::string_view bytes);

// Any bytes as a workbook, or as the parts of one zipped here: they pack to
// a table or fail with the workbook's error, the same however the bytes are
// read, and the table comes back through each sheet format.
void fuzz_xlsx(std::string_view bytes);

// The bytes decoded into identifiers and texts that a sheet can hold: the
// table of them comes back byte for byte through each sheet format, alone
// and paired with a source table.
void fuzz_sheet_round_trip(std::string_view bytes);

inline void check(bool holds, const std::string& what) {
  if (!holds) throw FuzzFinding(what);
}

// The input handed over at most `most` bytes per read, as a pipe or a short
// read delivers it. `bytes` must outlive the source.
ByteSource trickle_source(std::string_view bytes, std::size_t most);

// Unpacks a table that the packer made, or that was made as it would make
// it: a table that does not unpack is a finding, described by `what`.
std::string unpack_made_table(const std::string& table, UnpackReport& report, const std::string& what);

// Whether the unpacker found nothing that would not pack back unchanged.
bool is_clean(const UnpackReport& report);

// A short readable excerpt of an input for a finding's message.
std::string excerpt(std::string_view bytes);

// Each string takes four bytes of identifier (an identifier seen before is
// left out), a length byte and that many units of two bytes each, fewer
// where the input ends. Units that the format cannot hold become others:
// those `cannot_hold` names the next value, a lone surrogate the letter
// "x". Where `long_text` is not 0, a length byte of 255 stands for a text
// of that many units, its first one repeated.
std::vector<std::pair<std::int32_t, std::u16string>> decode_strings(std::string_view bytes,
                                                                    bool (*cannot_hold)(char16_t unit),
                                                                    std::size_t long_text = 0);

// Packs a sheet that the sheet writer wrote: one that does not pack is a
// finding. `where` ends the finding's message.
std::string pack_written_sheet(const std::string& sheet, SheetFormat format, const std::string& where);

// A table that a sheet reader gave comes back byte for byte through every
// sheet format, unless a text holds what a sheet cannot: a zero unit, or a
// lone surrogate from a UTF-16 file. `reader` names the reader in a
// finding, `where` ends its message.
void check_back_through_every_sheet(const std::string& table, const std::string& reader,
                                    const std::string& where);

// libFuzzer's entry calls this: any exception that escapes a target, a
// finding or not, ends the run so that libFuzzer keeps the input.
inline int run_under_libfuzzer(void (*target)(std::string_view), const std::uint8_t* data, std::size_t size) {
  try {
    target(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz finding: %s\n", error.what());
    std::abort();
  }
  return 0;
}

}  // namespace qln::fuzzing
