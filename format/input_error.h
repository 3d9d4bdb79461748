// What is wrong with a text input (a listing or a catalog), at a line
// counted from 1, so that the programs can name the place as FILE:LINE, or
// as FILE:LINE:COLUMN where the fault is one spot of the line, as gettext's
// tools name the places in a catalog.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qln {

struct InputError : std::runtime_error {
  InputError(std::uint64_t line, const std::string& message, std::uint64_t column = 0)
      : std::runtime_error(message), line(line), column(column) {}
  std::uint64_t line;
  std::uint64_t column;  // counted from 1 in screen columns; 0 when the whole line is meant
};

}  // namespace qln
