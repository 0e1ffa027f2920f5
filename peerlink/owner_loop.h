// How the link's events reach the thread that owns peer objects.
//
// The link posts event numbers from its engine thread; the owner's loop
// hands each one to its objects' TakeEvent on the owner's own thread. A GUI
// program uses its window system's queue (platform/qt/qt_owner_loop.h);
// other owners run a TaskLoop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "peerlink/interfaces.h"
#include "platform/mutex.h"
#include "platform/owner_loop.h"

namespace quillmar::peerlink {

// The event loop of one owner thread (shared with the programs' GUI loops).
using OwnerLoop = quillmar::OwnerLoop;

// The link's event target for one owner: every event becomes a call of
// `take_event` on the owner's thread. Events still queued when the target
// is destroyed are dropped, so destroy it on the owner's thread (or after
// its loop has stopped), and detach it from the link first.
class OwnerLoopTarget : public EventTarget {
 public:
  OwnerLoopTarget(OwnerLoop& loop, std::function<void(std::int32_t)> take_event);
  ~OwnerLoopTarget() override;
  OwnerLoopTarget(const OwnerLoopTarget&) = delete;
  OwnerLoopTarget& operator=(const OwnerLoopTarget&) = delete;

  void Post(std::int32_t event) override;
  void PostFront(std::int32_t event) override;
  void PostCoalesced(std::int32_t event) override;

 private:
  // The events posted coalesced whose task has not run yet; shared with
  // the tasks, which may outlive the target.
  struct Waiting {
    Mutex mutex;
    std::set<std::int32_t> events GUARDED_BY(mutex);
  };

  std::function<void()> Task(std::int32_t event);

  OwnerLoop& loop_;
  std::function<void(std::int32_t)> take_event_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
};

// A thread of its own running queued tasks, for owners without a GUI loop.
// Any thread may queue; tasks run one at a time in order.
class TaskLoop : public OwnerLoop {
 public:
  TaskLoop();
  ~TaskLoop() override;
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  void RunOnOwner(std::function<void()> task) override;
  void RunOnOwnerFirst(std::function<void()> task) override;
  // Runs `task` on the loop and waits for it; on the loop's own thread it
  // runs at once.
  void RunAndWait(const std::function<void()>& task);
  // Ends the thread; tasks that have not run are dropped. Not from the
  // loop's own thread, nor while another thread waits in RunAndWait.
  void Stop();
  bool InLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop();

  Mutex mutex_;
  CondVar cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace quillmar::peerlink
