#include "platform/group_commit.h"

#include <algorithm>
#include <vector>

namespace quillmar {

void GroupCommit::set_max_group(std::size_t n) {
  std::lock_guard lock(mutex_);
  max_group_ = n;
}

GroupCommit::Counts GroupCommit::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::size_t GroupCommit::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t GroupCommit::writing() const {
  std::lock_guard lock(mutex_);
  return writing_;
}

Status GroupCommit::Append(const void* record) {
  Ticket mine{record, Status::Ok()};
  std::unique_lock lock(mutex_);
  queue_.push_back(&mine);
  while (!mine.done) {
    if (writing_ > 0) {
      written_.wait(lock);
      continue;
    }
    // Lead the next group: everything queued, up to the limit. With a
    // limit this thread's own record may wait for a later group, which it
    // then leads or joins like any other.
    std::size_t n = max_group_ == 0 ? queue_.size() : std::min(max_group_, queue_.size());
    writing_ = n;
    std::vector<Ticket*> group(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    lock.unlock();

    std::vector<const void*> records;
    records.reserve(group.size());
    for (const Ticket* t : group) records.push_back(t->record);
    Status result = write_(records);

    lock.lock();
    for (Ticket* t : group) {
      t->result = result;
      t->done = true;
    }
    ++counts_.groups;
    counts_.records += group.size();
    counts_.largest_group = std::max(counts_.largest_group, group.size());
    writing_ = 0;
    // Members learn their result; one of those still queued leads next.
    written_.notify_all();
  }
  return mine.result;
}

}  // namespace quillmar
