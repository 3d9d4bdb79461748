// Writing a zip container, the package that an Office Open XML workbook is:
// entries one after the other, each deflated, then the central directory.
// The bytes go straight to a sink as they are made, so an entry written in
// parts is followed by a data descriptor with its CRC and sizes; an entry
// given whole has them in its local header, as every reader likes best.
//
// Deflate is the slow part of writing a workbook, several times slower than
// making its XML, so an entry written in parts is deflated in blocks on
// several threads, each block primed with the 32 KiB before it and ended on
// a byte boundary, as pigz does: one deflate stream, the same bytes however
// many threads make it, nearly as small as one made in one piece.
//
// There is no zip64: an entry, or the container, of 4 GiB or more is a
// ZipLimitError, far beyond any sheet a spreadsheet program opens.
#pragma once

#include <algorithm>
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

// The bytes of an entry that one deflate job takes, and the most threads
// that deflate at once (fewer where the processor has fewer).
// Fuzz builds, with their tiny byte-stream blocks, get small ones too, so
// that short inputs reach the joins between them.
inline constexpr std::size_t kDeflateBlock = std::min(std::size_t{256} << 10, 16 * kBlockSize);
inline constexpr unsigned kMostDeflateThreads = 4;

struct EntryWriter;  // the entry being written in parts, and its threads

struct ZipWriter {
  ByteSink sink;
  int level = kZipLevel;
  unsigned threads = 1;
  std::uint64_t offset = 0;  // bytes given to the sink
  std::vector<ZipDirectoryRecord> directory;
  std::unique_ptr<EntryWriter> entry;

  ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();
};

// `threads` 0 takes as many as the processor has, up to kMostDeflateThreads;
// 1 deflates on the caller's thread alone.
ZipWriter start_zip(ByteSink sink, int level = kZipLevel, unsigned threads = 0);

// One entry whose bytes are all there: sizes and CRC in its local header.
void add_zip_entry(ZipWriter& zip, std::string_view name, std::string_view content);

// One entry written in parts: begin, any number of writes, end.
void begin_zip_entry(ZipWriter& zip, std::string_view name);
void write_zip_entry(ZipWriter& zip, std::string_view bytes);
void end_zip_entry(ZipWriter& zip);

// The central directory and its end record.
void finish_zip(ZipWriter& zip);

}  // namespace qln
