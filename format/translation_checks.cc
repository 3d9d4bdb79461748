#include "format/translation_checks.h"

#include <algorithm>
#include <compare>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "format/encoding.h"

namespace qln {

namespace {

using View = std::u16string_view;

// How many findings of one check are named before the rest are only counted,
// so that a text of thousands of directives gives a few lines, not thousands.
constexpr std::size_t kNamedPerCheck = 5;
// How much of a directive or tag a message shows, in units of the text and
// in bytes of the message, which escapes make longer.
constexpr std::size_t kShownUnits = 48;
constexpr std::size_t kShownBytes = 96;
// Numbers in directives and placeholders stop growing here: far beyond any
// argument list, and no overflow.
constexpr std::uint32_t kLargestNumber = 1u << 30;

bool is_digit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
bool is_ascii_letter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}
// Unicode's white space, as a translation may add or lose it at the ends.
bool is_white_space(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
         (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
         unit == 0x205F || unit == 0x3000;
}

// For the short sets of ASCII punctuation the readers look for, which the
// compiler unrolls into a few compares.
constexpr bool is_in(char16_t unit, std::string_view set) {
  for (char member : set)
    if (unit == static_cast<unsigned char>(member)) return true;
  return false;
}

// text[begin, end), which the readers know to lie within the text.
View piece(View text, std::size_t begin, std::size_t end) { return View(text.data() + begin, end - begin); }

// Whether two texts hold the same items, as a reader (of directives,
// placeholders or tags) finds them, written the same in the same order:
// then nothing differs, and nothing needs to be kept.
template <typename Reader, typename Item>
bool same_items(View original, View translation) {
  Reader a{original}, b{translation};
  Item x, y;
  for (;;) {
    const bool more_a = a.next(x), more_b = b.next(y);
    if (!more_a || !more_b) return more_a == more_b;
    if (piece(original, x.begin, x.end) != piece(translation, y.begin, y.end)) return false;
  }
}

std::uint32_t read_number(View text, std::size_t& at) {
  std::uint64_t value = 0;
  while (at < text.size() && is_digit(text[at])) {
    value = std::min<std::uint64_t>(kLargestNumber, value * 10 + (text[at] - u'0'));
    ++at;
  }
  return static_cast<std::uint32_t>(value);
}

// ---- Words for messages

void append_escaped(std::string& out, char32_t code_point) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (code_point) {
    case u'\n':
      out += "\\n";
      return;
    case u'\r':
      out += "\\r";
      return;
    case u'\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point < 0xA0) ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[code_point >> shift & 0xF];
    return;
  }
  char bytes[kLongestUtf8];
  out.append(bytes, put_utf8(code_point, bytes));
}

// A piece of a text as a message shows it: UTF-8, controls and lone
// surrogates escaped, a long piece cut short.
std::string shown(View text) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++units) {
    if (units == kShownUnits || out.size() >= kShownBytes) {
      out += "...";
      break;
    }
    char32_t code_point = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      code_point = combine_surrogates(text[i], text[i + 1]);
      ++i;
    }
    append_escaped(out, code_point);
  }
  return out;
}

std::string times(std::size_t count) {
  if (count == 1) return "once";
  if (count == 2) return "twice";
  return std::to_string(count) + " times";
}

std::string ordinal(std::size_t number) {
  const std::size_t last = number % 10, tens = number % 100;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    if (last == 1) suffix = "st";
    if (last == 2) suffix = "nd";
    if (last == 3) suffix = "rd";
  }
  return std::to_string(number) + suffix;
}

// Collects the findings of one check, naming the first few and counting the
// rest; `subject` names what they are about: "printf directives".
struct Findings {
  std::vector<Finding>& out;
  Check check;
  const char* subject;
  std::size_t named = 0, unnamed = 0;

  // `message` makes the text, only for a finding that is named.
  template <typename Message>
  void add(Message message) {
    if (named < kNamedPerCheck) {
      out.push_back({check, message()});
      ++named;
    } else {
      ++unnamed;
    }
  }

  void finish() {
    if (unnamed > 0) {
      out.push_back(
          {check, "the translation has " + std::to_string(unnamed) + " more differences in its " + subject});
    }
  }
};

// What differs between the items of one kind (directives, placeholders,
// tags) that two texts hold, as the messages name them.
struct Difference {
  std::string in_original, in_translation;  // as written on each side; "" where absent
  std::size_t original_count = 0, translation_count = 0;
  bool same = false;  // the same item on both sides: only its count differs
  // Where the item first appears, for the order of the messages: in the
  // original, or beyond it where the original lacks it.
  std::size_t place = 0;
};

// "the translation lacks X of its original", "... adds Y, which its original
// lacks", "... has X twice where its original has it once", "... has Y where
// its original has X"; a lone lack and a lone addition read as the last.
void report(std::vector<Difference>& differences, Findings& findings) {
  std::stable_sort(differences.begin(), differences.end(),
                   [](const Difference& a, const Difference& b) { return a.place < b.place; });
  if (differences.size() == 2) {
    const Difference& a = differences[0];
    const Difference& b = differences[1];
    const Difference* lack = a.translation_count == 0 ? &a : b.translation_count == 0 ? &b : nullptr;
    const Difference* addition = a.original_count == 0 ? &a : b.original_count == 0 ? &b : nullptr;
    if (lack && addition && lack != addition && lack->original_count == addition->translation_count) {
      Difference change{lack->in_original,
                        addition->in_translation,
                        lack->original_count,
                        addition->translation_count,
                        false,
                        lack->place};
      differences.assign(1, std::move(change));
    }
  }
  for (const Difference& difference : differences) {
    findings.add([&] {
      const std::size_t in_original = difference.original_count,
                        in_translation = difference.translation_count;
      if (in_translation == 0) {
        return "the translation lacks " + difference.in_original + " of its original" +
               (in_original > 1 ? " (which has it " + times(in_original) + ")" : "");
      }
      if (in_original == 0) {
        return "the translation adds " + difference.in_translation + ", which its original lacks" +
               (in_translation > 1 ? " (" + times(in_translation) + ")" : "");
      }
      if (!difference.same) {
        return "the translation has " + difference.in_translation + " where its original has " +
               difference.in_original;
      }
      return "the translation has " + difference.in_translation + " " + times(in_translation) +
             " where its original has it " + times(in_original);
    });
  }
}

