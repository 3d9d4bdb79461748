/*
 * Feeds short XML documents to the pull reader and compares what comes out, either the run of
 * events or the message and byte offset of the XmlError. Most of the work goes through events_of,
 * which drives next_xml to the end and flattens each event into one line, so a whole document can
 * be compared with a list of strings. Small block sizes are passed in so that names, entities and
 * line ends fall across two reads of the input.
 */
#include "format/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// The events as one line each: "<a x=1>", "</a>", "text".
std::vector<std::string> events_of(std::string_view xml, std::size_t block_size) {
  XmlReader reader = open_xml(memory_source(xml), block_size);
  std::vector<std::string> events;
  // An XmlError leaves through this loop, so the events gathered before it are lost and a caller
  // sees only the error.
  while (next_xml(reader) != XmlEvent::done) {
    if (reader.event == XmlEvent::start) {
      std::string event = "<";
      // The element's prefix is dropped but an attribute's is kept, so x:sst shows as "sst" while
      // xmlns:x stays whole.
      event += local_name(reader.name);
      for (const XmlAttribute& attribute : reader.attributes) {
        std::string value;
        // Values arrive raw, so an unknown entity or a bad reference in one throws here and not in
        // next_xml.
        append_xml_text(reader, attribute.value, value);
        event.append(" ").append(attribute.name).append("=").append(value);
      }
      events.push_back(event + ">");
    } else if (reader.event == XmlEvent::end) {
      events.push_back("</" + std::string(local_name(reader.name)) + ">");
    } else {
      std::string text;
      append_current_text(reader, text);
      events.push_back(text);
    }
  }
  return events;
}

TEST(XmlReader, GivesElementsAttributesAndTextAsXmlReadsThem) {
  // The text mixes three line ends: "\r\n" and a lone "\r" must both read as "\n", while the
  // reference &#13; must stay a real CR.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
      "<!-- a comment <with> markup -->\n"
      "<x:sst xmlns:x=\"urn:main\" count='2'>\n"
      "  <si><t xml:space=\"preserve\"> a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; "
      "&#1046;&#x1F600;</t></si>"
      "<si><t>line\r\nbreaks\rhere&#13;</t><t><![CDATA[<raw> & \r\n]]></t><empty a=\"1\" b = '&gt;'/></si>"
      "<?processing instruction?>"
      "</x:sst>\n<!-- after -->\n";
  // Nothing outside the root gives an event, but white space inside it does, hence the "\n  "
  // line. &#1046; is U+0416, the bytes D0 96, and <empty/> gives a start and an end.
  const std::vector<std::string> expected = {
      "<sst xmlns:x=urn:main count=2>",
      "\n  ",
      "<si>",
      "<t xml:space=preserve>",
      " a <b> & \"c\" 'd' \xD0\x96\xF0\x9F\x98\x80",
      "</t>",
      "</si>",
      "<si>",
      "<t>",
      "line\nbreaks\nhere\r",
      "</t>",
      "<t>",
      "<raw> & \n",
      "</t>",
      "<empty a=1 b=>>",
      "</empty>",
      "</si>",
      "</sst>",
  };
  // One byte at a time splits each multi-byte mark, such as "\r\n" or "]]>", while 4096 holds the
  // whole document at once.
  for (std::size_t block_size : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    SCOPED_TRACE(block_size);
    EXPECT_EQ(events_of(xml, block_size), expected);
  }
}

TEST(XmlReader, SkipsAnElementWithEverythingInIt) {
  XmlReader reader = open_xml(memory_source("<a><b><c/>text<b/></b><d/></a>"), 4);
  next_xml(reader);
  next_xml(reader);
  ASSERT_EQ(local_name(reader.name), "b");
  // The skipped <b> holds another <b/>, so stopping at the first end tag named b would leave the
  // reader inside the outer one.
  skip_element(reader);
  ASSERT_EQ(next_xml(reader), XmlEvent::start);
  EXPECT_EQ(reader.name, "d");
  ASSERT_TRUE(reader.empty_element);
  // The end of <d/> is still to come, so skipping must take it; otherwise the next event would be
  // </d> and not </a>.
  skip_element(reader);
  EXPECT_EQ(next_xml(reader), XmlEvent::end);
  EXPECT_EQ(next_xml(reader), XmlEvent::done);
}

TEST(XmlReader, RefusesWhatIsNotWellFormedAtItsByte) {
  struct Case {
    std::string xml;
    std::string message;
    std::uint64_t offset;
  };
  // Offsets follow where the reader stands. A tag it can't parse is reported at its "<", a
  // misplaced but complete tag just after its ">", and a bad entity after the whole run of text:
  // "<a>&unknown;" is 3 + 9 bytes, so 12.
  const std::vector<Case> cases = {
      {"<a><b></a>", "</a> closes <b>", 10},
      {"<a></a></a>", "</a> closes no element", 11},
      {"<a>", "the XML ends inside <a>", 3},
      {"", "the XML has no root element", 0},
      {"<a></a><b/>", "a second root element", 11},
      {"text<a/>", "text outside the root element", 4},
      {"<a x=\"1></a>", "the XML ends inside a tag", 0},
      {"<a x=1/>", "an attribute value without quotes", 0},
      {"<a x/>", "an attribute without a value", 0},
      {"<a x=\"1\"y=\"2\"/>", "attributes without a space between them", 0},
      {"<a x=\"<\"/>", "a \"<\" inside an attribute value", 0},
      {"<a>&unknown;</a>", "an unknown entity &unknown;", 12},
      {"<a>&#0;</a>", "a character reference to no character: &#0;", 7},
      {"<a>&#xD800;</a>", "a character reference to no character: &#xD800;", 11},
      {"<a>&#12a;</a>", "a bad character reference &#12a;", 9},
      {"<a>& b</a>", "a \"&\" that starts no entity", 6},
      {"<!DOCTYPE a [<!ENTITY e \"eeee\">]><a>&e;</a>", "a document type declaration, which no workbook has",
       0},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "the XML is in ISO-8859-1, not UTF-8", 0},
      {"\xFF\xFE<\0a\0/\0>\0", "the XML is in UTF-16, not UTF-8", 0},
      {"<a></ a>", "a tag without a name", 3},
      {"<a><b x='1'></b x='1'></a>", "an end tag with attributes", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      // The entity cases need events_of and not bare next_xml calls, because the text is only
      // undone when it is appended.
      events_of(c.xml, 2);
      ADD_FAILURE() << "no error";
    } catch (const XmlError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.offset, c.offset);
    }
  }
}

TEST(XmlReader, RefusesATokenBeyondItsBoundAndNestingTooDeep) {
  const std::string long_text = "<a>" + std::string(kLongestXmlToken + 10, 'x') + "</a>";
  EXPECT_THROW(events_of(long_text, 4096), XmlError);
  std::string deep;
  // The "<=" opens 257 elements, one more than kDeepestXml.
  for (std::size_t i = 0; i <= kDeepestXml; ++i) deep += "<a>";
  EXPECT_THROW(events_of(deep, 4096), XmlError);
}

}  // namespace
}  // namespace qln
