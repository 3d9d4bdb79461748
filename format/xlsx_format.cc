/*
 * Writes and reads XLSX workbooks, which are zip packages of XML parts. Writing goes start_xlsx,
 * append_xlsx_row for each record, then finish_xlsx: the fixed parts go out first and the sheet's
 * XML is streamed into the last entry. Reading goes open_xlsx, then next_xlsx_row until it returns
 * false: the first finds the sheet through the package's relationships, loads the shared strings
 * and stops at the sheet's data, and the second gives one row at a time. A row's texts are views
 * into buffers the reader reuses, so they last until the next row is asked for. Units that XML
 * cannot carry travel as _xHHHH_ escapes, which both directions must treat alike.
 */
#include "format/xlsx_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "format/encoding.h"

namespace qln {

namespace {

// The same path stands in kContentTypes and, relative to xl/, in kWorkbookRelationships; the three
// must change together.
constexpr std::string_view kSheetPart = "xl/worksheets/sheet1.xml";

// Names the content type of each part, by extension or by path. A part added to the package needs
// its type here as well.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

// Leads a reader from the package's root to the workbook part, the first step that open_xlsx takes
// too.
constexpr std::string_view kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// The r:id of the sheet is the Id of a relationship in kWorkbookRelationships, which in turn names
// the sheet's part.
constexpr std::string_view kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>)"
    R"(</workbook>)";

// There is no relationship for shared strings, because the writer puts each text inside its own
// cell.
constexpr std::string_view kWorkbookRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
    R"(Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" )"
    R"(Target="styles.xml"/>)"
    R"(</Relationships>)";

// Three cell formats: the default, bold for the header, and text ("@",
// number format 49) for the texts and their columns.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
    R"(<xf numFmtId="49" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// The header row frozen, the identifiers' column wide enough for
// -2147483648, the texts' columns wide and formatted as text.
constexpr std::string_view kSheetHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0">)"
    R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"
    R"(<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>)"
    R"(<sheetFormatPr defaultRowHeight="15"/>)"
    R"(<cols><col min="1" max="1" width="14" customWidth="1"/>)"
    R"(<col min="2" max="3" width="60" style="2" customWidth="1"/></cols>)"
    R"(<sheetData>)";

// Closes the two elements that kSheetHead leaves open, so a sheet is whole only once this has been
// written.
constexpr std::string_view kSheetTail = "</sheetData></worksheet>";

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A unit that XML cannot hold, or CR, which it would read as LF.
constexpr bool needs_xstring(char16_t unit) {
  // Tab and LF pass as they are. Surrogates are not looked at here, as pairs of them make
  // characters that XML does hold.
  return (unit < 0x20 && unit != u'\t' && unit != u'\n') || unit >= 0xFFFE;
}

// Takes small letters too, although the writer uses capitals, since other programs may write their
// escapes either way.
bool is_hex(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// Expects a unit that is_hex accepts. Setting bit 0x20 turns a capital into its small letter, so
// 'B' and 'b' both give 1 + 10 = 11.
unsigned hex_value(char16_t unit) {
  if (unit <= u'9') return static_cast<unsigned>(unit - u'0');
  return static_cast<unsigned>((unit | 0x20) - u'a' + 10);
}

// Whether the underscore at `i` would start _xHHHH_ in the written cell:
// the seventh unit is an underscore too, or a unit written as an escape,
// which starts with one. The "x" is taken in either case, so that a reader
// that takes either reads the text back too.
bool starts_xstring(std::u16string_view text, std::size_t i) {
  // An escape is seven units long, so an underscore with fewer than six units after it cannot
  // start one.
  if (i + 6 >= text.size() || (text[i + 1] != u'x' && text[i + 1] != u'X')) return false;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) return false;
  }
  // Take "_x1234" followed by CR: the CR is written as _x000D_, so the cell would hold
  // _x1234_x000D_ and its first seven characters would read back as U+1234. The underscore in
  // front has to be escaped for that reason.
  return text[i + 6] == u'_' || needs_xstring(text[i + 6]);
}

// Whether a text needs more than its UTF-8 form: checked in a loop that
// becomes vector code, as every text passes it.
bool has_specials(std::u16string_view text) {
  bool found = false;
  for_blocks(text.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const char16_t unit = text[i];
      // Tab, LF and each underscore count as special although they may end up written as they are.
      // That costs only the slower path, while a miss would write broken XML.
      found |= (unit < 0x20) | (unit == u'&') | (unit == u'<') | (unit == u'>') | (unit == u'_') |
               (unit >= 0xFFFE);
    }
  });
  return found;
}

// Writes exactly seven bytes, the four digits from the highest down: CR, 0x000D, becomes _x000D_.
// The caller must have room for them.
char* put_xstring(char16_t unit, char* p) {
  p[0] = '_';
  p[1] = 'x';
  for (int k = 0; k < 4; ++k) p[2 + k] = kHexDigits[(unit >> (12 - 4 * k)) & 0xF];
  p[6] = '_';
  return p + 7;
}

