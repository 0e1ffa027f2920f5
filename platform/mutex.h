// The project's lock, its scoped holder and its condition variable: the
// standard ones with the annotations of thread_annotations.h, so that the
// clang builds prove at compile time that every GUARDED_BY member is used
// with its lock held. At run time they add the re-entrant lock's short wait
// before it sleeps (below) and, where the build turns them on, the lock
// checks.
//
// The lock checks (QUILLMAR_LOCK_CHECKS, which the build sets) stand behind
// the places where the code tells the compiler what it cannot see: there
// AssertHeld() aborts unless the calling thread holds the lock, and
// RunWithoutLock() unless the calling thread holds it exactly once (a lock
// held twice is not let go, and the work would run under it). A broken
// check names the place that asserted, as the thread checks do
// (thread_check.h). Without the checks these cost nothing.
//
// Any thread may use them; a Mutex is not recursive (taking it twice on one
// thread deadlocks, as std::mutex does).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/processors.h"
#include "platform/thread_annotations.h"
#include "platform/thread_check.h"

#ifndef QUILLMAR_LOCK_CHECKS
#define QUILLMAR_LOCK_CHECKS 0
#endif

namespace quillmar {

inline constexpr bool kLockChecks = QUILLMAR_LOCK_CHECKS != 0;

inline constexpr const char* kHeldRule = "the lock is held by the calling thread";
inline constexpr const char* kHeldOnceRule = "the lock is held once by the calling thread";

// The thread that holds a Mutex, kept only for the checks; without them it
// is empty and its calls do nothing. Only the holder writes it.
class MutexHolder {
 public:
#if QUILLMAR_LOCK_CHECKS
  void Take() { holder_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Drop() { holder_.store(std::thread::id(), std::memory_order_relaxed); }
  void Check(const CodePlace& where) const {
    if (holder_.load(std::memory_order_relaxed) != std::this_thread::get_id()) ThreadRuleBroken(kHeldRule, where);
  }

 private:
  std::atomic<std::thread::id> holder_{};
#else
  void Take() {}
  void Drop() {}
  void Check(const CodePlace&) const {}
#endif
};

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() {
    mutex_.lock();
    holder_.Take();
  }
  void Unlock() RELEASE() {
    holder_.Drop();
    mutex_.unlock();
  }
  bool TryLock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    holder_.Take();
    return true;
  }

  // Tells the analysis that the caller holds this lock where it cannot see
  // it taken (a callback run by the lock's holder); with the lock checks,
  // aborts when the calling thread does not hold it.
  void AssertHeld(QUILLMAR_CODE_PLACE_DEFAULTS) const ASSERT_CAPABILITY(this) {
    holder_.Check({file_, line_, function_});
  }

 private:
  friend class MutexLock;
  friend class CondVar;
  std::mutex mutex_;
  [[no_unique_address]] MutexHolder holder_;
};

// Holds a Mutex from construction to destruction; Unlock() and Lock() let
// go of it for a stretch and take it again (as std::unique_lock does).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex), lock_(mutex.mutex_) { mutex_.holder_.Take(); }
  ~MutexLock() RELEASE() {
    if (lock_.owns_lock()) mutex_.holder_.Drop();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.holder_.Drop();
    lock_.unlock();
  }
  void Lock() ACQUIRE() {
    lock_.lock();
    mutex_.holder_.Take();
  }

 private:
  friend class CondVar;
  Mutex& mutex_;
  std::unique_lock<std::mutex> lock_;
};

