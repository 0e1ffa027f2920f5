/*
 * Serialises install, remove and state queries on one mutex. Each Install makes a fresh backend
 * and keeps it in running_ only when Start reports kHookInstalled, so a failed backend is dropped
 * at once and Remove then has nothing to stop.
 */
#include "keyhook/hook_controller.h"

#include "keyhook/wendrik.h"

namespace wendrik {

HookController::HookController(BackendFactory make_backend)
    : make_backend_(std::move(make_backend)) {}

HookController::~HookController() { Remove(); }

std::int32_t HookController::Install(HookProc proc) {
  quillmar::MutexLock lock(mutex_);
  // A running grab wins: the stored state comes back and `proc` is ignored.
  if (running_) return state_;
  if (proc == nullptr) return state_ = kHookNoProcedure;
  auto backend = make_backend_();
  state_ = backend->Start(proc);
  if (state_ == kHookInstalled) running_ = std::move(backend);
  return state_;
}

void HookController::Remove() {
  quillmar::MutexLock lock(mutex_);
  if (!running_) return;
  running_->Stop();
  running_.reset();
  state_ = kHookNotInstalled;
}

std::int32_t HookController::State() const {
  quillmar::MutexLock lock(mutex_);
  return state_;
}

}  // namespace wendrik
