#include "format/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "format/zip_format.h"

namespace qln {

namespace {

constexpr std::uint64_t kLargest32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kWindow = std::size_t{1} << MAX_WBITS;

// zlib's raw deflate stream, ended with its owner.
struct DeflateStream {
  z_stream stream{};

  explicit DeflateStream(int level) {
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~DeflateStream() { deflateEnd(&stream); }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
};

// One block of an entry: deflated after the bytes before it as dictionary,
// and ended on a byte boundary, or, for the entry's last block, ending the
// stream, so that the blocks' outputs one after the other are one stream.
struct DeflateJob {
  std::string input;
  std::string dictionary;
  bool last = false;
  std::string output;
  bool done = false;
  std::exception_ptr error;
};

void deflate_job(DeflateStream& deflater, DeflateJob& job) {
  z_stream& stream = deflater.stream;
  deflateReset(&stream);
  if (!job.dictionary.empty()) {
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                         static_cast<uInt>(job.dictionary.size()));
  }
  const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  std::string_view input = job.input;
  job.output.clear();
  for (;;) {
    const std::size_t part = std::min(input.size(), kZipChunk);
    // zlib takes its input as non-const bytes but does not change them.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(part);
    const bool final_part = part == input.size();
    for (;;) {
      const std::size_t used = job.output.size();
      job.output.resize(used + kZipChunk);
      stream.next_out = reinterpret_cast<Bytef*>(job.output.data() + used);
      stream.avail_out = static_cast<uInt>(kZipChunk);
      const int status = deflate(&stream, final_part ? flush : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) throw std::logic_error("deflate's stream is broken");
      job.output.resize(used + kZipChunk - stream.avail_out);
      const bool finished = flush == Z_FINISH && final_part ? status == Z_STREAM_END
                                                            : stream.avail_in == 0 && stream.avail_out != 0;
      if (finished) break;
    }
    input.remove_prefix(part);
    if (final_part) return;
  }
}

}  // namespace

// The entry being written in parts: its bytes gathered into blocks, which
// worker threads deflate while the caller goes on, and whose outputs go to
// the sink in their order.
struct EntryWriter {
  ZipDirectoryRecord record;
  std::string block;
  std::string tail;                           // the last bytes of the block before, the next one's dictionary
  std::unique_ptr<DeflateStream> own_stream;  // without workers

  std::mutex mutex;
  std::condition_variable work_ready, job_done;
  std::deque<std::shared_ptr<DeflateJob>> waiting;   // for a worker
  std::deque<std::shared_ptr<DeflateJob>> in_order;  // given out, not yet written
  bool stopping = false;
  std::vector<std::thread> workers;

  EntryWriter() = default;
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;
  ~EntryWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread& worker : workers) worker.join();
  }

  void work(int level) {
    DeflateStream deflater(level);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work_ready.wait(lock, [&] { return stopping || !waiting.empty(); });
      if (stopping) return;
      const std::shared_ptr<DeflateJob> job = waiting.front();
      waiting.pop_front();
      lock.unlock();
      try {
        deflate_job(deflater, *job);
      } catch (...) {
        job->error = std::current_exception();
      }
      lock.lock();
      job->done = true;
      job_done.notify_all();
    }
  }
};

ZipWriter::ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

namespace {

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

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), kZipChunk));
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part));
    bytes.remove_prefix(part);
  }
  return crc;
}

void write_output(ZipWriter& zip, const DeflateJob& job) {
  if (job.error) std::rethrow_exception(job.error);
  ZipDirectoryRecord& record = zip.entry->record;
  record.compressed_size += job.output.size();
  check_entry_size(record.compressed_size);
  emit(zip, job.output);
}

