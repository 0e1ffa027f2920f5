#include "peerlink/owner_loop.h"

#include <future>

namespace quillmar::peerlink {

OwnerLoopTarget::OwnerLoopTarget(OwnerLoop& loop, std::function<void(std::int32_t)> take_event)
    : loop_(loop), take_event_(std::move(take_event)) {}

OwnerLoopTarget::~OwnerLoopTarget() { *alive_ = false; }

std::function<void()> OwnerLoopTarget::Task(std::int32_t event) {
  // The owner reads the flag on its own thread, where it also destroys the
  // target, so a queued event never reaches a destroyed owner.
  return [alive = alive_, take = &take_event_, event] {
    if (*alive) (*take)(event);
  };
}

void OwnerLoopTarget::Post(std::int32_t event) { loop_.RunOnOwner(Task(event)); }

void OwnerLoopTarget::PostFront(std::int32_t event) { loop_.RunOnOwnerFirst(Task(event)); }

void OwnerLoopTarget::PostCoalesced(std::int32_t event) {
  {
    MutexLock lock(waiting_->mutex);
    if (!waiting_->events.insert(event).second) return;
  }
  // The mark goes as the task starts, before the owner looks: a change
  // made while it handles the event posts a new one.
  loop_.RunOnOwner([waiting = waiting_, task = Task(event), event] {
    {
      MutexLock lock(waiting->mutex);
      waiting->events.erase(event);
    }
    task();
  });
}

TaskLoop::TaskLoop() : thread_([this] { Loop(); }) {}

TaskLoop::~TaskLoop() { Stop(); }

void TaskLoop::RunOnOwner(std::function<void()> task) {
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.NotifyOne();
}

void TaskLoop::RunOnOwnerFirst(std::function<void()> task) {
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    tasks_.push_front(std::move(task));
  }
  cv_.NotifyOne();
}

void TaskLoop::RunAndWait(const std::function<void()>& task) {
  if (InLoopThread()) {
    task();
    return;
  }
  std::promise<void> done;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  cv_.NotifyOne();
  done.get_future().wait();
}

void TaskLoop::Stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  cv_.NotifyOne();
  if (thread_.joinable()) thread_.join();
}

void TaskLoop::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      cv_.Wait(lock, [this]() REQUIRES(mutex_) { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace quillmar::peerlink
