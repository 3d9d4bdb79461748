/*
 * Checks source_date_epoch against the real environment variable, which a scoped guard sets and
 * then puts back, so that neither test depends on the value the run started with.
 */
#include "program/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace qln {
namespace {

// SOURCE_DATE_EPOCH set for the test's span, as it was afterwards.
struct EpochSet {
  explicit EpochSet(const char* value) {
    // Copied, since changing the variable may invalidate what getenv returned.
    if (const char* before = std::getenv("SOURCE_DATE_EPOCH")) previous = before;
    set(value);
  }
  ~EpochSet() { set(previous ? previous->c_str() : nullptr); }
  EpochSet(const EpochSet&) = delete;
  EpochSet& operator=(const EpochSet&) = delete;

  static void set(const char* value) {
#ifdef _WIN32
    // An empty value removes the variable here, so the unset and the empty case are the same one
    // on Windows.
    _putenv_s("SOURCE_DATE_EPOCH", value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv("SOURCE_DATE_EPOCH", value, 1);
    } else {
      unsetenv("SOURCE_DATE_EPOCH");
    }
#endif
  }
  std::optional<std::string> previous;
};

TEST(SourceDateEpoch, IsTheSecondsItGivesOrNothingWhenUnsetOrEmpty) {
  {
    EpochSet unset(nullptr);
    EXPECT_EQ(source_date_epoch(), std::nullopt);
  }
  {
    EpochSet empty("");
    EXPECT_EQ(source_date_epoch(), std::nullopt);
  }
  EpochSet given("1714557600");
  EXPECT_EQ(source_date_epoch(), 1714557600);
}

TEST(SourceDateEpoch, AValueThatIsNoNumberOfSecondsIsAnError) {
  // The first four hold a character that is no digit; the last is all digits but, at 19, one too
  // long.
  for (const char* value : {"-5", " 5", "1714557600.5", "yesterday", "9999999999999999999"}) {
    EpochSet given(value);
    try {
      source_date_epoch();
      ADD_FAILURE() << value;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "SOURCE_DATE_EPOCH is '" + std::string(value) + "', not a number of seconds since 1970");
    }
  }
}

}  // namespace
}  // namespace qln