// Writes the units from `from` up to `to`, but takes the whole text so that an underscore near the
// end of the range can see what follows. It needs seven bytes of room for each unit and returns
// the end of what it wrote.
char* put_special_text(std::u16string_view text, std::size_t from, std::size_t to, char* p) {
  for (std::size_t i = from; i < to; ++i) {
    const char16_t unit = text[i];
    switch (unit) {
      case u'&':
        std::memcpy(p, "&amp;", 5);
        p += 5;
        continue;
      case u'<':
        std::memcpy(p, "&lt;", 4);
        p += 4;
        continue;
      case u'>':
        std::memcpy(p, "&gt;", 4);
        p += 4;
        continue;
      case u'_':
        // Only an underscore that would be taken for an escape is escaped itself, as _x005F_. So
        // "_x0041_" is written _x005F_x0041_, while the one in "a_b" stays as it is.
        if (starts_xstring(text, i)) {
          p = put_xstring(unit, p);
        } else {
          *p++ = '_';
        }
        continue;
      default:
        break;
    }
    if (needs_xstring(unit)) {
      p = put_xstring(unit, p);
    } else if (is_high_surrogate(unit) && i + 1 < to && is_low_surrogate(text[i + 1])) {
      // A pair makes one character of four UTF-8 bytes, so its second half is passed over here.
      // Encoded apart, the halves would be no valid UTF-8.
      p += put_utf8(combine_surrogates(unit, text[i + 1]), p);
      ++i;
    } else {
      p += put_unit_utf8(unit, p);
    }
  }
  return p;
}

bool is_xml_space(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r'; }

// Whether XML's own white-space handling could change the text, where a
// reader follows xml:space.
bool needs_preserve(std::u16string_view text) {
  if (text.empty()) return false;
  if (is_xml_space(text.front()) || is_xml_space(text.back())) return true;
  // The last unit is known not to be a space by now, so looking one ahead stays inside the text.
  // "a b" needs nothing, but "a  b" and a tab or line break between letters do.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (is_xml_space(text[i]) && (text[i] != u' ' || text[i + 1] == u' ')) return true;
  }
  return false;
}

// The longest a unit becomes: an escape of seven bytes.
constexpr std::size_t kLongestUnitXml = 7;
// Keeps the room asked for at one time to about a block, even if each unit of a chunk turned into
// an escape.
constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize / kLongestUnitXml);

void append_text_xml(OutputBuffer& out, std::u16string_view text) {
  // Asked once for the whole text, so a text without specials goes through the plain UTF-8 encoder
  // in each of its chunks.
  const bool specials = has_specials(text);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t count = std::min(text.size() - at, kUnitsPerChunk);
    // A chunk must not end between the halves of a surrogate pair, so it takes one unit more when
    // it would.
    if (at + count < text.size() && is_high_surrogate(text[at + count - 1])) ++count;
    char* const start = room(out, kLongestUnitXml * count);
    // The whole text is looked at for the underscores, which look ahead.
    char* const end = specials ? put_special_text(text, at, at + count, start)
                               : put_units_utf8(text.substr(at, count), start);
    // Room was reserved for the longest form, and only the bytes really written are counted as
    // used.
    out.used += static_cast<std::size_t>(end - start);
    at += count;
  }
}

void append_number(OutputBuffer& out, std::uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
  // out of room.
  constexpr std::size_t kLongest = 20;
  char* p = room(out, kLongest);
  out.used += static_cast<std::size_t>(std::to_chars(p, p + kLongest, value).ptr - p);
}

// Leaves the r attribute open, without its closing quote: for column B and row 17 the output stops
// at <c r="B17. What the caller appends next has to begin with that quote.
void append_cell_start(OutputBuffer& out, char column, std::uint64_t row) {
  append(out, "<c r=\"");
  *room(out, 1) = column;
  ++out.used;
  append_number(out, row);
}

void append_text_cell(OutputBuffer& out, char column, std::uint64_t row, std::u16string_view text,
                      std::string_view style) {
  // An empty text gets no cell at all, so the row simply has a gap at this column.
  if (text.empty()) return;
  append_cell_start(out, column, row);
  // The style begins with the quote that closes the reference and leaves its own value open for
  // the next piece to close: <c r="B2 then " s="2 then " t="inlineStr">.
  append(out, style);
  append(out, needs_preserve(text) ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                   : "\" t=\"inlineStr\"><is><t>");
  append_text_xml(out, text);
  append(out, "</t></is></c>");
}

// Moves on to the next row number before writing it, so the cells that follow must take their
// number from writer.row. The caller closes the row.
void start_row(XlsxWriter& writer) {
  ++writer.row;
  append(writer.sheet, "<row r=\"");
  append_number(writer.sheet, writer.row);
  append(writer.sheet, "\">");
}

// Reading.

