// Converting an input block by block on several threads: while the caller
// takes one block's result, other threads read the blocks after it and
// convert them, the results come back in the input's order, and a thread of
// their own writes them behind the caller, so that the output is what one
// thread would have written. A block is cut where
// its converter needs nothing from the blocks before it (whole lines, whole
// records); where that does not hold after all, the caller reads on by
// itself from where the blocks stop. With one thread the same blocks are
// read and converted on the caller's thread, one after the other.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "format/byte_stream.h"

namespace qln {

// The bytes a block holds: at least this many, to its next cut. Fuzz builds,
// with their tiny byte-stream blocks, cut tiny blocks too.
inline constexpr std::size_t kPipelineBlock = std::max<std::size_t>(kBlockSize / 4, 16);

// More threads than this are no faster, as the writing is one thread's.
inline constexpr unsigned kMostThreads = 16;

// A listing's lines and records convert fast enough that this many threads
// keep up with the writing; more are no faster, and on a virtual machine
// they slow the writing thread down, as they take turns with it for the
// host's processors (the benchmark, on 15 processors, was fastest at 5 and
// 6). A catalog's entries take longer and use them all.
inline constexpr unsigned kMostListingThreads = 6;

// What the blocks of a conversion may hold at once, their bytes and what
// they became, before no more are read ahead: the threads' share of the
// programs' memory, whatever the number of threads or the length of a line.
inline constexpr std::size_t kPipelineRoom = 64 * kPipelineBlock;

// How many threads a conversion may use (1: the caller's alone), and how a
// read that waits for bytes on another thread is stopped: while
// `cancel_waits(true)` holds, such a read throws ReadCancelled instead of
// waiting. Empty where no read waits (memory, a file on a disk).
// `block_size` is the bytes a block holds at least, to its next cut, which
// tests make small to reach the cuts with short inputs, and `room` what the
// blocks may hold at once (see kPipelineRoom), which they make small to
// reach the waits for room.
struct Threads {
  unsigned count = 1;
  std::function<void(bool cancel)> cancel_waits;
  std::size_t block_size = kPipelineBlock;
  std::size_t room = kPipelineRoom;
};

// The threads that a listing's conversion uses of those given.
inline Threads for_listing(Threads threads) {
  threads.count = std::min(threads.count, kMostListingThreads);
  return threads;
}

// Thrown by a read that was waiting for bytes when it was cancelled; the
// bytes it had not yet got are read again later.
struct ReadCancelled : std::runtime_error {
  ReadCancelled() : std::runtime_error("a read was cancelled") {}
};

// The bytes of a block, in a buffer that keeps its room from one block to
// the next: data[0, size).
struct BlockBytes {
  ByteBuffer data;
  std::size_t size = 0;
  std::size_t most_size = 0;  // the most it held, which is what it holds of its room
};

// The memory a block's bytes hold: room reserved and never read into is
// never handed out.
inline std::size_t held_by(const BlockBytes& block) { return block.most_size; }

inline std::string_view bytes_of(const BlockBytes& block) { return {block.data.data(), block.size}; }

// Room for `count` more bytes after the block's size, which the caller
// then adds to, in blocks of `block_size` as Threads gives it.
char* block_room(BlockBytes& block, std::size_t count, std::size_t block_size);

// Reads once from `source` into the block's room, up to `block_size` bytes
// in all or, past them, that many more. Returns whether it gave fewer bytes
// than asked for: it has ended, or it is a pipe with nothing more for now,
// and what the block holds is worth converting at once.
bool read_into_block(BlockBytes& block, const ByteSource& source, std::size_t block_size, bool& source_ended);

// Reads the next block of an input cut into blocks: the bytes `kept` past
// the last cut start `block`, `fill` reads on into it and returns where it
// cuts, and the bytes past the cut are kept for the next block; returns the
// cut. Whatever `fill` or the keeping throws (a cancelled read, memory that
// ran out), every byte read stays kept, for whoever reads on from there.
std::size_t read_to_cut(BlockBytes& kept, BlockBytes& block, std::size_t block_size,
                        const std::function<std::size_t()>& fill);

// Runs work(0) to work(parts - 1), part 0 on the caller's thread and each
// other on a thread of its own (or on the caller's, where none can be
// made), and rethrows the first exception of one, once all have ended.
void run_parts(unsigned parts, const std::function<void(unsigned part)>& work);

template <typename Result>
struct Block {
  std::uint64_t index = 0;  // from 0, in the input's order
  BlockBytes bytes;
  Result result;  // kept from block to block, for its room: convert resets what it uses
};

// Reads the next block's bytes into `bytes`, emptied; false once the input
// has given its last block. Called by one thread at a time, block after
// block, so that it may keep what it read past a cut for the next block.
using ReadBlock = std::function<bool(BlockBytes& bytes)>;

// Converts the block at `index`, counted from 0 in the input's order.
template <typename Result>
using ConvertBlock = std::function<void(std::uint64_t index, std::string_view bytes, Result& result)>;

// The bytes of memory that a block's result holds, its room included.
template <typename Result>
using MeasureBlock = std::function<std::size_t(const Result& result)>;

// The bytes of memory that a buffer holds.
template <typename Vector>
std::size_t room_of(const Vector& vector) {
  return vector.capacity() * sizeof(typename Vector::value_type);
}

template <typename Result>
class BlockPipeline {
 public:
  // `threads.count` threads in all, the caller's among them: the others
  // read and convert, at most a few blocks ahead of the caller and within
  // `threads.room` of memory as `measure` tells it, while it runs, and the
  // caller converts too while the next block is not ready.
  BlockPipeline(const Threads& threads, ReadBlock read, ConvertBlock<Result> convert,
                MeasureBlock<Result> measure)
      : read_(std::move(read)),
        convert_(std::move(convert)),
        measure_(std::move(measure)),
        cancel_waits_(threads.cancel_waits),
        workers_wanted_(std::min(threads.count, kMostThreads) - (threads.count > 0 ? 1 : 0)),
        block_size_(threads.block_size),
        most_room_(threads.room) {
    // Enough for every worker to convert one while the caller takes one and
    // a few wait their turn, as some blocks take longer than others, and
    // where a thread writes behind the caller, a few more wait to be written.
    most_in_flight_ = workers_wanted_ + workers_wanted_ / 2 + (writes_behind() ? 4 : 2);
  }

  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  // Allocates nothing, so that it may end a pipeline that memory ran out in.
  ~BlockPipeline() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (running_) halt(lock);
      dropping_writes_ = true;  // a caller that did not stop or end has failed
      exiting_ = true;
    }
    work_.notify_all();
    write_work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    if (writer_.joinable()) writer_.join();
  }

  // Starts reading and converting, again after stop() with the next block
  // that ReadBlock gives, in the room of the blocks before. `cautious`: the
  // reading ahead grows as blocks are taken, for a caller that may well
  // stop at its first blocks (a listing whose form may change on its first
  // lines), so that few are read and converted for nothing.
  void start(bool cautious = false) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (held_) give_back(std::move(held_));
    stopping_ = input_over_ = reading_ = false;
    failure_ = nullptr;
    running_ = true;
    cautious_ = cautious;
    given_ = 0;
    make_workers();
    work_.notify_all();
  }

  // The next block in the input's order, converted; nullptr once the input
  // has ended. Rethrows what reading or converting it threw. The block is
  // valid until the next call.
  Block<Result>* next() {
    if (workers_.empty()) return next_on_this_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) give_back(std::move(held_));
    if (write_failure_) throw_write_failure();
    // While the next block is not ready, the caller converts one too.
    while (!slots_.empty() ? !slots_.front()->done : !input_over_) {
      if (can_read()) {
        read_and_convert(lock);
      } else {
        done_.wait(lock);
      }
    }
    if (slots_.empty()) {
      finish_writes(lock);
      if (failure_) std::rethrow_exception(failure_);
      return nullptr;
    }
    std::unique_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    if (slot->error) {
      stopping_ = true;  // nothing after a failure is wanted
      finish_writes(lock);
      std::rethrow_exception(slot->error);
    }
    if (slot->ended) {
      finish_writes(lock);
      return nullptr;
    }
    held_ = std::move(slot);
    ++given_;
    if (cautious_) make_workers();
    // Room for one more: one thread reads at a time, and each wakes the next.
    work_.notify_one();
    return &held_->block;
  }

  // Has `write` put out the result of the block that next() gave last, on
  // a thread of its own, after the blocks before it, while the caller goes
  // on: the block is kept until then, and the caller neither touches it nor
  // writes anything else to the same output until the pipeline has stopped
  // or ended. A write that fails is thrown by next() and stop() from then
  // on, and before what a later block threw, as the caller would have met
  // it first writing on its own thread; what comes after it is not written.
  // With one or two threads, or where no thread can be made for it, `write`
  // runs at once: a thread more than the two would take turns with them.
  void write_behind(std::function<void()> write) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (write_failure_) return;  // for next() to throw
    if (held_ && writes_behind() && !workers_.empty() && make_writer()) {
      try {
        held_->write = std::move(write);
        writing_.push_back(std::move(held_));
        write_work_.notify_one();
        return;
      } catch (const std::bad_alloc&) {
        // no room to queue it: written at once, below
      }
    }
    lock.unlock();
    write();
  }

  // Stops reading and converting once what was handed to write_behind is
  // written, and returns the bytes of the blocks that were read and not yet
  // given by next(), in order: the caller goes on from there, with what its
  // ReadBlock kept past them. Throws a write that failed.
  std::vector<char> stop() {
    std::vector<char> left;
    std::unique_lock<std::mutex> lock(mutex_);
    halt(lock);
    wait_for_writes(lock);
    for (std::unique_ptr<Slot>& slot : slots_) {
      if (!slot->ended && !slot->error) {
        const std::string_view bytes = bytes_of(slot->block.bytes);
        left.insert(left.end(), bytes.begin(), bytes.end());
      }
      give_back(std::move(slot));
    }
    slots_.clear();
    if (write_failure_) std::rethrow_exception(write_failure_);
    return left;
  }

 private:
  // Ends the run once no thread reads or converts, cancelling the waits of
  // a read.
  void halt(std::unique_lock<std::mutex>& lock) {
    running_ = false;
    if (cancel_waits_) cancel_waits_(true);
    idle_.wait(lock, [&] { return busy_ == 0; });
    if (cancel_waits_) cancel_waits_(false);
  }

  struct Slot {
    Block<Result> block;
    std::function<void()> write;  // while it waits to be written
    bool done = false;
    bool ended = false;  // read gave no block: the input has ended
    std::exception_ptr error;
    std::size_t room = 0;  // as last measured
  };

  std::size_t measured(const Slot& slot) const {
    return held_by(slot.block.bytes) + measure_(slot.block.result);
  }

  // Keeps a slot that is no longer in use for the blocks to come, measured
  // again, as its user may have swapped its buffers for others; or, while
  // the slots hold more than their room (a few long lines grew them), frees
  // it, so that fewer blocks are read ahead from then on.
  void give_back(std::unique_ptr<Slot> slot) {
    const std::size_t now = measured(*slot);
    room_ = room_ - slot->room + now;
    slot->room = now;
    if (room_ > most_room_ && slots_made_ > 1) {
      room_ -= now;
      --slots_made_;
      return;
    }
    try {
      spare_.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
      room_ -= now;  // no room to keep it: freed, as one past the room is
      --slots_made_;
    }
  }

  // What a slot not yet measured is taken to hold: as much as those there
  // are on average, or before there are any, its bytes and twice as many
  // again for what they become.
  std::size_t new_slot_room() const { return slots_made_ > 0 ? room_ / slots_made_ : 3 * block_size_; }

  // Whether a block can be read into a slot there is, or into one more made
  // within the room.
  bool slot_to_read_into() const {
    return !spare_.empty() || slots_made_ == 0 || room_ + new_slot_room() <= most_room_;
  }

  Block<Result>* next_on_this_thread() {
    if (input_over_) return nullptr;
    if (!held_ && !spare_.empty()) {
      held_ = std::move(spare_.back());
      spare_.pop_back();
    }
    if (!held_) held_ = std::make_unique<Slot>();
    Block<Result>& block = held_->block;
    block.bytes.size = 0;
    if (!read_(block.bytes)) {
      input_over_ = true;
      return nullptr;
    }
    block.index = next_index_++;
    convert_(block.index, bytes_of(block.bytes), block.result);
    return &block;
  }

  std::size_t in_flight() const { return slots_.size() + (held_ ? 1 : 0) + writing_.size(); }

  // Whether a thread of its own writes behind the caller: with one or two
  // threads, a third would only take turns with them.
  bool writes_behind() const { return workers_wanted_ >= 2; }

  // The writing thread is made at the first write handed to it, and waits
  // between runs. Called with the lock held.
  bool make_writer() {
    if (!writer_.joinable() && !no_writer_) {
      try {
        writer_ = std::thread([this] { write_all(); });
      } catch (...) {
        no_writer_ = true;  // the caller writes
      }
    }
    return writer_.joinable();
  }

  void write_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      write_work_.wait(lock, [&] { return exiting_ || !writing_.empty(); });
      if (writing_.empty()) return;
      std::exception_ptr failure;
      if (!write_failure_ && !dropping_writes_) {
        const std::function<void()>& write = writing_.front()->write;
        lock.unlock();
        try {
          write();
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
      }
      if (failure) write_failure_ = failure;
      std::unique_ptr<Slot> written = std::move(writing_.front());
      writing_.pop_front();
      written->write = nullptr;
      give_back(std::move(written));
      written_.notify_all();
      work_.notify_one();  // room for one more
    }
  }

  void wait_for_writes(std::unique_lock<std::mutex>& lock) {
    written_.wait(lock, [&] { return writing_.empty(); });
  }

  // Before the caller is told the end of the input or a fault in it.
  void finish_writes(std::unique_lock<std::mutex>& lock) {
    wait_for_writes(lock);
    if (write_failure_) throw_write_failure();
  }

  [[noreturn]] void throw_write_failure() {
    stopping_ = true;
    std::rethrow_exception(write_failure_);
  }

  std::size_t most_ahead() const {
    return cautious_ ? std::min(most_in_flight_, 2 + 2 * given_) : most_in_flight_;
  }

  bool room_ahead() const { return in_flight() < most_ahead() && slot_to_read_into(); }

  // The threads are made once, and wait between runs; a cautious run makes
  // them as its reading ahead grows, so that a run that stops at its first
  // blocks makes few. Called with the lock held.
  void make_workers() {
    const std::size_t wanted = std::min<std::size_t>(workers_wanted_, most_ahead() - 1);
    while (workers_.size() < wanted && !no_more_threads_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (...) {
        no_more_threads_ = true;  // those there are will do, and none means the caller's alone
      }
    }
  }

  bool can_read() const { return running_ && !stopping_ && !reading_ && !input_over_ && room_ahead(); }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return exiting_ || can_read(); });
      if (exiting_) return;
      read_and_convert(lock);
    }
  }

  // Reads the next block into a slot of its own, in order, and converts it.
  // One thread reads at a time; the next read can start once this one has
  // its bytes. Called and returns with the lock held.
  void read_and_convert(std::unique_lock<std::mutex>& lock) {
    // A slot that cannot be had (memory ran out) ends the input there: the
    // caller takes the blocks before it, then the failure, as one thread
    // would have met them.
    Slot* taken = nullptr;
    try {
      taken = take_slot();
    } catch (...) {
      failure_ = std::current_exception();
      input_over_ = true;
      if (slots_.empty()) done_.notify_one();
      return;
    }
    Slot& slot = *taken;
    reading_ = true;
    ++busy_;
    slot.done = slot.ended = false;
    slot.error = nullptr;
    slot.block.index = next_index_++;
    slot.block.bytes.size = 0;
    lock.unlock();
    bool got = false, cancelled = false;
    std::exception_ptr error;
    try {
      got = read_(slot.block.bytes);
    } catch (const ReadCancelled&) {
      cancelled = true;
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    if (!got || cancelled || error) {
      input_over_ = true;
      // A cancelled read stops the pipeline; its block holds nothing.
      slot.ended = !error;
      slot.error = error;
    } else {
      work_.notify_one();
      lock.unlock();
      try {
        convert_(slot.block.index, bytes_of(slot.block.bytes), slot.block.result);
      } catch (...) {
        slot.error = std::current_exception();
      }
      const std::size_t now = measured(slot);
      lock.lock();
      room_ = room_ - slot.room + now;
      slot.room = now;
    }
    slot.done = true;
    // Only the caller waits, and only for the first block in order.
    if (slots_.front().get() == &slot) done_.notify_one();
    if (--busy_ == 0) idle_.notify_all();
  }

  // A spare slot, or a new one, put last in flight. Throws what allocating
  // one threw, with everything as it was.
  Slot* take_slot() {
    const bool spare = !spare_.empty();
    std::unique_ptr<Slot> owned = spare ? std::move(spare_.back()) : std::make_unique<Slot>();
    if (spare) spare_.pop_back();
    try {
      slots_.push_back(std::move(owned));
    } catch (...) {
      if (spare) spare_.push_back(std::move(owned));  // into the room it had just left
      throw;
    }
    Slot& slot = *slots_.back();
    if (!spare) {
      slot.room = new_slot_room();
      room_ += slot.room;
      ++slots_made_;
    }
    return &slot;
  }

  ReadBlock read_;
  ConvertBlock<Result> convert_;
  MeasureBlock<Result> measure_;
  std::function<void(bool)> cancel_waits_;
  unsigned workers_wanted_ = 0;
  std::size_t most_in_flight_ = 2;
  std::size_t block_size_ = kPipelineBlock;
  std::size_t most_room_ = kPipelineRoom;

  std::mutex mutex_;
  std::condition_variable work_, done_, idle_, write_work_, written_;
  std::deque<std::unique_ptr<Slot>> slots_;    // read or being read, in order
  std::deque<std::unique_ptr<Slot>> writing_;  // taken, to be written in order
  std::vector<std::unique_ptr<Slot>> spare_;
  std::unique_ptr<Slot> held_;        // given by next()
  std::exception_ptr failure_;        // where no slot could be had for the next block
  std::exception_ptr write_failure_;  // the first write that failed, since the pipeline was made
  std::uint64_t next_index_ = 0;
  std::size_t given_ = 0;       // blocks given since the start
  std::size_t slots_made_ = 0;  // and not freed, in flight or spare
  std::size_t room_ = 0;        // what they hold, as they were last measured
  unsigned busy_ = 0;           // threads reading or converting
  bool running_ = false;
  bool cautious_ = false;
  bool reading_ = false;
  bool input_over_ = false;
  bool stopping_ = false;
  bool exiting_ = false;
  bool no_more_threads_ = false;
  bool no_writer_ = false;
  bool dropping_writes_ = false;
  std::vector<std::thread> workers_;  // last, so that they start once the rest is there
  std::thread writer_;
};

}  // namespace qln
