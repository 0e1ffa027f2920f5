/*
 * Maps thread numbers to event targets and implements a locked event queue that can serve as such
 * a target. Attach hands out the lowest free slot from 1 to kMaxThreadNumber. The three directory
 * posts share PostWith, which checks the numbers before taking the lock and then calls the chosen
 * member of the target while holding it. EventQueue keeps a deque of waiting events plus a set of
 * coalesced ones, so a coalesced post is dropped while an earlier coalesced copy still waits.
 * PopFront clears that mark when the copy is taken. Posts notify after releasing the lock, and
 * Take waits with a timeout.
 */
#include "peerlink/threads.h"

#include <chrono>

namespace quillmar::peerlink {

std::int32_t ThreadDirectory::Attach(EventTarget* target) {
  MutexLock lock(mutex_);
  // Slot 0 is never handed out, so 0 can serve as the "none free" result; targets_ has
  // kMaxThreadNumber + 1 entries for this.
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
  // Numbers out of range are ignored. Because the slot is cleared under the same lock PostWith
  // holds, Detach waits for any post already running to its target.
  if (thread > 0 && thread <= kMaxThreadNumber) targets_[static_cast<std::size_t>(thread)] = nullptr;
}

void ThreadDirectory::PostWith(std::int32_t thread, std::int32_t event,
                               void (EventTarget::*post)(std::int32_t)) {
  if (thread <= 0 || event <= 0 || thread > kMaxThreadNumber) return;
  MutexLock lock(mutex_);
  // The target's post runs under the directory lock, so the target must not call back into this
  // directory from it.
  if (EventTarget* t = targets_[static_cast<std::size_t>(thread)]) (t->*post)(event);
}

void ThreadDirectory::Post(std::int32_t thread, std::int32_t event) {
  PostWith(thread, event, &EventTarget::Post);
}

void ThreadDirectory::PostFront(std::int32_t thread, std::int32_t event) {
  PostWith(thread, event, &EventTarget::PostFront);
}

void ThreadDirectory::PostCoalesced(std::int32_t thread, std::int32_t event) {
  PostWith(thread, event, &EventTarget::PostCoalesced);
}

void EventQueue::Post(std::int32_t event) {
  {
    MutexLock lock(mutex_);
    events_.push_back({event, false});
  }
  // The lock is released before notifying; the woken taker rechecks events_ under the lock.
  cv_.NotifyOne();
}

void EventQueue::PostFront(std::int32_t event) {
  {
    MutexLock lock(mutex_);
    events_.push_front({event, false});
  }
  cv_.NotifyOne();
}

void EventQueue::PostCoalesced(std::int32_t event) {
  {
    MutexLock lock(mutex_);
    // The insert fails when a coalesced copy already waits, and nothing is queued or notified. For
    // example, two PostCoalesced(5) calls before a take leave one entry.
    if (!coalesced_.insert(event).second) return;
    events_.push_back({event, true});
  }
  cv_.NotifyOne();
}

std::int32_t EventQueue::PopFront() {
  // The caller holds mutex_ and has seen events_ non-empty. Only an entry marked coalesced clears
  // the set, so a plain Post of the same number leaves a waiting coalesced mark in place.
  const Waiting w = events_.front();
  events_.pop_front();
  if (w.coalesced) coalesced_.erase(w.event);
  return w.event;
}

std::optional<std::int32_t> EventQueue::TryTake() {
  MutexLock lock(mutex_);
  if (events_.empty()) return std::nullopt;
  return PopFront();
}

std::optional<std::int32_t> EventQueue::Take(int ms) {
  MutexLock lock(mutex_);
  // WaitFor returns false when the predicate is still false at the timeout; spurious wakeups are
  // absorbed by the predicate.
  if (!cv_.WaitFor(lock, std::chrono::milliseconds(ms), [this]() REQUIRES(mutex_) { return !events_.empty(); })) {
    return std::nullopt;
  }
  return PopFront();
}

std::size_t EventQueue::size() const {
  MutexLock lock(mutex_);
  return events_.size();
}

}  // namespace quillmar::peerlink
