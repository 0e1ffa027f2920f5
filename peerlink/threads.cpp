#include "peerlink/threads.h"

#include <chrono>

namespace quillmar::peerlink {

std::int32_t ThreadDirectory::Attach(EventTarget* target) {
  std::lock_guard lock(mutex_);
  for (std::int32_t i = 1; i <= kMaxThreadNumber; ++i) {
    if (!targets_[static_cast<std::size_t>(i)]) {
      targets_[static_cast<std::size_t>(i)] = target;
      return i;
    }
  }
  return 0;
}

void ThreadDirectory::Detach(std::int32_t thread) {
  std::lock_guard lock(mutex_);
  if (thread > 0 && thread <= kMaxThreadNumber) targets_[static_cast<std::size_t>(thread)] = nullptr;
}

void ThreadDirectory::Post(std::int32_t thread, std::int32_t event) {
  if (thread <= 0 || event <= 0 || thread > kMaxThreadNumber) return;
  std::lock_guard lock(mutex_);
  if (EventTarget* t = targets_[static_cast<std::size_t>(thread)]) t->Post(event);
}

void ThreadDirectory::PostFront(std::int32_t thread, std::int32_t event) {
  if (thread <= 0 || event <= 0 || thread > kMaxThreadNumber) return;
  std::lock_guard lock(mutex_);
  if (EventTarget* t = targets_[static_cast<std::size_t>(thread)]) t->PostFront(event);
}

void EventQueue::Post(std::int32_t event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  cv_.notify_one();
}

void EventQueue::PostFront(std::int32_t event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_front(event);
  }
  cv_.notify_one();
}

std::optional<std::int32_t> EventQueue::TryTake() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  std::int32_t e = events_.front();
  events_.pop_front();
  return e;
}

std::optional<std::int32_t> EventQueue::Take(int ms) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !events_.empty(); })) {
    return std::nullopt;
  }
  std::int32_t e = events_.front();
  events_.pop_front();
  return e;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace quillmar::peerlink
