// Has the disk write a new file's bytes, started on a thread of its own
// while more are written (Linux only), so that the disk's flush overlaps
// the work and the commit's fsync has little left to wait for. Elsewhere it
// does nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace qln {

// Destroying it waits for the flush under way.
struct BackgroundSync;
struct BackgroundSyncStopper {
  void operator()(BackgroundSync* sync) const;
};
using BackgroundSyncThread = std::unique_ptr<BackgroundSync, BackgroundSyncStopper>;

// Called after each write: once `written` is a few megabytes past
// `sent_to_disk`, asks `sync` to send the bytes written to the disk,
// starting its thread the first time; that thread starts the disk
// writing them, so that the writing thread only writes. Without a thread
// (none could be made) the commit's fsync does it all.
void sync_while_writing(std::FILE* file, std::uint64_t written, std::uint64_t& sent_to_disk,
                        BackgroundSyncThread& sync);

// Stops the thread before the file changes hands, once the writeback it
// is starting has started.
void stop_background_sync(BackgroundSyncThread& sync);

}  // namespace qln
