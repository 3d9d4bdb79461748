// What the zip tests share: an entry's bytes read back whole, and a text
// of the size asked for that deflate cannot shrink to nothing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/zip_reader.h"

namespace qln::testing {

inline std::string read_entry(const ZipArchive& zip, std::string_view name) {
  const std::optional<ZipEntry> entry = find_zip_entry(zip, name);
  if (!entry) throw std::runtime_error("no entry " + std::string(name));
  InputBuffer in = make_input_buffer(zip_entry_source(zip, *entry), 100);
  std::string bytes;
  while (fill(in, 1)) {
    bytes.append(unread(in), available(in));
    consume(in, available(in));
  }
  return bytes;
}

inline std::string some_text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "<row r=\"" + std::to_string(i * 7919 % 100003) + "\"/>";
  text.resize(size);
  return text;
}

}  // namespace qln::testing
