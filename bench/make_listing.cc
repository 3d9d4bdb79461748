// Writes a listing of generated strings in exactly the form that qlnunpack
// writes, for the benchmark: mixed Latin and Cyrillic texts of 1 to 100
// bytes, some empty. The same count always gives the same bytes.
//
//   qln_make_listing COUNT FILE
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/version.h"

namespace {

// splitmix64: tiny, fast and the same on every platform, unlike the
// standard distributions.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
};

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

}  // namespace

int main(int argc, char** argv) {
  unsigned long long count = 0;
  if (argc != 3 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), count).ec != std::errc{}) {
    std::fprintf(stderr, "usage: qln_make_listing COUNT FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  Random random{20240601};
  std::string block = "#Converter " + std::string(qln::kVersion) + "\n@\n";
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
      append_text(block, random, size);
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
