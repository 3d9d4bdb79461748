/*
 * Reads XML as a stream of events: next_xml returns a start, a text, an end or done, and leaves
 * the details in the reader. Tokens are parsed in place in the input buffer; one that runs past
 * the bytes read so far is parsed again from its start once more are there. Names, attribute
 * values and texts are views of that buffer, to be used before the next call. Texts and values
 * stay raw until append_current_text or append_xml_text undoes their entities and line ends. The
 * stack of open elements checks that tags match, limits the depth and lets skip_element find its
 * way out.
 */
#include "format/xml_reader.h"

#include <algorithm>
#include <cstring>

#include "format/encoding.h"

namespace qln {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_space(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_space(c); });
}

[[noreturn]] void fail(const XmlReader& reader, const std::string& message) {
  throw XmlError(reader.in.offset, message);
}

// What a markup token's parse found in the bytes read so far.
enum class Parse { done, more };

// Reads more of a token that runs past the bytes read so far; false when
// the input has ended.
bool read_more(XmlReader& reader) {
  const std::size_t have = available(reader.in);
  // Bounds the memory that one token can take, a text between two tags included, as a token must
  // lie in the buffer whole.
  if (have >= kLongestXmlToken) fail(reader, "an XML token is longer than 8 MiB");
  return fill(reader.in, have + 1);
}

// The end of a run such as "-->" after `from`, or npos.
std::size_t find_in(std::string_view bytes, std::size_t from, std::string_view end) {
  return from > bytes.size() ? std::string_view::npos : bytes.find(end, from);
}

// A declaration without an encoding passes, as UTF-8 is XML's default. Either kind of quote is
// taken, and the name is compared in upper case: 'utf-8' becomes UTF-8.
void check_declaration(const XmlReader& reader, std::string_view declaration) {
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return;
  std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return;
  const std::size_t close = declaration.find(declaration[quote], quote + 1);
  if (close == std::string_view::npos) return;
  std::string name(declaration.substr(quote + 1, close - quote - 1));
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (name != "UTF-8" && name != "UTF8") fail(reader, "the XML is in " + name + ", not UTF-8");
}

// A start or end tag at the start of `bytes`.
Parse parse_tag(XmlReader& reader, std::string_view bytes, std::size_t& size) {
  const std::size_t n = bytes.size();
  const bool end_tag = n > 1 && bytes[1] == '/';
  std::size_t i = end_tag ? 2 : 1;
  const std::size_t name_start = i;
  while (i < n && !is_space(bytes[i]) && bytes[i] != '>' && bytes[i] != '/') ++i;
  // Must come before the check for an empty name: at the end of the bytes, the name may only have
  // been cut off and could go on in the next ones.
  if (i == n) return Parse::more;
  if (i == name_start) fail(reader, "a tag without a name");
  reader.name = bytes.substr(name_start, i - name_start);
  reader.local = local_name(reader.name);
  // A tag cut off by the end of the bytes is parsed again from its "<". Without this, attributes
  // found by the earlier try would be listed twice, as views of bytes that may have moved.
  reader.attributes.clear();
  reader.empty_element = false;
  for (;;) {
    while (i < n && is_space(bytes[i])) ++i;
    if (i == n) return Parse::more;
    if (bytes[i] == '>') {
      size = i + 1;
      return Parse::done;
    }
    if (end_tag) fail(reader, "an end tag with attributes");
    if (bytes[i] == '/') {
      // The ">" that must follow may not have been read yet, so a "/" as the last byte is no error
      // so far.
      if (i + 1 == n) return Parse::more;
      if (bytes[i + 1] != '>') fail(reader, "a \"/\" inside a tag");
      reader.empty_element = true;
      size = i + 2;
      return Parse::done;
    }
    const std::size_t attribute_start = i;
    while (i < n && !is_space(bytes[i]) && bytes[i] != '=' && bytes[i] != '>' && bytes[i] != '/') ++i;
    const std::size_t attribute_end = i;
    while (i < n && is_space(bytes[i])) ++i;
    if (i == n) return Parse::more;
    if (bytes[i] != '=' || attribute_end == attribute_start) fail(reader, "an attribute without a value");
    ++i;
    while (i < n && is_space(bytes[i])) ++i;
    if (i == n) return Parse::more;
    const char quote = bytes[i];
    if (quote != '"' && quote != '\'') fail(reader, "an attribute value without quotes");
    const void* close = std::memchr(bytes.data() + i + 1, quote, n - i - 1);
    if (close == nullptr) return Parse::more;
    const std::size_t value_end = static_cast<std::size_t>(static_cast<const char*>(close) - bytes.data());
    const std::string_view value = bytes.substr(i + 1, value_end - i - 1);
    // XML forbids a bare "<" here. Refusing it also stops a value with a lost closing quote from
    // silently swallowing the tags that follow.
    if (value.find('<') != std::string_view::npos) fail(reader, "a \"<\" inside an attribute value");
    const std::string_view attribute = bytes.substr(attribute_start, attribute_end - attribute_start);
    // The value is kept as written, entities included; append_xml_text turns it into its text.
    reader.attributes.push_back({attribute, local_name(attribute), value});
    i = value_end + 1;
    // When the bytes end right after the closing quote, this check is passed over, but the loop
    // then asks for more and the whole tag is parsed again, so it is still made.
    if (i < n && !is_space(bytes[i]) && bytes[i] != '>' && bytes[i] != '/') {
      fail(reader, "attributes without a space between them");
    }
  }
}

