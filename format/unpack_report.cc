/*
 * Tallies what unpacking cannot carry over and turns the tally into one-line messages. Strings are
 * added through note_affected as a table is read; the two cannot_hold tests then tell whether a
 * catalog or a sheet is possible, and messages_of words the same counts as errors or warnings. The
 * phrases are built in layers: named_ids lists identifiers, counted_strings puts their number in
 * front, and described puts the fact before that.
 */
#include "format/unpack_report.h"

#include <string_view>

namespace qln {

namespace {

std::string described(const AffectedStrings& affected, std::string_view what) {
  return std::string(what) + ", in " + counted_strings(affected);
}

// The duplicated identifiers as the strings a catalog cannot hold are named.
AffectedStrings duplicated_ids(const Duplicates& duplicates) {
  // The full count is taken over even though the list is cut at kNamedIds, so that named_ids can
  // still tell how many are left out.
  AffectedStrings ids{duplicates.count, {}};
  for (const DuplicatedId& duplicate : duplicates.first) {
    if (ids.first_ids.size() < kNamedIds) ids.first_ids.push_back(duplicate.ID);
  }
  return ids;
}

std::string_view output_word(UnpackedInto into) {
  switch (into) {
    case UnpackedInto::listing:
      return "listing";
    case UnpackedInto::catalog:
      return "catalog";
    case UnpackedInto::sheet:
      return "sheet";
  }
  return "listing";  // not reached: the switch names every output
}

}  // namespace

// The list stops at kNamedIds while the count goes on, so a report stays small however many
// strings are affected. Identifiers keep the order of the calls, and one noted twice is listed and
// counted twice.
void note_affected(AffectedStrings& affected, std::int32_t ID) {
  if (affected.first_ids.size() < kNamedIds) affected.first_ids.push_back(ID);
  ++affected.count;
}

std::string named_ids(const AffectedStrings& affected) {
  std::string text = "(ID";
  for (std::size_t i = 0; i < affected.first_ids.size(); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(affected.first_ids[i]);
  }
  // The test also keeps the unsigned subtraction from wrapping. With 10 to 14 named and a count of
  // 7, the text is "(ID 10, 11, 12, 13, 14 and 2 more)".
  if (affected.count > affected.first_ids.size()) {
    text += " and " + std::to_string(affected.count - affected.first_ids.size()) + " more";
  }
  return text + ")";
}

std::string counted_strings(const AffectedStrings& affected) {
  return std::to_string(affected.count) + (affected.count == 1 ? " string " : " strings ") +
         named_ids(affected);
}

// Adds up only what rules a catalog out. Findings such as not_packer_form and only_in_input are
// warnings and leave it possible, and beyond_cell concerns workbooks alone.
bool catalog_cannot_hold(const UnpackReport& report) {
  return report.zero_unit.count + report.lone_surrogate.count + report.context_separator.count +
             report.duplicates.count >
         0;
}

// Differs from the catalog's test in one term: beyond_cell takes the place of context_separator.
bool sheet_cannot_hold(const UnpackReport& report) {
  return report.zero_unit.count + report.lone_surrogate.count + report.beyond_cell.count +
             report.duplicates.count >
         0;
}

ReportMessages messages_of(const UnpackReport& report, UnpackedInto into) {
  ReportMessages messages;
  const std::string output(output_word(into));
  const std::string cannot_hold = "; a " + output + " cannot hold them";
  // Does not look at `into`: a finding with a count above zero becomes an error, so a writer must
  // leave at zero the counts that do not concern its output.
  const auto refuse = [&](const AffectedStrings& affected, std::string_view what) {
    if (affected.count > 0) messages.errors.push_back(described(affected, what) + cannot_hold);
  };
  const auto warn = [&](const AffectedStrings& affected, std::string_view what, const std::string& then) {
    if (affected.count > 0) messages.warnings.push_back(described(affected, what) + "; " + then);
  };
  const std::string changed = "packing the " + output + " again will change them";

  refuse(report.zero_unit, "a zero code unit before the end of the text");
  refuse(report.lone_surrogate, "a lone surrogate code unit, which is no character");
  refuse(report.context_separator, "U+0004, which gettext keeps to separate msgctxt from msgid");
  refuse(report.beyond_cell, "more than 32767 characters, the most a cell holds");
  const std::uint64_t duplicated = report.duplicates.count;
  // A listing keeps every record, so there duplicates are only a warning, added further down.
  if (duplicated > 0 && into != UnpackedInto::listing) {
    messages.errors.push_back(std::to_string(duplicated) +
                              (duplicated == 1 ? " identifier that more than one record carries "
                                               : " identifiers that more than one record carries ") +
                              named_ids(duplicated_ids(report.duplicates)) + cannot_hold +
                              (into == UnpackedInto::sheet ? ", as its rows are found by them" : ""));
  }

  // The order of these calls is the order of the messages, and the tests compare whole lists.
  warn(report.without_own_byte, "code units that no listing byte stands for", changed);
  warn(report.unlistable_byte, "a \"}\" or a line feed in the text", changed);
  warn(report.cut_at_zero, "a zero code unit that ends the text early", changed);
  warn(report.not_packer_form, "no single zero code unit closing the text, as the packer writes it", changed);
  warn(report.other_bl, "a \"bl\" byte other than 0", changed);
  if (report.other_head_v) {
    messages.warnings.push_back("the header's head_v is not the float 1.0; packing the " + output +
                                " again writes 1.0");
  }
  if (duplicated > 0 && into == UnpackedInto::listing) {
    messages.warnings.push_back(duplicates_warning(report.duplicates, PlaceKind::record));
  }
  warn(report.only_in_input, "identifiers that the source table lacks",
       into == UnpackedInto::sheet ? "they are kept as rows after the others, with an empty Source"
                                   : "they are kept as obsolete entries (#~)");
  if (report.trailing_bytes > 0) {
    const std::uint64_t count = report.trailing_bytes;
    messages.warnings.push_back(std::to_string(count) + (count == 1 ? " byte follows" : " bytes follow") +
                                " the records, which the header counts as " + std::to_string(report.Number) +
                                "; that count may be wrong");
  }
  return messages;
}

}  // namespace qln
