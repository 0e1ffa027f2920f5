// Owner threads of peer objects: each gets a thread number (1..64, the
// numbers a packet may name in TOTHREAD and FROMTHREAD) and an event queue.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>

#include "peerlink/interfaces.h"
#include "platform/mutex.h"

namespace quillmar::peerlink {

// Thread numbers to event targets. Any thread may call it; it has its own
// small lock, so posting under the link's lock never waits on an owner.
class ThreadDirectory {
 public:
  // The lowest free number for `target`, or 0 when all 64 are taken. The
  // caller keeps the target alive until Detach.
  std::int32_t Attach(EventTarget* target);
  void Detach(std::int32_t thread);
  // Posts `event` to the thread; nothing unless both are above 0 and the
  // thread is attached.
  void Post(std::int32_t thread, std::int32_t event);
  // The same, ahead of the events waiting there.
  void PostFront(std::int32_t thread, std::int32_t event);
  // The same, unless a copy posted this way still waits there
  // (EventTarget::PostCoalesced).
  void PostCoalesced(std::int32_t thread, std::int32_t event);

 private:
  // Posts with the target's `post` when both numbers are valid and the
  // thread is attached.
  void PostWith(std::int32_t thread, std::int32_t event, void (EventTarget::*post)(std::int32_t));

  Mutex mutex_;
  std::array<EventTarget*, kMaxThreadNumber + 1> targets_ GUARDED_BY(mutex_){};
};

// A plain event queue for owner threads that run no GUI loop. Post may be
// called from any thread; Take and TryTake by the owner.
class EventQueue : public EventTarget {
 public:
  void Post(std::int32_t event) override;
  // Puts an event ahead of the waiting ones.
  void PostFront(std::int32_t event) override;
  void PostCoalesced(std::int32_t event) override;
  std::optional<std::int32_t> TryTake();
  // Waits up to `ms` milliseconds for an event.
  std::optional<std::int32_t> Take(int ms);
  std::size_t size() const;

 private:
  struct Waiting {
    std::int32_t event;
    bool coalesced;  // posted by PostCoalesced
  };
  // Takes the first event; a coalesced one no longer waits.
  std::int32_t PopFront() REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVar cv_;
  std::deque<Waiting> events_ GUARDED_BY(mutex_);
  // The events of which a coalesced copy waits in events_.
  std::set<std::int32_t> coalesced_ GUARDED_BY(mutex_);
};

}  // namespace quillmar::peerlink
