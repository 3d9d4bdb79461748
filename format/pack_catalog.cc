#include "format/pack_catalog.h"

#include <limits>
#include <utility>
#include <vector>

#include "format/encoding.h"
#include "format/table_format.h"

namespace qln {

TranslationEntry translation_entry(const CatalogEntry& entry) {
  TranslationEntry translation;
  // The line of the text, where msgfmt names a fault in it.
  translation.place = entry.text_line;
  translation.ID = entry.ID;
  translation.state = entry.state;
  translation.translated = entry.translation;
  translation.text = entry.text;
  translation.has_original = true;
  translation.original = entry.original;
  translation.printf_off = entry.no_c_format;
  return translation;
}

HeldTranslation hold_catalog(ByteSource catalog, bool use_fuzzy, const EntryChecks* checks,
                             CatalogCounts* counts) {
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  reader.decode_originals = checks != nullptr;
  HeldTranslation held;
  CatalogEntry entry;
  while (next_catalog_entry(reader, entry)) hold_entry(held, translation_entry(entry), checks);
  finish_holding(held);
  if (counts != nullptr) *counts = reader.counts;
  return held;
}

namespace {

constexpr std::int32_t kMostEntries = std::numeric_limits<std::int32_t>::max();

// Where a block starts best: a line that starts an entry (msgctxt, msgid,
// obsolete or previous ones too) or holds a comment, after a blank line,
// as gettext's tools write catalogs. A block that starts elsewhere shows
// itself (its first token may go on with the block before, or that block
// ends where an entry is not complete), and the reading goes on from the
// block before without blocks.
bool starts_an_entry(std::string_view line) {
  const auto keyword = [](std::string_view rest) {
    return rest.starts_with("msgctxt") || rest.starts_with("msgid");
  };
  if (keyword(line)) return true;
  if (line.empty() || line[0] != '#') return false;
  if (line.size() == 1 || (line[1] != '~' && line[1] != '|')) return true;
  std::size_t at = line[1] == '~' && line.size() > 2 && line[2] == '|' ? 3 : 2;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return keyword(line.substr(at));
}

// A block cuts where no entry starts after a blank line only once it holds
// this many times its size, so that a catalog without blank lines between
// its entries (which is then read without blocks from there) still reads
// in bounded room.
constexpr std::size_t kBlocksWithoutBlankLine = 8;

// The catalog cut into blocks of whole lines.
struct CatalogBlocks {
  ByteSource source;
  std::size_t block_size = kPipelineBlock;
  BlockBytes kept;  // read past the last cut
  std::uint64_t offset = 0;
  bool source_ended = false;
};

// Looks for the last place where an entry starts after a blank line among
// the lines that start past `scanned`, going back from the end, and moves
// `scanned` on to the last line feed, `searched` to the end: each byte is
// searched for a line feed once, however long a block grows without a cut
// (a line of many megabytes too), and each line's start looked at again
// only while it is too short to tell.
void look_for_cut(std::string_view bytes, std::size_t& scanned, std::size_t& searched,
                  std::size_t& preferred) {
  // No line feed stands between `scanned` and `searched`.
  const auto line_feed_before = [&](std::size_t end) {
    if (end > searched) {
      const std::size_t found = bytes.substr(searched, end - searched).rfind('\n');
      if (found != std::string_view::npos) return searched + found;
      end = searched;
    }
    return end > scanned && bytes[scanned] == '\n' ? scanned : std::string_view::npos;
  };
  const std::size_t last_line_feed = line_feed_before(bytes.size());
  for (std::size_t end = bytes.size(); end > scanned;) {
    const std::size_t line_feed = line_feed_before(end);
    if (line_feed == std::string_view::npos) break;
    const std::size_t start = line_feed + 1;
    const std::string_view line = bytes.substr(start);
    // The longest start that tells is "#~| msgctxt".
    const bool told = line.size() >= 16 || line.find('\n') != std::string_view::npos;
    const std::string_view before = bytes.substr(0, line_feed);
    if (told && !line.empty() && (line[0] == 'm' || line[0] == '#') &&
        (before.ends_with('\n') || before.ends_with("\n\r")) && starts_an_entry(line)) {
      preferred = start;
      break;
    }
    end = line_feed;
  }
  if (last_line_feed != std::string_view::npos) scanned = std::max(scanned, last_line_feed);
  searched = bytes.size();
}

bool read_catalog_block(CatalogBlocks& blocks, BlockBytes& block) {
  const std::size_t cut = read_to_cut(blocks.kept, block, blocks.block_size, [&] {
    std::size_t cut = 0;
    bool short_read = false;
    std::size_t scanned = 0, searched = 0, preferred = 0;
    for (;;) {
      if (blocks.source_ended) {
        cut = block.size;
        break;
      }
      // A pipe that has nothing more for now may have given the entry that
      // fails, which is then told at once.
      if (block.size >= blocks.block_size || short_read) {
        const std::string_view bytes(block.data.data(), block.size);
        look_for_cut(bytes, scanned, searched, preferred);
        cut = preferred;
        // `scanned` is then at the last line feed, if there is one.
        if (cut == 0 && block.size >= kBlocksWithoutBlankLine * blocks.block_size && bytes[scanned] == '\n')
          cut = scanned + 1;
        if (cut > 0) break;
      }
      short_read = read_into_block(block, blocks.source, blocks.block_size, blocks.source_ended);
    }
    return cut;
  });
  blocks.offset += cut;
  return cut > 0;
}

// What the header before a block says, which its entries are read with.
struct HeaderState {
  bool header_seen = false;
  bool ascii_only = false;
};

// What a block of the catalog becomes, read from its start as the start of
// an entry, in a header state assumed before the blocks before it were read.
struct CatalogBlock {
  OutputBuffer records;  // gathered
  GatheredIds ids;       // at the entries' first lines, counted from 1 in the block
  CatalogCounts counts;
  std::uint64_t lines = 0;  // all of the block's, where it did not fail
  HeaderState assumed, after;
  // Its first token may go on with the block before, which is then read
  // again with this one, without blocks.
  bool goes_on = false;
  bool header_met = false;  // a header entry is in the block
  // The block ends where an entry is not complete, or seems not to be: it
  // is read again from its start with what follows.
  bool incomplete = false;
  bool failed = false;  // the catalog fails in the block, as `error` says
  InputError error{0, ""};
  // Comments at the block's end, which belong to the entry after it.
  PendingComments pending;
  // What the checks found, entry by entry, at the lines of the texts in
  // the block, to be told in the catalog's order.
  struct Found {
    std::uint64_t place;
    std::int32_t ID;
    std::vector<Finding> findings;
  };
  std::vector<Found> found;
  PoReader reader;
};

std::size_t room_of_block(const CatalogBlock& block) {
  const PoReader& reader = block.reader;
  std::size_t found = room_of(block.found);
  for (const CatalogBlock::Found& one : block.found) {
    found += room_of(one.findings);
    for (const Finding& finding : one.findings) found += finding.message.capacity();
  }
  return held_by(block.records) + block.ids.room() + found + room_of(reader.in.data) +
         room_of(reader.context) + room_of(reader.msgid) + room_of(reader.msgstr) + room_of(reader.units) +
         room_of(reader.original_units);
}

void convert_catalog_block(bool first, bool use_fuzzy, const CheckOptions* checks, HeaderState assumed,
                           std::string_view bytes, CatalogBlock& block) {
  // A record holds a text once, in at most two bytes for each of its bytes
  // in the msgstr, which the msgid beside it at least matches in most entries.
  start_gathering(block.records, bytes.size() + 4096);
  block.ids.clear();
  block.found.clear();
  block.assumed = assumed;
  block.incomplete = block.failed = false;
  PoReader& reader = block.reader;
  open_po_block(reader, bytes, first, use_fuzzy, assumed.header_seen, assumed.ascii_only);
  reader.decode_originals = checks != nullptr;
  block.goes_on = !first && goes_on_from_before(reader);
  CatalogEntry entry;
  std::vector<Finding> findings;
  try {
    while (next_catalog_entry(reader, entry)) {
      append_string_record(block.records, entry.ID, entry.text);
      block.ids.add(entry.ID, static_cast<std::uint32_t>(entry.line_number));
      if (checks == nullptr) continue;
      const TranslationEntry translation = translation_entry(entry);
      findings.clear();
      check_entry(translation, entry.original, *checks, findings);
      if (!findings.empty()) block.found.push_back({translation.place, entry.ID, findings});
    }
  } catch (const InputError& error) {
    // A fault where the block ends may be the next block's to mend.
    block.incomplete = reader.at_end;
    block.failed = !reader.at_end;
    block.error = error;
  }
  block.lines = reader.line_number;
  block.counts = reader.counts;
  block.after = {reader.header_seen, reader.ascii_only};
  block.header_met = reader.header_met;
  block.pending = reader.pending;
}

bool has_high_bytes(std::string_view bytes) { return ascii_prefix(bytes) != bytes.size(); }

void add_counts(CatalogCounts& counts, const CatalogCounts& more) {
  counts.translated += more.translated;
  counts.fuzzy += more.fuzzy;
  counts.untranslated += more.untranslated;
}

}  // namespace

CatalogCounts pack_catalog_stream(ByteSource catalog, bool use_fuzzy, RewritableSink table,
                                  const Threads& threads, const EntryChecks* checks) {
  const CheckOptions* const check_options = checks != nullptr ? &checks->options : nullptr;
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  OutputBuffer out = make_output_buffer(table.write);
  // The count is known only at the end; until then the header holds 0.
  append_table_header(out, 0);
  flush(out);

  CatalogBlocks blocks;
  blocks.source = std::move(reader.in.source);
  blocks.block_size = threads.block_size;
  const std::string_view unread_bytes(unread(reader.in), available(reader.in));
  blocks.kept.data.assign(unread_bytes.begin(), unread_bytes.end());
  blocks.kept.size = unread_bytes.size();
  blocks.offset = reader.in.offset;
  blocks.source_ended = reader.in.source_ended;
  // The blocks after the first are read as if the first had held the
  // header; where that is not so and it matters, a block is read again.
  BlockPipeline<CatalogBlock> pipeline(
      threads, [&blocks](BlockBytes& block) { return read_catalog_block(blocks, block); },
      [use_fuzzy, check_options](std::uint64_t index, std::string_view bytes, CatalogBlock& block) {
        convert_catalog_block(index == 0, use_fuzzy, check_options, {index > 0, false}, bytes, block);
      },
      room_of_block);
  pipeline.start();

  HeaderState state;  // after the blocks taken
  DuplicateIds seen;
  CatalogCounts counts;
  std::int32_t Number = 0;
  std::uint64_t line = 0;
  PendingComments pending;
  // A block is taken once the next one is known not to go on with it.
  CatalogBlock delayed;
  BlockBytes delayed_bytes;
  bool have_delayed = false;
  const auto take_delayed = [&] {
    const CatalogBlock& block = delayed;
    have_delayed = false;
    note_counted_ids(seen, block.ids, line, Number);
    add_counts(counts, block.counts);
    if (block.records.used > 0) out.sink(gathered(block.records));
    for (const CatalogBlock::Found& found : block.found)
      checks->found({line + found.place, {}}, found.ID, found.findings);
    if (block.failed) throw InputError(line + block.error.line, block.error.what(), block.error.column);
    line += block.lines;
    state = block.after;
    pending = block.pending;
  };
  // Where the blocks cannot be taken as they were read, the reader reads on
  // from the start of the block it is at, to the end.
  std::vector<char> rest;
  bool reading_on = false;
  for (;;) {
    Block<CatalogBlock>* taken = pipeline.next();
    if (have_delayed) {
      if (taken != nullptr && taken->result.goes_on) {
        const std::string_view before = bytes_of(delayed_bytes), bytes = bytes_of(taken->bytes);
        rest.assign(before.begin(), before.end());
        rest.insert(rest.end(), bytes.begin(), bytes.end());
        reading_on = true;
        break;
      }
      take_delayed();
    }
    if (taken == nullptr) break;
    CatalogBlock& block = taken->result;
    const std::string_view bytes = bytes_of(taken->bytes);
    // Read in a header state other than the one the blocks before left:
    // again where that matters; elsewhere it holds no header entry, and the
    // state goes on as it was.
    if ((block.assumed.header_seen != state.header_seen &&
         (block.header_met || block.failed || block.incomplete)) ||
        (block.assumed.ascii_only != state.ascii_only && has_high_bytes(bytes))) {
      convert_catalog_block(taken->index == 0, use_fuzzy, check_options, state, bytes, block);
    } else if (block.assumed.header_seen != state.header_seen ||
               block.assumed.ascii_only != state.ascii_only) {
      block.after = state;
    }
    if (block.incomplete || pending.any()) {
      rest.assign(bytes.begin(), bytes.end());
      reading_on = true;
      break;
    }
    std::swap(delayed, block);
    std::swap(delayed_bytes, taken->bytes);
    have_delayed = true;
    // A fault before the block's end stands whatever follows: told at once,
    // not once a pipe that stalls has given the next block.
    if (delayed.failed) take_delayed();
  }
  if (reading_on) {
    const std::vector<char> ahead = pipeline.stop();
    const std::uint64_t offset = blocks.offset - ahead.size() - rest.size();
    rest.insert(rest.end(), ahead.begin(), ahead.end());
    const std::string_view kept = bytes_of(blocks.kept);
    rest.insert(rest.end(), kept.begin(), kept.end());
    reader.in = resume_input(std::move(blocks.source), std::move(rest), offset);
    reader.in.source_ended = blocks.source_ended;
    reader.line_number = line;
    reader.header_seen = state.header_seen;
    reader.ascii_only = state.ascii_only;
    reader.pending = pending;
    reader.seen = std::move(seen);
    reader.counts = counts;
    reader.decode_originals = checks != nullptr;
    CatalogEntry entry;
    while (next_catalog_entry(reader, entry)) {
      if (Number == kMostEntries) throw InputError(entry.line_number, "more than 2147483647 entries");
      ++Number;
      append_string_record(out, entry.ID, entry.text);
      if (checks != nullptr) run_checks(translation_entry(entry), entry.original, *checks);
    }
    counts = reader.counts;
  } else {
    pipeline.stop();
    check_unique_ids(seen, threads.count);
  }
  flush(out);
  char count[4];
  put_le32(count, static_cast<std::uint32_t>(Number));
  table.patch(kNumberOffset, std::string_view(count, sizeof count));
  return counts;
}

std::string pack_catalog(std::string_view catalog, bool use_fuzzy, CatalogCounts* counts,
                         const Threads& threads) {
  std::string table;
  const CatalogCounts counted =
      pack_catalog_stream(memory_source(catalog), use_fuzzy, string_rewritable(table), threads);
  if (counts != nullptr) *counts = counted;
  return table;
}

}  // namespace qln
