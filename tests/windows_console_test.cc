// The Windows programs run as child processes on a console, as a user at
// cmd.exe runs them: what they write to it comes out as characters whatever
// its code page, a name typed into it works, and Ctrl-C while a piped input
// stalls ends the run at once without a stray file. The test writes the
// programs' output into console screen buffers of its own and reads the
// characters back. It needs a console: under Wine one that a terminal gives
// (the test is run through `script`).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program/wide_text.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;
namespace fs = std::filesystem;

std::wstring wide(std::string_view utf8) {
  std::wstring text(utf8.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                                         static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return text;
}

fs::path path_of(const fs::path& folder, std::string_view utf8_name) {
  return folder / std::u8string(utf8_name.begin(), utf8_name.end());
}

void write_named(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_named(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct OwnedHandle {
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle(handle) {}
  ~OwnedHandle() { close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  void close() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  HANDLE handle;
};

// A screen buffer of the console, wide enough that no line of the
// programs wraps, which a child takes as its console output.
struct Screen {
  Screen()
      : buffer(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr)) {
    // No smaller than the window, which would fail.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer.handle, &info);
    SetConsoleScreenBufferSize(buffer.handle, COORD{std::max<SHORT>(info.dwSize.X, 300), info.dwSize.Y});
    SetHandleInformation(buffer.handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  bool works() const {
    DWORD mode;
    return GetConsoleMode(buffer.handle, &mode) != 0;
  }
  // The rows shown, as UTF-8, without their trailing blanks.
  std::vector<std::string> rows() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer.handle, &info);
    std::vector<std::string> rows;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
      DWORD got = 0;
      ReadConsoleOutputCharacterW(buffer.handle, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                  &got);
      row.resize(std::min<std::size_t>(got, row.size()));
      while (!row.empty() && (row.back() == L' ' || row.back() == 0)) row.pop_back();
      rows.push_back(utf8_of(row));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  OwnedHandle buffer;
};

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

OwnedHandle inheritable(HANDLE handle) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return OwnedHandle(copy);
}

// Starts `program` in `folder` on the given standard handles.
OwnedHandle start(const std::string& program, const std::vector<std::string>& arguments,
                  const fs::path& folder, HANDLE in, HANDLE out, HANDLE err) {
  std::wstring command = L"\"" + wide(program) + L"\"";
  for (const std::string& argument : arguments) command += L" \"" + wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.wstring().c_str(),
                      &startup, &started)) {
    ADD_FAILURE() << "cannot start " << program << ": " << last_error_text();
    return OwnedHandle();
  }
  CloseHandle(started.hThread);
  return OwnedHandle(started.hProcess);
}

// The exit status, or -1 when it does not end in time (it is then ended).
long long finish(OwnedHandle& process, DWORD timeout_ms = 30000) {
  if (process.handle == INVALID_HANDLE_VALUE) return -1;
  if (WaitForSingleObject(process.handle, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.handle, 99);
    WaitForSingleObject(process.handle, INFINITE);
    return -1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.handle, &status);
  return status;
}

// Runs a program with its standard output and error on a fresh screen.
std::vector<std::string> shown(const std::string& program, const std::vector<std::string>& arguments,
                               const fs::path& folder, long long expected_status = 0) {
  Screen screen;
  OwnedHandle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  OwnedHandle in = inheritable(nothing.handle);
  OwnedHandle process =
      start(program, arguments, folder, in.handle, screen.buffer.handle, screen.buffer.handle);
  EXPECT_EQ(finish(process), expected_status) << program << "\n" << joined(screen.rows());
  return screen.rows();
}

// Listings in several scripts: a single-byte one, whose bytes 0xC0-0xFF
// are Cyrillic letters, and UTF-8 ones.
const char* const kSingleByte = "меню.txt";
const char* const kGreek = "Ελληνικά.txt";
const char* const kChinese = "菜单.txt";
const char* const kLatin = "café.txt";

struct Listings {
  Listings() {
    const std::string head = "#Converter version 1.1.0\n@\n";
    write_named(path_of(dir.root, kSingleByte), head + "^ID = 1 {\xCD\xE0\xF7\xE0\xF2\xFC}\n@\n");
    write_named(path_of(dir.root, kGreek), head + "^ID = 2 {Καλημέρα}\n@\n");
    write_named(path_of(dir.root, kChinese), head + "^ID = 3 {你好}\n@\n");
    write_named(path_of(dir.root, kLatin), head + "^ID = 4 {Größe}\n@\n");
  }
  TempDir dir;
};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Screen().works()) FAIL() << "no console: run this test on one (under Wine, through `script`)";
    // The programs must not depend on it.
    previous_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(437);
  }
  void TearDown() override {
    if (previous_code_page != 0) SetConsoleOutputCP(previous_code_page);
  }
  UINT previous_code_page = 0;
};