// How relationship types end, in the transitional and the strict form alike.
constexpr std::string_view kOfficeDocumentType = "/officeDocument";
// Sane bounds for what a workbook makes the reader hold, as its parts are
// deflated and a small file can inflate a thousandfold: the shared strings
// of a sheet of a million rows of long texts fit them many times over.
constexpr std::uint64_t kMostSharedBytes = std::uint64_t{512} << 20;
constexpr std::size_t kMostUnitsAtOnce = std::size_t{1} << 24;  // of one row or one shared string

// Folds only A to Z. Bytes of other letters have to be equal, so names outside ASCII match in
// their exact case only.
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is(const XmlReader& xml, std::string_view local) { return xml.local == local; }

// Runs `step`, naming the part for what the XML or the container finds.
template <typename Step>
auto in_part(const std::string& part, Step step) -> decltype(step()) {
  try {
    // A WorkbookError thrown by the step itself is neither of the two kinds caught here, and keeps
    // the place it already names.
    return step();
  } catch (const XmlError& error) {
    throw WorkbookError(part, std::string(error.what()) + ", at byte " + std::to_string(error.offset));
  } catch (const ZipError& error) {
    throw WorkbookError("", error.what());
  }
}

XmlReader open_part(const ZipArchive& zip, const std::string& part, bool required) {
  const std::optional<ZipEntry> entry = find_zip_entry(zip, part);
  if (!entry) {
    // The reader returned for an absent part has no source, so a caller that passes false must
    // check for that before asking for events.
    if (!required) return {};
    throw WorkbookError("", "the workbook has no part " + part);
  }
  return open_xml(zip_entry_source(zip, *entry), std::min<std::size_t>(kBlockSize, 1 << 16));
}

std::string attribute_text(const XmlReader& xml, std::string_view local) {
  std::string value;
  // An absent attribute and an empty one both give an empty string. The raw value goes through
  // append_xml_text, as it may hold entities.
  if (const auto raw = find_attribute(xml, local)) append_xml_text(xml, *raw, value);
  return value;
}

// A relationship's target as a part name: relative to the folder of the
// part that holds the relationship, or to the package's root after "/".
std::string resolve(std::string_view folder, std::string_view target) {
  // For example, the folder "xl/" with the target "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml", and "/xl/styles.xml" gives "xl/styles.xml" whatever the folder.
  std::string path = target.starts_with('/') ? std::string() : std::string(folder);
  if (target.starts_with('/')) target.remove_prefix(1);
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view segment = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (segment == "..") {
      // At this point the path is empty or ends in a slash. Dropping that slash and cutting after
      // the one before turns "xl/worksheets/" into "xl/". Going up from the root leaves it empty.
      if (!path.empty()) path.pop_back();
      path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    } else if (segment != "." && !segment.empty()) {
      path.append(segment);
      if (slash != std::string_view::npos) path.push_back('/');
    }
  }
  return path;
}

// Keeps the slash at the end, as resolve expects: "xl/workbook.xml" gives "xl/", and a part at the
// root gives an empty folder.
std::string folder_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The target is stored already resolved, as a full part name that find_zip_entry can look up.
struct Relationship {
  std::string id, type, target;
};

std::vector<Relationship> read_relationships(const ZipArchive& zip, const std::string& part) {
  std::vector<Relationship> relationships;
  // The part "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels". An empty
  // part name stands for the package itself and gives "_rels/.rels".
  const std::string rels = folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
  return in_part(rels, [&] {
    XmlReader xml = open_part(zip, rels, false);
    // A part without relationships is no error here; the caller finds the list empty and decides
    // what that means.
    if (!xml.in.source) return relationships;
    while (next_xml(xml) != XmlEvent::done) {
      if (xml.event != XmlEvent::start || !is(xml, "Relationship")) continue;
      // An external target is an address outside the package, and resolving it would produce the
      // name of a part that does not exist.
      if (same_ascii(attribute_text(xml, "TargetMode"), "external")) continue;
      relationships.push_back({attribute_text(xml, "Id"), attribute_text(xml, "Type"),
                               resolve(folder_of(part), attribute_text(xml, "Target"))});
    }
    return relationships;
  });
}

// Gives the first match, or null when there is none. The pointer leads into the vector passed in
// and is good only as long as that vector is left alone.
const Relationship* of_type(const std::vector<Relationship>& relationships, std::string_view type_end) {
  for (const Relationship& relationship : relationships) {
    if (relationship.type.ends_with(type_end)) return &relationship;
  }
  return nullptr;
}

