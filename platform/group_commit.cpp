#include "platform/group_commit.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace quillmar {

void GroupCommit::set_max_group(std::size_t n) {
  MutexLock lock(mutex_);
  max_group_ = n;
}

GroupCommit::Counts GroupCommit::counts() const {
  MutexLock lock(mutex_);
  return counts_;
}

std::size_t GroupCommit::waiting() const {
  MutexLock lock(mutex_);
  return queue_.size();
}

std::size_t GroupCommit::writing() const {
  MutexLock lock(mutex_);
  return writing_;
}

Status GroupCommit::Append(const void* record) {
  Ticket mine;
  mine.record = record;
  MutexLock lock(mutex_);
  queue_.push_back(&mine);
  while (!mine.done) {
    // The oldest waiting record leads the next group once no write runs.
    if (writing_ > 0 || queue_.front() != &mine) {
      mine.wake.Wait(lock);
      continue;
    }
    // Lead the next group: everything queued, up to the limit; this
    // thread's own record is the first of it.
    std::size_t n = max_group_ == 0 ? queue_.size() : std::min(max_group_, queue_.size());
    writing_ = n;
    std::vector<Ticket*> group(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    lock.Unlock();

    std::vector<const void*> records;
    records.reserve(group.size());
    for (const Ticket* t : group) records.push_back(t->record);
    const auto began = std::chrono::steady_clock::now();
    Status result = write_(records);
    const auto took = std::chrono::steady_clock::now() - began;

    lock.Lock();
    ++counts_.groups;
    counts_.records += group.size();
    counts_.largest_group = std::max(counts_.largest_group, group.size());
    counts_.write_us += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    writing_ = 0;
    // Woken under the lock: a member's ticket lives on its own stack and
    // is gone as soon as it has seen its result.
    for (Ticket* t : group) {
      t->result = result;
      t->done = true;
      if (t != &mine) t->wake.NotifyOne();
    }
    if (!queue_.empty()) queue_.front()->wake.NotifyOne();
  }
  return mine.result;
}

}  // namespace quillmar
