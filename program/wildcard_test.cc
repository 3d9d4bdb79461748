/*
 * Checks the wildcard code from the inside out: which names count as patterns, how one pattern
 * matches one name, and how a list of inputs is expanded. The first three tests use a comparison
 * and a folder listing of their own, so they give the same result on every system. The last one
 * runs on Windows alone and goes through expand_wildcards to real files in a temporary folder.
 */
#include "program/wildcard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/test_files.h"

namespace qln {
namespace {

bool exactly(char32_t a, char32_t b) { return a == b; }
bool ascii_case_folded(char32_t a, char32_t b) {
  const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };
  return lower(a) == lower(b);
}

TEST(Wildcard, OnlyTheLastComponentMakesAPattern) {
  for (const char* name : {"*.txt", "menu?.txt", "data\\*.qln", "C:\\Games\\*.qln", "..\\*", "a/b/m*",
                           "C:*.txt", "da*ta\\*.txt"}) {
    EXPECT_TRUE(has_wildcard(name)) << name;
  }
  // A wildcard before the last separator does not count. In "*:menu" the colon at index 1 ends a
  // drive, so the search starts at index 2 and finds none.
  for (const char* name : {"menu.txt", "da*ta\\menu.txt", "d?/menu.txt", "*:menu", "menu [ru].txt", ""}) {
    EXPECT_FALSE(has_wildcard(name)) << name;
  }
}

TEST(Wildcard, MatchesCharactersNotBytes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The "*a*b*c" rows make the last star take more: in "xaxbxbxc" it grows over "xbx" until c
  // fits. With an x added at the end, the star runs out of name while c is still unmatched.
  const Case cases[] = {
      {"*.txt", "menu.txt", true},
      {"*.txt", "menu.txt.bak", false},
      {"*.txt", "menu.txt1", false},
      {"*.txt", ".txt", false},
      {"*", ".hidden", false},
      {"?hidden", ".hidden", false},
      {".*", ".hidden", true},
      {"*", "a", true},
      {"*", "", true},
      {"?", "", false},
      {"m?nu.txt", "menu.txt", true},
      {"m?nu.txt", "mnu.txt", false},
      {"???.txt", "меню.txt", false},
      {"????.txt", "меню.txt", true},
      {"菜?.txt", "菜单.txt", true},
      {"*έ*", "Καλημέρα", true},
      {"caf?.qln", "café.qln", true},
      {"*a*b*c", "xaxbxbxc", true},
      {"*a*b*c", "xaxbxbxcx", false},
      {"**.txt", "a.txt", true},
      {"a*", "b", false},
      {"menu [ru].txt", "menu [ru].txt", true},
      {"menu [ru].txt", "menu r.txt", false},
      {"*.TXT", "menu.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_wildcard(c.pattern, c.name, exactly), c.matches) << c.pattern << " " << c.name;
  }
  // The table above has this same pair failing under exactly, so only the comparison passed in
  // decides about case.
  EXPECT_TRUE(matches_wildcard("*.TXT", "menu.txt", ascii_case_folded));
  EXPECT_TRUE(matches_wildcard("M?NU.txt", "menu.TXT", ascii_case_folded));
}

TEST(Wildcard, APatternGivesTheFilesItMatchesInCodePointOrderWithTheFolderAsTyped) {
  // What the system's search could give: 8.3 names make it find more.
  const std::map<std::string, std::vector<std::string>> folders = {
      {"", {"menu.txt", "Меню.txt", "菜单.txt", "Zed.txt", "notes.txt1", "café.txt", "a.qln"}},
      {"data\\", {"b.txt", "a.txt"}},
      {"C:\\Games\\", {"x.qln"}},
      {"..\\", {"up.txt"}},
      {"data/", {"b.txt", "a.txt"}},
      {"C:", {"d.txt"}},
  };
  std::vector<std::string> searched;
  const ListFiles list = [&](const std::string& folder, const std::string& pattern) {
    // Records how each input was split and, by its absence, which inputs never reached the
    // listing.
    searched.push_back(folder + "|" + pattern);
    const auto found = folders.find(folder);
    return found == folders.end() ? std::vector<std::string>() : found->second;
  };
  const std::vector<ExpandedInput> expanded =
      expand_with({"*.txt", "-", "data\\*.txt", "C:\\Games\\*.qln", "..\\*.txt", "data/?.txt", "C:*.txt",
                   "none\\*.txt", "plain.txt", "*.po"},
                  list, exactly);
  std::vector<std::string> names;
  for (const ExpandedInput& input : expanded) names.push_back((input.unmatched ? "!" : "") + input.name);
  // Capital Z sorts before the small letters, and Cyrillic before Chinese. "*.po" is offered the
  // whole first folder and still matches nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"Zed.txt", "café.txt", "menu.txt", "Меню.txt", "菜单.txt", "-",
                                             "data\\a.txt", "data\\b.txt", "C:\\Games\\x.qln", "..\\up.txt",
                                             "data/a.txt", "data/b.txt", "C:d.txt", "!none\\*.txt",
                                             "plain.txt", "!*.po"}));
  // Ten inputs make eight searches: "-" and "plain.txt" are passed through without one.
  EXPECT_EQ(searched, (std::vector<std::string>{"|*.txt", "data\\|*.txt", "C:\\Games\\|*.qln", "..\\|*.txt",
                                                "data/|?.txt", "C:|*.txt", "none\\|*.txt", "|*.po"}));
}

#ifdef _WIN32

TEST(Wildcard, OnWindowsTheSystemListsTheFilesAndNamesCompareWithoutCase) {
  testing::TempDir dir;
  // Going through u8string makes the path read the bytes as UTF-8 and not in the system's code
  // page.
  const auto path = [&](std::string_view name) { return dir.root / std::u8string(name.begin(), name.end()); };
  for (const char* name : {"menu.txt", "Меню.txt", "Ωμέγα.TXT", "菜单.txt", "café.txt", "a long name.html",
                           "notes.txt1", ".hidden.txt"}) {
    std::ofstream(path(name)) << "x";
  }
  // Its name matches "*.txt", so only the check for directories keeps it out of the result.
  std::filesystem::create_directory(path("folder.txt"));
  const std::string folder = dir.path("");
  std::vector<std::string> names;
  for (const ExpandedInput& input :
       expand_wildcards({folder + "*.txt", folder + "*.htm", folder + "МЕНЮ.*"})) {
    names.push_back((input.unmatched ? "!" : "") + input.name);
  }
  // "a long name.html" must not answer to "*.htm", even where the search finds it by a short name.
  // A file found by "МЕНЮ.*" keeps its own spelling.
  EXPECT_EQ(names, (std::vector<std::string>{folder + "café.txt", folder + "menu.txt", folder + "Ωμέγα.TXT",
                                             folder + "Меню.txt", folder + "菜单.txt", "!" + folder + "*.htm",
                                             folder + "Меню.txt"}));
}

#endif

}  // namespace
}  // namespace qln