// Writes the outputs that are done, in order; with `all`, waits for every
// job, else only while more are given out than keep the workers busy.
void write_done(ZipWriter& zip, bool all) {
  EntryWriter& entry = *zip.entry;
  const std::size_t most_given_out = all ? 0 : entry.workers.size() + 1;
  for (;;) {
    std::shared_ptr<DeflateJob> job;
    {
      std::unique_lock<std::mutex> lock(entry.mutex);
      if (entry.in_order.empty()) return;
      if (entry.in_order.size() > most_given_out) {
        entry.job_done.wait(lock, [&] { return entry.in_order.front()->done; });
      } else if (!entry.in_order.front()->done) {
        return;
      }
      job = entry.in_order.front();
      entry.in_order.pop_front();
    }
    write_output(zip, *job);
  }
}

// Hands the gathered block to a worker, or deflates it here without any.
void give_out_block(ZipWriter& zip, bool last) {
  EntryWriter& entry = *zip.entry;
  auto job = std::make_shared<DeflateJob>();
  job->input.swap(entry.block);
  job->dictionary = entry.tail;
  job->last = last;
  // The next block's dictionary: the window's worth of bytes before it.
  const std::string_view input = job->input;
  if (input.size() >= kWindow) {
    entry.tail.assign(input.substr(input.size() - kWindow));
  } else {
    entry.tail.append(input);
    if (entry.tail.size() > kWindow) entry.tail.erase(0, entry.tail.size() - kWindow);
  }
  entry.block.reserve(kDeflateBlock);
  if (entry.workers.empty()) {
    deflate_job(*entry.own_stream, *job);
    write_output(zip, *job);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(entry.mutex);
    entry.waiting.push_back(job);
    entry.in_order.push_back(job);
  }
  entry.work_ready.notify_one();
  write_done(zip, last);
}

}  // namespace

ZipWriter start_zip(ByteSink sink, int level, unsigned threads) {
  ZipWriter zip;
  zip.sink = std::move(sink);
  zip.level = level;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostDeflateThreads);
  zip.threads = threads;
  return zip;
}

void add_zip_entry(ZipWriter& zip, std::string_view name, std::string_view content) {
  // Deflated into memory first, for the sizes in the local header: only the
  // small parts of a package are written so.
  DeflateStream deflater(zip.level);
  DeflateJob job;
  job.input = content;
  job.last = true;
  deflate_job(deflater, job);

  ZipDirectoryRecord record;
  record.name = name;
  record.crc = crc_of(0, content);
  record.compressed_size = job.output.size();
  record.size = content.size();
  check_entry_size(record.size);
  record.local_offset = zip.offset;
  emit(zip, local_header(record));
  emit(zip, job.output);
  zip.directory.push_back(std::move(record));
}

void begin_zip_entry(ZipWriter& zip, std::string_view name) {
  zip.entry = std::make_unique<EntryWriter>();
  EntryWriter& entry = *zip.entry;
  entry.record.name = name;
  entry.record.data_descriptor = true;
  entry.record.local_offset = zip.offset;
  entry.block.reserve(kDeflateBlock);
  if (zip.threads <= 1) {
    entry.own_stream = std::make_unique<DeflateStream>(zip.level);
  } else {
    for (unsigned i = 0; i < zip.threads; ++i) {
      entry.workers.emplace_back([&entry, level = zip.level] { entry.work(level); });
    }
  }
  emit(zip, local_header(entry.record));
}

void write_zip_entry(ZipWriter& zip, std::string_view bytes) {
  EntryWriter& entry = *zip.entry;
  entry.record.crc = crc_of(entry.record.crc, bytes);
  entry.record.size += bytes.size();
  check_entry_size(entry.record.size);
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), kDeflateBlock - entry.block.size());
    entry.block.append(bytes.substr(0, part));
    bytes.remove_prefix(part);
    if (entry.block.size() == kDeflateBlock) give_out_block(zip, false);
  }
}

void end_zip_entry(ZipWriter& zip) {
  give_out_block(zip, true);
  ZipDirectoryRecord record = std::move(zip.entry->record);
  zip.entry.reset();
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