// Walks two lists sorted by `key` side by side and calls on_difference with
// the first item of each side (null where it has none) and the counts, for
// each key that the two hold a different number of times.
template <typename Items, typename Key, typename OnDifference>
void compare_sorted(const Items& original, const Items& translation, Key key, OnDifference on_difference) {
  using Item = std::remove_cvref_t<decltype(original[0])>;
  std::size_t i = 0, j = 0;
  while (i < original.size() || j < translation.size()) {
    std::strong_ordering order = std::strong_ordering::equal;
    if (i == original.size()) {
      order = std::strong_ordering::greater;
    } else if (j == translation.size()) {
      order = std::strong_ordering::less;
    } else {
      order = key(original[i]) <=> key(translation[j]);
    }
    const Item* first_original = order <= 0 ? &original[i] : nullptr;
    const Item* first_translation = order >= 0 ? &translation[j] : nullptr;
    std::size_t original_count = 0, translation_count = 0;
    if (first_original) {
      while (i < original.size() && key(original[i]) == key(*first_original)) ++i, ++original_count;
    }
    if (first_translation) {
      while (j < translation.size() && key(translation[j]) == key(*first_translation))
        ++j, ++translation_count;
    }
    if (original_count != translation_count) {
      on_difference(first_original, first_translation, original_count, translation_count);
    }
  }
}

// ---- printf directives

// A width or precision: absent, a number, or * taking an argument.
struct Amount {
  enum Kind : std::uint8_t { none, number, star };
  Kind kind = none;
  // The number; for a star, its argument: written as *n$, else 0 until the
  // directives are numbered.
  std::uint32_t value = 0;
  friend auto operator<=>(const Amount&, const Amount&) = default;
};

// What a directive asks of printf, to compare directives by: the flags as a
// set, as their order means nothing.
struct Spec {
  std::uint8_t flags = 0;
  Amount width, precision;
  View length, conversion;
  friend auto operator<=>(const Spec&, const Spec&) = default;
};

constexpr std::string_view kFlags = "-+ #0'I";
constexpr std::uint8_t kSpaceFlag = 1u << 2;
constexpr std::string_view kConversions = "diouxXfFeEgGaAcspnmCSbB%";

struct Directive {
  std::size_t begin = 0, end = 0;  // the written form, text[begin, end)
  bool stray = false;              // a % that starts no directive
  std::uint32_t position = 0;      // n of %n$, 0 for none
  Spec spec;

  bool takes_argument() const { return !stray && spec.conversion != u"%" && spec.conversion != u"m"; }
};

// The <inttypes.h> macros that xgettext writes as %<PRId64> and the like.
bool is_integer_macro(View name) {
  if (name.size() < 4 || name.substr(0, 3) != u"PRI" || !is_in(name[3], "diouxX")) return false;
  View size = name.substr(4);
  for (View prefix : {View(u"LEAST"), View(u"FAST")}) {
    if (size.substr(0, prefix.size()) == prefix) {
      size.remove_prefix(prefix.size());
      break;
    }
  }
  for (View known : {u"8", u"16", u"32", u"64", u"MAX", u"PTR"}) {
    if (size == known) return true;
  }
  return false;
}

// Reads the directives of a text one at a time, as C's printf reads them,
// with the length modifiers of glibc, MSVC (I, I32, I64) and C23 (wN, wfN).
struct DirectiveReader {
  View text;
  std::size_t at = 0;
  bool saw_percent_sign = false;  // a %%

  // The next directive or stray %; false at the end of the text.
  bool next(Directive& out) {
    for (;;) {
      const std::size_t percent = text.find(u'%', at);
      if (percent == View::npos) {
        at = text.size();
        return false;
      }
      if (percent + 1 < text.size() && text[percent + 1] == u'%') {
        saw_percent_sign = true;
        at = percent + 2;
        continue;
      }
      out = Directive{};
      out.begin = percent;
      std::size_t p = percent + 1;
      if (read(p, out)) {
        out.end = at = p;
      } else {
        // The unit that ends the attempt is shown with it; it is no %, so
        // reading goes on from there.
        out.stray = true;
        out.end = std::min(p + 1, text.size());
        if (out.end < text.size() && is_high_surrogate(text[p]) && is_low_surrogate(text[out.end])) ++out.end;
        at = p;
      }
      return true;
    }
  }

