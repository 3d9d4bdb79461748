/*
 * Holds is_c_format to tables of texts paired with the verdict each must get. The texts cover
 * escaped percents, flags, sizes, numbered arguments and macros, and both tables go through the
 * same single call.
 */
#include "format/c_format.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

namespace qln {
namespace {

// In "50% off" the space is a flag and the "o" an octal conversion, so it passes. "%1$*2$d" uses
// number 1 for the value and 2 for the width, leaving no gap, whereas "%3$s" fails because 1 is
// never used.
TEST(CFormat, FlagsTheTextsThatXgettextFlags) {
  // The rules of gettext's C format checker; tests/gettext_test.cc holds
  // xgettext to them.
  const std::pair<const char16_t*, bool> texts[] = {
      {u"plain", false},
      {u"%d items", true},
      {u"100%% sure", true},
      {u"%", false},
      {u"50% off", true},
      {u"%1$s %2$s", true},
      {u"%2$s %1$s", true},
      {u"%1$s %s", false},
      {u"%3$s", false},
      {u"%0$d", false},
      {u"%1$d %1$s", false},
      {u"%1$*2$d", true},
      {u"%lld %zu %hhd %Lf", true},
      {u"%Id", false},
      {u"%<PRId64>", true},
      {u"%<PRIdX>", false},
      {u"%y", false},
      {u"%5", false},
      {u"%5%", false},
      {u"%m", true},
      {u"%\u00E9", false},
  };
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(is_c_format(texts[i].first), texts[i].second) << i;
}

TEST(CFormat, MarksWhatXgettextMarkedInACFile) {
  // Each as xgettext marked it in a C file.
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"%s here", true},    {u"rate %d%%", true}, {u"100% sure", true},   {u"50%off", true},
      {u"100%% sure", true}, {u"%m here", true},   {u"%<PRId64> x", true}, {u"% 5d", true},
      {u"100%", false},      {u"%y", false},       {u"a %s %y", false},    {u"%1$s %s", false},
      {u"%2$s", false},      {u"%5% x", false},    {u"%1$d %1$s", false},  {u"plain", false},
  };
  for (const auto& [text, marked] : cases) {
    // Narrowing each unit to a char loses nothing here, as these texts are all ASCII.
    EXPECT_EQ(is_c_format(text), marked) << std::string(text.begin(), text.end());
  }
}

}  // namespace
}  // namespace qln
