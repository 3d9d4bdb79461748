#include "format/pack.h"

#include <limits>
#include <utility>
#include <vector>

#include "format/table_format.h"

namespace qln {

namespace {

constexpr std::int32_t kMostEntries = std::numeric_limits<std::int32_t>::max();

// What a block of the section's lines becomes: the records of its usual
// entries, up to the first line that is next_entry's to read.
struct SectionBlock {
  OutputBuffer records;                       // gathered
  GatheredIds ids;                            // at their lines, counted from 1 in the block
  std::uint32_t lines = 0;                    // lines read, before `stop`
  std::size_t stop = std::string_view::npos;  // where the line left to next_entry starts
  UsualNotes notes;                           // lines counted from 1 in the block
  std::u16string units;
};

std::size_t room_of_block(const SectionBlock& block) {
  return held_by(block.records) + block.ids.room() + room_of(block.units);
}

void convert_section_block(const EntryMode& mode, std::string_view bytes, SectionBlock& block) {
  // A record holds at most two bytes for each byte of its line.
  start_gathering(block.records, 2 * bytes.size());
  block.ids.clear();
  block.lines = 0;
  block.stop = std::string_view::npos;
  block.notes = {};
  UsualEntry entry;
  for (std::size_t at = 0; at < bytes.size();) {
    // Lines as next_line gives them: a carriage return before the line feed
    // dropped, the last line without one kept whole.
    const std::size_t line_feed = std::min(bytes.find('\n', at), bytes.size());
    std::string_view line = bytes.substr(at, line_feed - at);
    if (line_feed < bytes.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::uint32_t place = block.lines + 1;
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      if (!read_usual_entry(mode, line, block.units, entry)) {
        block.stop = at;
        return;
      }
      append_string_record(block.records, entry.ID, entry.text);
      block.ids.add(entry.ID, place);
      block.notes.multibyte |= entry.multibyte;
      if (entry.backslash && block.notes.backslash_line == 0) block.notes.backslash_line = place;
      if (entry.cr_marker && block.notes.cr_marker_line == 0) block.notes.cr_marker_line = place;
    }
    block.lines = place;
    at = line_feed + 1;
  }
}

// The section's usual entries, block by block on the threads given, from
// where the reader stands up to the next line that is next_entry's to read,
// in the reader's mode as it stands.
struct SectionPacking {
  explicit SectionPacking(const Threads& threads)
      : block_size(threads.block_size),
        pipeline(
            threads, [this](BlockBytes& block) { return read_section_block(lines, block); },
            [this](std::uint64_t, std::string_view bytes, SectionBlock& block) {
              convert_section_block(mode, bytes, block);
            },
            room_of_block) {}