 private:
  bool read(std::size_t& p, Directive& out) {
    const std::size_t n = text.size();
    const std::size_t number_start = p;
    const std::uint32_t position = read_number(text, p);
    if (p > number_start && p < n && text[p] == u'$') {
      if (position == 0) return false;
      out.position = position;
      ++p;
    } else {
      p = number_start;
    }
    while (p < n && is_in(text[p], kFlags)) {
      out.spec.flags =
          static_cast<std::uint8_t>(out.spec.flags | 1u << kFlags.find(static_cast<char>(text[p])));
      ++p;
    }
    if (!read_amount(p, out.spec.width)) return false;
    if (p < n && text[p] == u'.') {
      ++p;
      if (!read_amount(p, out.spec.precision)) return false;
      if (out.spec.precision.kind == Amount::none) out.spec.precision.kind = Amount::number;
    }
    out.spec.length = read_length(p);
    if (p >= n) return false;
    if (is_in(text[p], kConversions)) {
      out.spec.conversion = piece(text, p, p + 1);
      ++p;
      return true;
    }
    if (text[p] == u'<' && out.spec.length.empty()) {
      // The longest name is short: looking no further keeps a text of many
      // "%<" linear.
      const std::size_t close = text.substr(p, 16).find(u'>');
      if (close == View::npos || !is_integer_macro(text.substr(p + 1, close - 1))) return false;
      out.spec.conversion = text.substr(p, close + 1);
      p += close + 1;
      return true;
    }
    return false;
  }

  bool read_amount(std::size_t& p, Amount& amount) {
    if (p < text.size() && text[p] == u'*') {
      ++p;
      amount.kind = Amount::star;
      const std::size_t number_start = p;
      const std::uint32_t position = read_number(text, p);
      if (p > number_start && p < text.size() && text[p] == u'$') {
        if (position == 0) return false;
        amount.value = position;
        ++p;
      } else {
        p = number_start;
      }
    } else if (p < text.size() && is_digit(text[p])) {
      amount.kind = Amount::number;
      amount.value = read_number(text, p);
    }
    return true;
  }

  View read_length(std::size_t& p) {
    const std::size_t n = text.size(), start = p;
    if (p >= n) return {};
    const auto next_is = [&](std::size_t offset, char16_t unit) {
      return p + offset < n && text[p + offset] == unit;
    };
    switch (text[p]) {
      case u'h':
      case u'l':
        p += next_is(1, text[p]) ? 2u : 1u;
        break;
      case u'j':
      case u'z':
      case u'Z':
      case u't':
      case u'L':
      case u'q':
        p += 1;
        break;
      case u'I':
        p += (next_is(1, u'6') && next_is(2, u'4')) || (next_is(1, u'3') && next_is(2, u'2')) ? 3u : 1u;
        break;
      case u'w': {
        std::size_t end = next_is(1, u'f') ? p + 2 : p + 1;
        const std::size_t first_digit = end;
        while (end < n && is_digit(text[end])) ++end;
        if (end > first_digit) p = end;
        break;
      }
      default:
        break;
    }
    return piece(text, start, p);
  }
};

// The type of the argument a directive takes, as printf fetches it, to find
// a text that gives one argument two types: a kind and a size.
std::uint32_t argument_type(const Spec& spec) {
  enum Kind : std::uint32_t {
    signed_integer = 1,
    unsigned_integer,
    floating,
    character,
    string,
    pointer,
    count
  };
  const char16_t conversion = spec.conversion[0];
  const View length = spec.length;
  std::uint32_t kind = 0;
  if (conversion == u'<') {
    kind = is_in(spec.conversion[4], "di") ? signed_integer : unsigned_integer;
    // The macros are types of their own, one for each size.
    std::uint32_t size = 0;
    for (char16_t unit : spec.conversion.substr(5)) size = size * 31 + unit;
    return kind << 24 | (size & 0xFFFFFF) | 0x800000;
  }
  if (is_in(conversion, "di")) kind = signed_integer;
  if (is_in(conversion, "ouxXbB")) kind = unsigned_integer;
  if (is_in(conversion, "fFeEgGaA")) kind = floating;
  if (is_in(conversion, "cC")) kind = character;
  if (is_in(conversion, "sS")) kind = string;
  if (conversion == u'p') kind = pointer;
  if (conversion == u'n') kind = count;
  std::uint32_t size = 0;
  if (kind == floating) {
    size = length == u"L";
  } else if (kind == character || kind == string) {
    size = length == u"l" || conversion == u'C' || conversion == u'S';
  } else if (kind != pointer) {
    // The spellings that glibc takes as the same size.
    View same = length;
    if (same == u"q" || same == u"L") same = u"ll";
    if (same == u"Z") same = u"z";
    for (char16_t unit : same) size = size * 131 + unit;
  }
  return kind << 24 | (size & 0xFFFFFF);
}
constexpr std::uint32_t kStarType = 1u << 24;  // an int, as argument_type gives %d

// A directive with the arguments it takes numbered: the key is the
// argument of its value, 0 for one that takes none (%m, %5%).
struct KeyedDirective {
  std::uint32_t key = 0;
  Spec spec;
  View written;
  bool numbered = false;  // written with n$
};

struct PrintfReading {
  std::vector<KeyedDirective> directives;  // sorted by key and spec
  std::vector<View> strays;
  View first_numbered, first_unnumbered;
  bool numbered = false, unnumbered = false;
  bool gapless = true;        // the numbered arguments are 1, 2, ... without one left out
  bool typed = true;          // no argument has two types
  bool percent_sign = false;  // a %%, or a directive such as %5% that prints one
  bool converts = false;      // a directive that prints more than a %

  bool mixed() const { return numbered && unnumbered; }
  bool is_format() const {
    return strays.empty() && !mixed() && gapless && typed && (converts || percent_sign);
  }
};

