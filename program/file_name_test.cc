/*
 * Checks the naming rules on tables of literal names. The tests of typed names feed one call's
 * result to a second call, which shows that the second pass changes the extension and nothing
 * else. The path tests cover dots in folder names, leading and trailing dots and, on Windows
 * alone, drive letters with backslashes.
 */
#include "program/file_name.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

struct NameCase {
  const char* typed;
  const char* listing;
  const char* table;
};

TEST(DeriveFileName, TypedNameGivesListingThenTableName) {
  const NameCase cases[] = {
      {"strings", "Strings.txt", "Strings.qln"},
      {"strings.txt", "Strings.txt", "Strings.qln"},
      {"Strings.qln", "Strings.txt", "Strings.qln"},
      {"strings.abc", "Strings.txt", "Strings.qln"},
      {"my.file", "My.file.txt", "My.file.qln"},
      {"a.b", "A.b.txt", "A.b.qln"},
      {"1strings", "1strings.txt", "1strings.qln"},
      {"data/strings", "Data/strings.txt", "Data/strings.qln"},
      {".txt", ".txt", ".qln"},
      {"a", "A.txt", "A.qln"},
      {"\xE0\xE1.txt", "\xE0\xE1.txt", "\xE0\xE1.qln"},
  };
  for (const auto& c : cases) {
    std::string listing = derive_file_name(c.typed, ".txt");
    EXPECT_EQ(listing, c.listing) << c.typed;
    // The second name is made from the first, not from what was typed: "my.file" becomes
    // "My.file.txt", whose own extension is then replaced to give "My.file.qln".
    EXPECT_EQ(derive_file_name(listing, ".qln"), c.table) << c.typed;
  }
}

TEST(DeriveFileName, UnpackerOrderGivesTheSameNames) {
  EXPECT_EQ(derive_file_name(derive_file_name("abc", ".qln"), ".txt"), "Abc.txt");
  // The first call takes ".qln" off and puts it back, so both typed forms reach the second call as
  // "Abc.qln".
  EXPECT_EQ(derive_file_name(derive_file_name("abc.qln", ".qln"), ".txt"), "Abc.txt");
}

// A name cut to a fixed size would fail here.
TEST(DeriveFileName, LongNamesAreKeptWhole) {
  std::string name(300, 'n');
  EXPECT_EQ(derive_file_name(name, ".txt"), "N" + name.substr(1) + ".txt");
}

TEST(OutputName, ReplacesOrAppendsTheExtensionOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"menu.txt", "menu.qln"},
      {"menu", "menu.qln"},
      {"data/v1.0/menu.txt", "data/v1.0/menu.qln"},
      {"data/v1.0/menu", "data/v1.0/menu.qln"},
      {"menu.tar.txt", "menu.tar.qln"},
      {"lower/Case.TXT", "lower/Case.qln"},
      {".hidden", ".hidden.qln"},
      {"dir/.hidden", "dir/.hidden.qln"},
      {"menu.", "menu.qln"},
      {"./menu", "./menu.qln"},
      {"../menu.po", "../menu.qln"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(output_name(input, ".qln"), output) << input;
#ifdef _WIN32
  EXPECT_EQ(output_name("C:\\My Game\\v1.0\\menu", ".qln"), "C:\\My Game\\v1.0\\menu.qln");
#endif
}

// A path that ends in a separator has an empty last component, so "dir/" gives an empty name.
TEST(BaseName, IsTheLastComponentWithoutItsExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"menu.qln", "menu"},   {"data/v1.0/menu-ru.qln", "menu-ru"},
      {"menu", "menu"},       {"menu.tar.qln", "menu.tar"},
      {".hidden", ".hidden"}, {"dir/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(base_name(path), name) << path;
#ifdef _WIN32
  EXPECT_EQ(base_name("C:\\My Game\\menu.qln"), "menu");
#endif
}

}  // namespace
}  // namespace qln
