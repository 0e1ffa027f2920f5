#include "peerlink/threads.h"

#include <chrono>

namespace quillmar::peerlink {

std::int32_t ThreadDirectory::Attach(EventTarget* target) {
  MutexLock lock(mutex_);
  for (std::int32_t i = 1; i <= kMaxThreadNumber; ++i) {
    if (!targets_[static_cast<std::size_t>(i)]) {
      targets_[static_cast<std::size_t>(i)] = target;
      return i;
    }
  }
  return 0;
}

void ThreadDirectory::Detach(std::int32_t thread) {
  MutexLock lock(mutex_);
  if (thread > 0 && thread <= kMaxThreadNumber) targets_[static_cast<std::size_t>(thread)] = nullptr;
}

void ThreadDirectory::Post(std::int32_t thread, std::int32_t event) {
  if (thread <= 0 || event <= 0 || thread > kMaxThreadNumber) return;
  MutexLock lock(mutex_);
  if (EventTarget* t = targets_[static_cast<std::size_t>(thread)]) t->Post(event);
}

void ThreadDirectory::PostFront(std::int32_t thread, std::int32_t event) {
  if (thread <= 0 || event <= 0 || thread > kMaxThreadNumber) return;
  MutexLock lock(mutex_);
  if (EventTarget* t = targets_[static_cast<std::size_t>(thread)]) t->PostFront(event);
}

void EventQueue::Post(std::int32_t event) {
  {
    MutexLock lock(mutex_);
    events_.push_back(event);
  }
  cv_.NotifyOne();
}

void EventQueue::PostFront(std::int32_t event) {
  {
    MutexLock lock(mutex_);
    events_.push_front(event);
  }
  cv_.NotifyOne();
}

std::optional<std::int32_t> EventQueue::TryTake() {
  MutexLock lock(mutex_);
  if (events_.empty()) return std::nullopt;
  std::int32_t e = events_.front();
  events_.pop_front();
  return e;
}

std::optional<std::int32_t> EventQueue::Take(int ms) {
  MutexLock lock(mutex_);
  if (!cv_.WaitFor(lock, std::chrono::milliseconds(ms), [this]() REQUIRES(mutex_) { return !events_.empty(); })) {
    return std::nullopt;
  }
  std::int32_t e = events_.front();
  events_.pop_front();
  return e;
}

std::size_t EventQueue::size() const {
  MutexLock lock(mutex_);
  return events_.size();
}

}  // namespace quillmar::peerlink
