// The translation checks held against the tools of the field on the same
// catalog: every printf mismatch that gettext's msgfmt --check-format finds
// is found too, and translate-toolkit's pofilter (printf, xmltags,
// pythonbraceformat) flags the same entries wherever it reads the texts as
// the checks do. The pairs are made here, from pieces that break directives,
// placeholders and tags in every way and from pieces that must not be
// flagged; each piece says what the checks must find and whether pofilter
// is known to read it otherwise (order of tags, length modifiers, stars...).
//
//   translation_checks_reference write CATALOG    the pairs as a catalog
//   translation_checks_reference compare FOLDER   the checks against the
//       tools' reports in FOLDER: cases.po, msgfmt.txt (msgfmt's messages)
//       and pofilter.po (pofilter's output); prints the agreement and exits
//       with 1 where the checks fall short
//
// tests/translation_checks_reference.cmake runs the tools in between.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "format/encoding.h"
#include "format/translation_checks.h"

namespace qln {
namespace {

// The three checks that the tools look at too.
enum Kind { kPrintf, kBraces, kTags, kKinds };
constexpr Check kCheckOf[kKinds] = {Check::printf_directives, Check::brace_placeholders, Check::markup_tags};
constexpr const char* kKindName[kKinds] = {"printf", "braces", "tags"};
// The pofilter test that looks at the same thing as each.
constexpr const char* kPofilterTest[kKinds] = {"printf", "pythonbraceformat", "xmltags"};

// A piece of an original and of its translation.
struct Piece {
  std::u16string_view original, translation;
  bool differs;  // the check of its kind must find something
  // pofilter reads both as the checks do; false where its reading is known
  // to part (and the report shows how).
  bool shared;
};

// Agreements first, then differences, in each kind.
constexpr Piece kPrintfPieces[] = {
    {u"%s", u"%s", false, true},
    {u"%d files", u"%d fichiers", false, true},
    {u"%s has %d", u"%2$d pour %1$s", false, true},
    {u"%1$s of %2$s", u"%2$s : %1$s", false, true},
    {u"%s and %s", u"%2$s et %1$s", false, true},
    {u"%1$s %2$d", u"%s %d", false, true},
    {u"%5.2f%%", u"%5.2f %%", false, true},
    {u"%-10s|%05d", u"%-10s|%05d", false, true},
    {u"%#x %+d %e %g %c %o %u %X %p %a %i", u"%#x %+d %e %g %c %o %u %X %p %a %i", false, true},
    {u"100%!", u"100 %!", false, true},
    {u"Save 50%;", u"50 % de remise;", false, true},
    {u"Use %%s for a name", u"Utilisez %%s pour un nom", false, true},
    {u"Use %%s for a name", u"Pour un nom : %% s", false, false},
    {u"%ld and %zu", u"%ld et %zu", false, true},
    {u"%*d", u"%2$*1$d", false, false},
    {u"%-*.*f", u"%3$-*1$.*2$f", false, false},
    {u"%m: %s", u"%s : %m", false, false},
    {u"%-+5d", u"%+-5d", false, false},
    {u"%2$d %1$s", u"%s %d", false, false},
    {u"%<PRId64> files", u"%<PRId64> fichiers", false, true},
    {u"%s", u"rien", true, true},
    {u"Open", u"Ouvrir %s", true, true},
    {u"%d", u"%s", true, true},
    {u"%s is %d", u"%d est %s", true, true},
    {u"%5d", u"%d", true, true},
    {u"%05d", u"%5d", true, true},
    {u"%.2f", u"%.3f", true, true},
    {u"%-5s", u"%5s", true, true},
    {u"%x", u"%X", true, true},
    {u"%d", u"%i", true, true},
    {u"%1$s %1$s", u"%1$s", true, true},
    {u"%1$s %2$s", u"%2$s", true, true},
    {u"%s %s %s", u"%s %s", true, true},
    {u"%s", u"%s %s", true, true},
    {u"%s and %d", u"%1$s et %1$s", true, false},
    {u"%ld", u"%lu", true, false},
    {u"%lld", u"%ld", true, false},
    {u"%hhd", u"%hd", true, false},
    {u"%lu", u"%u", true, false},
    {u"%zu", u"%u", true, false},
    {u"%jd", u"%td", true, false},
    {u"%Lf", u"%f", true, false},
    {u"%lf", u"%Lf", true, false},
    {u"%ls", u"%s", true, false},
    {u"%lc", u"%c", true, false},
    {u"%I64d", u"%lld", true, false},
    {u"%*d", u"%d", true, false},
    {u"%.*s", u"%s", true, false},
    {u"%*d", u"%d %d", true, false},
    {u"% d", u"%d", true, false},
    {u"%'d", u"%d", true, false},
    {u"%m", u"erreur", true, false},
    {u"100% sure", u"s\u00FBr \u00E0 100 %", true, false},
    {u"%s %s %s", u"%1$s %3$s", true, true},
    {u"%d", u"%1$d %1$s", true, false},
    {u"%d", u"%0$d", true, false},
    {u"%hhd", u"%hhhd", true, false},
    {u"%d", u"%Id", true, false},
    {u"%5%", u"%%", true, false},
    {u"%s %d", u"%2$d %s", true, false},
    {u"%d", u"%d 100%!", true, false},
    {u"%d", u"%d%y", true, false},
    {u"%d", u"%d (100%)", true, false},
    {u"%<PRId64>", u"%<PRIu64>", true, false},
    {u"%<PRId64>", u"%lld", true, false},
};

constexpr Piece kBracePieces[] = {
    {u"{0}", u"{0}", false, true},
    {u"{0} of {1}", u"{1} : {0}", false, true},
    {u"{name} has {count}", u"{count} pour {name}", false, true},
    {u"{0:N2}", u"{0:N2}", false, true},
    {u"{}", u"{}", false, true},
    {u"{} of {}", u"{1} : {0}", false, true},
    {u"{}", u"{0}", false, true},
    {u"{0} and {0}", u"{0}", false, true},
    {u"{{0}} {0}", u"{0} {{0}}", false, true},
    {u"{{x}}", u"{{y}}", false, true},
    {u"a {{ b }}", u"}} a {{", false, true},
    {u"{ }", u"{ }", false, true},
    {u"{\"a\": 1}", u"{\"a\": 1}", false, true},
    {u"{\"a\": 1}", u"{\"b\": 2}", false, false},
    {u"{ }", u"{  }", false, false},
    {u"{0}", u"rien", true, true},
    {u"Open", u"Ouvrir {0}", true, true},
    {u"{name}", u"{nom}", true, true},
    {u"{0} of {1}", u"{0}", true, true},
    {u"{0:N2}", u"{0:N3}", true, true},
    {u"{0:N2}", u"{0}", true, true},
    {u"{{0}}", u"{0}", true, true},
    {u"{name}", u"{name} {0}", true, true},
    {u"{0} of {1}", u"{1}", true, false},
    {u"{0} {1}", u"{1} {1}", true, false},
    {u"{}", u"{1}", true, false},
};

// Each pair of pieces of the tags holds < and > only in its tags, or the
// case that joins it to others is read apart (see make_cases).
constexpr Piece kTagPieces[] = {
    {u"<b>bold</b>", u"<b>gras</b>", false, true},
    {u"a<br/>b", u"a<br />b", false, true},
    {u"<a href=\"u\">link</a>", u"<a href=\"u\">lien</a>", false, true},
    {u"<img src=\"a.png\" alt=\"A cat\">", u"<img src=\"a.png\" alt=\"Un chat\">", false, true},
    {u"<p title=\"Hi\">", u"<p title=\"Salut\">", false, true},
    {u"[b]x[/b] [color=red]y[/color]", u"[b]x[/b] [color=red]y[/color]", false, true},
    {u"5 < 6", u"6 > 5", false, true},
    {u"a < alone", u"un < seul", false, true},
    {u"[ in prose", u"[ en prose ]", false, true},
    {u"x <- y", u"y -> x", false, true},
    {u"see [1] and [ ]", u"voir [2] et [ ]", false, true},
    {u"[see below]", u"[voir ci-dessous]", false, true},
    {u"<b>a</b> <i>b</i>", u"<i>b</i> <b>a</b>", false, false},
    {u"<a href=\"u\" class=\"c\">", u"<a class=\"c\" href=\"u\">", false, false},
    {u"<a href=\"u\">", u"<a href=u>", false, false},
    {u"<b>x</b>", u"x", true, true},
    {u"x", u"<b>x</b>", true, true},
    {u"<b>x</b>", u"<i>x</i>", true, true},
    {u"<b>x</b>", u"<B>x</B>", true, true},
    {u"<b>x</b>", u"<b>x", true, true},
    {u"a<br/>b", u"a<br>b", true, true},
    {u"<a href=\"u\">", u"<a href=\"v\">", true, true},
    {u"<p title=\"Hi\">", u"<p>", true, true},
    {u"<b>a</b> <b>b</b>", u"<b>a b</b>", true, true},
    {u"[color=red]x[/color]", u"[color=blue]x[/color]", true, false},
    {u"[b]x[/b]", u"x", true, false},
    {u"[url=http://a.b/]x[/url]", u"[url=http://c.d/]x[/url]", true, false},
};

// Pieces that are a whole text and only read as they do alone: an original
// that is one tag is a word in brackets.
constexpr Piece kWholeTagPieces[] = {
    {u"<none>", u"<aucun>", false, true},
    {u"<Untitled>", u"<Sans titre>", false, true},
};

// The same around each side of a pair; none holds % { } < > [ ].
constexpr std::pair<std::u16string_view, std::u16string_view> kFrames[] = {
    {u"", u""},
    {u"Note: ", u"."},
    {u"\u00AB", u"\u00BB!"},
    {u"\u041D\u0430\u0447\u0430\u0442\u044C ", u" \u043A\u043E\u043D\u0435\u0446"},
};

struct Case {
  std::u16string original, translation;
  const Piece* pieces[kKinds] = {};
  bool made = true;  // of pieces, which say what the checks find; else drawn at random
  bool differs[kKinds] = {};
  bool shared[kKinds] = {true, true, true};
};

// A directive drawn from every part that C's printf and gettext know, and a
// few that they do not, so that msgfmt and the checks meet many they could
// read apart: positions, stars with and without them, the length modifiers,
// conversions good and bad.
std::u16string random_directive(std::mt19937& random, unsigned position, unsigned arguments) {
  const auto one_in = [&](unsigned n) { return random() % n == 0; };
  const auto pick_from = [&](std::u16string_view choices) {
    return std::u16string(1, choices[random() % choices.size()]);
  };
  // Appended a unit at a time: GCC takes "literal" + string for an overlap.
  std::u16string directive(1, u'%');
  const auto star = [&] {
    directive += u'*';
    if (position == 0 || one_in(8)) return;
    directive += static_cast<char16_t>(u'1' + random() % arguments);
    directive += u'$';
  };
  if (position != 0 && !one_in(12)) {
    directive += static_cast<char16_t>(u'0' + position);
    directive += u'$';
  }
  for (auto flags = random() % 3; flags > 0; --flags) directive += pick_from(u"-+ #0'I");
  if (one_in(3)) {
    if (one_in(3)) {
      star();
    } else {
      directive += pick_from(u"123456789");
      if (one_in(2)) directive += u'0';
    }
  }
  if (one_in(3)) {
    directive += u'.';
    if (one_in(3)) {
      star();
    } else if (!one_in(4)) {
      directive += pick_from(u"0123456789");
    }
  }
  static constexpr std::u16string_view kLengths[] = {u"",  u"",   u"",    u"",    u"hh", u"h",
                                                     u"l", u"ll", u"j",   u"z",   u"t",  u"L",
                                                     u"q", u"Z",  u"I64", u"I32", u"w32"};
  directive += kLengths[random() % std::size(kLengths)];
  if (one_in(30)) {
    directive += one_in(2) ? u"<PRId64>" : u"<PRIu32>";
  } else {
    directive += pick_from(one_in(15) ? u"yHkDUbB\u00E9 " : u"diouxXfFeEgGaAcspnmCS%");
  }
  return directive;
}

// The same order from the same numbers with every standard library, which
// std::shuffle does not promise.
void shuffle(std::vector<std::u16string>& items, std::mt19937& random) {
  for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[random() % i]);
}

// Texts of a few random directives, and translations that keep, change,
// drop, repeat or reorder them, for msgfmt to find fault with.
std::vector<Case> random_printf_cases(std::size_t count) {
  std::mt19937 random(7);
  std::vector<Case> cases;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned arguments = 1 + static_cast<unsigned>(random() % 3);
    const bool numbered = random() % 3 == 0;
    std::vector<std::u16string> original;
    for (unsigned a = 1; a <= arguments; ++a)
      original.push_back(random_directive(random, numbered ? a : 0, arguments));
    std::vector<std::u16string> translation = original;
    switch (random() % 6) {
      case 0:
        break;
      case 1:
        translation[random() % arguments] = random_directive(
            random, numbered ? 1 + static_cast<unsigned>(random() % arguments) : 0, arguments);
        break;
      case 2:
        translation.erase(translation.begin() + static_cast<std::ptrdiff_t>(random() % arguments));
        break;
      case 3:
        translation.push_back(translation[random() % arguments]);
        break;
      case 4:
        shuffle(translation, random);
        break;
      default:
        // Numbered in the translation, in another order.
        for (unsigned a = 0; a < arguments && !numbered; ++a) {
          translation[a].insert(1, std::u16string(1, static_cast<char16_t>(u'1' + a)) + u"$");
        }
        shuffle(translation, random);
        break;
    }
    Case c;
    c.made = false;
    for (bool& shared : c.shared) shared = false;
    for (const auto& directive : original) c.original += directive + u" x ";
    for (const auto& directive : translation) c.translation += directive + u" y ";
    cases.push_back(std::move(c));
  }
  return cases;
}

