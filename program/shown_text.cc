/*
 * Walks the text one decoded sequence at a time, copying it unchanged or writing its bytes as
 * escapes.
 */
#include "program/shown_text.h"

#include "format/encoding.h"

namespace qln {

std::string shown_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char next = decode_utf8(text);
    const char32_t c = next.code_point;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (next.problem == Utf8Problem::none && !control) {
      shown.append(text.substr(0, next.size));
    } else {
      for (std::size_t i = 0; i < next.size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        shown += "\\x";
        // High half first: 0xE9 gives digits 14 and 9, so "\xe9".
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
      }
    }
    // The size must be at least one even for bad bytes, or the loop would not end.
    text.remove_prefix(next.size);
  }
  return shown;
}

}  // namespace qln
