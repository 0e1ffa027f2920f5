// Threads kept for jobs that each run from start to end on one thread and
// may block while they run (a web request's worker waits on files, locks
// and slow clients). Starting a thread for every job costs more than most
// jobs themselves; the pool keeps its threads and hands each job to an idle
// one.
//
// The caller decides how many jobs run at once (a web site queues requests
// by its own rules); when no thread is idle a new one starts, up to
// max_threads, and a job beyond those waits for the next thread to finish.
// Threads start as they are first needed; keep_threads of them stay for
// the pool's life, the others end once they have been idle for `linger`,
// so a burst of blocked jobs leaves no crowd of threads behind.
//
// A job that throws ends with its exception written to standard error; its
// thread goes on with the next job.
//
// Run() from any thread; Stop() and the destructor from any thread but the
// pool's own (they wait for its threads). Everything else from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_check.h"

namespace quillmar {

class ThreadPool {
 public:
  struct Options {
    std::size_t max_threads = 64;
    // Threads that stay once started (at most max_threads).
    std::size_t keep_threads = 8;
    // Stack of each thread; 0: the system's default.
    std::size_t stack_bytes = 0;
    // How long a thread beyond keep_threads waits idle before it ends.
    std::chrono::milliseconds linger{10'000};
    // The threads' name as tools show it (up to 15 characters).
    std::string name = "pool";
  };

  // Threads to keep on this machine for jobs that often block: twice the
  // processors, at least 4, at most `cap`.
  static std::size_t ThreadsForMachine(std::size_t cap);

  explicit ThreadPool(Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `job` on a thread of the pool, at once when a thread is free or
  // may start, else after a running job. False, with the job destroyed
  // unrun on the calling thread, while Stop() runs or when the pool has no
  // thread and none could start.
  bool Run(std::function<void()> job) EXCLUDES(mutex_);
  // Lets every job handed out run to its end, then ends and joins every
  // thread. Afterwards the pool may be used again.
  void Stop() EXCLUDES(mutex_);

  // Threads alive now, jobs running or handed out now, and threads started
  // over the pool's life.
  std::size_t threads() const EXCLUDES(mutex_);
  std::size_t busy() const EXCLUDES(mutex_);
  std::uint64_t threads_started() const EXCLUDES(mutex_);

  bool InPoolThread() const;
  // Aborts unless called on one of this pool's threads (see thread_check.h).
  void AssertInPoolThread(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (!InPoolThread()) ThreadRuleBroken("pool thread only", {file_, line_, function_});
  }
  void AssertNotInPoolThread(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (InPoolThread()) ThreadRuleBroken("not on a pool thread", {file_, line_, function_});
  }

 private:
  struct Start;
  static void* ThreadMain(void* start);
  void Loop(std::uint64_t id) EXCLUDES(mutex_);
  // Joins the threads that ended by themselves (Run() does it as it goes,
  // so their stacks are freed). Not under mutex_.
  void JoinEnded() EXCLUDES(mutex_);

  const Options options_;
  mutable Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);  // handed out, not yet taken
  std::size_t threads_ GUARDED_BY(mutex_) = 0;                 // alive and not ending
  std::size_t running_ GUARDED_BY(mutex_) = 0;                 // jobs taken and running
  std::uint64_t started_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::map<std::uint64_t, pthread_t> live_ GUARDED_BY(mutex_);
  std::vector<pthread_t> ended_ GUARDED_BY(mutex_);  // ended by themselves, to be joined
  // Whether ended_ is empty, read without the lock so Run() takes it only
  // when there is something to join.
  std::atomic<bool> ended_empty_{true};
};

}  // namespace quillmar
