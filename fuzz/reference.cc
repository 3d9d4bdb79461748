#include "fuzz/reference.h"

#include <algorithm>

#include "common/version.h"

namespace qln::fuzzing {

namespace {

// Lines end at a line feed, which takes a carriage return right before it
// along; the last line may lack its line feed and then keeps any CR.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, line_feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(line_feed + 1);
  }
  return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first run of digits before the first "{", negative after a "-": from
// -2147483648 to 4294967295, the values from 2^31 up kept as their 32 bits.
std::optional<std::int32_t> id_of(std::string_view line) {
  line = line.substr(0, line.find('{'));
  std::size_t start = 0;
  while (start < line.size() && !is_digit(line[start])) ++start;
  if (start == line.size()) return std::nullopt;
  std::size_t end = start;
  while (end < line.size() && is_digit(line[end])) ++end;
  std::string_view digits = line.substr(start, end - start);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  if (digits.size() > 10) return std::nullopt;
  std::int64_t value = std::stoll(std::string(digits));
  if (start > 0 && line[start - 1] == '-') value = -value;
  if (value < -2147483648LL || value > 4294967295LL) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void add_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift);
}

std::uint32_t le32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

char byte_of_unit(std::uint16_t unit) {
  if (unit <= 0xFF) return static_cast<char>(unit);
  if (unit < 0x350) return '?';
  if (unit < 0x8000) return static_cast<char>((unit - 0x350) % 256);
  return static_cast<char>(unit % 256);
}

void add(ReferenceAffected& affected, std::int32_t ID) {
  if (affected.first_ids.size() < 5) affected.first_ids.push_back(ID);
  ++affected.count;
}

}  // namespace

ReferencePack reference_pack(std::string_view listing) {
  const std::vector<std::string_view> lines = lines_of(listing);
  auto refused = [&](std::size_t index) {
    ReferencePack pack;
    pack.error_line = std::max<std::size_t>(index, 1);
    return pack;
  };
  auto is_marker = [](std::string_view line) { return !line.empty() && line[0] == '@'; };

  std::size_t i = 0;
  while (i < lines.size() && !is_marker(lines[i])) ++i;
  if (i == lines.size()) return refused(lines.size());

  std::vector<std::pair<std::int32_t, std::string_view>> entries;
  for (++i;; ++i) {
    if (i == lines.size()) return refused(lines.size());
    const std::string_view line = lines[i];
    if (is_marker(line)) break;
    if (line.empty() || line[0] != '^') {
      if (line.find_first_not_of(" \t\r") != std::string_view::npos) return refused(i + 1);
      continue;
    }
    const std::optional<std::int32_t> ID = id_of(line);
    const std::size_t open = line.find('{');
    const std::size_t close = open == std::string_view::npos ? open : line.find('}', open + 1);
    if (!ID || close == std::string_view::npos) return refused(i + 1);
    entries.emplace_back(*ID, line.substr(open + 1, close - open - 1));
  }

  std::string table = "QUILLANE";
  table += std::string("\x00\x00\x80\x3F", 4);
  add_le32(table, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [ID, text] : entries) {
    add_le32(table, static_cast<std::uint32_t>(ID));
    table += '\0';
    add_le32(table, text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1));
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      const unsigned unit = byte >= 0xC0 ? byte - 0xC0u + 0x410u : unsigned{byte};
      table += static_cast<char>(unit % 256);
      table += static_cast<char>(unit / 256);
    }
    if (!text.empty()) table += std::string(2, '\0');
  }
  return {table, 0};
}

ReferenceUnpack reference_unpack(std::string_view table) {
  ReferenceUnpack unpack;
  if (table.size() < 16) return unpack;
  unpack.Number = static_cast<std::int32_t>(le32_at(table, 12));
  std::string listing = "#Converter " + std::string(kVersion) + "\n@\n";
  std::size_t at = 16;
  for (std::int32_t record = 0; record < unpack.Number; ++record) {
    if (table.size() - at < 9) return unpack;
    const auto ID = static_cast<std::int32_t>(le32_at(table, at));
    const auto length = static_cast<std::int32_t>(le32_at(table, at + 5));
    at += 9;
    if (length < 0) return unpack;
    listing += "^ID = " + std::to_string(ID) + " {";
    if (length == 0) {
      listing += "}\t//empty\n";
      continue;
    }
    if ((table.size() - at) / 2 < static_cast<std::size_t>(length)) return unpack;
    std::vector<std::uint16_t> units;
    for (std::int32_t k = 0; k < length; ++k, at += 2) {
      units.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(table[at]) |
                                                 static_cast<unsigned char>(table[at + 1]) << 8));
    }
    std::string text;
    bool without_own_byte = false;
    for (std::size_t k = 0; k < units.size(); ++k) {
      const char byte = byte_of_unit(units[k]);
      if (byte == '\0') {
        if (k + 1 < units.size()) add(unpack.cut_at_zero, ID);
        break;
      }
      const std::uint16_t unit = units[k];
      without_own_byte |= !((unit >= 1 && unit <= 0xBF) || (unit >= 0x410 && unit <= 0x44F));
      text += byte;
    }
    if (without_own_byte) add(unpack.without_own_byte, ID);
    if (text.find_first_of("}\n") != std::string::npos) add(unpack.unlistable_byte, ID);
    if (units.back() != 0 || units.size() == 1) add(unpack.not_packer_form, ID);
    listing += text + "}\n";
  }
  unpack.listing = listing + "@\n";
  unpack.trailing_bytes = table.size() - at;
  return unpack;
}

}  // namespace qln::fuzzing
