#include "server/log_queue.h"

namespace quillmar::server {

void LogQueue::Add(LogLine line) {
  if (line.DESC.size() > kMaxText) line.DESC.resize(kMaxText);
  std::lock_guard lock(mutex_);
  lines_.push_front(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_back();
  changed_ = true;
}

void LogQueue::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  changed_ = true;
}

std::vector<LogLine> LogQueue::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::size_t LogQueue::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

bool LogQueue::TakeChanged() {
  std::lock_guard lock(mutex_);
  bool was = changed_;
  changed_ = false;
  return was;
}

}  // namespace quillmar::server