bool holds_angle(std::u16string_view text) { return text.find_first_of(u"<>") != std::u16string_view::npos; }

void add_piece(Case& c, Kind kind, const Piece& piece) {
  if (!c.original.empty()) {
    c.original += u" ; ";
    c.translation += u" ; ";
  }
  c.original += piece.original;
  c.translation += piece.translation;
  c.pieces[kind] = &piece;
  c.differs[kind] = piece.differs;
  c.shared[kind] = c.shared[kind] && piece.shared;
  // pofilter takes a tag to run from any < to the next >: one outside the
  // tags, as in %<PRId64>, joins with them.
  if (kind != kTags && (holds_angle(piece.original) || holds_angle(piece.translation)))
    c.shared[kTags] = false;
}

template <std::size_t N>
const Piece& pick(const Piece (&pieces)[N], std::mt19937& random) {
  return pieces[random() % N];
}

std::vector<Case> make_cases() {
  std::vector<Case> cases;
  const auto add = [&](Case c, std::size_t frame) {
    const auto& [before, after] = kFrames[frame];
    c.original = std::u16string(before) + c.original + std::u16string(after);
    c.translation = std::u16string(before) + c.translation + std::u16string(after);
    cases.push_back(std::move(c));
  };
  const std::pair<Kind, std::span<const Piece>> kinds[] = {
      {kPrintf, kPrintfPieces}, {kBraces, kBracePieces}, {kTags, kTagPieces}};
  // Each piece alone, in every frame.
  for (const auto& [kind, pieces] : kinds) {
    for (const Piece& piece : pieces) {
      for (std::size_t frame = 0; frame < std::size(kFrames); ++frame) {
        Case c;
        add_piece(c, kind, piece);
        add(c, frame);
      }
    }
  }
  for (const Piece& piece : kWholeTagPieces) {
    Case c;
    add_piece(c, kTags, piece);
    add(c, 0);
  }
  // Pieces of each kind together, chosen by a fixed sequence.
  std::mt19937 random(20240611);
  for (int i = 0; i < 1500; ++i) {
    const Piece* chosen[kKinds] = {&pick(kPrintfPieces, random), &pick(kBracePieces, random),
                                   &pick(kTagPieces, random)};
    Case c;
    const std::size_t first = random() % kKinds;
    for (std::size_t k = 0; k < kKinds; ++k) {
      const Kind kind = static_cast<Kind>((first + k) % kKinds);
      add_piece(c, kind, *chosen[kind]);
    }
    add(c, random() % std::size(kFrames));
  }
  for (Case& c : random_printf_cases(3000)) cases.push_back(std::move(c));
  return cases;
}

