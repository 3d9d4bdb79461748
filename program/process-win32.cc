#include "program/process.h"

#include <windows.h>
// Needs what windows.h defines first.
#include <shellapi.h>

#include <cstdlib>
#include <istream>
#include <ostream>

#include "program/interruption.h"
#include "program/wide_text.h"

namespace qln {

namespace {

// Console input as UTF-8: what ReadConsoleW gives, with CR LF line ends as
// line feeds, and a Ctrl-Z at the start of a read as the end of the input,
// as the C library's own console reading takes them.
struct ConsoleInput : std::streambuf {
  explicit ConsoleInput(HANDLE console) : console(console) {}

  int_type underflow() override {
    while (gptr() == egptr()) {
      if (ended) return traits_type::eof();
      wchar_t units[1024];
      DWORD got = 0;
      if (!ReadConsoleW(console, units, 1024, &got, nullptr) || got == 0 || units[0] == 0x1A) {
        ended = true;
        return traits_type::eof();
      }
      std::wstring text = high_surrogate + std::wstring(units, got);
      high_surrogate.clear();
      // Half of a pair is converted with its other half, on the next read.
      if (IS_HIGH_SURROGATE(text.back())) {
        high_surrogate = text.back();
        text.pop_back();
      }
      bytes.clear();
      for (char byte : utf8_of(text)) {
        if (byte == '\n' && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        bytes.push_back(byte);
      }
      setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
    return traits_type::to_int_type(*gptr());
  }

  HANDLE console;
  std::wstring high_surrogate;
  std::string bytes;
  bool ended = false;
};

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void ignore_write_signals() {}

void reserve_standard_descriptors() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return arguments;
  }
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

PreparedConsole::PreparedConsole(std::istream& in) : in(in) {
  if (is_console(STD_INPUT_HANDLE)) {
    console_input = std::make_unique<ConsoleInput>(GetStdHandle(STD_INPUT_HANDLE));
    previous_input = in.rdbuf(console_input.get());
  }
  if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
    previous_output_code_page = GetConsoleOutputCP();
    if (previous_output_code_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) previous_output_code_page = 0;
  }
}

PreparedConsole::~PreparedConsole() {
  if (previous_input != nullptr) in.rdbuf(previous_input);
  // The console is shared with the command interpreter that started us.
  if (previous_output_code_page != 0) SetConsoleOutputCP(previous_output_code_page);
}

bool console_opened_for_this_process() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void pause_for_key(std::istream&, std::ostream& out) {
  release_signals_held_past_commit();
  out.flush();
  std::system("pause");
}

}  // namespace qln
