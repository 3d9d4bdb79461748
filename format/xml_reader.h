// A small pull reader for the XML of a workbook's parts: elements,
// attributes, text with its entities, CDATA, comments and processing
// instructions. It checks what a reading depends on (names that match,
// quotes that close, entities it knows) and leaves the rest to the schema's
// fixed shapes; a document type declaration, which a workbook never has, is
// refused, so that no entity can be defined. Namespaces are told apart by
// their prefixes only, which the callers drop to compare local names.
//
// The reader holds one token at a time, so memory stays bounded by the
// longest token, and a token longer than kLongestXmlToken is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"

namespace qln {

// Far more than a cell's text of 32,767 characters, even escaped.
inline constexpr std::size_t kLongestXmlToken = std::size_t{8} << 20;
inline constexpr std::size_t kDeepestXml = 256;

// What is wrong, and the offset of the byte where it was found.
struct XmlError : std::runtime_error {
  XmlError(std::uint64_t offset, const std::string& message) : std::runtime_error(message), offset(offset) {}
  std::uint64_t offset;
};

enum class XmlEvent { start, end, text, done };

struct XmlAttribute {
  std::string_view name;   // as written, with its prefix
  std::string_view local;  // without it
  std::string_view value;  // as written, entities not yet undone
};

struct XmlReader {
  InputBuffer in;
  XmlEvent event = XmlEvent::done;
  // Valid until the next call of next_xml:
  std::string_view name;   // of the element started or ended, with its prefix
  std::string_view local;  // the same without its prefix
  std::vector<XmlAttribute> attributes;
  std::string_view text;  // as written; a CDATA section's is taken as it is
  bool cdata = false;
  bool empty_element = false;  // the start of <a/>, whose end comes next
  std::vector<std::string> open;
  bool root_seen = false;
};

XmlReader open_xml(ByteSource source, std::size_t block_size = kBlockSize);

// Reads up to the next start tag, end tag or run of text (comments and
// processing instructions are passed over), or the document's end.
// Throws XmlError.
XmlEvent next_xml(XmlReader& reader);

// "x:sheet" -> "sheet".
std::string_view local_name(std::string_view name);

// The raw value of the current start tag's attribute of that local name.
std::optional<std::string_view> find_attribute(const XmlReader& reader, std::string_view local);

// Appends text or an attribute's value with its entities and character
// references undone and its line ends made line feeds, as XML reads them.
// Throws XmlError for an unknown entity, at the reader's position.
void append_xml_text(const XmlReader& reader, std::string_view raw, std::string& out);

// Whether text (or an attribute's value) reads as it is written: it holds
// no entity, no character reference and no CR.
bool is_plain_xml_text(std::string_view raw);

// The current text as it reads: append_xml_text for text, as it is for CDATA.
void append_current_text(const XmlReader& reader, std::string& out);

// Skips the rest of the element just started, its content included.
void skip_element(XmlReader& reader);

}  // namespace qln