bool holds(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

std::string without_seconds(std::string row) {
  const std::size_t comma = row.rfind(", ");
  return comma != std::string::npos && row.ends_with(" s") ? row.substr(0, comma) : row;
}

TEST_F(Console, NamesCountsAndListingsAreShownAsCharacters) {
  Listings listings;
  std::vector<std::string> rows = shown(QLNPACK_PATH, {"*.txt"}, listings.dir.root);
  std::vector<std::string> summaries;
  for (const std::string& row : rows) {
    if (row.find(" -> ") != std::string::npos) summaries.push_back(without_seconds(row));
  }
  EXPECT_EQ(summaries, (std::vector<std::string>{
                           "café.txt -> café.qln: 1 string", "Ελληνικά.txt -> Ελληνικά.qln: 1 string",
                           "меню.txt -> меню.qln: 1 string", "菜单.txt -> 菜单.qln: 1 string"}))
      << joined(rows);
  EXPECT_TRUE(holds(rows,
                    "qlnpack: Ελληνικά.txt: read as UTF-8, since its bytes are UTF-8 with characters "
                    "beyond ASCII (give --encoding=single-byte to read it byte for byte)"))
      << joined(rows);

  rows = shown(QLNUNPACK_PATH, {"-o", "-", "меню.qln"}, listings.dir.root);
  EXPECT_EQ(rows.at(0), "#Converter version 1.1.0") << joined(rows);
  EXPECT_TRUE(holds(rows, "^ID = 1 {Начать}")) << joined(rows);
  rows = shown(QLNUNPACK_PATH, {"-o", "-", "Ελληνικά.qln"}, listings.dir.root);
  // A Unicode listing's byte-order mark is for editors, not to be shown.
  EXPECT_EQ(rows.at(0), "#Converter version 1.1.0") << joined(rows);
  EXPECT_TRUE(holds(rows, "^ID = 2 {Καλημέρα}")) << joined(rows);
  rows = shown(QLNUNPACK_PATH, {"--format=po", "-o", "-", "菜单.qln"}, listings.dir.root);
  EXPECT_TRUE(holds(rows, "msgstr \"你好\"")) << joined(rows);
  rows = shown(QLNUNPACK_PATH, {"нет*.qln"}, listings.dir.root, 1);
  EXPECT_EQ(rows, std::vector<std::string>{"qlnunpack: нет*.qln: no file matches"});
}

// The writes of a stream or of a spool's blocks may end inside a character.
TEST_F(Console, TextWrittenInPiecesShowsItsCharacters) {
  Screen screen;
  ConsoleText text{screen.buffer.handle, false, {}};
  const std::string bytes = "Меню \xE8\x8F\x9C\xF0\x9F\x98\x80 \xFF end\nnext";
  for (std::size_t start = 0; start < bytes.size(); start += 3) {
    ASSERT_TRUE(write_console(text, std::string_view(bytes).substr(start, 3)));
  }
  ASSERT_TRUE(write_console(text, "\nlast \xD0"));
  ASSERT_TRUE(finish_console(text));
  EXPECT_EQ(screen.rows(), (std::vector<std::string>{"Меню 菜\U0001F600 \uFFFD end", "next", "last \uFFFD"}));

  Screen listing;
  ConsoleText single_byte{listing.buffer.handle, true, {}};
  ASSERT_TRUE(write_console(single_byte, "^ID = 1 {\xCD\xE0\xF7\xE0\xF2\xFC \xA9 \xB1}\n"));
  EXPECT_EQ(listing.rows(), std::vector<std::string>{"^ID = 1 {Начать © ±}"});
}

TEST_F(Console, AFileOrPipeGetsTheBytes) {
  Listings listings;
  ASSERT_EQ(shown(QLNPACK_PATH, {"-q", kSingleByte}, listings.dir.root).size(), 0u);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
  OwnedHandle reading(read_end), writing(write_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  Screen screen;
  OwnedHandle process = start(QLNUNPACK_PATH, {"-q", "-o", "-", "меню.qln"}, listings.dir.root,
                              GetStdHandle(STD_INPUT_HANDLE), write_end, screen.buffer.handle);
  writing.close();
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(read_end, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  EXPECT_EQ(finish(process), 0);
  EXPECT_EQ(bytes, "#Converter version 1.1.0\r\n@\r\n^ID = 1 {\xCD\xE0\xF7\xE0\xF2\xFC}\r\n@\r\n");
}

// Keys typed into the console, as WriteConsoleInput puts them there.
void type_keys(const std::wstring& keys) {
  std::vector<INPUT_RECORD> records;
  for (wchar_t key : keys) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
      record.Event.KeyEvent.uChar.UnicodeChar = key;
      records.push_back(record);
    }
  }
  DWORD written = 0;
  WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), records.data(), static_cast<DWORD>(records.size()),
                     &written);
}

