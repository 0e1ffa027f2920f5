// Group commit: records that many threads hand in at about the same time
// are written by one of them in one transaction.
//
// A commit costs several syncs to disk whatever it holds, so one commit per
// record caps a file at the disk's sync rate divided by those syncs. Here
// the first thread that finds no write running becomes the writer: it takes
// every record queued so far (its own among them) and writes them as one
// group, while the threads that arrive meanwhile queue for the next group.
// Nobody waits for a group to fill: a thread alone writes at once.
//
// Each caller gets the result of its own group: Ok only once the write
// returned, so the record is on disk before the caller replies or signals;
// a failed write fails every record of its group.
//
// Every caller waits on a wake-up of its own: a write's end wakes the
// members of its group and the one caller that leads the next group, not
// the hundreds that may be queued (on a busy machine each needless wake-up
// costs a trip through the scheduler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>

#include "platform/mutex.h"
#include "platform/status.h"

namespace quillmar {

class GroupCommit {
 public:
  // Writes one group: all of `records`, in this order, in one transaction,
  // or none of them. Runs on the thread that leads the group, one group at
  // a time; it must not call Append().
  using WriteGroup = std::function<Status(std::span<const void* const> records)>;

  explicit GroupCommit(WriteGroup write) : write_(std::move(write)) {}
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // The most records in one group; 0 (the default) sets no limit, 1 writes
  // every record in a transaction of its own. Any thread.
  void set_max_group(std::size_t n) EXCLUDES(mutex_);

  // Hands in `record`, which stays untouched until the call returns, and
  // waits for its group to be written. Records keep the order in which
  // their Append() calls took their place. Any thread.
  Status Append(const void* record) EXCLUDES(mutex_);

  struct Counts {
    std::uint64_t groups = 0;
    std::uint64_t records = 0;
    std::size_t largest_group = 0;
    std::uint64_t write_us = 0;  // time spent in the writes, in microseconds
  };
  // Groups written so far. Any thread.
  Counts counts() const EXCLUDES(mutex_);
  // Records handed in that wait for a group, and those of the group being
  // written now. Any thread.
  std::size_t waiting() const EXCLUDES(mutex_);
  std::size_t writing() const EXCLUDES(mutex_);

 private:
  // A caller's place in the queue, on its own stack. `result` and `done`
  // are written and read with the commit's mutex_ held (the analysis cannot
  // name another object's lock, so they carry no annotation).
  struct Ticket {
    const void* record = nullptr;
    Status result;
    bool done = false;
    CondVar wake;  // its group was written, or it leads the next one
  };

  WriteGroup write_;
  mutable Mutex mutex_;
  std::deque<Ticket*> queue_ GUARDED_BY(mutex_);  // waiting for a group, oldest first
  std::size_t writing_ GUARDED_BY(mutex_) = 0;    // records of the group being written
  std::size_t max_group_ GUARDED_BY(mutex_) = 0;
  Counts counts_ GUARDED_BY(mutex_);
};

}  // namespace quillmar