// Markup other than a tag: a comment, CDATA, a processing instruction.
// Returns whether it was CDATA, whose text is then the reader's.
Parse parse_other(XmlReader& reader, std::string_view bytes, std::size_t& size, bool& is_text) {
  is_text = false;
  const auto through = [&](std::size_t from, std::string_view end) {
    const std::size_t at = find_in(bytes, from, end);
    if (at == std::string_view::npos) return Parse::more;
    size = at + end.size();
    return Parse::done;
  };
  if (bytes[1] == '?') {
    const Parse parse = through(2, "?>");
    // Only a declaration before the root element is looked at. The space after "xml" keeps out
    // other instructions whose names start alike, such as xml-stylesheet.
    if (parse == Parse::done && bytes.substr(2, 4) == "xml " && !reader.root_seen) {
      check_declaration(reader, bytes.substr(0, size));
    }
    return parse;
  }
  // "<!--" takes four bytes to recognise, while "<![CDATA[" and "<!DOCTYPE" take nine each.
  // Deciding on fewer would refuse good markup that the end of the bytes cut short.
  if (bytes.size() < 4) return Parse::more;
  if (bytes.starts_with("<!--")) return through(4, "-->");
  if (bytes.size() < 9) return Parse::more;
  if (bytes.starts_with("<![CDATA[")) {
    const Parse parse = through(9, "]]>");
    if (parse == Parse::done) {
      // `size` counts the nine bytes of "<![CDATA[" and the three of "]]>", hence 12 less:
      // "<![CDATA[ab]]>" is 14 bytes and leaves 2.
      reader.text = bytes.substr(9, size - 12);
      is_text = true;
    }
    return parse;
  }
  if (bytes.starts_with("<!DOCTYPE")) fail(reader, "a document type declaration, which no workbook has");
  fail(reader, "markup that is neither a tag, a comment nor CDATA");
}

bool take_text(XmlReader& reader, std::string_view text, bool cdata) {
  // Outside the root, white space is dropped without an event, and the false tells next_xml to go
  // on. CDATA is an error there even when blank. Inside the root, white space is reported like
  // other text.
  if (reader.open.empty()) {
    if (!cdata && all_space(text)) return false;
    fail(reader, "text outside the root element");
  }
  reader.text = text;
  reader.cdata = cdata;
  reader.event = XmlEvent::text;
  return true;
}