// The units of a UTF-8 text from a part, its _xHHHH_ escapes undone,
// appended to `units` from `used` on; returns the new length.
std::size_t append_units(const std::string& part, std::string_view bytes, std::u16string& units,
                         std::size_t used, bool undo_escapes = true) {
  // Counted in bytes before anything is decoded. UTF-8 never has fewer bytes than UTF-16 units, so
  // the limit holds for the units as well.
  if (used + bytes.size() > kMostUnitsAtOnce) {
    throw WorkbookError(part, "a row or a shared string holds more than 16 MiB of text");
  }
  // Growing to twice the need keeps many small additions cheap. It may move the buffer, so views
  // into `units` must not be made while a row is still being read.
  if (units.size() < used + bytes.size() + kDecodeRoom) units.resize(2 * (used + bytes.size() + kDecodeRoom));
  Utf8Scan scan;
  const std::size_t count = decode_utf8(bytes, units.data() + used, false, scan);
  if (scan.bad != std::string_view::npos) {
    throw WorkbookError(part, std::string("a text that is not UTF-8: ") + describe(scan.problem));
  }
  // Undoing escapes walks over each unit, so a text without an underscore, which can hold none, is
  // spared it.
  if (!undo_escapes || std::memchr(bytes.data(), '_', bytes.size()) == nullptr) return used + count;
  return used + undo_xstring_escapes(units.data() + used, count);
}

// The text of the <t> element just started, appended as UTF-8.
void read_t(XmlReader& xml, std::string& text) {
  if (xml.empty_element) {
    // An empty element still reports its end as an event of its own. It is taken here, so that the
    // caller goes on after the element.
    next_xml(xml);
    return;
  }
  // Elements inside are skipped whole, so the first end met belongs to the <t> itself.
  while (next_xml(xml) != XmlEvent::end) {
    if (xml.event == XmlEvent::text) {
      append_current_text(xml, text);
    } else if (xml.event == XmlEvent::start) {
      skip_element(xml);
    }
  }
}

// The units of the <t> element just started, appended to `units` from
// `used` on, its escapes undone; returns the new length. Text that reads as
// it is written is decoded where it lies, without a copy.
std::size_t read_t_units(XmlReader& xml, const std::string& part, std::string& scratch, std::u16string& units,
                         std::size_t used) {
  if (xml.empty_element) {
    next_xml(xml);
    return used;
  }
  // Where this element's units begin: escapes are undone from here on, leaving what earlier runs
  // added untouched.
  const std::size_t start = used;
  bool underscore = false;
  while (next_xml(xml) != XmlEvent::end) {
    if (xml.event == XmlEvent::start) {
      skip_element(xml);
      continue;
    }
    std::string_view text = xml.text;
    if (xml.cdata || !is_plain_xml_text(text)) {
      // CDATA and text with entities are first put into plain form in `scratch`, which is reused
      // so that such cells share one allocation.
      scratch.clear();
      append_current_text(xml, scratch);
      text = scratch;
    }
    underscore |= std::memchr(text.data(), '_', text.size()) != nullptr;
    // Escapes are left in place for now. The element's text can arrive in several pieces, and one
    // escape may be split between two of them.
    used = append_units(part, text, units, used, false);
  }
  if (!underscore) return used;
  return start + undo_xstring_escapes(units.data() + start, used - start);
}

// The text of a string item (<si>, <is>) just started: its <t>, or the <t>
// of each of its runs (<r>); phonetic runs (<rPh>) and properties are not
// part of it. Each <t> is taken by itself, as an escape cannot span two.
std::size_t read_rich_text(XmlReader& xml, const std::string& part, std::string& scratch,
                           std::u16string& units, std::size_t used) {
  // Counts the item itself among the open elements, so an end event that leaves fewer open is the
  // item's own.
  const std::size_t depth = xml.open.size();
  if (xml.empty_element) {
    next_xml(xml);
    return used;
  }
  while (true) {
    const XmlEvent event = next_xml(xml);
    if (event == XmlEvent::end && xml.open.size() < depth) return used;
    if (event != XmlEvent::start) continue;
    if (is(xml, "t")) {
      used = read_t_units(xml, part, scratch, units, used);
    } else if (!is(xml, "r")) {
      // A run is not skipped, so the loop goes on inside it and meets its <t> as the next start.
      // Anything else is passed over whole.
      skip_element(xml);
    }
  }
}

void add_shared_string(SharedStrings& strings, std::u16string_view text) {
  using Place = SharedStrings::Place;
  // A text is never split between chunks, because shared_string returns it as one view. If it does
  // not fit in the rest of the last chunk, that rest is left unused and a new chunk begins.
  if (text.size() > SharedStrings::kChunkUnits || strings.chunks.empty() ||
      strings.used + text.size() > SharedStrings::kChunkUnits) {
    // A text longer than a usual chunk gets one of exactly its own size. Chunks are not resized
    // afterwards, so views into them stay good while more strings are added.
    const std::size_t size = std::max(text.size(), SharedStrings::kChunkUnits);
    strings.chunks.emplace_back(new char16_t[size]);
    strings.chunk_sizes.push_back(size);
    strings.used = 0;
  }
  std::copy(text.begin(), text.end(), strings.chunks.back().get() + strings.used);
  constexpr std::size_t kPlacesPerChunk = std::size_t{1} << 16;
  // Places are kept 65536 to a block: string 65536 opens the second block at position 0. The block
  // size must be the one shared_string divides by.
  if (strings.count % kPlacesPerChunk == 0) strings.places.emplace_back(new Place[kPlacesPerChunk]);
  strings.places.back()[strings.count % kPlacesPerChunk] = {
      static_cast<std::uint32_t>(strings.chunks.size() - 1), static_cast<std::uint32_t>(strings.used),
      static_cast<std::uint32_t>(text.size())};
  strings.used += text.size();
  ++strings.count;
}

