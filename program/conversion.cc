/*
 * Provides the steps around a conversion that are the same whatever the format: opening the input,
 * choosing the threads, creating and flushing the output, and keeping a backup from replacing an
 * input. Each function that takes a name handles - itself, so callers pass it on like any other.
 */
#include "program/conversion.h"

#include "program/process.h"
#include "program/shown_text.h"

namespace qln {

std::string input_shown(const std::string& name) {
  return name == kStandardStream ? "standard input" : shown_text(name);
}

std::string output_shown(const std::string& name) {
  return name == kStandardStream ? "standard output" : shown_text(name);
}

std::string about_input(const std::string& name, std::string_view text) {
  return input_shown(name) + ": " + std::string(text);
}

InputFile open_input(const std::string& name) {
  return name == kStandardStream ? open_standard_input() : open_input_file(name);
}

Threads conversion_threads(unsigned asked, InputFile& input) {
  return {asked != 0 ? asked : processors_available(), cancel_waits(input)};
}

std::exception_ptr while_making_durable(const Threads& threads, ReplacementFile& output,
                                        const std::function<void()>& work) {
  // The flush parks its exception here, so that it cannot displace one thrown by the work.
  std::exception_ptr unflushed;
  const auto flush = [&] {
    try {
      make_durable(output);
    } catch (...) {
      unflushed = std::current_exception();
    }
  };
  if (threads.count <= 1) {
    work();
    flush();
  } else {
    // Part 0 flushes and part 1 works. In the branch above, work that throws skips the flush
    // altogether.
    run_parts(2, [&](unsigned part) { part == 0 ? flush() : work(); });
  }
  return unflushed;
}

ReplacementFile create_output(const std::string& name, FileMode mode, Backup backup) {
  // The backup choice is dropped here, as only a named file can have an earlier version to keep.
  if (name == kStandardStream) return create_stdout_replacement(mode);
  return create_replacement(name, mode, backup);
}

void check_backup_spares(const ReplacementFile& output, std::initializer_list<const std::string*> inputs) {
  if (output.backup_name.empty()) return;
  for (const std::string* input : inputs) {
    // A null entry stands for an input the caller does not have.
    if (input == nullptr) continue;
    // Two names can differ as text and still lead to one file, hence same_file after the plain
    // comparison.
    const bool replaced = *input == kStandardStream
                              ? standard_input_is(output.backup_name)
                              : *input == output.backup_name || same_file(*input, output.backup_name);
    if (replaced) {
      throw std::runtime_error(output.name + ": keeping the earlier one as " + output.backup_name +
                               " would replace the input " + input_shown(*input) +
                               "; name another output with --output, or give --no-backup");
    }
  }
}

}  // namespace qln