void append_code_point(const XmlReader& reader, std::string& out, std::string_view reference) {
  // "#123" or "#x7B"
  const bool hex = reference.size() > 1 && reference[1] == 'x';
  std::uint32_t value = 0;
  std::size_t digits = 0;
  // "#x7B" starts at the 7 and gives 7 * 16 + 11 = 123; "#123" starts at the 1 and gives the same
  // character.
  for (std::size_t i = hex ? 2 : 1; i < reference.size(); ++i, ++digits) {
    const char c = reference[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // Checking the value before it grows keeps it from wrapping around: at most 0x10FFFF times 16
    // plus 15 still fits 32 bits. A value that passes the limit with its last digit is caught
    // after the loop.
    if (digit < 0 || value > 0x10FFFF)
      fail(reader, "a bad character reference &" + std::string(reference) + ";");
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  // Refuses a reference without digits, zero, values past the last code point, and surrogates,
  // which UTF-8 cannot encode.
  if (digits == 0 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    fail(reader, "a character reference to no character: &" + std::string(reference) + ";");
  }
  char bytes[kLongestUtf8];
  out.append(bytes, put_utf8(value, bytes));
}

}  // namespace

XmlReader open_xml(ByteSource source, std::size_t block_size) {
  XmlReader reader;
  reader.in = make_input_buffer(std::move(source), block_size);
  // Three bytes are enough to tell the byte order marks apart. UTF-8's own is taken off, as it
  // would otherwise count as text outside the root element.
  fill(reader.in, 3);
  const std::string_view start(unread(reader.in), available(reader.in));
  if (start.starts_with("\xEF\xBB\xBF")) consume(reader.in, 3);
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
    fail(reader, "the XML is in UTF-16, not UTF-8");
  }
  return reader;
}

XmlEvent next_xml(XmlReader& reader) {
  // An element written as one tag, such as <c/>, gives a start and, on the next call, an end
  // without reading anything, so callers handle it like <c></c>.
  if (reader.empty_element) {
    reader.empty_element = false;
    reader.name = reader.open.back();
    reader.local = local_name(reader.name);
    reader.open.pop_back();
    return reader.event = XmlEvent::end;
  }
  InputBuffer& in = reader.in;
  for (;;) {
    // The input may only end between tokens with no element open and after a root element. A
    // cut-off document therefore throws instead of looking complete.
    if (!fill(in, 1)) {
      if (!reader.open.empty()) fail(reader, "the XML ends inside <" + reader.open.back() + ">");
      if (!reader.root_seen) fail(reader, "the XML has no root element");
      return reader.event = XmlEvent::done;
    }
    if (*unread(in) != '<') {
      // Kept as an offset, not a pointer, because reading more may move the bytes. It also spares
      // searching the same bytes again each time a long text grows.
      std::size_t searched = 0;
      const void* open = nullptr;
      for (;;) {
        open = std::memchr(unread(in) + searched, '<', available(in) - searched);
        if (open != nullptr) break;
        searched = available(in);
        if (!read_more(reader)) break;
      }
      const std::size_t size = open == nullptr
                                   ? available(in)
                                   : static_cast<std::size_t>(static_cast<const char*>(open) - unread(in));
      const std::string_view text(unread(in), size);
      consume(in, size);
      if (take_text(reader, text, false)) return reader.event;
      continue;
    }
    std::size_t size = 0;
    for (;;) {
      const std::string_view bytes(unread(in), available(in));
      Parse parse;
      bool is_text = false;
      // With only "<" read, the kind of markup is unknown; the branch below then asks for more
      // instead of looking at a second byte.
      const bool tag = bytes.size() > 1 && bytes[1] != '?' && bytes[1] != '!';
      if (tag) {
        parse = parse_tag(reader, bytes, size);
      } else {
        parse = bytes.size() < 2 ? Parse::more : parse_other(reader, bytes, size, is_text);
      }
      if (parse == Parse::done) {
        // Only moves the reading position: `bytes` and the reader's views are still used after it,
        // so nothing may be read into the buffer before the event is returned.
        consume(in, size);
        if (is_text && take_text(reader, reader.text, true)) return reader.event;
        // Comments and processing instructions give no event; the outer loop goes on to the next
        // token. A text with a comment inside it thus arrives as two text events, which callers
        // must join.
        if (!tag) break;
        if (bytes[1] == '/') {
          // Compares full names, prefix included: </y:c> does not close <x:c>, though their local
          // names are the same.
          if (reader.open.empty() || reader.open.back() != reader.name) {
            fail(reader, "</" + std::string(reader.name) + "> closes " +
                             (reader.open.empty() ? "no element" : "<" + reader.open.back() + ">"));
          }
          reader.open.pop_back();
          return reader.event = XmlEvent::end;
        }
        if (reader.open.empty() && reader.root_seen) fail(reader, "a second root element");
        if (reader.open.size() == kDeepestXml) fail(reader, "elements nested more than 256 deep");
        reader.root_seen = true;
        // The stack needs a copy, as the name is a view of input bytes that will be gone by the
        // time the end tag is read.
        reader.open.emplace_back(reader.name);
        return reader.event = XmlEvent::start;
      }
      if (!read_more(reader)) fail(reader, "the XML ends inside a tag");
    }
  }
}

