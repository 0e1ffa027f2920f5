// Checks of the written thread rules ("engine thread only", "GUI thread
// only"). A broken rule is a programming error that shows up as a rare race
// much later, so the check runs in every build and aborts at once, naming
// the place that broke it; the cost is one compare of thread ids.
#pragma once

#include <atomic>
#include <source_location>
#include <thread>

namespace quillmar {

// Writes "thread rule broken: <rule> at file:line (function)" to standard
// error and aborts.
[[noreturn]] void ThreadRuleBroken(const char* rule,
                                   const std::source_location& where);

// The one thread that owns an object. The owner is the thread that calls
// Bind() (usually in the object's start-up on that thread); before Bind()
// nobody owns it and every check passes, so construction may happen on any
// thread. Any thread may call Check(); Bind() and Unbind() belong to the
// owner.
class ThreadOwner {
 public:
  void Bind() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Unbind() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  bool IsOwner() const {
    auto owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }
  void Check(const char* rule,
             std::source_location where = std::source_location::current()) const {
    if (!IsOwner()) ThreadRuleBroken(rule, where);
  }

 private:
  std::atomic<std::thread::id> owner_{};
};

}  // namespace quillmar
