// Writing a zip container, the package that an Office Open XML workbook is:
// entries one after the other, each deflated, then the central directory.
// The bytes go straight to a sink as they are made, so an entry written in
// parts is followed by a data descriptor with its CRC and sizes; an entry
// given whole has them in its local header, as every reader likes best.
//
// There is no zip64: an entry, or the container, of 4 GiB or more is a
// ZipLimitError, far beyond any sheet a spreadsheet program opens.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"

namespace qln {

struct ZipLimitError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Deflate's fastest level: a sheet's markup repeats so much that it still
// shrinks to a fraction, at several times the speed of the default level.
inline constexpr int kZipLevel = 1;

struct ZipDirectoryRecord {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  bool data_descriptor = false;
};

struct Deflater;  // zlib's stream of the entry being written

struct ZipWriter {
  ByteSink sink;
  int level = kZipLevel;
  std::uint64_t offset = 0;  // bytes given to the sink
  std::vector<ZipDirectoryRecord> directory;
  std::unique_ptr<Deflater> deflater;

  ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();
};

ZipWriter start_zip(ByteSink sink, int level = kZipLevel);

// One entry whose bytes are all there: sizes and CRC in its local header.
void add_zip_entry(ZipWriter& zip, std::string_view name, std::string_view content);

// One entry written in parts: begin, any number of writes, end.
void begin_zip_entry(ZipWriter& zip, std::string_view name);
void write_zip_entry(ZipWriter& zip, std::string_view bytes);
void end_zip_entry(ZipWriter& zip);

// The central directory and its end record.
void finish_zip(ZipWriter& zip);

}  // namespace qln
