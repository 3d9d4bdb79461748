// Writes a listing of generated strings in exactly the form that qlnunpack
// writes, for the benchmark: mixed Latin and Cyrillic texts of 1 to 100
// bytes, some empty. The same count always gives the same bytes. With
// "unicode", the listing is a Unicode one, whose texts also hold accented
// Latin and Greek letters, a few characters beyond U+FFFF and escapes.
//
//   qln_make_listing COUNT FILE [unicode]
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/random.h"
#include "format/listing_format.h"
#include "format/version.h"

namespace {

using qln::bench::Random;

// Lower-case letters: a-z, or the Cyrillic а-я (0xE0-0xFF); the capital of
// either is 0x20 below. Bytes 0x80-0xBF are left out so that the texts mean
// the same in Windows-1251.
char letter(Random& random, bool cyrillic) {
  return static_cast<char>(cyrillic ? 0xE0 + random.below(32) : 'a' + random.below(26));
}

// Words separated by spaces and the odd punctuation, cut to `size` bytes.
void append_text(std::string& out, Random& random, std::size_t size) {
  const std::size_t start = out.size();
  const std::uint32_t script = random.below(3);  // Latin, Cyrillic or both
  bool sentence_start = true;
  while (out.size() - start < size) {
    const bool cyrillic = script == 2 ? random.below(2) == 0 : script == 1;
    const std::uint32_t word = 1 + random.below(9);
    for (std::uint32_t i = 0; i < word; ++i) {
      char c = letter(random, cyrillic);
      if (i == 0 && (sentence_start || random.below(8) == 0)) c = static_cast<char>(c - 0x20);
      out.push_back(c);
    }
    const std::uint32_t after = random.below(16);
    sentence_start = after == 0;
    if (after == 0) out += ". ";
    else if (after == 1) out += ", ";
    else if (after == 2) out.append(" ").append(std::to_string(random.below(1000))).append(" ");
    else out.push_back(' ');
  }
  out.resize(start + size);
}

// A Unicode text of `size` characters: words in one or two of the scripts,
// written as qlnunpack writes them.
void append_unicode_text(std::string& out, Random& random, std::size_t size) {
  static constexpr std::string_view kAccented[] = {"\xC3\xA4", "\xC3\xA9", "\xC3\x9F", "\xC3\xB1",
                                                   "\xC3\xB6", "\xC3\xA7", "\xC3\xA8", "\xC3\xBC",
                                                   "\xC3\x89", "\xC5\x82"};
  static constexpr std::string_view kBeyond[] = {"\xF0\x9F\x98\x80", "\xF0\x9F\x8E\xB2", "\xF0\xA0\x80\x8B"};
  static constexpr std::string_view kEscapes[] = {"\\\\", "\\}", "\\n", "\\t"};
  const std::uint32_t script = random.below(4);  // Latin, Cyrillic, Greek or mixed
  std::size_t characters = 0;
  while (characters < size) {
    const std::uint32_t word = 1 + random.below(9);
    const std::uint32_t kind = script == 3 ? random.below(3) : script;
    for (std::uint32_t i = 0; i < word && characters < size; ++i, ++characters) {
      const std::uint32_t pick = random.below(100);
      if (pick == 0) {
        out += kBeyond[random.below(3)];
        ++characters;  // two code units
      } else if (pick == 1) {
        out += kEscapes[random.below(4)];
      } else if (kind == 0) {
        if (pick < 20) out += kAccented[random.below(10)];
        else out.push_back(static_cast<char>('a' + random.below(26)));
      } else {
        // Cyrillic U+0430-U+044F or Greek U+03B1-U+03C9, as UTF-8.
        const std::uint32_t code_point = kind == 1 ? 0x430 + random.below(32) : 0x3B1 + random.below(25);
        out.push_back(static_cast<char>(0xC0 | code_point >> 6));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
      }
    }
    if (characters < size) {
      out.push_back(' ');
      ++characters;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long count = 0;
  const bool unicode = argc == 4 && std::string_view(argv[3]) == "unicode";
  if ((argc != 3 && !unicode) ||
      std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), count).ec != std::errc{}) {
    std::fprintf(stderr, "usage: qln_make_listing COUNT FILE [unicode]\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  Random random{20240601};
  // The head exactly as qlnunpack writes it in either form.
  std::string block = std::string(unicode ? "\xEF\xBB\xBF" : "") + "#Converter " +
                      std::string(qln::kVersion) + "\n" +
                      (unicode ? std::string(qln::kUnicodeHeadLine) + "\n" : "") + "@\n";
  std::uint32_t ID = 0;
  for (unsigned long long i = 0; i < count; ++i) {
    ID += 1 + random.below(16);
    // Now and then an identifier from anywhere in the positive range.
    const std::uint32_t shown = random.below(50) == 0 ? random.below(2147483647u) : ID;
    block += "^ID = ";
    block += std::to_string(shown);
    if (random.below(20) == 0) {
      block += " {}\t//empty\n";
    } else {
      const std::size_t size = random.below(4) == 0 ? 1 + random.below(20) : 1 + random.below(100);
      block += " {";
      if (unicode) append_unicode_text(block, random, size);
      else append_text(block, random, size);
      block += "}\n";
    }
    if (block.size() >= (1u << 20)) {
      if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) break;
      block.clear();
    }
  }
  block += "@\n";
  const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
