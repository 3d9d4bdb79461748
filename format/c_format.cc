#include "format/c_format.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace qln {

namespace {

// The argument types of C format directives, as gettext's format checker
// tells them apart: arguments that one number names twice must agree.
constexpr std::uint32_t kNoArg = 0;
constexpr std::uint32_t kInteger = 1;
constexpr std::uint32_t kDouble = 2;
constexpr std::uint32_t kChar = 3;
constexpr std::uint32_t kString = 4;
constexpr std::uint32_t kPointer = 6;
constexpr std::uint32_t kCountPointer = 7;
constexpr std::uint32_t kUnsigned = 1 << 3;
constexpr std::uint32_t kShort = 1 << 4;
constexpr std::uint32_t kSignedChar = 2 << 4;
constexpr std::uint32_t kLong = 1 << 6;
constexpr std::uint32_t kLongLong = 2 << 6;
constexpr std::uint32_t kWide = kLong;
constexpr std::uint32_t kBits8 = 1 << 8;
constexpr std::uint32_t kBits16 = 1 << 9;
constexpr std::uint32_t kBits32 = 1 << 10;
constexpr std::uint32_t kBits64 = 1 << 11;
constexpr std::uint32_t kLeast = 1 << 12;  // with one of the bits above
constexpr std::uint32_t kFast = 1 << 16;   // likewise
constexpr std::uint32_t kIntMax = 1 << 20;
constexpr std::uint32_t kIntPtr = 1 << 21;
constexpr std::uint32_t kSizeT = 1 << 22;
constexpr std::uint32_t kPtrDiff = 1 << 23;
constexpr std::uint32_t kSizes = kShort | kSignedChar | kLong | kLongLong | kBits8 | kBits16 | kBits32 |
                                 kBits64 | kLeast | kFast | kIntMax | kIntPtr | kSizeT | kPtrDiff;

struct FormatArg {
  std::uint32_t number;
  std::uint32_t type;
};

// The ISO C99 <inttypes.h> macro in "%<PRId64>", as xgettext writes the
// directive of "%" PRId64 into a string; `i` stands after the "<". Gives the
// type, or nothing when the macro is none of them.
std::optional<std::uint32_t> inttypes_macro(std::u16string_view text, std::size_t& i) {
  const auto rest = [&](std::u16string_view word) {
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  if (!rest(u"PRI") || i == text.size()) return std::nullopt;
  std::uint32_t type;
  const char16_t conversion = text[i++];
  if (conversion == 'd' || conversion == 'i') {
    type = kInteger;
  } else if (conversion == 'o' || conversion == 'u' || conversion == 'x' || conversion == 'X') {
    type = kInteger | kUnsigned;
  } else {
    return std::nullopt;
  }
  if (rest(u"MAX")) {
    type |= kIntMax;
  } else if (rest(u"PTR")) {
    type |= kIntPtr;
  } else {
    if (rest(u"LEAST")) {
      type |= kLeast;
    } else if (rest(u"FAST")) {
      type |= kFast;
    }
    if (rest(u"8")) {
      type |= kBits8;
    } else if (rest(u"16")) {
      type |= kBits16;
    } else if (rest(u"32")) {
      type |= kBits32;
    } else if (rest(u"64")) {
      type |= kBits64;
    } else {
      return std::nullopt;
    }
  }
  if (!rest(u">")) return std::nullopt;
  --i;  // at the ">", which ends the directive as a conversion letter would
  return type;
}

}  // namespace

bool is_c_format(std::u16string_view text) {
  // Nearly every text holds no "%": a loop that becomes vector code says so.
  unsigned char percent = 0;
  for (char16_t unit : text) percent |= static_cast<unsigned char>(unit == u'%');
  if (percent == 0) return false;
  std::size_t i = text.find(u'%');
  const auto at = [&](std::size_t k) -> char16_t { return k < text.size() ? text[k] : u'\0'; };
  const auto is_digit = [&](std::size_t k) { return at(k) >= u'0' && at(k) <= u'9'; };
  // "%N$": the argument number N (wrapping as gettext's unsigned int does),
  // or 0 where no "$" follows the digits, which are then left alone.
  const auto argument_number = [&](std::size_t& k) -> std::optional<std::uint32_t> {
    if (!is_digit(k)) return 0u;
    std::size_t end = k;
    std::uint32_t number = 0;
    while (is_digit(end)) number = static_cast<std::uint32_t>(number * 10u + (at(end++) - u'0'));
    if (at(end) != u'$') return 0u;
    if (number == 0) return std::nullopt;
    k = end + 1;
    return number;
  };
  std::vector<FormatArg> numbered;
  std::size_t unnumbered = 0;
  const auto add = [&](std::uint32_t number, std::uint32_t type) {
    if (number != 0) {
      if (unnumbered > 0) return false;
      numbered.push_back({number, type});
    } else {
      if (!numbered.empty()) return false;
      ++unnumbered;
    }
    return true;
  };
  // A "*" width or precision: an integer argument of its own.
  const auto star = [&](std::size_t& k) {
    ++k;
    const std::optional<std::uint32_t> number = argument_number(k);
    return number && add(*number, kInteger);
  };
  for (; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    ++i;
    if (at(i) == u'%') continue;  // only right after the "%": "%5%" is no directive
    const std::optional<std::uint32_t> number = argument_number(i);
    if (!number) return false;
    while (std::u16string_view(u" +-#0'").find(at(i)) != std::u16string_view::npos) ++i;
    if (at(i) == u'*') {
      if (!star(i)) return false;
    } else {
      while (is_digit(i)) ++i;
    }
    if (at(i) == u'.') {
      ++i;
      if (at(i) == u'*') {
        if (!star(i)) return false;
      } else {
        while (is_digit(i)) ++i;
      }
    }
    std::uint32_t type = kNoArg;
    if (at(i) == u'<') {
      ++i;
      const std::optional<std::uint32_t> macro = inttypes_macro(text, i);
      if (!macro) return false;
      type = *macro;
    } else {
      std::uint32_t size = 0;
      for (;; ++i) {
        const char16_t c = at(i);
        if (c == u'h') {
          size = size & (kShort | kSignedChar) ? kSignedChar : kShort;
        } else if (c == u'l') {
          size = size & (kLong | kLongLong) ? kLongLong : kLong;
        } else if (c == u'L' || c == u'q') {
          size = kLongLong;
        } else if (c == u'j') {
          size = kIntMax;
        } else if (c == u'z' || c == u'Z') {
          size = kSizeT;
        } else if (c == u't') {
          size = kPtrDiff;
        } else {
          break;
        }
      }
      const bool wide = (size & (kLong | kLongLong)) != 0;
      switch (at(i)) {
        case u'm':  // glibc's strerror(errno)
          break;
        case u'c':
          type = kChar | (wide ? kWide : 0);
          break;
        case u'C':
          type = kChar | kWide;
          break;
        case u's':
          type = kString | (wide ? kWide : 0);
          break;
        case u'S':
          type = kString | kWide;
          break;
        case u'd':
        case u'i':
          type = kInteger | (size & kSizes);
          break;
        case u'u':
        case u'o':
        case u'x':
        case u'X':
          type = kInteger | kUnsigned | (size & kSizes);
          break;
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
          type = kDouble | (size & kLongLong);
          break;
        case u'p':
          type = kPointer;
          break;
        case u'n':
          type = kCountPointer | (size & kSizes);
          break;
        default:
          return false;
      }
    }
    if (type != kNoArg && !add(*number, type)) return false;
  }
  // Numbered arguments: each number used with one type, and every number up
  // to the highest used.
  std::sort(numbered.begin(), numbered.end(),
            [](const FormatArg& a, const FormatArg& b) { return a.number < b.number; });
  std::uint32_t expected = 1;
  for (std::size_t k = 0; k < numbered.size(); ++k) {
    if (k > 0 && numbered[k].number == numbered[k - 1].number) {
      if (numbered[k].type != numbered[k - 1].type) return false;
      continue;
    }
    if (numbered[k].number != expected++) return false;
  }
  return true;
}

}  // namespace qln
