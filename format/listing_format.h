// The text listing: a header line, an opening "@" marker, one entry line per
// string ("^ID = 12 {Hello}", or "^ID = 7 {}\t//empty" for an empty text) and
// a closing "@" marker. It comes in two forms with the same lines:
//   - single-byte: 0x00-0xBF stand for U+0000-U+00BF and 0xC0-0xFF for the
//     Cyrillic letters U+0410-U+044F; a backslash is a backslash;
//   - Unicode: UTF-8 after a byte-order mark, a "#Unicode listing" head line,
//     and escapes in the texts (\\ \} \n \r \t \0 \uXXXX), so that every
//     sequence of code units has a line.
// The reader also takes UTF-8 without the head line or mark (no escapes) and
// UTF-16 after its byte-order mark, and tells the forms apart as it reads.
//
// The reader takes any byte stream and reports every line it cannot take as
// an entry, with its line number, instead of guessing; and a listing whose
// form it cannot tell, instead of garbling it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format/block_pipeline.h"
#include "format/byte_stream.h"
#include "format/encoding.h"
#include "format/input_error.h"
#include "format/version.h"

namespace qln {

// The head line that marks a Unicode listing, and the whole line as written.
inline constexpr std::string_view kUnicodeMark = "#Unicode listing";
inline constexpr std::string_view kUnicodeHeadLine =
    "#Unicode listing: UTF-8; in a text write \\\\ for \\, \\} for }, \\n for a line feed, \\r, \\t, "
    "\\0 for a zero unit, \\uXXXX for any code unit";
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// What the program was told about a listing's form: tell it from the bytes,
// or take it as single-byte, or as a Unicode listing (escapes on).
enum class ListingEncoding { detect, single_byte, utf8 };

// How a listing's characters were read.
enum class ListingForm { single_byte, utf8, utf16le, utf16be };

// What is wrong with a single line, without its place in the file.
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The identifier: the first run of digits before the line's first "{",
// negative when a "-" stands right before it. Runs from 2147483648 to
// 4294967295 wrap to negative values, as tables store them. Throws LineError
// for a line without such digits and for a value outside what 32 bits hold.
std::int32_t entry_id(std::string_view line);

// The bytes after the line's first "{" up to the first "}" after it (with
// `escapes`, the first "}" that no backslash escapes). Throws LineError when
// either brace is missing, or, without escapes, the text is too long for a
// record.
std::string_view entry_text(std::string_view line, bool escapes = false);

inline std::int32_t entry_text_length(std::string_view line) {
  return static_cast<std::int32_t>(entry_text(line).size());
}

struct Entry {
  std::uint64_t line_number = 0;
  std::int32_t ID = 0;
  std::u16string_view text;  // code units; valid until the next call of next_entry
};

// The units of a Unicode listing's text, escapes undone: `text` is what
// entry_text(line, true) gave; `units` has room for text.size() +
// kDecodeRoom. Decodes up to the first sequence that is no UTF-8 (scan.bad,
// counted in `text`) and returns how many units it wrote. Throws LineError
// for a bad escape, naming its column in `line`.
std::size_t unescape_text(std::string_view line, std::string_view text, char16_t* units,
                          bool allow_surrogates, Utf8Scan& scan);

// The bytes beyond ASCII of a listing whose form is told from its bytes,
// counted as they arrive from the source: only how many there are while the
// reading is UTF-8, then, once a line is not, how they fall (`exact`).
struct FormTally {
  bool on = true;
  bool exact = false;
  std::uint64_t high = 0;
  Utf8Tally tally;
};

struct ListingReader {
  InputBuffer in;
  std::uint64_t line_number = 0;
  bool in_section = false;
  bool section_ended = false;
  ListingForm form = ListingForm::single_byte;
  bool escapes = false;
  // Without a byte-order mark or head line the listing is read as UTF-8 as
  // long as its bytes are UTF-8; `multibyte` says whether the reading so far
  // differed from a single-byte one.
  bool tentative = false;
  bool multibyte = false;
  bool entries_differ = false;      // an entry was read otherwise than single-byte
  bool surrogates_allowed = false;  // a UTF-16 listing, carried in as UTF-8
  bool detect_head = false;         // a "#Unicode listing" head line turns escapes on
  std::u16string units;
  // Once a tentative reading meets a line that is not UTF-8, the listing
  // reads as single-byte from there on: that line and what is wrong in it,
  // and whether entries before it were read otherwise (then it is read again).
  std::shared_ptr<FormTally> tally;  // while the form is told from the bytes
  std::uint64_t not_utf8_line = 0;
  std::string not_utf8_problem;
  bool read_again = false;
  // UTF-8 after a byte-order mark, without the head line that turns escapes
  // on: the first entry line whose text holds a backslash, read as itself.
  bool watch_backslashes = false;
  std::uint64_t backslash_line = 0;
  // What the first bytes show of a form that the reader does not take (UTF-32,
  // UTF-16 without its mark): the cause given when the listing cannot be read.
  const char* unread_form = nullptr;
  std::uint64_t cr_marker_line = 0;  // a carriage return right before an "@" inside a line
};

// Where a listing read tentatively as UTF-8 meets a line that is not UTF-8
// after a multi-byte sequence was read into an entry, and most of its bytes
// beyond ASCII are not UTF-8 either: the listing is single-byte, the entries
// before that line were read wrongly, and it has to be read again as
// single-byte. Thrown once the listing has ended.
struct NotUtf8AfterAll : InputError {
  NotUtf8AfterAll(std::uint64_t line, const std::string& problem)
      : InputError(line, "the listing read as UTF-8 up to this line, which is not UTF-8: " + problem),
        problem(problem) {}
  std::string problem;  // what is wrong, and at which column
};

ListingReader open_listing(ByteSource source, ListingEncoding encoding, std::size_t block_size = kBlockSize);

// Gives the section's next entry, skipping the head before the opening marker
// and blank lines inside the section. Returns false at the closing marker,
// once the form is settled (a reading that met a byte beyond ASCII without a
// byte-order mark or head line reads on to the end). Throws InputError for a
// missing marker or a line that is not an entry, and NotUtf8AfterAll. A
// listing that reads as single-byte while most of its bytes beyond ASCII are
// UTF-8 is an InputError at its first line that is not UTF-8, as reading it
// either way would garble it.
bool next_entry(ListingReader& reader, Entry& entry);

// Reads the head, up to the opening marker, as next_entry does first.
void open_section(ListingReader& reader);

// Entry lines read apart, several blocks of the section at once, while the
// reader stands at the section's first line. `mode` is what the reading of
// a line depends on, taken from the reader as it stands; a usual entry line
// reads in it as next_entry would read it, without a change to the reader
// beyond the notes below. Any other line (not an entry, a fault, a sequence
// that is no UTF-8, a text too long) is next_entry's to read.
struct EntryMode {
  bool utf8 = false;
  bool escapes = false;
  bool surrogates = false;
  bool watch_backslashes = false;
};
EntryMode entry_mode(const ListingReader& reader);

struct UsualEntry {
  std::int32_t ID = 0;
  std::u16string_view text;  // into the units given
  bool multibyte = false;    // a character of more than one byte was read
  bool backslash = false;    // a backslash in the text, where the reader watches for one
  bool cr_marker = false;    // a carriage return right before an "@" after the text
};

// False where the line is next_entry's to read. `units` is the room the
// text is decoded into.
bool read_usual_entry(const EntryMode& mode, std::string_view line, std::u16string& units, UsualEntry& entry);

// What the usual entries read apart tell the reader, in the input's order:
// whether one held a multi-byte character, the line of the first with a
// backslash and of the first with "\r@" after its text (0 for none).
struct UsualNotes {
  bool multibyte = false;
  std::uint64_t backslash_line = 0;
  std::uint64_t cr_marker_line = 0;
};
void note_usual_entries(ListingReader& reader, const UsualNotes& notes);

// The section cut into blocks of whole lines, ending before the first line
// that starts with "@", which is next_entry's again, with what follows it.
// `source` and `kept` are what the reader's input buffer would read on
// from; once the blocks stop, it reads on from `kept` and `source`.
struct SectionBlocks {
  ByteSource source;
  std::size_t block_size = kPipelineBlock;
  BlockBytes kept;           // read past the last cut
  std::uint64_t offset = 0;  // in the input, of kept's first byte
  bool source_ended = false;
  bool marker_met = false;
};
bool read_section_block(SectionBlocks& lines, BlockBytes& block);

// Whether the form was settled by the bytes alone: UTF-8 with neither a mark
// nor a head line, worth a word to the user.
inline bool read_as_utf8_by_guess(const ListingReader& reader) {
  return reader.tentative && reader.multibyte;
}

// Writing a listing in the single-byte form.
void append_listing_head(OutputBuffer& out);  // header line and opening marker

// The entry line of a record's code units: each unit becomes the byte that
// code_unit_to_byte gives, up to the first zero byte; a record without units
// gives the empty form "^ID = 7 {}\t//empty". Returns how many units the
// line holds, those before the first that gives a zero byte.
std::size_t append_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units);
// The same line, when the single-byte form carries the record's units (the
// closing zero unit aside; see carried_units_to_bytes). Returns false for a
// record that it does not carry, having written part of a line, which the
// caller then drops.
bool append_carried_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units);
void append_entry_start(OutputBuffer& out, std::int32_t ID);  // "^ID = 12 {"
void append_entry_end(OutputBuffer& out);                     // "}\n"
void append_empty_entry(OutputBuffer& out, std::int32_t ID);  // "^ID = 7 {}\t//empty\n"
void append_closing_marker(OutputBuffer& out);

// Writing a listing in the Unicode form: the byte-order mark, both head lines
// and the opening marker; then entry lines whose text is the record's units,
// the closing zero unit left out, with escapes where a unit would not come
// back as itself. A record without units gives the empty form.
void append_unicode_head(OutputBuffer& out);
void append_unicode_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units);

// Whether a unit stands as itself (no escape) in a Unicode listing's text;
// surrogates are judged by append_unicode_entry, in pairs.
constexpr bool stands_as_itself(char16_t unit) {
  return unit >= 0x20 && unit != '\\' && unit != '}' && unit != 0x7F && !(unit >= 0x80 && unit < 0xA0);
}

}  // namespace qln