std::string utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      code_point = combine_surrogates(text[i], text[i + 1]);
      ++i;
    }
    char bytes[kLongestUtf8];
    out.append(bytes, put_utf8(code_point, bytes));
  }
  return out;
}

std::string po_string(std::u16string_view text) {
  std::string out = "\"";
  for (char c : utf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The catalog, and the line on which each case's entry starts.
std::string catalog_of(const std::vector<Case>& cases, std::vector<int>& first_lines) {
  std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n";
  int line = 3;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    first_lines.push_back(line);
    po += "\n#, c-format\nmsgctxt \"" + std::to_string(i) + "\"\nmsgid " + po_string(cases[i].original) +
          "\nmsgstr " + po_string(cases[i].translation) + "\n";
    line += 5;
  }
  return po;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The entries that msgfmt names, by its "FILE:LINE: message" lines.
std::map<std::size_t, std::string> msgfmt_findings(const std::string& messages,
                                                   const std::vector<int>& first_lines) {
  std::map<std::size_t, std::string> found;
  std::istringstream lines(messages);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(".po:");
    if (colon == std::string::npos) continue;
    const int number = std::atoi(line.c_str() + colon + 4);
    const auto after = std::upper_bound(first_lines.begin(), first_lines.end(), number);
    if (after == first_lines.begin()) continue;
    const std::size_t entry = static_cast<std::size_t>(after - first_lines.begin() - 1);
    found[entry] = line.substr(line.find(": ", colon) + 2);
  }
  return found;
}

// pofilter's output: the failing entries, each after its "# (pofilter) TEST:
// message" comments.
std::map<std::size_t, std::map<std::string, std::string>> pofilter_findings(const std::string& output) {
  std::map<std::size_t, std::map<std::string, std::string>> found;
  std::map<std::string, std::string> pending;
  std::istringstream lines(output);
  std::string line;
  const std::string comment = "# (pofilter) ";
  while (std::getline(lines, line)) {
    if (line.rfind(comment, 0) == 0) {
      const std::size_t colon = line.find(':', comment.size());
      pending[line.substr(comment.size(), colon - comment.size())] =
          colon == std::string::npos ? "" : line.substr(colon + 2);
    } else if (line.rfind("msgctxt \"", 0) == 0) {
      found[std::stoul(line.substr(9))] = pending;
      pending.clear();
    }
  }
  return found;
}

std::string shown(std::u16string_view text) {
  std::string out;
  for (char c : utf8(text)) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

int compare(const std::string& folder) {
  const std::vector<Case> cases = make_cases();
  std::vector<int> first_lines;
  if (read_file(folder + "/cases.po") != catalog_of(cases, first_lines)) {
    std::cout << "cases.po is not the catalog this program writes\n";
    return 1;
  }
  const auto msgfmt = msgfmt_findings(read_file(folder + "/msgfmt.txt"), first_lines);
  const auto pofilter = pofilter_findings(read_file(folder + "/pofilter.po"));
  std::size_t failures = 0;
  std::size_t agreements[kKinds] = {}, shared_cases[kKinds] = {};
  // Where pofilter reads a piece otherwise, one example of each, by kind.
  std::map<std::string, std::vector<std::string>> apart;
  std::set<std::pair<int, const Piece*>> shown_apart;
  std::size_t msgfmt_silent = 0;
  std::vector<std::string> stricter;  // what the checks find and msgfmt does not, one example a piece
  std::set<const Piece*> shown_stricter;
  const auto fail = [&](std::size_t i, const std::string& what) {
    if (++failures <= 40) {
      std::cout << "FAIL entry " << i << ": " << what << "\n  msgid:  " << shown(cases[i].original)
                << "\n  msgstr: " << shown(cases[i].translation) << "\n";
    }
  };
  std::size_t variables = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The piece of a case made of one, whose examples the report shows.
    const Piece* alone = nullptr;
    if ((c.pieces[kPrintf] != nullptr) + (c.pieces[kBraces] != nullptr) + (c.pieces[kTags] != nullptr) == 1)
      alone = c.pieces[kPrintf] ? c.pieces[kPrintf] : c.pieces[kBraces] ? c.pieces[kBraces] : c.pieces[kTags];
    std::vector<Finding> findings;
    check_translation(c.original, c.translation, CheckOptions{}, findings);
    bool ours[kKinds] = {};
    std::string said[kKinds];
    for (const Finding& finding : findings) {
      for (int k = 0; k < kKinds; ++k) {
        if (finding.check != kCheckOf[k]) continue;
        ours[k] = true;
        said[k] += (said[k].empty() ? "" : "; ") + finding.message;
      }
    }
    for (int k = 0; k < kKinds && c.made; ++k) {
      if (ours[k] != c.differs[k]) {
        fail(i, std::string(kKindName[k]) + (c.differs[k] ? ": nothing found where the pair differs"
                                                          : ": found where the pair agrees: " + said[k]));
      }
    }
    const auto by_msgfmt = msgfmt.find(i);
    if (by_msgfmt != msgfmt.end() && !ours[kPrintf])
      fail(i, "msgfmt finds what the checks miss: " + by_msgfmt->second);
    if (by_msgfmt == msgfmt.end() && ours[kPrintf]) {
      ++msgfmt_silent;
      if (alone && shown_stricter.insert(alone).second) {
        stricter.push_back("  " + shown(c.original) + "  ->  " + shown(c.translation) + "\n    " +
                           said[kPrintf]);
      }
    }
    const auto by_pofilter = pofilter.find(i);
    if (by_pofilter != pofilter.end()) variables += by_pofilter->second.count("variables");
    for (int k = 0; k < kKinds; ++k) {
      std::string theirs;
      bool flagged = false;
      if (by_pofilter != pofilter.end()) {
        const auto test = by_pofilter->second.find(kPofilterTest[k]);
        if (test != by_pofilter->second.end()) {
          flagged = true;
          theirs = test->second;
        }
      }
      if (c.shared[k]) {
        ++shared_cases[k];
        if (flagged == ours[k]) {
          ++agreements[k];
        } else {
          fail(i, std::string(kKindName[k]) + ": pofilter " +
                      (flagged ? "says \"" + theirs + "\"" : "finds nothing") + ", the checks " +
                      (ours[k] ? "say \"" + said[k] + "\"" : "find nothing"));
        }
      } else if (flagged != ours[k] && alone && shown_apart.insert({k, alone}).second) {
        std::vector<std::string>& examples = apart[kKindName[k]];
        {
          examples.push_back("  " + shown(c.original) + "  ->  " + shown(c.translation) +
                             "\n    pofilter: " + (flagged ? theirs : "nothing") +
                             "\n    checks:   " + (ours[k] ? said[k] : "nothing"));
        }
      }
    }
  }
  std::cout << cases.size() << " pairs; msgfmt --check-format names " << msgfmt.size()
            << " of them, all of which the checks name too; pofilter names " << pofilter.size() << "\n";
  std::cout << "pofilter's variables test names " << variables
            << " (its standard checker looks for no variables of its own)\n";
  for (int k = 0; k < kKinds; ++k) {
    std::cout << kKindName[k] << ": pofilter's " << kPofilterTest[k] << " agrees on " << agreements[k]
              << " of the " << shared_cases[k] << " pairs it reads as the checks do\n";
  }
  std::cout << "The checks find " << msgfmt_silent
            << " printf differences that msgfmt lets pass, for example:\n";
  for (const std::string& example : stricter) std::cout << example << "\n";
  for (const auto& [kind, examples] : apart) {
    std::cout << "Where pofilter reads " << kind << " otherwise, for example:\n";
    for (const std::string& example : examples) std::cout << example << "\n";
  }
  if (failures > 0) std::cout << failures << " failures\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qln

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "write") {
    std::vector<int> first_lines;
    std::ofstream(argv[2], std::ios::binary) << qln::catalog_of(qln::make_cases(), first_lines);
    return 0;
  }
  if (mode == "compare") return qln::compare(argv[2]);
  std::cerr << "usage: translation_checks_reference write CATALOG | compare FOLDER\n";
  return 2;
}
