// What is wrong with a text input (a listing or a catalog), at a line
// counted from 1, so that the programs can name the place as FILE:LINE.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qln {

struct InputError : std::runtime_error {
  InputError(std::uint64_t line, const std::string& message) : std::runtime_error(message), line(line) {}
  std::uint64_t line;
};

}  // namespace qln
