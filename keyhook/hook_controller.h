// The hook's install and remove states over a grab backend (the X11 grab in
// the library, a fake in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/mutex.h"

namespace wendrik {

using HookProc = std::intptr_t (*)(std::int32_t code, std::uintptr_t message, std::intptr_t record);

// Grabs the keyboard and hands every key event to a hook procedure, which
// says whether it is swallowed (-1) or goes on to the focused window.
class GrabBackend {
 public:
  virtual ~GrabBackend() = default;
  // Returns once the grab is in place (kHookInstalled) or has failed (a
  // negative HookState value); after a failure nothing is left behind.
  virtual std::int32_t Start(HookProc proc) = 0;
  // Ends the grab; on return no key goes through the procedure any more.
  virtual void Stop() = 0;
};

// Any thread may call; calls are serialised.
class HookController {
 public:
  using BackendFactory = std::function<std::unique_ptr<GrabBackend>()>;
  explicit HookController(BackendFactory make_backend);
  ~HookController();

  // Installs through `proc` (null: kHookNoProcedure). While installed, a
  // second call keeps the running grab: one grab, nothing leaked.
  std::int32_t Install(HookProc proc);
  // Ends a running grab; otherwise does nothing.
  void Remove();
  std::int32_t State() const;

 private:
  BackendFactory make_backend_;
  mutable quillmar::Mutex mutex_;
  std::unique_ptr<GrabBackend> running_ GUARDED_BY(mutex_);  // set while installed
  std::int32_t state_ GUARDED_BY(mutex_) = 0;
};

}  // namespace wendrik