void read_shared_strings(const ZipArchive& zip, const std::string& part, SharedStrings& strings) {
  in_part(part, [&] {
    XmlReader xml = open_part(zip, part, true);
    std::string scratch;
    std::u16string units;
    std::uint64_t held = 0;
    while (next_xml(xml) != XmlEvent::done) {
      if (xml.event != XmlEvent::start || !is(xml, "si")) continue;
      const std::size_t size = read_rich_text(xml, part, scratch, units, 0);
      // Counts two bytes a unit and the string's place, so that a flood of empty strings reaches
      // the limit as well. The check comes before the string is stored.
      held += 2 * size + sizeof(SharedStrings::Place);
      if (held > kMostSharedBytes) throw WorkbookError(part, "the shared strings take more than 512 MiB");
      add_shared_string(strings, std::u16string_view(units.data(), size));
    }
  });
}

// "B17" -> column 1; the row's number is the row element's.
std::size_t column_of_reference(std::string_view reference, const std::string& part) {
  std::size_t column = 0, letters = 0;
  for (; letters < reference.size(); ++letters) {
    const char c = reference[letters];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (upper < 'A' || upper > 'Z') break;
    // Letters count from A = 1 in base 26: "AB" is 1 * 26 + 2 = 28, returned as 27 because columns
    // are counted from 0.
    column = column * 26 + static_cast<std::size_t>(upper - 'A' + 1);
    // Leaving the loop here keeps a long run of letters from overflowing. 16384 is column XFD, the
    // last one a sheet has.
    if (column > 16384) break;
  }
  if (letters == 0 || column > 16384) {
    throw WorkbookError(part,
                        "a cell reference \"" + std::string(reference.substr(0, 20)) + "\" names no column");
  }
  return column - 1;
}

std::uint64_t number_in(std::string_view text, std::uint64_t most, const std::string& part,
                        const char* what) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text must be digits from end to end: an empty text, a sign, a space or anything after the
  // number fails, as does a value too large for 64 bits.
  if (error != std::errc{} || end != text.data() + text.size() || value > most) {
    throw WorkbookError(
        part, std::string(what) + " \"" + std::string(text.substr(0, 20)) + "\" is no number in range");
  }
  return value;
}

std::string trimmed_ascii(std::string text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

bool wanted_column(const XlsxReader& reader, std::size_t column) {
  // An empty list stands for every column, not for none.
  return reader.wanted.empty() ||
         std::find(reader.wanted.begin(), reader.wanted.end(), column) != reader.wanted.end();
}

// A cell without a t attribute is a number, which is how the writer's identifiers are stored.
enum class CellType { number, shared_string, inline_string, boolean, other };

CellType cell_type(std::string_view type) {
  if (type == "n") return CellType::number;
  if (type == "s") return CellType::shared_string;
  if (type == "inlineStr") return CellType::inline_string;
  if (type == "b") return CellType::boolean;
  return CellType::other;  // str (a formula's string), e (an error such as #N/A), d (a date)
}

// One cell, its start tag just read. Adds it to the row's cells unless it
// holds nothing.
void read_cell(XlsxReader& reader, std::size_t column, std::size_t& used) {
  XmlReader& xml = reader.sheet;
  const std::string& part = reader.sheet_part;
  // The type is taken now: the tag's bytes do not outlive the next event.
  // Types are plain names; only an odd writer would put an entity in one.
  const std::optional<std::string_view> raw_type = find_attribute(xml, "t");
  const CellType type = raw_type ? cell_type(*raw_type) : CellType::number;
  // A cell without content or in a column nobody asked for leaves no trace: `used` stays as it was
  // and no cell is added.
  if (xml.empty_element || !wanted_column(reader, column)) {
    skip_element(xml);
    return;
  }
  const std::size_t depth = xml.open.size();
  bool has_value = false, is_inline = false;
  // Inline text is decoded straight into the row's units, so its beginning is remembered for the
  // span, or for taking it back.
  const std::size_t start = used;
  reader.text.clear();
  while (true) {
    const XmlEvent event = next_xml(xml);
    if (event == XmlEvent::end && xml.open.size() < depth) break;
    if (event != XmlEvent::start) continue;
    if (is(xml, "v")) {
      read_t(xml, reader.text);
      has_value = true;
    } else if (is(xml, "is")) {
      used = read_rich_text(xml, part, reader.text, reader.units, used);
      is_inline = true;
    } else {
      skip_element(xml);  // a formula, whose value is the cell's
    }
  }
  SheetCell cell;
  cell.column = column;
  // Text in an <is> also counts when the type does not announce it, provided that there is no <v>
  // to go by.
  if (type == CellType::inline_string || (is_inline && !has_value)) {
    // The text is noted as an offset and a length, since a later cell may make `units` grow and
    // move. next_xlsx_row turns the spans into views when the row is complete.
    reader.spans.emplace_back(start, used - start);
    cell.text = std::u16string_view(nullptr, 0);
    reader.cells.push_back(cell);
    return;
  }
  // Drops inline text that the cell's type or its <v> overrules, so that the value below takes its
  // place.
  used = start;
  if (!has_value) return;
  if (type == CellType::shared_string) {
    const std::uint64_t index =
        number_in(trimmed_ascii(reader.text), std::numeric_limits<std::uint64_t>::max(), part,
                  "a shared string's index");
    // The count is that of the strings read before the sheet, so with three strings the indexes 0
    // to 2 are good and 3 is refused. shared_string does not check this itself.
    if (index >= reader.strings.count) {
      throw WorkbookError(cell_place(reader, column, reader.row), "the cell names shared string " +
                                                                      std::to_string(index) + ", of " +
                                                                      std::to_string(reader.strings.count));
    }
    // Can be set at once, unlike the other texts, because the shared strings do not move while
    // rows are read.
    cell.text = shared_string(reader.strings, static_cast<std::size_t>(index));
    reader.cells.push_back(cell);
    // Keeps spans and cells in step, one span to a cell. kNoColumn as the offset tells
    // next_xlsx_row to leave this text alone.
    reader.spans.emplace_back(kNoColumn, 0);
    return;
  }
  std::string value = reader.text;
  if (type == CellType::boolean) {
    // The file stores 1 or 0, and the cell is given the word instead. Anything but 1 counts as
    // FALSE.
    value = trimmed_ascii(value) == "1" ? "TRUE" : "FALSE";
  } else if (type == CellType::number) {
    value = trimmed_ascii(value);
    cell.number = true;
  }
  // Other types and numbers are taken as they are written.
  used = append_units(part, value, reader.units, used);
  reader.spans.emplace_back(start, used - start);
  reader.cells.push_back(cell);
}

}  // namespace

