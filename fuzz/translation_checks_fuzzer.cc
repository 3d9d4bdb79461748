// Any bytes as an original and its translation, through the translation
// checks.
#include <algorithm>
#include <string>
#include <vector>

#include "format/c_format.h"
#include "format/encoding.h"
#include "format/translation_checks.h"
#include "fuzz/fuzz_targets.h"

namespace qln::fuzzing {

namespace {

// UTF-8 where the bytes hold it, lone surrogates included; any other byte
// stands for the unit of its own value.
std::u16string units_of(std::string_view bytes) {
  std::u16string units;
  while (!bytes.empty()) {
    const Utf8Char c = decode_utf8(bytes, true);
    if (c.problem == Utf8Problem::none) {
      append_code_point(units, c.code_point);
      bytes.remove_prefix(c.size);
    } else {
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
    }
  }
  return units;
}

std::vector<Finding> findings_of(std::u16string_view original, std::u16string_view translation,
                                 const CheckOptions& options) {
  std::vector<Finding> findings;
  check_translation(original, translation, options, findings);
  return findings;
}

}  // namespace

void fuzz_translation_checks(std::string_view bytes) {
  // The first byte picks the checks of a second run, the second the maximum
  // length; a zero byte parts the original from the translation.
  if (bytes.size() < 2) return;
  CheckOptions some;
  some.checks.bits = static_cast<std::uint8_t>(bytes[0] & every_check().bits);
  const std::size_t most = static_cast<unsigned char>(bytes[1]);
  if (most != 0xFF) some.max_length = most;
  bytes.remove_prefix(2);
  const std::size_t zero = std::min(bytes.find('\0'), bytes.size());
  const std::u16string original = units_of(bytes.substr(0, zero));
  const std::u16string translation = units_of(bytes.substr(std::min(zero + 1, bytes.size())));
  CheckOptions every = some;
  every.checks = every_check();

  const std::vector<Finding> findings = findings_of(original, translation, every);
  std::size_t in_a_row = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& finding = findings[i];
    const std::string& message = finding.message;
    // The messages are made only for a finding, as most runs have none.
    const bool sentence = message.rfind("the translation ", 0) == 0 && message.size() < 400;
    const bool utf8 = scan_utf8(message).bad == std::string_view::npos;
    const bool no_control = std::all_of(message.begin(), message.end(),
                                        [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    in_a_row = i > 0 && findings[i - 1].check == finding.check ? in_a_row + 1 : 1;
    if (!sentence)
      throw FuzzFinding("a finding that is no short sentence about the translation: " + excerpt(message));
    if (!utf8) throw FuzzFinding("a finding that is not UTF-8: " + excerpt(message));
    if (!no_control) throw FuzzFinding("a control in a finding: " + excerpt(message));
    check(i == 0 || findings[i - 1].check <= finding.check, "findings out of the order of the checks");
    if (in_a_row > 6) throw FuzzFinding("more than a few findings of one check: " + excerpt(message));
  }
  const bool too_long = every.max_length && translation.size() > *every.max_length;
  if (too_long != (!findings.empty() && findings.back().check == Check::length))
    throw FuzzFinding("a length finding where the length is " + std::to_string(translation.size()));

  // The checks are independent: a few of them find what they find among all.
  std::vector<Finding> expected;
  for (const Finding& finding : findings)
    if (some.checks.has(finding.check)) expected.push_back(finding);
  check(findings_of(original, translation, some) == expected, "a check finds otherwise beside the others");

  // A text agrees with itself.
  CheckOptions no_length = every;
  no_length.max_length.reset();
  for (const std::u16string* text : {&original, &translation}) {
    const std::vector<Finding> own = findings_of(*text, *text, no_length);
    if (!own.empty()) throw FuzzFinding("a text differs from itself: " + own.front().message);
    (void)is_c_format(*text);
  }
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_translation_checks, data, size);
}
#endif