  SectionBlocks lines;
  EntryMode mode;
  std::size_t block_size;
  BlockPipeline<SectionBlock> pipeline;  // last, as it reads the others
};

void pack_in_blocks(SectionPacking& packing, ListingReader& reader, OutputBuffer& out, DuplicateIds& ids,
                    std::int32_t& Number) {
  SectionBlocks& lines = packing.lines;
  lines.source = std::move(reader.in.source);
  lines.block_size = packing.block_size;
  const std::string_view unread_bytes(unread(reader.in), available(reader.in));
  lines.kept.data.assign(unread_bytes.begin(), unread_bytes.end());
  lines.kept.size = unread_bytes.size();
  lines.offset = reader.in.offset;
  lines.source_ended = reader.in.source_ended;
  lines.marker_met = false;
  reader.in = InputBuffer{};
  packing.mode = entry_mode(reader);

  BlockPipeline<SectionBlock>& pipeline = packing.pipeline;
  // A reading told from its bytes may become single-byte on its first
  // lines, which the blocks after are then read again for.
  pipeline.start(reader.tentative);
  flush(out);  // what went before goes first
  std::vector<char> rest;
  std::uint64_t line = reader.line_number;
  while (Block<SectionBlock>* taken = pipeline.next()) {
    const SectionBlock& block = taken->result;
    note_counted_ids(ids, block.ids, line, Number);
    const auto in_input = [line](std::uint64_t place) { return place == 0 ? 0 : line + place; };
    note_usual_entries(reader, {block.notes.multibyte, in_input(block.notes.backslash_line),
                                in_input(block.notes.cr_marker_line)});
    line += block.lines;
    const bool stops = block.stop != std::string_view::npos;
    if (stops) {
      const std::string_view bytes = bytes_of(taken->bytes);
      rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(block.stop), bytes.end());
    }
    // Last, as the block is the writing thread's from then on.
    if (block.records.used > 0) pipeline.write_behind([&out, &block] { out.sink(gathered(block.records)); });
    if (stops) break;
  }
  // next_entry reads on from the line left to it: its block's rest, the
  // blocks read ahead, and what was read past them.
  const std::vector<char> ahead = pipeline.stop();
  const std::uint64_t offset = lines.offset - ahead.size() - rest.size();
  rest.insert(rest.end(), ahead.begin(), ahead.end());
  const std::string_view kept = bytes_of(lines.kept);
  rest.insert(rest.end(), kept.begin(), kept.end());
  lines.kept.size = 0;
  reader.line_number = line;
  reader.in = resume_input(std::move(lines.source), std::move(rest), offset);
  reader.in.source_ended = lines.source_ended;
}

PackReport pack_once(ByteSource listing, ListingEncoding encoding, RewritableSink& table,
                     const Threads& threads) {
  ListingReader reader = open_listing(std::move(listing), encoding);
  OutputBuffer out = make_output_buffer(table.write);
  // The count is known only at the end; until then the header holds 0.
  append_table_header(out, 0);
  PackReport report;
  DuplicateIds ids;
  open_section(reader);
  SectionPacking packing(for_listing(threads));
  Entry entry;
  // Each line that is next_entry's to read may change how the ones after it
  // read (a listing told from its bytes turns out single-byte): the blocks
  // go on from the next line in the reader's mode as it is then.
  for (;;) {
    pack_in_blocks(packing, reader, out, ids, report.Number);
    if (!next_entry(reader, entry)) break;
    note_id(ids, entry.ID, entry.line_number);
    if (report.Number == kMostEntries) throw InputError(entry.line_number, "more than 2147483647 entries");
    ++report.Number;
    append_string_record(out, entry.ID, entry.text);
  }
  flush(out);
  char Number[4];
  put_le32(Number, static_cast<std::uint32_t>(report.Number));
  table.patch(kNumberOffset, std::string_view(Number, sizeof Number));
  report.ids = std::move(ids);
  report.form = reader.form;
  report.utf8_by_guess = read_as_utf8_by_guess(reader);
  report.backslash_line = reader.backslash_line;
  return report;
}

// Reads the listing's entries into `take`, and tells what the reading found.
template <typename Take>
PackReport read_listing(ByteSource listing, ListingEncoding encoding, Take take) {
  ListingReader reader = open_listing(std::move(listing), encoding);
  PackReport report;
  DuplicateIds ids;
  Entry entry;
  while (next_entry(reader, entry)) {
    note_id(ids, entry.ID, entry.line_number);
    if (report.Number == std::numeric_limits<std::int32_t>::max()) {
      throw InputError(entry.line_number, "more than 2147483647 entries");
    }
    ++report.Number;
    take(entry);
  }
  report.duplicates = find_duplicates(ids);
  report.form = reader.form;
  report.utf8_by_guess = read_as_utf8_by_guess(reader);
  report.backslash_line = reader.backslash_line;
  return report;
}

// Reads the listing with `once`, and where a tentative UTF-8 reading fails
// at a later line, again as single-byte after `start_over`.
template <typename Once>
PackReport read_again_if_needed(RereadableSource& listing, ListingEncoding encoding, bool can_start_over,
                                const std::function<void()>& start_over, Once once) {
  try {
    return once(listing.read, encoding);
  } catch (const NotUtf8AfterAll& error) {
    if (!listing.rewind || !can_start_over) {
      throw InputError(error.line, std::string(error.what()) +
                                       "; a listing that cannot be read twice must have its form given: "
                                       "--encoding=single-byte or --encoding=utf-8");
    }
    listing.rewind();
    start_over();
    PackReport report = once(listing.read, ListingEncoding::single_byte);
    report.read_again = true;
    report.not_utf8_line = error.line;
    report.not_utf8_problem = error.problem;
    return report;
  }
}

}  // namespace

PackReport pack(RereadableSource listing, ListingEncoding encoding, RewritableSink table,
                const Threads& threads) {
  const auto once = [&](ByteSource source, ListingEncoding form) {
    return pack_once(std::move(source), form, table, threads);
  };
  return read_again_if_needed(listing, encoding, static_cast<bool>(table.restart), table.restart, once);
}

void search_duplicates(PackReport& report, unsigned threads) {
  report.duplicates = find_duplicates(report.ids, threads);
  report.ids = {};
}

HeldTranslation hold_listing(RereadableSource listing, ListingEncoding encoding, PackReport& report) {
  HeldTranslation held;
  const auto once = [&](ByteSource source, ListingEncoding form) {
    return read_listing(std::move(source), form, [&](const Entry& entry) {
      TranslationEntry translation;
      translation.place = entry.line_number;
      translation.ID = entry.ID;
      translation.text = entry.text;
      hold_entry(held, translation, nullptr);
    });
  };
  report = read_again_if_needed(
      listing, encoding, true, [&] { held = HeldTranslation(); }, once);
  finish_holding(held);
  return held;
}

void check_listing_lengths(ByteSource listing, ListingEncoding encoding, const PackReport& packed,
                           const EntryChecks& checks) {
  read_listing(std::move(listing), packed.read_again ? ListingEncoding::single_byte : encoding,
               [&](const Entry& entry) {
                 TranslationEntry text;
                 text.place = entry.line_number;
                 text.ID = entry.ID;
                 text.text = entry.text;
                 run_checks(text, {}, checks);
               });
}

std::string escapes_off_note(const PackReport& report) {
  return "escapes are off, as the listing has no \"" + std::string(kUnicodeMark) +
         "\" head line: from line " + std::to_string(report.backslash_line) +
         " on, a backslash is read as itself and \"\\}\" ends a text; if they are meant as escapes, put that "
         "head line back above the \"@\" line";
}

std::string pack_listing(std::string_view listing, ListingEncoding encoding, PackReport* report,
                         const Threads& threads) {
  std::string table;
  PackReport result = pack(memory_rereadable(listing), encoding, string_rewritable(table), threads);
  search_duplicates(result, threads.count);
  if (report != nullptr) *report = std::move(result);
  return table;
}

}  // namespace qln
