// The event loop of a thread that owns objects: other threads hand it work
// that must run there. A GUI program implements it on its window system's
// queue (platform/qt/qt_owner_loop.h); the peer link also has a loop on a
// thread of its own for owners without a GUI.
#pragma once

#include <functional>

namespace quillmar {

class OwnerLoop {
 public:
  virtual ~OwnerLoop() = default;
  // Runs `task` later on the owner's thread, after what is queued there.
  // Any thread may call it; it never blocks (callers post under locks).
  virtual void RunOnOwner(std::function<void()> task) = 0;
  // The same, ahead of what is queued; a loop that cannot reorder queues
  // it at the end.
  virtual void RunOnOwnerFirst(std::function<void()> task) { RunOnOwner(std::move(task)); }
};

}  // namespace quillmar
