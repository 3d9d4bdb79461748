#include "program/unpack_file.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format/table_format.h"
#include "format/unpack.h"
#include "format/unpack_catalog.h"
#include "format/unpack_report.h"
#include "format/unpack_sheet.h"
#include "program/file_name.h"
#include "program/input_file.h"
#include "program/process.h"
#include "program/replacement_file.h"
#include "program/system_file.h"

namespace qln {

namespace {

// What the table holds that its output will not carry back, each warning
// naming the table.
void warn_of(ConversionEvents& events, const std::string& table_name, const ReportMessages& messages) {
  for (const std::string& warning : messages.warnings) events.warned(about_input(table_name, warning));
}

// Why the listing is a Unicode one, when no --encoding asked for it.
void note_form(ConversionEvents& events, const std::string& listing_name, const UnpackReport& report,
               bool written) {
  std::ostringstream text;
  text << output_shown(listing_name) << (written ? ": written" : ": would be written")
       << " as a Unicode listing (UTF-8), since ";
  const AffectedStrings& affected = report.beyond_single_byte;
  if (affected.count == 0 && report.single_byte_refused) {
    text << "qlnpack would refuse its single-byte form, most of whose bytes beyond ASCII would read as UTF-8";
  } else if (affected.count == 0) {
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
    return holding(table_name, "the code units of one of its records", step);
  } catch (const TableError& error) {
    throw TableError(about_input(table_name, error.what()));
  }
}

// The tables of a catalog or sheet: the input table, and the source table
// when one is given, both opened and their signatures tested.
struct PairedTables {
  PairedTables(const std::string& table_name, const UnpackOptions& options)
      : table_name(table_name), options(options), table(open_table_file(table_name, table_file)) {
    if (options.source) source.emplace(open_table_file(*options.source, source_file));
  }

  TableReader* source_table() { return source ? &*source : nullptr; }

  // Runs the writing of the output, naming the table that turns out
  // damaged, and what a pairing holds when memory runs out.
  template <typename Step>
  auto holding_pairs(Step step) {
    try {
      return holding(table_name,
                     source ? "its strings, which a pairing with a source table holds all at once"
                            : "the code units of one of its records",
                     step);
    } catch (const SourceTableError& error) {
      throw TableError(about_input(*options.source, error.what()));
    } catch (const TableError& error) {
      throw TableError(about_input(table_name, error.what()));
    }
  }

  const std::string& table_name;
  const UnpackOptions& options;
  std::optional<InputFile> table_file, source_file;
  TableReader table;
  std::optional<TableReader> source;
  // What is told of each table, the input table first, named as messages
  // name it.
  struct Told {
    std::string name;
    ReportMessages messages;
  };
  std::vector<Told> told;
};

// Every table's reasons to fail in one message, each table named before
// its first; "" when there are none.
std::string refusals(const std::vector<PairedTables::Told>& told) {
  std::string refused;
  for (const PairedTables::Told& one : told) {
    const std::vector<std::string>& errors = one.messages.errors;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      refused += (refused.empty() ? "" : "; and ") + (i == 0 ? about_input(one.name, errors[i]) : errors[i]);
    }
  }
  return refused;
}

// The output written by `write` (given its sink), or only checked; the
// earlier output kept as a backup unless --no-backup, which may not replace
// an input; then the warnings about each table.
template <typename Write>
void write_paired_output(PairedTables& tables, const std::string& output_name, FileMode mode,
                         const UnpackOptions& options, ConversionEvents& events, Write write) {
  events.counted((tables.source ? *tables.source : tables.table).Number);
  if (options.check) {
    write([](std::string_view) {});
  } else {
    ReplacementFile output =
        create_output(output_name, mode, options.no_backup ? Backup::none : Backup::keep);
    check_backup_spares(output, {&tables.table_name, options.source ? &*options.source : nullptr});
    write(sink_of(output));
    const CommitResult committed = commit(output);
    if (committed.backup_kept)
      events.noted("kept the earlier " + output_name + " as " + committed.backup_name);
  }
  for (const PairedTables::Told& one : tables.told) warn_of(events, one.name, one.messages);
}

}  // namespace

std::optional<std::string> rejection(const std::string& table_name, InputBuffer& table) {
  fill(table, kSignature.size());
  switch (check_signature(std::string_view(unread(table), available(table)))) {
    case SignatureCheck::matches:
      return std::nullopt;
    case SignatureCheck::too_short:
      return about_input(table_name, "the file is shorter than the 8-byte signature \"QUILLANE\"");
    case SignatureCheck::differs:
      break;
  }
  return about_input(table_name, "the file does not start with the signature \"QUILLANE\"");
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
  if (std::optional<std::string> why = rejection(table_name, table)) throw NotATable(*why, true);
  return naming_table(table_name, [&] { return open_table(std::move(table)); });
}