XlsxWriter start_xlsx(ByteSink sink, unsigned threads) {
  XlsxWriter writer;
  // The zip writer lives on the heap because the sheet's sink keeps a reference to it, which must
  // still hold after the XlsxWriter has been moved to the caller.
  writer.zip = std::make_unique<ZipWriter>(
      start_zip(std::move(sink), kZipLevel, threads == 0 ? 0 : std::min(threads, kMostDeflateThreads)));
  ZipWriter& zip = *writer.zip;
  add_zip_entry(zip, "[Content_Types].xml", kContentTypes);
  add_zip_entry(zip, "_rels/.rels", kPackageRelationships);
  add_zip_entry(zip, "xl/workbook.xml", kWorkbook);
  add_zip_entry(zip, "xl/_rels/workbook.xml.rels", kWorkbookRelationships);
  add_zip_entry(zip, "xl/styles.xml", kStyles);
  // This entry stays open for the rows to stream into and is ended by finish_xlsx, so the other
  // parts have to be complete before it.
  begin_zip_entry(zip, kSheetPart);
  // A deflate block at a time: the package's writer gathers its own blocks.
  writer.sheet =
      make_output_buffer([&zip](std::string_view bytes) { write_zip_entry(zip, bytes); }, kDeflateBlock);
  append(writer.sheet, kSheetHead);
  // The header takes the first row, in style 1, the bold one of kStyles. It is written even when
  // no record follows.
  start_row(writer);
  append_text_cell(writer.sheet, 'A', writer.row, kIdHeader, "\" s=\"1");
  append_text_cell(writer.sheet, 'B', writer.row, kSourceHeader, "\" s=\"1");
  append_text_cell(writer.sheet, 'C', writer.row, kTranslationHeader, "\" s=\"1");
  append(writer.sheet, "</row>");
  return writer;
}

void append_xlsx_row(XlsxWriter& writer, std::int32_t ID, std::u16string_view source,
                     std::u16string_view translation) {
  OutputBuffer& out = writer.sheet;
  start_row(writer);
  append_cell_start(out, 'A', writer.row);
  // Closes the reference and gives neither type nor style, which makes the identifier a plain
  // number in the default format.
  append(out, "\"><v>");
  // The longest identifier, -2147483648, has 11 characters with its sign.
  constexpr std::size_t kLongestId = 11;
  char* p = room(out, kLongestId);
  out.used += static_cast<std::size_t>(std::to_chars(p, p + kLongestId, ID).ptr - p);
  append(out, "</v></c>");
  // Style 2 is the text format, so that a program editing the sheet keeps "007" or "=SUM(1,2)" as
  // text.
  append_text_cell(out, 'B', writer.row, source, "\" s=\"2");
  append_text_cell(out, 'C', writer.row, translation, "\" s=\"2");
  append(out, "</row>");
}

