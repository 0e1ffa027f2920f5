// A test's step taken while the link has let go of its lock: at the first
// let-go at a chosen point, on the thread that let go, where another thread
// could step in.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "peerlink/let_go.h"

namespace quillmar::peerlink::testing {

// Runs `step` once, at the first let-go at `point` after construction; the
// hook goes with the object. reached() counts the let-goes at `point`.
class AtLetGo {
 public:
  AtLetGo(LetGoPoint point, std::function<void()> step)
      : state_(std::make_shared<State>()) {
    state_->step = std::move(step);
    SetLetGoHook([state = state_, point](LetGoPoint at) {
      if (at != point) return;
      if (state->reached.fetch_add(1) == 0 && state->step) state->step();
    });
  }
  ~AtLetGo() { SetLetGoHook(nullptr); }
  AtLetGo(const AtLetGo&) = delete;
  AtLetGo& operator=(const AtLetGo&) = delete;

  int reached() const { return state_->reached.load(); }

 private:
  struct State {
    std::function<void()> step;
    std::atomic<int> reached{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::peerlink::testing
