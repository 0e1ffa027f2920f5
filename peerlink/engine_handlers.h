// The completion handlers that one link has queued on the engine: each is
// counted in when it is queued and out once it has run, and does nothing
// once the link has closed the gate. The link's teardown closes every
// socket and timer on the engine thread (so every handler still queued
// completes, cancelled) and then waits there until the count is zero:
// nothing of the link runs after it is gone, and ThreadSanitizer sees why
// (the count is an atomic that the waiting side reads with acquire).
//
// Threads: Wrap() may be called on any thread (sockets are used under the
// link's lock from the peer objects' threads too); Close() and the check
// of pending() belong to the engine thread.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quillmar::peerlink {

class EngineHandlers {
 public:
  // `handler` wrapped so that it counts itself; once the gate is closed the
  // wrapper runs nothing but the count. The wrapper holds the shared count,
  // never the owner, so running or dropping it after the owner is gone is
  // safe.
  template <typename F>
  auto Wrap(F handler) {
    state_->pending.fetch_add(1, std::memory_order_relaxed);
    return [state = state_, run = std::move(handler)](auto&&... args) mutable {
      struct CountOut {
        State* s;
        ~CountOut() { s->pending.fetch_sub(1, std::memory_order_release); }
      } out{state.get()};
      if (state->closed.load(std::memory_order_acquire)) return;
      run(std::forward<decltype(args)>(args)...);
    };
  }

  // From now on queued handlers do nothing (the owner is going away).
  void Close() { state_->closed.store(true, std::memory_order_release); }
  bool closed() const { return state_->closed.load(std::memory_order_acquire); }
  // Handlers queued and not yet run.
  int pending() const { return state_->pending.load(std::memory_order_acquire); }

 private:
  struct State {
    std::atomic<int> pending{0};
    std::atomic<bool> closed{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmar::peerlink