std::string_view local_name(std::string_view name) {
  // Names are short: a loop costs less than a call of memchr.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ':') return name.substr(i + 1);
  }
  return name;
}

// Matches without the prefix, so "id" finds r:id. If several attributes share a local name, the
// first one written is returned.
std::optional<std::string_view> find_attribute(const XmlReader& reader, std::string_view local) {
  for (const XmlAttribute& attribute : reader.attributes) {
    if (attribute.local == local) return attribute.value;
  }
  return std::nullopt;
}

bool is_plain_xml_text(std::string_view raw) {
  // One pass that becomes vector code, as every text passes it.
  bool special = false;
  // The single | avoids branches, and there is no early return; either would keep the loop from
  // being vectorised. A CR counts as special because it must become a line feed.
  for (char c : raw) special |= (c == '&') | (c == '\r');
  return !special;
}

void append_xml_text(const XmlReader& reader, std::string_view raw, std::string& out) {
  if (is_plain_xml_text(raw)) {
    out.append(raw);
    return;
  }
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t special = std::min(raw.find('&', i), raw.find('\r', i));
    if (special == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, special - i));
    if (raw[special] == '\r') {
      // CR LF and a lone CR read as a line feed.
      out.push_back('\n');
      // Skips the LF of a CR LF pair too, so that "a\r\nb" gives one line feed, not two. A CR
      // written as &#13; takes the path of entities below and stays a CR.
      i = special + 1 + (special + 1 < raw.size() && raw[special + 1] == '\n');
      continue;
    }
    const std::size_t semicolon = raw.find(';', special);
    if (semicolon == std::string_view::npos) fail(reader, "a \"&\" that starts no entity");
    const std::string_view entity = raw.substr(special + 1, semicolon - special - 1);
    if (entity == "lt") out.push_back('<');
    else if (entity == "gt") out.push_back('>');
    else if (entity == "amp") out.push_back('&');
    else if (entity == "quot") out.push_back('"');
    else if (entity == "apos") out.push_back('\'');
    else if (entity.starts_with('#')) append_code_point(reader, out, entity);
    else fail(reader, "an unknown entity &" + std::string(entity.substr(0, 32)) + ";");
    i = semicolon + 1;
  }
}

// In CDATA "&" has no meaning, so "&amp;" there stays five characters; only line ends are changed.
// Adds to `out` without clearing it, so the pieces of a split text can be gathered one after
// another.
void append_current_text(const XmlReader& reader, std::string& out) {
  if (!reader.cdata) {
    append_xml_text(reader, reader.text, out);
    return;
  }
  // Line ends are made line feeds before anything else is read, in CDATA too.
  const std::string_view text = reader.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
}

// To be called right after an element's start event, while it is still on the stack. It returns
// once that element's own end has been read: started at depth 3, it stops when 2 are left open. An
// element such as <c/> works too, as its end is still to come.
void skip_element(XmlReader& reader) {
  const std::size_t depth = reader.open.size();
  while (reader.open.size() >= depth) {
    if (next_xml(reader) == XmlEvent::done) return;
  }
}

}  // namespace qln