// A lock that the thread holding it may take again (as std::recursive_mutex),
// for an object whose public calls take its lock and call one another. The
// lower-case names make it usable by std::unique_lock where a held lock is
// handed down to code that lets go of it for a stretch; the analysis does
// not see a lock taken that way, so code under such a lock that reads
// guarded members says with AssertHeld() who holds it.
//
// A thread that finds it held waits a few microseconds, looking, before it
// sleeps: the lock guards short steps that two threads take in turn (one
// queues or collects a packet while the other writes or reads the socket),
// and a sleep with the wake-up it needs costs both threads more than the
// step itself. A thread bound to one processor does not look: in a process
// bound to one (the kiosk binds itself, and so every thread it starts) the
// holder cannot run while it looks.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { lock(); }
  void Unlock() RELEASE() { unlock(); }
  void lock() ACQUIRE() {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so seeing it means it holds
    // the lock.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    if (!mutex_.try_lock()) {
      bool taken = false;
      const int looks = LooksBeforeSleeping();
      for (int i = 0; i < looks && !taken; ++i) {
        CpuRelax();
        // Tried again only once it looks free: a failed try still takes
        // the lock's cache line from its holder.
        taken = owner_.load(std::memory_order_relaxed) == std::thread::id() && mutex_.try_lock();
      }
      if (!taken) mutex_.lock();
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() RELEASE() {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  // How often a thread that finds the lock held looks again before it
  // sleeps: never on a thread bound to one processor. No system call after
  // the thread's first.
  static int LooksBeforeSleeping() { return ThreadHasSeveralProcessors() ? kLooks : 0; }
  // As Mutex::AssertHeld().
  void AssertHeld(QUILLMAR_CODE_PLACE_DEFAULTS) const ASSERT_CAPABILITY(this) {
    if constexpr (kLockChecks) {
      if (!HeldHere()) ThreadRuleBroken(kHeldRule, {file_, line_, function_});
    }
  }
  // With the lock checks, aborts unless the calling thread holds the lock
  // exactly once (RunWithoutLock).
  void AssertHeldOnce(QUILLMAR_CODE_PLACE_DEFAULTS) const ASSERT_CAPABILITY(this) {
    if constexpr (kLockChecks) {
      if (!HeldHere() || depth_ != 1) ThreadRuleBroken(kHeldOnceRule, {file_, line_, function_});
    }
  }

 private:
  // About ten to twenty microseconds of looking before a sleep.
  static constexpr int kLooks = 512;
  // Only the holder stores its own id, so seeing it means this thread holds
  // the lock (and may read depth_).
  bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // the holder's takings; only the holder touches it
};

// Runs `work` with `mutex` let go, takes it again and returns what `work`
// returned: for a copy or a system call that needs none of the state the
// mutex guards, so that other threads go on meanwhile. The caller holds the
// mutex exactly once (checked with the lock checks): held twice, it would
// not be let go, and the work would run under it. The caller finds its
// state again afterwards, as anything may have changed.
template <typename Work>
auto RunWithoutLock(RecursiveMutex& mutex, Work&& work, QUILLMAR_CODE_PLACE_DEFAULTS) REQUIRES(mutex) {
  mutex.AssertHeldOnce(file_, line_, function_);
  mutex.Unlock();
  if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
    work();
    mutex.Lock();
  } else {
    auto result = work();
    mutex.Lock();
    return result;
  }
}

// Holds a RecursiveMutex from construction to destruction; Unlock() and
// Lock() let go of it for a stretch and take it again.
class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~RecursiveMutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  RecursiveMutex& mutex_;
  bool held_ = true;
};

// Waits release the holder's lock while they sleep and hold it again when
// they return. A predicate runs with the lock held: a lambda that reads
// guarded members says so with REQUIRES(that lock), which the analysis then
// checks at the lambda as at any function.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(MutexLock& held) {
    held.mutex_.holder_.Drop();
    cv_.wait(held.lock_);
    held.mutex_.holder_.Take();
  }

  // The predicate runs with `held` held; the analysis cannot tie `held` to
  // the predicate's own REQUIRES, so these bodies are left out of it (the
  // lambda's body is still checked where it is written).
  template <typename Predicate>
  void Wait(MutexLock& held, Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
    while (!ready()) Wait(held);
  }

  // False when the time ran out (the wait may also end early, spuriously).
  template <typename Rep, typename Period>
  bool WaitFor(MutexLock& held, std::chrono::duration<Rep, Period> time) {
    held.mutex_.holder_.Drop();
    const std::cv_status status = cv_.wait_for(held.lock_, time);
    held.mutex_.holder_.Take();
    return status == std::cv_status::no_timeout;
  }
  // The predicate's value at the end: false only when the time ran out first.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(MutexLock& held, std::chrono::duration<Rep, Period> time,
               Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!ready()) {
      held.mutex_.holder_.Drop();
      const std::cv_status status = cv_.wait_until(held.lock_, deadline);
      held.mutex_.holder_.Take();
      if (status == std::cv_status::timeout) return ready();
    }
    return true;
  }

  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace quillmar
