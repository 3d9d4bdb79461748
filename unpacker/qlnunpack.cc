#include "unpacker/qlnunpack.h"

#include <exception>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "common/file_name.h"
#include "common/listing_format.h"
#include "common/platform.h"
#include "common/table_format.h"
#include "unpacker/unpack.h"

namespace qln {

namespace {

// Why the table is not a string table, or nothing when its signature matches.
std::optional<std::string> rejection(const std::string& table_name, InputBuffer& table) {
  fill(table, kSignature.size());
  switch (check_signature(std::string_view(unread(table), available(table)))) {
    case SignatureCheck::matches:
      return std::nullopt;
    case SignatureCheck::too_short:
      return table_name + ": the file is shorter than the 8-byte signature \"QUILLANE\"";
    case SignatureCheck::differs:
      break;
  }
  return table_name + ": the file does not start with the signature \"QUILLANE\"";
}

void warn(Console& console, const std::string& table_name, const AffectedStrings& affected,
          const char* what) {
  if (affected.count == 0) return;
  console.err << "qlnunpack: warning: " << table_name << ": " << what << ", in " << affected.count
              << (affected.count == 1 ? " string" : " strings") << " (ID";
  for (std::size_t i = 0; i < affected.first_ids.size(); ++i) {
    console.err << (i == 0 ? " " : ", ") << affected.first_ids[i];
  }
  if (affected.count > affected.first_ids.size()) {
    console.err << " and " << affected.count - affected.first_ids.size() << " more";
  }
  console.err << "); packing the listing again will change them\n";
}

void report_losses(Console& console, const std::string& table_name, const UnpackReport& report) {
  warn(console, table_name, report.without_own_byte, "code units that no listing byte stands for");
  warn(console, table_name, report.unlistable_byte, "a \"}\" or a line feed in the text");
  warn(console, table_name, report.cut_at_zero, "a zero code unit that ends the text early");
  warn(console, table_name, report.not_packer_form,
       "no single zero code unit closing the text, as the packer writes it");
  if (report.trailing_bytes > 0) {
    console.err << "qlnunpack: warning: " << table_name << ": " << report.trailing_bytes
                << " bytes follow the records, which the header counts as " << report.Number
                << "; that count may be wrong\n";
  }
}

}  // namespace

int run_qlnunpack(Console& console) {
  console.out << "qlnunpack: unpacks a string table into a text listing\n"
              << kVersion << "\nEnter a valid .qln file without extension: \n"
              << std::flush;

  std::string typed_name;
  if (!read_typed_name(console, "qlnunpack", typed_name)) return 1;
  const std::string table_name = derive_file_name(typed_name, ".qln");
  const std::string listing_name = derive_file_name(table_name, ".txt");
  const std::int64_t start = monotonic_ms();

  try {
    std::optional<InputFile> table_file;
    std::optional<std::string> why_rejected;
    InputBuffer table;
    try {
      table_file = open_input_file(table_name);
      table = make_input_buffer(source_of(*table_file));
      why_rejected = rejection(table_name, table);
    } catch (const FileError& error) {
      why_rejected = error.what();
    }
    if (why_rejected) {
      console.out << "Entered Filename isn't Quillane\n" << std::flush;
      console.err << "qlnunpack: " << *why_rejected << "\n";
      console.pause();
      return kRejectedStatus;
    }

    TableReader reader;
    try {
      reader = open_table(std::move(table));
    } catch (const TableError& error) {
      throw TableError(table_name + ": " + error.what());
    }
    console.out << "Quantity of strings: " << reader.Number << "\n" << std::flush;

    ReplacementFile listing = create_replacement(listing_name, FileMode::text);
    UnpackReport report;
    try {
      report = write_listing(reader, sink_of(listing));
    } catch (const TableError& error) {
      throw TableError(table_name + ": " + error.what());
    }
    commit(listing);

    const auto elapsed = static_cast<std::int32_t>(monotonic_ms() - start);
    report_losses(console, table_name, report);
    console.out << " time unpacking: " << format_seconds(elapsed) << " seconds\n" << std::flush;
  } catch (const std::exception& error) {
    console.err << "qlnunpack: " << error.what() << "\n";
    console.pause();
    return 1;
  }
  console.pause();
  return 0;
}

}  // namespace qln