PrintfReading read_printf(View text) {
  PrintfReading reading;
  DirectiveReader reader{text};
  Directive directive;
  std::uint32_t next_argument = 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arguments;  // (argument, type)
  const auto take = [&](std::uint32_t written_position, View written) {
    if (written_position != 0) {
      reading.numbered = true;
      if (reading.first_numbered.empty()) reading.first_numbered = written;
      return written_position;
    }
    reading.unnumbered = true;
    if (reading.first_unnumbered.empty()) reading.first_unnumbered = written;
    return next_argument < kLargestNumber ? next_argument++ : next_argument;
  };
  while (reader.next(directive)) {
    const View written = piece(text, directive.begin, directive.end);
    if (directive.stray) {
      reading.strays.push_back(written);
      continue;
    }
    KeyedDirective keyed{0, directive.spec, written, directive.position != 0};
    for (Amount* amount : {&keyed.spec.width, &keyed.spec.precision}) {
      if (amount->kind != Amount::star) continue;
      amount->value = take(amount->value, written);
      arguments.emplace_back(amount->value, kStarType);
    }
    if (directive.takes_argument()) {
      keyed.key = take(directive.position, written);
      arguments.emplace_back(keyed.key, argument_type(directive.spec));
    }
    reading.converts = reading.converts || directive.spec.conversion != u"%";
    reading.directives.push_back(keyed);
  }
  reading.percent_sign = reader.saw_percent_sign;
  std::stable_sort(reading.directives.begin(), reading.directives.end(),
                   [](const KeyedDirective& a, const KeyedDirective& b) {
                     return std::tie(a.key, a.spec) < std::tie(b.key, b.spec);
                   });
  std::sort(arguments.begin(), arguments.end());
  std::uint32_t expected = 1;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0 && arguments[i].first == arguments[i - 1].first) {
      reading.typed = reading.typed && arguments[i].second == arguments[i - 1].second;
      continue;
    }
    reading.gapless = reading.gapless && arguments[i].first == expected;
    ++expected;
  }
  return reading;
}

std::string stray_message(View stray) {
  if (stray.size() == 1) return "the translation ends in a % that starts no printf directive";
  return "the translation has a % that starts no printf directive: " + shown(stray);
}

void check_printf(View original_text, View translation_text, std::vector<Finding>& out) {
  if (same_items<DirectiveReader, Directive>(original_text, translation_text)) return;
  const PrintfReading original = read_printf(original_text);
  PrintfReading translation = read_printf(translation_text);
  Findings findings{out, Check::printf_directives, "printf directives"};
  if (translation.mixed() && !original.mixed()) {
    findings.add([&] {
      return "the translation mixes numbered directives (" + shown(translation.first_numbered) +
             ") with unnumbered ones (" + shown(translation.first_unnumbered) + ")";
    });
  }
  // A stray % matters only where the original is a format string; in other
  // texts it is prose, as in "100%".
  if (original.is_format()) {
    for (View stray : translation.strays) findings.add([&] { return stray_message(stray); });
  }
  // "50 % de" reads as "% d" with the space flag: prose again, unless the
  // original shows that the text is a format string.
  if (original.directives.empty() && !original.percent_sign) {
    std::erase_if(translation.directives,
                  [](const KeyedDirective& directive) { return (directive.spec.flags & kSpaceFlag) != 0; });
  }
  // The argument a directive is for is named where its written form does not
  // say and there is more than one.
  std::vector<std::uint32_t> keys;
  for (const PrintfReading* reading : {&original, static_cast<const PrintfReading*>(&translation)}) {
    for (const KeyedDirective& directive : reading->directives)
      if (directive.key != 0) keys.push_back(directive.key);
  }
  std::sort(keys.begin(), keys.end());
  const bool name_arguments = std::unique(keys.begin(), keys.end()) - keys.begin() > 1;
  const auto note = [&](const KeyedDirective* directive) {
    if (!directive || !name_arguments || directive->key == 0 || directive->numbered) return std::string();
    return " (argument " + std::to_string(directive->key) + ")";
  };
  const auto written = [&](const KeyedDirective* directive) {
    return directive ? shown(directive->written) + note(directive) : std::string();
  };
  std::vector<Difference> differences;
  const auto& a = original.directives;
  const auto& b = translation.directives;
  std::size_t i = 0, j = 0;
  // Argument by argument: where each side has one kind of directive for it,
  // as many times, the two are a change, else each kind is compared apart.
  while (i < a.size() || j < b.size()) {
    const std::uint32_t key = i == a.size()   ? b[j].key
                              : j == b.size() ? a[i].key
                                              : std::min(a[i].key, b[j].key);
    const std::size_t i_start = i, j_start = j;
    while (i < a.size() && a[i].key == key) ++i;
    while (j < b.size() && b[j].key == key) ++j;
    if (i > i_start && j > j_start && i - i_start == j - j_start && a[i_start].spec == a[i - 1].spec &&
        b[j_start].spec == b[j - 1].spec) {
      if (a[i_start].spec != b[j_start].spec) {
        // "has %d where its original has %s (argument 2)": the argument once.
        const std::string argument = note(&a[i_start]).empty() ? note(&b[j_start]) : note(&a[i_start]);
        differences.push_back({shown(a[i_start].written) + argument, shown(b[j_start].written), i - i_start,
                               j - j_start, false, differences.size()});
      }
      continue;
    }
    compare_sorted(
        std::span(a).subspan(i_start, i - i_start), std::span(b).subspan(j_start, j - j_start),
        [](const KeyedDirective& directive) { return directive.spec; },
        [&](const KeyedDirective* x, const KeyedDirective* y, std::size_t m, std::size_t n) {
          differences.push_back({written(x), written(y), m, n, x && y, differences.size()});
        });
  }
  report(differences, findings);
  findings.finish();
}

