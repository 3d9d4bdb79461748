// Reading a zip container through random access: the central directory at
// its end says where each entry is, so entries are found by name and read
// in any order, inflated as they stream. Stored and deflated entries are
// read, zip64 records too; encrypted ones and other methods are refused.
//
// Nothing is allocated from a size the container states: the directory is
// walked a record at a time, and an entry that inflates past its stated
// size, or whose stated size is beyond kLargestZipEntry, is a ZipError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/random_access.h"

namespace qln {

// A container that is damaged, or that this reader does not take.
struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Far more than any part of a workbook: the sheet of a million records of
// a hundred characters is about 150 MB.
inline constexpr std::uint64_t kLargestZipEntry = (std::uint64_t{1} << 32) - 1;

struct ZipEntry {
  std::string name;
  unsigned method = 0;
  unsigned flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

struct ZipArchive {
  RandomAccessSource input;
  // Inflate each entry on a thread of its own, a few blocks ahead of its
  // reader. `input.read_at` is then called from that thread, and, while two
  // entries are read at once, from two threads at once.
  bool inflate_ahead = true;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t entries = 0;
};

// Finds the end record and the central directory. Throws ZipError when the
// input is no zip container.
ZipArchive open_zip(RandomAccessSource input);

// The entry of that name, the case of ASCII letters aside, as package part
// names are compared; nothing when there is none.
std::optional<ZipEntry> find_zip_entry(const ZipArchive& zip, std::string_view name);

// The entry's bytes, inflated as they are read. The source throws ZipError
// for data that is damaged, ends early, inflates past the stated size or
// fails its CRC.
ByteSource zip_entry_source(const ZipArchive& zip, const ZipEntry& entry);

}  // namespace qln
