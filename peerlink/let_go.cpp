#include "peerlink/let_go.h"

#include <atomic>
#include <memory>

namespace quillmar::peerlink {
namespace {

std::atomic<bool> hooked{false};
Mutex hook_mutex;
std::shared_ptr<const LetGoHook> the_hook GUARDED_BY(hook_mutex);

}  // namespace

void SetLetGoHook(LetGoHook hook) {
  MutexLock lock(hook_mutex);
  the_hook = hook ? std::make_shared<const LetGoHook>(std::move(hook)) : nullptr;
  hooked.store(the_hook != nullptr, std::memory_order_release);
}

namespace let_go_detail {

bool Hooked() { return hooked.load(std::memory_order_acquire); }

void RunHook(LetGoPoint point) {
  std::shared_ptr<const LetGoHook> hook;
  {
    MutexLock lock(hook_mutex);
    hook = the_hook;
  }
  // Run without the hook's own lock: the hook may set another.
  if (hook) (*hook)(point);
}

}  // namespace let_go_detail
}  // namespace quillmar::peerlink