// ---- Brace placeholders

struct Placeholder {
  std::size_t begin = 0, end = 0;
  View field;  // the argument's name or number; empty for {} and {:x}
  View rest;   // what follows it up to the closing brace
};

// Python's names take letters of any script.
bool is_name_unit(char16_t unit) {
  return is_ascii_letter(unit) || is_digit(unit) || unit == u'_' ||
         (unit >= 0x80 && !is_white_space(unit) && unit != 0xFEFF);
}

// Reads the placeholders of a text, as Python's str.format and .NET's
// String.Format take them: {{ and }} stand for braces, and a placeholder
// is {field.attribute[key]!r,alignment:format} with every part but the
// braces optional. Other braced text, such as "{ }" or {"a": 1}, is prose.
struct PlaceholderReader {
  View text;
  std::size_t at = 0;

  bool next(Placeholder& out) {
    for (;;) {
      const std::size_t open = text.find(u'{', at);
      if (open == View::npos) {
        at = text.size();
        return false;
      }
      if (open + 1 < text.size() && text[open + 1] == u'{') {
        at = open + 2;
        continue;
      }
      at = open + 1;
      std::size_t p = open + 1;
      if (read(p, out)) {
        out.begin = open;
        out.end = at = p;
        return true;
      }
    }
  }

 private:
  bool read(std::size_t& p, Placeholder& out) {
    const std::size_t n = text.size();
    const std::size_t field_start = p;
    while (p < n && is_name_unit(text[p])) ++p;
    out.field = piece(text, field_start, p);
    const std::size_t rest_start = p;
    while (p < n && (text[p] == u'.' || text[p] == u'[')) {
      if (text[p] == u'.') {
        const std::size_t name_start = ++p;
        while (p < n && is_name_unit(text[p])) ++p;
        if (p == name_start) return false;
      } else {
        const std::size_t key_start = ++p;
        while (p < n && !is_in(text[p], "]{}\n\r")) ++p;
        if (p == key_start || p == n || text[p] != u']') return false;
        ++p;
      }
    }
    if (p < n && text[p] == u'!') {
      if (p + 1 >= n || !is_in(text[p + 1], "rsa")) return false;
      p += 2;
    }
    if (p < n && text[p] == u',') {
      ++p;
      while (p < n && text[p] == u' ') ++p;
      if (p < n && text[p] == u'-') ++p;
      const std::size_t digits = p;
      while (p < n && is_digit(text[p])) ++p;
      if (p == digits) return false;
      while (p < n && text[p] == u' ') ++p;
    }
    if (p < n && text[p] == u':') {
      while (p < n && !is_in(text[p], "{}\n\r")) ++p;
    }
    if (p >= n || text[p] != u'}') return false;
    out.rest = piece(text, rest_start, p);
    ++p;
    return true;
  }
};

// A placeholder as a set compares it: {} and {:x} take the numbers 0, 1, ...
// as Python numbers them, and {00} is {0}.
struct PlaceholderKey {
  bool named = false;
  std::uint32_t number = 0;
  View field, rest;
  friend auto operator<=>(const PlaceholderKey&, const PlaceholderKey&) = default;
};

struct KeyedPlaceholder {
  PlaceholderKey key;
  std::size_t begin = 0;
  View written;
  std::size_t automatic = 0;  // for {} and {:x}, which of them it is, from 1
};

std::vector<KeyedPlaceholder> read_placeholders(View text) {
  std::vector<KeyedPlaceholder> placeholders;
  PlaceholderReader reader{text};
  Placeholder placeholder;
  std::size_t automatic = 0;
  while (reader.next(placeholder)) {
    KeyedPlaceholder keyed;
    keyed.begin = placeholder.begin;
    keyed.written = piece(text, placeholder.begin, placeholder.end);
    keyed.key.rest = placeholder.rest;
    const View field = placeholder.field;
    if (field.empty()) {
      keyed.automatic = ++automatic;
      keyed.key.number = static_cast<std::uint32_t>(std::min<std::size_t>(automatic - 1, kLargestNumber));
    } else if (std::all_of(field.begin(), field.end(), is_digit)) {
      std::size_t at = 0;
      keyed.key.number = read_number(field, at);
    } else {
      keyed.key.named = true;
      keyed.key.field = field;
    }
    placeholders.push_back(keyed);
  }
  std::sort(placeholders.begin(), placeholders.end(),
            [](const KeyedPlaceholder& a, const KeyedPlaceholder& b) {
              return std::tie(a.key, a.begin) < std::tie(b.key, b.begin);
            });
  return placeholders;
}

void check_braces(View original_text, View translation_text, std::vector<Finding>& out) {
  if (same_items<PlaceholderReader, Placeholder>(original_text, translation_text)) return;
  const std::vector<KeyedPlaceholder> original = read_placeholders(original_text);
  const std::vector<KeyedPlaceholder> translation = read_placeholders(translation_text);
  const auto written = [](const KeyedPlaceholder* placeholder) {
    if (!placeholder) return std::string();
    if (placeholder->automatic == 0) return shown(placeholder->written);
    return "the " + ordinal(placeholder->automatic) + " " + shown(placeholder->written);
  };
  std::vector<Difference> differences;
  // As sets: a placeholder may appear any number of times on either side.
  compare_sorted(
      original, translation, [](const KeyedPlaceholder& p) { return p.key; },
      [&](const KeyedPlaceholder* x, const KeyedPlaceholder* y, std::size_t, std::size_t) {
        if (x && y) return;
        const std::size_t place = x ? x->begin : original_text.size() + y->begin;
        differences.push_back({written(x), written(y), x ? 1u : 0u, y ? 1u : 0u, false, place});
      });
  Findings findings{out, Check::brace_placeholders, "brace placeholders"};
  report(differences, findings);
  findings.finish();
}

