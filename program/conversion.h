// One file converted by either program, as the dialogue and the argument mode
// both ask for it: what it tells along the way and how it can fail.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format/block_pipeline.h"
#include "program/command_line.h"
#include "program/input_file.h"
#include "program/replacement_file.h"

namespace qln {

struct ConversionEvents {
  // The number of strings, as soon as it is known.
  std::function<void(std::int64_t count)> counted = [](std::int64_t) {};
  // One line for the user: what was lost or doubtful ("menu.qln: ..."), or a
  // note on what was done (a backup kept, an encoding detected).
  std::function<void(const std::string& text)> warned = [](const std::string&) {};
  std::function<void(const std::string& text)> noted = [](const std::string&) {};
};

// The input is no string table; `opened` says whether it could be read at all.
struct NotATable : std::runtime_error {
  NotATable(const std::string& message, bool opened) : std::runtime_error(message), opened(opened) {}
  bool opened;
};

// A conversion of one file (pack_file, unpack_catalog_file, ...) converts
// `input` to `output` as its options ask, `kStandardStream` naming the
// standard streams; with options.check it reads the input completely and
// writes nothing. It returns the number of strings, and throws InputError
// (its line in `input`), NotATable or another std::exception whose message
// names the file.

// A name as messages show it: "standard input" or "standard output" for
// kStandardStream, else as shown_text shows it.
std::string input_shown(const std::string& name);
std::string output_shown(const std::string& name);

// A message about the input `name`: "menu.qln: text", "standard input: text".
std::string about_input(const std::string& name, std::string_view text);

// Runs a step of the conversion of `input`; memory that runs out in it (a
// line, an entry or a record of many millions of characters, where memory
// is limited) becomes an error that names what the step holds, `held`.
template <typename Step>
auto holding(const std::string& input, const char* held, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(input_shown(input) + ": not enough memory to hold " + held);
  }
}

// The input named, or standard input for kStandardStream.
InputFile open_input(const std::string& name);

// The threads a conversion that reads `input` may use: `asked`, or where
// none were asked (0), one per processor that the process may run on.
Threads conversion_threads(unsigned asked, InputFile& input);

// Runs `work` on a thread of its own while the bytes of `output` are made
// durable on the caller's (one after the other on one thread), so that work
// that needs the processor costs no time while the disk is waited for. Once
// both have ended it rethrows what `work` threw, and returns what the flush
// threw, for the caller to rethrow once it has told what comes before it.
// Nothing is in place yet: either failure stops the commit that follows,
// and the new file goes with the output.
[[nodiscard]] std::exception_ptr while_making_durable(const Threads& threads, ReplacementFile& output,
                                                      const std::function<void()>& work);

// The output named, or standard output for kStandardStream (spooled and
// written out on commit, so that a failure writes nothing there either).
ReplacementFile create_output(const std::string& name, FileMode mode, Backup backup = Backup::none);

// Throws when the backup that `output` keeps on commit would replace one of
// `inputs` (kStandardStream: the file standard input comes from), as
// `qlnunpack -o menu.txt menu.txt.bak` would: the input table would be lost.
void check_backup_spares(const ReplacementFile& output, std::initializer_list<const std::string*> inputs);

}  // namespace qln
