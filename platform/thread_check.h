// Checks of the written thread rules ("engine thread only", "GUI thread
// only"). A broken rule is a programming error that shows up as a rare race
// much later, so the check runs in every build and aborts at once, naming
// the place that broke it; the cost is one compare of thread ids.
#pragma once

#include <atomic>
#include <thread>

namespace quillmar {

// Where a check was called from. The defaults are filled in at the caller's
// line by the compiler (std::source_location is not available to every
// compiler this project builds with).
struct CodePlace {
  const char* file;
  unsigned line;
  const char* function;
};
#define QUILLMAR_CODE_PLACE_DEFAULTS \
  const char *file_ = __builtin_FILE(), unsigned line_ = __builtin_LINE(), \
  const char *function_ = __builtin_FUNCTION()

// Writes "thread rule broken: <rule> at file:line (function)" to standard
// error and aborts.
[[noreturn]] void ThreadRuleBroken(const char* rule, const CodePlace& where);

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
  void Check(const char* rule, QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (!IsOwner()) ThreadRuleBroken(rule, {file_, line_, function_});
  }

 private:
  std::atomic<std::thread::id> owner_{};
};

}  // namespace quillmar