// ---- Markup tags

struct Tag {
  std::size_t begin = 0, end = 0;
  bool bracket = false;  // [b] rather than <b>
  bool closing = false;
  bool self_closing = false;
  View name;
  // The attributes as written, between the name and the end; for [color=red]
  // "=red".
  View attributes;
};

bool is_space(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r'; }

// Reads the tags of a text: HTML and XML tags (<b>, </b>, <br/>,
// <a href="x">) and bracket tags ([b], [/b], [color=red],
// [url=x]), but not "5 < 6", "<-", "[1]", "[ ]" or "[see below]". No tag
// holds a unit that starts one of its kind, a < or a [, so that a failed
// attempt never reads past the next one of its kind and a text of many is
// read in linear time.
struct TagReader {
  View text;
  std::size_t at = 0;

  bool next(Tag& out) {
    for (;;) {
      std::size_t open = at;
      while (open < text.size() && text[open] != u'<' && text[open] != u'[') ++open;
      if (open == text.size()) {
        at = open;
        return false;
      }
      at = open + 1;
      out = Tag{};
      out.begin = open;
      out.bracket = text[open] == u'[';
      std::size_t p = open + 1;
      if (out.bracket ? read_bracket(p, out) : read_angle(p, out)) {
        // xgettext writes %<PRId64> for the directive; that is no tag.
        if (!out.bracket && open > 0 && text[open - 1] == u'%' && out.name.substr(0, 3) == u"PRI") continue;
        out.end = at = p;
        return true;
      }
    }
  }

 private:
  View read_name(std::size_t& p, std::string_view more) {
    const std::size_t start = p;
    if (p < text.size() && is_ascii_letter(text[p])) {
      ++p;
      while (p < text.size() && (is_ascii_letter(text[p]) || is_digit(text[p]) || is_in(text[p], more))) ++p;
    }
    return piece(text, start, p);
  }

  // A quoted value, or an unquoted one of the units that `stop` lacks. A
  // quoted value holds no unit that starts a tag of the kind, `opening`.
  bool read_value(std::size_t& p, std::string_view stop, std::string_view opening) {
    const std::size_t n = text.size();
    if (p < n && (text[p] == u'"' || text[p] == u'\'')) {
      const char16_t quote = text[p++];
      while (p < n && text[p] != quote && !is_in(text[p], opening)) ++p;
      if (p >= n || text[p] != quote) return false;
      ++p;
      return true;
    }
    const std::size_t start = p;
    while (p < n && !is_space(text[p]) && !is_in(text[p], stop)) ++p;
    return p > start;
  }

  bool read_angle(std::size_t& p, Tag& out) {
    const std::size_t n = text.size();
    if (p < n && text[p] == u'/') {
      out.closing = true;
      ++p;
    }
    out.name = read_name(p, "_.:-");
    if (out.name.empty()) return false;
    const std::size_t attributes_start = p;
    for (;;) {
      const std::size_t space_start = p;
      while (p < n && is_space(text[p])) ++p;
      if (p < n && text[p] == u'>') break;
      if (!out.closing && p + 1 < n && text[p] == u'/' && text[p + 1] == u'>') {
        out.self_closing = true;
        break;
      }
      if (out.closing || p == space_start || read_name(p, "_.:-").empty()) return false;
      while (p < n && is_space(text[p])) ++p;
      if (p < n && text[p] == u'=') {
        ++p;
        while (p < n && is_space(text[p])) ++p;
        if (!read_value(p, "\"'=<>`", "<")) return false;
      }
    }
    std::size_t attributes_end = p;
    while (attributes_end > attributes_start && is_space(text[attributes_end - 1])) --attributes_end;
    out.attributes = piece(text, attributes_start, attributes_end);
    p += out.self_closing ? 2 : 1;
    return true;
  }

  bool read_bracket(std::size_t& p, Tag& out) {
    const std::size_t n = text.size();
    if (p < n && text[p] == u'/') {
      out.closing = true;
      ++p;
    }
    out.name = read_name(p, "_-");
    if (out.name.empty() || p >= n) return false;
    const std::size_t attributes_start = p;
    if (text[p] == u'=' && !out.closing) {
      const std::size_t value_start = ++p;
      while (p < n && !is_in(text[p], "[]\n\r")) ++p;
      if (p == value_start) return false;
    } else if (text[p] == u' ' && !out.closing) {
      // [img width=100 height=50]: attributes, each with a value, so that
      // "[see below]" stays prose.
      while (p < n && text[p] == u' ') {
        while (p < n && text[p] == u' ') ++p;
        if (p < n && text[p] == u']') break;
        if (read_name(p, "_-").empty() || p >= n || text[p] != u'=') return false;
        ++p;
        if (!read_value(p, "\"'[]", "[]")) return false;
      }
    }
    if (p >= n || text[p] != u']') return false;
    out.attributes = piece(text, attributes_start, p);
    ++p;
    return true;
  }
};

// The attributes whose values a translation may change, as translate-toolkit
// allows: the text of alt and title, and the language and direction.
bool is_translatable_attribute(View name) {
  return name == u"alt" || name == u"title" || name == u"lang" || name == u"dir" || name == u"xml:lang";
}

// A tag as a multiset compares it: its kind, name and ending, and its
// attributes in any order, each name with its value unquoted.
std::u16string tag_key(const Tag& tag) {
  std::u16string key(1, tag.bracket ? u'[' : u'<');
  if (tag.closing) key += u'/';
  if (tag.self_closing) key += u'!';
  key += tag.name;
  const View attributes = tag.attributes;
  if (tag.bracket && !attributes.empty() && attributes[0] == u'=') {
    key += attributes;
    return key;
  }
  std::vector<std::pair<View, View>> pairs;
  std::size_t p = 0;
  const std::size_t n = attributes.size();
  while (p < n) {
    while (p < n && is_space(attributes[p])) ++p;
    const std::size_t name_start = p;
    while (p < n && !is_space(attributes[p]) && attributes[p] != u'=') ++p;
    const View name = attributes.substr(name_start, p - name_start);
    while (p < n && is_space(attributes[p])) ++p;
    View value;
    if (p < n && attributes[p] == u'=') {
      ++p;
      while (p < n && is_space(attributes[p])) ++p;
      if (p < n && (attributes[p] == u'"' || attributes[p] == u'\'')) {
        const std::size_t close = attributes.find(attributes[p], p + 1);
        value = attributes.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        const std::size_t value_start = p;
        while (p < n && !is_space(attributes[p])) ++p;
        value = attributes.substr(value_start, p - value_start);
      }
    }
    if (is_translatable_attribute(name)) value = u"";
    if (!name.empty()) pairs.emplace_back(name, value);
  }
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [name, value] : pairs) {
    key += u'\1';
    key += name;
    key += u'\2';
    key += value;
  }
  return key;
}

