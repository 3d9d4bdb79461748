#include "program/unpack_file.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format/table_format.h"
#include "format/unpack.h"
#include "format/unpack_catalog.h"
#include "program/input_file.h"
#include "program/replacement_file.h"
#include "program/system_file.h"

namespace qln {

namespace {

void warn(ConversionEvents& events, const std::string& table_name, const AffectedStrings& affected,
          const char* what) {
  if (affected.count == 0) return;
  events.warned(table_name + ": " + what + ", in " + counted_strings(affected) +
                "; packing the listing again will change them");
}

void report_losses(ConversionEvents& events, const std::string& table_name, const UnpackReport& report) {
  warn(events, table_name, report.without_own_byte, "code units that no listing byte stands for");
  warn(events, table_name, report.unlistable_byte, "a \"}\" or a line feed in the text");
  warn(events, table_name, report.cut_at_zero, "a zero code unit that ends the text early");
  warn(events, table_name, report.not_packer_form,
       "no single zero code unit closing the text, as the packer writes it");
  warn(events, table_name, report.other_bl, "a \"bl\" byte other than 0");
  if (report.other_head_v) {
    events.warned(table_name +
                  ": the header's head_v is not the float 1.0; packing the listing again writes 1.0");
  }
  const std::string duplicates =
      duplicates_warning(table_name, find_duplicates(report.ids), PlaceKind::record);
  if (!duplicates.empty()) events.warned(duplicates);
  if (report.trailing_bytes > 0) {
    events.warned(table_name + ": " + std::to_string(report.trailing_bytes) +
                  " bytes follow the records, which the header counts as " + std::to_string(report.Number) +
                  "; that count may be wrong");
  }
}

// Why the listing is a Unicode one, when no --encoding asked for it.
void note_form(ConversionEvents& events, const std::string& listing_name, const UnpackReport& report,
               bool written) {
  std::ostringstream text;
  text << output_shown(listing_name) << (written ? ": written" : ": would be written")
       << " as a Unicode listing (UTF-8), since ";
  const AffectedStrings& affected = report.beyond_single_byte;
  if (affected.count == 0) {
    text << "its single-byte form would read back as UTF-8";
  } else {
    text << "the single-byte form cannot carry " << counted_strings(affected);
  }
  events.noted(text.str());
}

// The listing file as the unpacker needs it: started over in the Unicode
// form when the single-byte one turns out not to do.
RewritableSink rewritable_of(ReplacementFile& listing) {
  return {sink_of(listing), {}, [&listing] { restart(listing); }};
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

TableReader open_table_file(const std::string& table_name, std::optional<InputFile>& file,
                            bool keep_for_a_second_reading) {
  try {
    file.emplace(open_input(table_name));
  } catch (const FileError& error) {
    throw NotATable(error.what(), false);
  }
  if (keep_for_a_second_reading) keep_for_rewind(*file);
  InputBuffer table = make_input_buffer(source_of(*file));
  if (std::optional<std::string> why = rejection(input_shown(table_name), table)) throw NotATable(*why, true);
  return naming_table(input_shown(table_name), [&] { return open_table(std::move(table)); });
}

std::int64_t unpack_file(const std::string& table_name, const std::string& listing_name,
                         const Request& options, ConversionEvents& events) {
  // The table is read again from its start when the listing has to start
  // over in the Unicode form; a pipe's bytes are kept for that.
  std::optional<InputFile> table_file;
  TableReader reader = open_table_file(table_name, table_file, true);
  events.counted(reader.Number);

  const ReopenTable reopen = [&] {
    return naming_table(input_shown(table_name), [&] {
      rewind(*table_file);
      return open_table(make_input_buffer(source_of(*table_file)));
    });
  };
  const ListingEncoding encoding = listing_encoding_named(options.encoding);
  UnpackReport report;
  if (options.check) {
    report = naming_table(input_shown(table_name),
                          [&] { return write_listing(reader, discarding_sink(), encoding, reopen); });
  } else {
    ReplacementFile listing =
        create_output(listing_name, FileMode::text, options.no_backup ? Backup::none : Backup::keep);
    check_backup_spares(listing, {&table_name});
    report = naming_table(input_shown(table_name),
                          [&] { return write_listing(reader, rewritable_of(listing), encoding, reopen); });
    listing.single_byte_listing = report.form == ListingForm::single_byte;
    const CommitResult committed = commit(listing);
    if (committed.backup_kept) {
      events.noted("kept the earlier " + listing_name + " as " + committed.backup_name);
    }
  }
  if (encoding == ListingEncoding::detect && report.form == ListingForm::utf8) {
    note_form(events, listing_name, report, !options.check);
  }
  report_losses(events, input_shown(table_name), report);
  if (report.form == ListingForm::single_byte && report.single_byte_reads_as_utf8 &&
      encoding == ListingEncoding::single_byte) {
    events.warned(output_shown(listing_name) +
                  ": its bytes are also valid UTF-8, so qlnpack reads it as UTF-8 unless given "
                  "--encoding=single-byte");
  }
  return reader.Number;
}
std::int64_t unpack_catalog_file(const std::string& table_name, const std::string& catalog_name,
                                 const Request& options, ConversionEvents& events) {
  std::optional<InputFile> table_file, source_file;
  TableReader table = open_table_file(table_name, table_file);
  std::optional<TableReader> source;
  if (options.source) source.emplace(open_table_file(*options.source, source_file));
  events.counted((source ? *source : table).Number);
  const CatalogKind kind = options.format == "pot" ? CatalogKind::pot : CatalogKind::po;

  const auto write = [&](ByteSink sink) {
    CatalogReport report;
    try {
      report = write_catalog(table, source ? &*source : nullptr, kind, std::move(sink));
    } catch (const SourceTableError& error) {
      throw TableError(*options.source + ": " + error.what());
    } catch (const TableError& error) {
      throw TableError(table_name + ": " + error.what());
    }
    std::string message;
    const auto tell = [&](const std::string& name, const std::vector<std::string>& errors) {
      for (std::size_t i = 0; i < errors.size(); ++i) {
        message += (message.empty() ? "" : "; and ") + (i == 0 ? name + ": " : "") + errors[i];
      }
    };
    tell(table_name, report.errors);
    if (options.source) tell(*options.source, report.source_errors);
    if (!message.empty()) throw CatalogError(message + "; no catalog written (the listing forms carry them)");
    return report;
  };
  CatalogReport report;
  if (options.check) {
    report = write([](std::string_view) {});
  } else {
    ReplacementFile catalog =
        create_output(catalog_name, FileMode::text, options.no_backup ? Backup::none : Backup::keep);
    check_backup_spares(catalog, {&table_name, options.source ? &*options.source : nullptr});
    report = write(sink_of(catalog));
    const CommitResult committed = commit(catalog);
    if (committed.backup_kept)
      events.noted("kept the earlier " + catalog_name + " as " + committed.backup_name);
  }
  for (const std::string& warning : report.warnings) events.warned(table_name + ": " + warning);
  for (const std::string& warning : report.source_warnings) events.warned(*options.source + ": " + warning);
  return report.entries;
}

}  // namespace qln