std::int64_t unpack_file(const std::string& table_name, const std::string& listing_name,
                         const UnpackOptions& options, ConversionEvents& events) {
  // The table is read again from its start when the listing has to start
  // over in the Unicode form; a pipe's bytes are kept for that.
  std::optional<InputFile> table_file;
  TableReader reader = open_table_file(table_name, table_file, true);
  events.counted(reader.Number);

  const ReopenTable reopen = [&] {
    return naming_table(table_name, [&] {
      rewind(*table_file);
      return open_table(make_input_buffer(source_of(*table_file)));
    });
  };
  const ListingEncoding encoding = options.encoding;
  const Threads threads = conversion_threads(options.threads, *table_file);
  UnpackReport report;
  if (options.check) {
    report = naming_table(
        table_name, [&] { return write_listing(reader, discarding_sink(), encoding, reopen, threads); });
    naming_table(table_name, [&] { search_duplicates(report, threads.count); });
  } else {
    ReplacementFile listing =
        create_output(listing_name, FileMode::text, options.no_backup ? Backup::none : Backup::keep);
    check_backup_spares(listing, {&table_name});
    report = naming_table(
        table_name, [&] { return write_listing(reader, rewritable_of(listing), encoding, reopen, threads); });
    listing.single_byte_listing = report.form == ListingForm::single_byte;
    // The search for duplicated identifiers, which a warning needs, runs
    // while the bytes are made durable, and ends before they are in place.
    const std::exception_ptr unflushed = while_making_durable(threads, listing, [&] {
      naming_table(table_name, [&] { search_duplicates(report, threads.count); });
    });
    if (unflushed) std::rethrow_exception(unflushed);
    const CommitResult committed = commit(listing);
    if (committed.backup_kept) {
      events.noted("kept the earlier " + listing_name + " as " + committed.backup_name);
    }
  }
  if (encoding == ListingEncoding::detect && report.form == ListingForm::utf8) {
    note_form(events, listing_name, report, !options.check);
  }
  warn_of(events, table_name, messages_of(report, UnpackedInto::listing));
  if (report.form == ListingForm::single_byte && report.single_byte_reads_as_utf8 &&
      encoding == ListingEncoding::single_byte) {
    events.warned(output_shown(listing_name) +
                  ": its bytes are also valid UTF-8, so qlnpack reads it as UTF-8 unless given "
                  "--encoding=single-byte");
  }
  if (report.form == ListingForm::single_byte && report.single_byte_refused &&
      encoding == ListingEncoding::single_byte) {
    events.warned(output_shown(listing_name) +
                  ": most of its bytes beyond ASCII would read as UTF-8, so qlnpack refuses it unless given "
                  "--encoding=single-byte");
  }
  return reader.Number;
}

std::int64_t unpack_catalog_file(const std::string& table_name, const std::string& catalog_name,
                                 const UnpackOptions& options, ConversionEvents& events) {
  PairedTables tables(table_name, options);
  const Threads threads = conversion_threads(options.threads, *tables.table_file);
  CatalogReport report;
  // The same tables give the same catalog, so that unpacking again changes
  // nothing and keeps no backup.
  const auto date_of = [&](const std::optional<InputFile>& file) {
    return options.date ? *options.date : modification_time(*file).value_or(seconds_now());
  };
  const std::string project = table_name != kStandardStream     ? base_name(table_name)
                              : catalog_name != kStandardStream ? base_name(catalog_name)
                                                                : std::string();
  CatalogHeader header;
  header.project = project;
  if (options.language) header.language = *options.language;
  header.revision_time = date_of(tables.table_file);
  header.creation_time = tables.source ? date_of(tables.source_file) : header.revision_time;
  const auto write = [&](ByteSink sink) {
    report = tables.holding_pairs([&] {
      return write_catalog(tables.table, tables.source_table(), options.catalog, std::move(sink), header,
                           threads);
    });
    tables.told.push_back({table_name, messages_of(report.table, UnpackedInto::catalog)});
    if (options.source)
      tables.told.push_back({*options.source, messages_of(report.source, UnpackedInto::catalog)});
    const std::string refused = refusals(tables.told);
    if (!refused.empty()) throw CatalogError(refused + "; no catalog written (the listing forms carry them)");
  };
  write_paired_output(tables, catalog_name, FileMode::text, options, events, write);
  return report.entries;
}

std::int64_t unpack_sheet_file(const std::string& table_name, const std::string& sheet_name,
                               const UnpackOptions& options, ConversionEvents& events) {
  PairedTables tables(table_name, options);
  // A CSV is written on the caller's thread; a workbook is deflated on up
  // to four.
  const Threads threads = conversion_threads(options.threads, *tables.table_file);
  SheetReport report;
  const auto write = [&](ByteSink sink) {
    report = tables.holding_pairs([&] {
      return write_sheet(tables.table, tables.source_table(), options.sheet, std::move(sink), threads.count);
    });
    tables.told.push_back({table_name, table_messages(report)});
    if (options.source)
      tables.told.push_back({*options.source, messages_of(report.source, UnpackedInto::sheet)});
    const std::string refused = refusals(tables.told);
    if (!refused.empty()) throw SheetError(refused + "; no sheet written (the listing forms carry them)");
  };
  // A workbook is binary, and the CR LF of a CSV's rows is the format's own.
  write_paired_output(tables, sheet_name, FileMode::binary, options, events, write);
  return report.rows;
}

}  // namespace qln