struct KeyedTag {
  std::u16string key;
  std::size_t begin = 0;
  View written;
};

void check_tags(View original_text, View translation_text, std::vector<Finding>& out) {
  if (same_items<TagReader, Tag>(original_text, translation_text)) return;
  std::vector<KeyedTag> original, translation;
  bool original_is_one_word = false;
  for (auto [text, tags] : {std::pair(original_text, &original), std::pair(translation_text, &translation)}) {
    TagReader reader{text};
    Tag tag;
    while (reader.next(tag)) {
      tags->push_back({tag_key(tag), tag.begin, piece(text, tag.begin, tag.end)});
      // An original that is a tag and nothing else, "<none>" or "[Empty]",
      // is a word in brackets, which the translation translates.
      if (tags == &original && tag.begin == 0 && tag.end == text.size() && !tag.closing &&
          tag.attributes.empty())
        original_is_one_word = true;
    }
    std::sort(tags->begin(), tags->end(), [](const KeyedTag& a, const KeyedTag& b) {
      return std::tie(a.key, a.begin) < std::tie(b.key, b.begin);
    });
  }
  if (original_is_one_word) return;
  std::vector<Difference> differences;
  compare_sorted(
      original, translation, [](const KeyedTag& tag) -> const std::u16string& { return tag.key; },
      [&](const KeyedTag* x, const KeyedTag* y, std::size_t m, std::size_t n) {
        const std::size_t place = x ? x->begin : original_text.size() + y->begin;
        differences.push_back({x ? shown(x->written) : "", y ? shown(y->written) : "", m, n, x && y, place});
      });
  Findings findings{out, Check::markup_tags, "markup tags"};
  report(differences, findings);
  findings.finish();
}

// ---- Line breaks and white space

// What one pass over a text finds: whether each check has anything to look
// at.
struct Survey {
  bool percent = false, brace = false, markup = false, line_end = false;
};

// A bit for each kind of unit of interest among units[0, count). Without
// branches, in masks of all ones that compilers turn into compares of whole
// vectors of units.
constexpr std::uint16_t bit_if(bool holds, std::uint16_t bit) {
  return static_cast<std::uint16_t>(-static_cast<std::uint16_t>(holds) & bit);
}

std::uint16_t units_seen(const char16_t* units, std::size_t count) {
  std::uint16_t seen = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    seen |= static_cast<std::uint16_t>(bit_if(unit == u'%', 1) | bit_if(unit == u'{', 2) |
                                       bit_if(unit == u'<', 4) | bit_if(unit == u'[', 4) |
                                       bit_if(unit == u'\n', 8) | bit_if(unit == u'\r', 8));
  }
  return seen;
}

Survey survey(View text) {
  std::uint16_t seen = 0;
  // Whole blocks, then the last block again, overlapping the one before.
  for_blocks(text.size(),
             [&](std::size_t first, std::size_t count) { seen |= units_seen(text.data() + first, count); });
  return {(seen & 1) != 0, (seen & 2) != 0, (seen & 4) != 0, (seen & 8) != 0};
}

// A CR LF is one line break, and so are a lone CR and a lone LF.
std::size_t line_breaks(View text, const Survey& survey) {
  if (!survey.line_end) return 0;
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    breaks += static_cast<std::size_t>(text[i] == u'\n') +
              static_cast<std::size_t>(text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'));
  }
  return breaks;
}

std::string line_break_count(std::size_t count) {
  if (count == 0) return "no line break";
  return std::to_string(count) + (count == 1 ? " line break" : " line breaks");
}

void check_line_breaks(std::size_t original, std::size_t translation, std::vector<Finding>& out) {
  if (original == translation) return;
  out.push_back({Check::line_breaks, "the translation has " + line_break_count(translation) +
                                         " where its original has " +
                                         (original == 0 ? std::string("none") : std::to_string(original))});
}

