#include "program/background_sync.h"

#include "program/system_file.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace qln {

#ifdef __linux__

// The thread waits for bytes to send to the disk and starts the disk
// writing them, without waiting for it; the file's own thread only writes
// and asks. What it starts is not waited for, so the system tells a
// writeback that fails to the commit's fsync, and a start that fails only
// leaves the bytes for that fsync: neither is an error here.
struct BackgroundSync {
  int descriptor = -1;
  std::mutex lock;
  std::condition_variable wake;
  std::uint64_t asked = 0;  // bytes written and to be sent to the disk
  bool stopping = false;
  std::thread thread;

  void stop() {
    if (!thread.joinable()) return;
    {
      const std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }
};

namespace {

void run_background_sync(BackgroundSync& sync) {
  std::uint64_t done = 0;
  std::unique_lock<std::mutex> held(sync.lock);
  for (;;) {
    sync.wake.wait(held, [&] { return sync.stopping || sync.asked > done; });
    if (sync.stopping) return;
    const std::uint64_t asked = sync.asked;
    held.unlock();
    // Not fdatasync, which waits for the disk and commits the journal each
    // time, so that the commit then waits for the last one to end.
    sync_file_range(sync.descriptor, static_cast<off64_t>(done), static_cast<off64_t>(asked - done),
                    SYNC_FILE_RANGE_WRITE);
    held.lock();
    done = asked;
  }
}

// Asks for the bytes written so far, starting the thread the first time.
void ask_background_sync(std::FILE* file, std::uint64_t written, BackgroundSyncThread& thread) {
  if (!thread) {
    BackgroundSyncThread sync(new BackgroundSync);
    sync->descriptor = descriptor_of(file);
    try {
      sync->thread = std::thread(run_background_sync, std::ref(*sync));
    } catch (const std::system_error&) {
      return;
    }
    thread = std::move(sync);
  }
  BackgroundSync& sync = *thread;
  {
    const std::lock_guard<std::mutex> held(sync.lock);
    sync.asked = written;
  }
  sync.wake.notify_one();
}

}  // namespace

void sync_while_writing(std::FILE* file, std::uint64_t written, std::uint64_t& sent_to_disk,
                        BackgroundSyncThread& sync) {
  // The writeback is started by the sync thread, not here:
  // starting it (sync_file_range) took the writing thread a fifth as long
  // again as its writes. Commit's fsync is what makes the bytes durable, so
  // a buffer that cannot be flushed here only waits for it.
  constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
  if (written - sent_to_disk >= kWritebackStep && std::fflush(file) == 0) {
    sent_to_disk = written;
    ask_background_sync(file, written, sync);
  }
}

#else

struct BackgroundSync {
  void stop() {}
};

void sync_while_writing(std::FILE*, std::uint64_t, std::uint64_t&, BackgroundSyncThread&) {}

#endif

void BackgroundSyncStopper::operator()(BackgroundSync* sync) const {
  sync->stop();
  delete sync;
}

void stop_background_sync(BackgroundSyncThread& sync) {
  if (!sync) return;
  sync->stop();
  sync.reset();
}

}  // namespace qln