TEST_F(Console, ANameTypedInTheDialogue) {
  Listings listings;
  const HANDLE console_in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(console_in);
  // The name, and a key for the pause at the end.
  type_keys(wide(kSingleByte) + L"\r" + L"x");
  Screen screen;
  OwnedHandle in = inheritable(console_in);
  OwnedHandle process =
      start(QLNPACK_PATH, {}, listings.dir.root, in.handle, screen.buffer.handle, screen.buffer.handle);
  const long long status = finish(process);
  FlushConsoleInputBuffer(console_in);
  const std::vector<std::string> rows = screen.rows();
  EXPECT_EQ(status, 0) << joined(rows);
  EXPECT_TRUE(holds(rows, "Enter a valid .txt file:")) << joined(rows);
  EXPECT_TRUE(holds(rows, "Quantity of strings: 1")) << joined(rows);
  EXPECT_TRUE(fs::exists(path_of(listings.dir.root, "меню.qln"))) << listings.dir.listing();
}

TEST_F(Console, CtrlCWhileAPipedInputStallsEndsTheRunAtOnce) {
  Listings listings;
  const fs::path table = path_of(listings.dir.root, "menu.qln");
  write_named(table, "EARLIER");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
  OwnedHandle reading(read_end), writing(write_end);
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  Screen screen;
  OwnedHandle process = start(QLNPACK_PATH, {"-o", "menu.qln", "-"}, listings.dir.root, read_end,
                              screen.buffer.handle, screen.buffer.handle);
  reading.close();
  const std::string start = "#Converter version 1.1.0\n@\n^ID = 1 {a}\n";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, start.data(), static_cast<DWORD>(start.size()), &written, nullptr));
  // Once the new table exists, the run is waiting for the rest of the listing.
  const auto new_file_exists = [&] {
    for (const auto& entry : fs::directory_iterator(listings.dir.root)) {
      if (entry.path().filename().wstring().starts_with(L".qln-")) return true;
    }
    return false;
  };
  for (int waited = 0; waited < 300 && !new_file_exists(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(new_file_exists()) << joined(screen.rows());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Ctrl-C reaches every process of the console; this one lets it pass.
  SetConsoleCtrlHandler(nullptr, TRUE);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << last_error_text();
  const long long status = finish(process, 5000);
  const auto took = std::chrono::steady_clock::now() - sent;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SetConsoleCtrlHandler(nullptr, FALSE);

  EXPECT_EQ(status, static_cast<long long>(STATUS_CONTROL_C_EXIT)) << joined(screen.rows());
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(read_named(table), "EARLIER");
  EXPECT_EQ(listings.dir.listing().find(".qln-"), std::string::npos) << listings.dir.listing();
}

}  // namespace
}  // namespace qln