std::string white_space_name(char16_t unit) {
  switch (unit) {
    case u' ':
      return "space";
    case u'\t':
      return "tab";
    case u'\n':
      return "line break";
    case u'\r':
      return "carriage return";
    case u'\v':
      return "vertical tab";
    case u'\f':
      return "form feed";
    case 0xA0:
      return "no-break space";
    case 0x202F:
      return "narrow no-break space";
    case 0x3000:
      return "ideographic space";
    case 0x2028:
      return "line separator";
    case 0x2029:
      return "paragraph separator";
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[unit >> shift & 0xF];
  return name + " space";
}

// "a space", "2 spaces and a line break", "a tab, a space and an
// ideographic space".
std::string describe_white_space(View run) {
  std::vector<std::pair<std::string, std::size_t>> groups;
  std::size_t units = 0;
  for (std::size_t i = 0; i < run.size(); ++i, ++units) {
    // A CR LF is one line break.
    if (run[i] == u'\r' && i + 1 < run.size() && run[i + 1] == u'\n') ++i;
    std::string name = white_space_name(run[i]);
    if (!groups.empty() && groups.back().first == name) {
      ++groups.back().second;
    } else {
      groups.emplace_back(std::move(name), 1);
    }
  }
  if (groups.size() > 3) return std::to_string(units) + " characters of white space";
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += i + 1 == groups.size() ? " and " : ", ";
    const auto& [name, count] = groups[i];
    if (count == 1) {
      text += std::string_view("aeiou").find(name[0]) != std::string_view::npos ? "an " : "a ";
      text += name;
    } else {
      text += std::to_string(count) + " " + name + "s";
    }
  }
  return text;
}

void compare_edges(View original, View translation, const char* where, const char* verb,
                   std::vector<Finding>& out) {
  if (original == translation) return;
  std::string message;
  if (translation.empty()) {
    message = "the translation lacks the white space at the " + std::string(where) +
              " of its original: " + describe_white_space(original);
  } else if (original.empty()) {
    message = "the translation " + std::string(verb) +
              " white space that its original lacks: " + describe_white_space(translation);
  } else {
    message = "the translation " + std::string(verb) + " " + describe_white_space(translation) +
              " where its original " + verb + " " + describe_white_space(original);
  }
  out.push_back({Check::edge_white_space, std::move(message)});
}

void check_white_space(View original, View translation, std::vector<Finding>& out) {
  const auto leading = [](View text) {
    std::size_t end = 0;
    while (end < text.size() && is_white_space(text[end])) ++end;
    return piece(text, 0, end);
  };
  const auto trailing = [](View text) {
    std::size_t start = text.size();
    while (start > 0 && is_white_space(text[start - 1])) --start;
    return piece(text, start, text.size());
  };
  const View original_start = leading(original), translation_start = leading(translation);
  compare_edges(original_start, translation_start, "start", "starts with", out);
  // A text of white space alone is its start and its end: one finding.
  const auto all_white = [](View text, View start) { return !text.empty() && start.size() == text.size(); };
  if (all_white(original, original_start) || all_white(translation, translation_start)) return;
  compare_edges(trailing(original), trailing(translation), "end", "ends with", out);
}

void check_length_of(View text, const CheckOptions& options, const char* subject, std::vector<Finding>& out) {
  if (!options.checks.has(Check::length) || !options.max_length || text.size() <= *options.max_length) return;
  out.push_back({Check::length, std::string(subject) + " is " + std::to_string(text.size()) +
                                    " code units long, over the maximum of " +
                                    std::to_string(*options.max_length)});
}

}  // namespace

std::variant<CheckSet, CheckListError> parse_check_list(std::string_view list) {
  std::string names;
  for (const CheckName& name : kCheckNames) {
    if (!names.empty()) names += &name == &kCheckNames[std::size(kCheckNames) - 1] ? " and " : ", ";
    names += name.name;
  }
  CheckSet checks;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    std::string_view item = list.substr(start, comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) return CheckListError{"a check name is missing; the checks are " + names};
    const CheckName* found = std::find_if(std::begin(kCheckNames), std::end(kCheckNames),
                                          [&](const CheckName& name) { return name.name == item; });
    if (found == std::end(kCheckNames)) {
      return CheckListError{"unknown check '" + std::string(item) + "'; the checks are " + names};
    }
    checks.add(found->check);
    if (comma == list.size()) return checks;
    start = comma + 1;
  }
}

void check_translation(std::u16string_view original, std::u16string_view translation,
                       const CheckOptions& options, std::vector<Finding>& findings) {
  const CheckSet checks = options.checks;
  const Survey in_original = survey(original), in_translation = survey(translation);
  if (checks.has(Check::printf_directives) && (in_original.percent || in_translation.percent))
    check_printf(original, translation, findings);
  if (checks.has(Check::brace_placeholders) && (in_original.brace || in_translation.brace))
    check_braces(original, translation, findings);
  if (checks.has(Check::markup_tags) && (in_original.markup || in_translation.markup))
    check_tags(original, translation, findings);
  if (checks.has(Check::line_breaks))
    check_line_breaks(line_breaks(original, in_original), line_breaks(translation, in_translation), findings);
  if (checks.has(Check::edge_white_space)) check_white_space(original, translation, findings);
  check_length_of(translation, options, "the translation", findings);
}

void check_length(std::u16string_view text, const CheckOptions& options, std::vector<Finding>& findings) {
  check_length_of(text, options, "the text", findings);
}

}  // namespace qln