void finish_xlsx(XlsxWriter& writer) {
  append(writer.sheet, kSheetTail);
  // The order matters: what the buffer still holds has to reach the entry before that is ended,
  // and the entry has to end before the package is finished.
  flush(writer.sheet);
  end_zip_entry(*writer.zip);
  finish_zip(*writer.zip);
}

// Gives just the content of a cell's <t>, through the same code that writes rows, without the tags
// around it or the xml:space choice.
std::string xlsx_cell_xml(std::u16string_view text) {
  std::string xml;
  OutputBuffer out = make_output_buffer(string_sink(xml));
  append_text_xml(out, text);
  flush(out);
  return xml;
}

std::size_t undo_xstring_escapes(char16_t* units, std::size_t size) {
  // Works in place, as an escape of seven units shrinks to one and writing never overtakes
  // reading. Returns the new length; the units beyond it are leftovers.
  std::size_t out = 0;
  for (std::size_t i = 0; i < size;) {
    if (units[i] == u'_' && i + 6 < size && units[i + 1] == u'x' && is_hex(units[i + 2]) &&
        is_hex(units[i + 3]) && is_hex(units[i + 4]) && is_hex(units[i + 5]) && units[i + 6] == u'_') {
      units[out++] = static_cast<char16_t>(hex_value(units[i + 2]) << 12 | hex_value(units[i + 3]) << 8 |
                                           hex_value(units[i + 4]) << 4 | hex_value(units[i + 5]));
      // What an escape yields is not looked at again. In _x005F_x0041_ the first seven units
      // become an underscore, then "x0041_" is copied, and the result is the text "_x0041_" and
      // not the letter A.
      i += 7;
    } else {
      units[out++] = units[i++];
    }
  }
  return out;
}

std::u16string_view shared_string(const SharedStrings& strings, std::size_t index) {
  constexpr std::size_t kPlacesPerChunk = std::size_t{1} << 16;
  // Expects an index below strings.count. The place tells chunk, offset and length, so a lookup
  // takes the same few steps for any string.
  const SharedStrings::Place& place = strings.places[index / kPlacesPerChunk][index % kPlacesPerChunk];
  return {strings.chunks[place.chunk].get() + place.offset, place.size};
}

XlsxReader open_xlsx(RandomAccessSource workbook, std::string_view sheet_name, bool inflate_ahead) {
  XlsxReader reader;
  try {
    reader.zip = open_zip(std::move(workbook));
  } catch (const ZipError& error) {
    throw WorkbookError("", std::string(error.what()) + "; an XLSX workbook is one");
  }
  // Set before any part is opened, so that it is in place for the shared strings as well as for
  // the sheet.
  reader.zip.inflate_ahead = inflate_ahead;
  const ZipArchive& zip = reader.zip;
  const std::vector<Relationship> package = read_relationships(zip, "");
  const Relationship* document = of_type(package, kOfficeDocumentType);
  // A package that does not say where its workbook is gets the usual path tried before it is
  // refused.
  const std::string workbook_part = document != nullptr ? document->target : "xl/workbook.xml";

  // The sheets in the workbook's order, with the relationships that name
  // their parts.
  std::vector<std::pair<std::string, std::string>> sheets;
  in_part(workbook_part, [&] {
    XmlReader xml = open_part(zip, workbook_part, true);
    while (next_xml(xml) != XmlEvent::done) {
      if (xml.event == XmlEvent::start && is(xml, "sheet")) {
        // The "id" asked for is the r:id attribute, which names a relationship; sheetId is a
        // different name and plays no part here.
        sheets.emplace_back(attribute_text(xml, "name"), attribute_text(xml, "id"));
      }
    }
  });
  if (sheets.empty()) throw WorkbookError("", "the workbook has no sheet");
  // Without a name given, the first sheet in the workbook's order is read.
  auto chosen = sheets.begin();
  if (!sheet_name.empty()) {
    // An exact match goes first, so that of two sheets named "Data" and "data" each can be chosen.
    // Only when there is none does the case of ASCII letters cease to matter.
    chosen = std::find_if(sheets.begin(), sheets.end(),
                          [&](const auto& sheet) { return sheet.first == sheet_name; });
    if (chosen == sheets.end()) {
      chosen = std::find_if(sheets.begin(), sheets.end(),
                            [&](const auto& sheet) { return same_ascii(sheet.first, sheet_name); });
    }
    if (chosen == sheets.end()) {
      std::string names;
      for (const auto& sheet : sheets) names += (names.empty() ? "" : ", ") + sheet.first;
      throw WorkbookError(
          "", "the workbook has no sheet named \"" + std::string(sheet_name) + "\" (it has " + names + ")");
    }
  }
  reader.sheet_name = chosen->first;

  const std::vector<Relationship> parts = read_relationships(zip, workbook_part);
  // The sheet's r:id leads to its part through the workbook's relationships. The file name cannot
  // be guessed from the sheet's position or name.
  const auto sheet_part = std::find_if(parts.begin(), parts.end(), [&](const Relationship& relationship) {
    return relationship.id == chosen->second;
  });
  if (sheet_part == parts.end()) {
    throw WorkbookError("", "the workbook names no part for its sheet \"" + reader.sheet_name + "\"");
  }
  reader.sheet_part = sheet_part->target;
  // Loaded before the sheet, whose cells refer to them by index. A workbook without the part is
  // fine, as its texts may be inline.
  if (const Relationship* strings = of_type(parts, "/sharedStrings")) {
    read_shared_strings(zip, strings->target, reader.strings);
  }
  in_part(reader.sheet_part, [&] {
    reader.sheet = open_part(zip, reader.sheet_part, true);
    XmlReader& xml = reader.sheet;
    while (next_xml(xml) != XmlEvent::done) {
      if (xml.event == XmlEvent::start && is(xml, "sheetData")) {
        if (xml.empty_element) {
          next_xml(xml);
          reader.sheet_ended = true;
        }
        // Stops just inside <sheetData> and keeps the XML reader there, so that the first
        // next_xlsx_row goes on with the first row.
        return;
      }
    }
    // A part without sheet data counts as a sheet without rows, not as an error.
    reader.sheet_ended = true;
  });
  return reader;
}

