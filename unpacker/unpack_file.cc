/*
 * Unpacks a table file into a listing file and tells the caller's events about counts, backups and
 * losses. open_table_file tests the signature before the header is parsed, and unpack_file then
 * streams the records through write_listing into a replacement file. The replacement is committed
 * only after the whole table has been read, so a damaged table leaves the earlier listing in
 * place. Loss warnings come last, after a successful conversion or check.
 */
#include "unpacker/unpack_file.h"

#include <optional>
#include <sstream>

#include "common/platform.h"
#include "common/table_format.h"
#include "unpacker/unpack.h"

namespace qln {

namespace {

// Stays silent when nothing was affected. With a count of 7 and five stored IDs, the text reads
// "in 7 strings (ID 1, 2, 3, 4, 5 and 2 more)".
void warn(ConversionEvents& events, const std::string& table_name, const AffectedStrings& affected,
          const char* what) {
  if (affected.count == 0) return;
  std::ostringstream text;
  text << table_name << ": " << what << ", in " << affected.count
       << (affected.count == 1 ? " string" : " strings") << " (ID";
  for (std::size_t i = 0; i < affected.first_ids.size(); ++i) {
    text << (i == 0 ? " " : ", ") << affected.first_ids[i];
  }
  if (affected.count > affected.first_ids.size())
    text << " and " << affected.count - affected.first_ids.size() << " more";
  text << "); packing the listing again will change them";
  events.warned(text.str());
}

void report_losses(ConversionEvents& events, const std::string& table_name, const UnpackReport& report) {
  warn(events, table_name, report.without_own_byte, "code units that no listing byte stands for");
  warn(events, table_name, report.unlistable_byte, "a \"}\" or a line feed in the text");
  warn(events, table_name, report.cut_at_zero, "a zero code unit that ends the text early");
  warn(events, table_name, report.not_packer_form,
       "no single zero code unit closing the text, as the packer writes it");
  if (report.trailing_bytes > 0) {
    events.warned(table_name + ": " + std::to_string(report.trailing_bytes) +
                  " bytes follow the records, which the header counts as " + std::to_string(report.Number) +
                  "; that count may be wrong");
  }
}

// The table's own name before a message about its contents.
template <typename Step>
auto naming_table(const std::string& table_name, Step step) {
  try {
    return step();
  } catch (const TableError& error) {
    throw TableError(table_name + ": " + error.what());
  }
}

}  // namespace

// Returns the reason for refusing the table, or nothing when the signature matches. It looks at
// the buffered bytes without consuming them, so open_table can still read the header from its
// first byte.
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

// The opened file is placed in the caller's optional because the returned reader goes on reading
// from it; the caller must keep it alive as long as the reader. A file that cannot be opened and
// one with a wrong signature both end as NotATable, told apart by the flag.
TableReader open_table_file(const std::string& table_name, std::optional<InputFile>& file) {
  try {
    file.emplace(open_input(table_name));
  } catch (const FileError& error) {
    throw NotATable(error.what(), false);
  }
  InputBuffer table = make_input_buffer(source_of(*file));
  if (std::optional<std::string> why = rejection(table_name, table)) throw NotATable(*why, true);
  return naming_table(table_name, [&] { return open_table(std::move(table)); });
}

std::int64_t unpack_file(const std::string& table_name, const std::string& listing_name,
                         const Request& options, ConversionEvents& events) {
  std::optional<InputFile> table_file;
  TableReader reader = open_table_file(table_name, table_file);
  // Reported as soon as the header is read, so the count is known even if a later record turns out
  // to be damaged.
  events.counted(reader.Number);

  UnpackReport report;
  if (options.check) {
    // A check makes the same full pass with a sink that drops everything, so it finds the same
    // damage and losses without touching a file.
    report = naming_table(table_name, [&] { return write_listing(reader, [](std::string_view) {}); });
  } else {
    ReplacementFile listing =
        create_output(listing_name, FileMode::text, options.no_backup ? Backup::none : Backup::keep);
    report = naming_table(table_name, [&] { return write_listing(reader, sink_of(listing)); });
    const CommitResult committed = commit(listing);
    if (committed.backup_kept) {
      events.noted("kept the earlier " + listing_name + " as " + committed.backup_name);
    }
  }
  report_losses(events, table_name, report);
  return reader.Number;
}

}  // namespace qln
