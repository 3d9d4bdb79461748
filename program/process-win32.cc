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

// What the programs write to a console, shown as the characters that its
// UTF-8 stands for. Unbuffered, so that it keeps its place among the other
// stream's lines and nothing waits in it when the process ends.
struct ConsoleOutput : std::streambuf {
  explicit ConsoleOutput(HANDLE console) : text{console, false, {}} {}

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    return write_console(text, std::string_view(bytes, static_cast<std::size_t>(count))) ? count : 0;
  }
  int_type overflow(int_type byte) override {
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    const char one = traits_type::to_char_type(byte);
    return write_console(text, std::string_view(&one, 1)) ? byte : traits_type::eof();
  }

  ConsoleText text;
};

}  // namespace

void ignore_write_signals() {}

void reserve_standard_descriptors() {}

void hand_back_freed_buffers() {}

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

PreparedConsole::PreparedConsole(std::istream& in, std::ostream& out, std::ostream& err)
    : in(in), out(out), err(err) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(input)) {
    console_input = std::make_unique<ConsoleInput>(input);
    previous_input = in.rdbuf(console_input.get());
  }
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE), error = GetStdHandle(STD_ERROR_HANDLE);
  if (is_console(output)) {
    out.flush();
    console_output = std::make_unique<ConsoleOutput>(output);
    previous_output = out.rdbuf(console_output.get());
  }
  if (is_console(error)) {
    err.flush();
    console_error = std::make_unique<ConsoleOutput>(error);
    previous_error = err.rdbuf(console_error.get());
  }
}

PreparedConsole::~PreparedConsole() {
  if (previous_input != nullptr) in.rdbuf(previous_input);
  const auto restore = [](std::ostream& stream, std::unique_ptr<std::streambuf>& console,
                          std::streambuf* previous) {
    if (previous == nullptr) return;
    finish_console(static_cast<ConsoleOutput*>(console.get())->text);
    stream.rdbuf(previous);
  };
  restore(out, console_output, previous_output);
  restore(err, console_error, previous_error);
}

unsigned processors_available() {
  // start /affinity leaves fewer than the machine has.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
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
