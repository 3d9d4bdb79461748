// The system's side of reading an input, which input_file-posix.cc and
// input_file-win32.cc give to input_file.cc; nothing else includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "program/input_file.h"

namespace qln {

// A file on a disk, not a pipe, a terminal or a device: it can be read again,
// and a read of it never waits for a writer.
bool is_disk_file(std::FILE* file);

// Reads up to `capacity` new bytes from the input's own file; 0 at its end.
// Throws FileError.
using FileRead = std::size_t (*)(const InputFile& input, char* buffer, std::size_t capacity);

// The read through the C library's buffered stream.
std::size_t read_through_stdio(const InputFile& input, char* buffer, std::size_t capacity);

// The file's size in bytes, or -1 with errno set.
std::int64_t size_of(std::FILE* file);

// Reads up to `capacity` bytes at `offset` of the file, where other threads
// may read the same file at once; fewer only at its end. (Windows moves the
// file's place as it does so.) Throws FileError naming `name`.
std::size_t read_at(std::FILE* file, std::int64_t offset, char* buffer, std::size_t capacity,
                    const std::string& name);

// The read that fits the input: a pipe or terminal (on Windows a pipe or
// console) is read so that a held-back interruption does not wait with it;
// otherwise read_through_stdio.
FileRead read_for(const InputFile& input);

}  // namespace qln