bool next_xlsx_row(XlsxReader& reader) {
  return in_part(reader.sheet_part, [&] {
    XmlReader& xml = reader.sheet;
    const std::string& part = reader.sheet_part;
    while (!reader.sheet_ended) {
      const XmlEvent event = next_xml(xml);
      if (event == XmlEvent::end && is(xml, "sheetData")) {
        reader.sheet_ended = true;
        break;
      }
      if (event == XmlEvent::done) {
        reader.sheet_ended = true;
        break;
      }
      if (event != XmlEvent::start) continue;
      if (!is(xml, "row")) {
        skip_element(xml);
        continue;
      }
      // A row may leave out its number and is then the one after the last row read.
      std::uint64_t number = reader.row + 1;
      if (const auto r = find_attribute(xml, "r")) number = number_in(*r, kSheetRows, part, "a row number");
      // Row numbers must rise, and a repeated one is refused too. Gaps are fine, since rows
      // without content need not be stored.
      if (number <= reader.row) {
        throw WorkbookError(
            part, "row " + std::to_string(number) + " comes after row " + std::to_string(reader.row));
      }
      reader.row = number;
      // The previous row's texts end here: its cells are dropped and the same units are filled
      // again from the start.
      reader.cells.clear();
      reader.spans.clear();
      std::size_t used = 0;
      if (xml.empty_element) {
        next_xml(xml);
        // An empty row is passed over without being returned, but its number still counts for the
        // rows after it.
        continue;
      }
      const std::size_t depth = xml.open.size();
      std::size_t next_column = 0;
      while (true) {
        const XmlEvent inner = next_xml(xml);
        if (inner == XmlEvent::end && xml.open.size() < depth) break;
        if (inner != XmlEvent::start) continue;
        if (!is(xml, "c")) {
          skip_element(xml);
          continue;
        }
        // A cell without a reference stands right after the one before it, or in the first column.
        std::size_t column = next_column;
        if (const auto r = find_attribute(xml, "r")) column = column_of_reference(*r, part);
        if (column < next_column) {
          throw WorkbookError(cell_place(reader, column, reader.row),
                              "the cell comes after a cell to its right");
        }
        // The next cell must lie further right, so a column cannot turn up twice in a row.
        next_column = column + 1;
        read_cell(reader, column, used);
      }
      // Not one cell with a value in a wanted column: the row is passed over like an empty one.
      if (reader.cells.empty()) continue;
      for (std::size_t i = 0; i < reader.cells.size(); ++i) {
        // The units are complete now and will not move before the next call, so offsets can become
        // views. Shared strings already have theirs.
        const auto [offset, size] = reader.spans[i];
        if (offset != kNoColumn)
          reader.cells[i].text = std::u16string_view(reader.units.data() + offset, size);
      }
      return true;
    }
    return false;
  });
}

std::string column_letters(std::size_t column) {
  std::string letters;
  // Undoes column_of_reference: column 27 makes n = 28, which gives 'B' from 27 % 26 and then 'A'
  // from n = 1, so "AB". The step down by one is there because this numbering has no zero digit.
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

std::string cell_place(const XlsxReader& reader, std::size_t column, std::uint64_t row) {
  const std::string& name = reader.sheet_name;
  // Names of ASCII letters, digits, underscores and bytes above ASCII stand bare unless they begin
  // with a digit. Others, and the empty name, are put in quotes.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  }) && !(name[0] >= '0' && name[0] <= '9');
  std::string place;
  if (plain) {
    place = name;
  } else {
    place = "'";
    // A quote inside the name is doubled, as in a formula: the sheet It's with column 1 and row 17
    // becomes 'It''s'!B17.
    for (char c : name) place += c == '\'' ? std::string("''") : std::string(1, c);
    place += "'";
  }
  return place + "!" + column_letters(column) + std::to_string(row);
}

}  // namespace qln
