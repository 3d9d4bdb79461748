#include "format/zip_writer.h"

#include <zlib.h>

#include <limits>

#include "format/zip_format.h"

namespace qln {

struct Deflater {
  z_stream stream{};
  std::vector<char> output;
  ZipDirectoryRecord record;

  explicit Deflater(int level) : output(kZipChunk) {
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Deflater() { deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

ZipWriter::ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

namespace {

constexpr std::uint64_t kLargest32 = std::numeric_limits<std::uint32_t>::max();

void emit(ZipWriter& zip, std::string_view bytes) {
  zip.offset += bytes.size();
  if (zip.offset >= kLargest32) {
    throw ZipLimitError("the workbook would reach 4 GiB, more than a zip container without zip64 holds");
  }
  zip.sink(bytes);
}

void check_entry_size(std::uint64_t size) {
  if (size >= kLargest32) {
    throw ZipLimitError(
        "a part of the workbook would reach 4 GiB, more than a zip entry without zip64 holds");
  }
}

std::string local_header(const ZipDirectoryRecord& record) {
  std::string header;
  put_le(header, kLocalHeaderSignature, 4);
  put_le(header, kVersionNeeded, 2);
  put_le(header, record.data_descriptor ? kFlagDataDescriptor : 0, 2);
  put_le(header, kMethodDeflate, 2);
  put_le(header, kDosTime, 2);
  put_le(header, kDosDate, 2);
  put_le(header, record.crc, 4);
  put_le(header, record.compressed_size, 4);
  put_le(header, record.size, 4);
  put_le(header, record.name.size(), 2);
  put_le(header, 0, 2);  // no extra field
  header += record.name;
  return header;
}

// Passes what deflate made to the sink; `flush` is Z_NO_FLUSH or Z_FINISH.
void deflate_into(ZipWriter& zip, std::string_view bytes, int flush) {
  Deflater& deflater = *zip.deflater;
  z_stream& stream = deflater.stream;
  // zlib takes its input as non-const bytes but does not change them.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(deflater.output.data());
    stream.avail_out = static_cast<uInt>(deflater.output.size());
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) throw std::logic_error("deflate's stream is broken");
    const std::size_t made = deflater.output.size() - stream.avail_out;
    if (made > 0) {
      deflater.record.compressed_size += made;
      check_entry_size(deflater.record.compressed_size);
      emit(zip, std::string_view(deflater.output.data(), made));
    }
    if (flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) return;
  }
}

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), kZipChunk));
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part));
    bytes.remove_prefix(part);
  }
  return crc;
}

// Feeds deflate in pieces that its 32-bit counts take.
void deflate_all(ZipWriter& zip, std::string_view bytes, int flush) {
  do {
    const std::size_t part = std::min<std::size_t>(bytes.size(), kZipChunk);
    deflate_into(zip, bytes.substr(0, part), part == bytes.size() ? flush : Z_NO_FLUSH);
    bytes.remove_prefix(part);
  } while (!bytes.empty());
}

}  // namespace

ZipWriter start_zip(ByteSink sink, int level) {
  ZipWriter zip;
  zip.sink = std::move(sink);
  zip.level = level;
  return zip;
}

void add_zip_entry(ZipWriter& zip, std::string_view name, std::string_view content) {
  // Deflated into memory first, for the sizes in the local header: only the
  // small parts of a package are written so.
  std::string compressed;
  ZipWriter memory = start_zip(string_sink(compressed), zip.level);
  memory.deflater = std::make_unique<Deflater>(zip.level);
  deflate_all(memory, content, Z_FINISH);

  ZipDirectoryRecord record;
  record.name = name;
  record.crc = crc_of(0, content);
  record.compressed_size = compressed.size();
  record.size = content.size();
  check_entry_size(record.size);
  record.local_offset = zip.offset;
  emit(zip, local_header(record));
  emit(zip, compressed);
  zip.directory.push_back(std::move(record));
}

void begin_zip_entry(ZipWriter& zip, std::string_view name) {
  zip.deflater = std::make_unique<Deflater>(zip.level);
  ZipDirectoryRecord& record = zip.deflater->record;
  record.name = name;
  record.data_descriptor = true;
  record.local_offset = zip.offset;
  emit(zip, local_header(record));
}

void write_zip_entry(ZipWriter& zip, std::string_view bytes) {
  ZipDirectoryRecord& record = zip.deflater->record;
  record.crc = crc_of(record.crc, bytes);
  record.size += bytes.size();
  check_entry_size(record.size);
  if (!bytes.empty()) deflate_all(zip, bytes, Z_NO_FLUSH);
}

void end_zip_entry(ZipWriter& zip) {
  deflate_into(zip, {}, Z_FINISH);
  ZipDirectoryRecord record = std::move(zip.deflater->record);
  zip.deflater.reset();
  std::string descriptor;
  put_le(descriptor, kDataDescriptorSignature, 4);
  put_le(descriptor, record.crc, 4);
  put_le(descriptor, record.compressed_size, 4);
  put_le(descriptor, record.size, 4);
  emit(zip, descriptor);
  zip.directory.push_back(std::move(record));
}

void finish_zip(ZipWriter& zip) {
  const std::uint64_t directory_offset = zip.offset;
  std::string directory;
  for (const ZipDirectoryRecord& record : zip.directory) {
    put_le(directory, kCentralHeaderSignature, 4);
    put_le(directory, kVersionNeeded, 2);  // made by: MS-DOS attributes, version 2.0
    put_le(directory, kVersionNeeded, 2);
    put_le(directory, record.data_descriptor ? kFlagDataDescriptor : 0, 2);
    put_le(directory, kMethodDeflate, 2);
    put_le(directory, kDosTime, 2);
    put_le(directory, kDosDate, 2);
    put_le(directory, record.crc, 4);
    put_le(directory, record.compressed_size, 4);
    put_le(directory, record.size, 4);
    put_le(directory, record.name.size(), 2);
    put_le(directory, 0, 2);  // extra field
    put_le(directory, 0, 2);  // comment
    put_le(directory, 0, 2);  // disk
    put_le(directory, 0, 2);  // internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, record.local_offset, 4);
    directory += record.name;
  }
  emit(zip, directory);
  std::string end;
  put_le(end, kEndSignature, 4);
  put_le(end, 0, 2);  // this disk
  put_le(end, 0, 2);  // the directory's disk
  put_le(end, zip.directory.size(), 2);
  put_le(end, zip.directory.size(), 2);
  put_le(end, directory.size(), 4);
  put_le(end, directory_offset, 4);
  put_le(end, 0, 2);  // comment
  emit(zip, end);
}

}  // namespace qln
