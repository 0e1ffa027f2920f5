// Compiled by clang in -verify mode (see platform/CMakeLists.txt), never
// linked: the lock rules of platform/mutex.h must let the ordinary uses
// through and stop each broken one with the error written beside it. A
// lost annotation would let a broken rule build silently; this file then
// fails, because the expected error does not come.
#include "platform/mutex.h"

namespace quillmar {

class Counter {
 public:
  // Kept rules: these compile without a word.
  void Add(int n) {
    MutexLock lock(mutex_);
    total_ += n;
    changed_.NotifyAll();
  }
  int Total() const {
    MutexLock lock(mutex_);
    return total_;
  }
  void WaitForAtLeast(int n) {
    MutexLock lock(mutex_);
    changed_.Wait(lock, [&]() REQUIRES(mutex_) { return total_ >= n; });
  }
  void AddOutsideTheLock(int n) {
    MutexLock lock(mutex_);
    int before = total_;
    lock.Unlock();
    int next = before + n;
    lock.Lock();
    total_ = next;
  }
  void AddLocked(int n) REQUIRES(mutex_) { total_ += n; }
  void AddTwice(int n) {
    MutexLock lock(mutex_);
    AddLocked(n);
    AddLocked(n);
  }

  // Broken rules: each stops the build.
  void WriteWithoutLock() {
    total_ = 0;  // expected-error {{writing variable 'total_' requires holding mutex 'mutex_' exclusively}}
  }
  int ReadWithoutLock() const {
    return total_;  // expected-error {{reading variable 'total_' requires holding mutex 'mutex_'}}
  }
  void WriteAfterUnlock() {
    MutexLock lock(mutex_);
    lock.Unlock();
    total_ = 1;  // expected-error {{writing variable 'total_' requires holding mutex 'mutex_' exclusively}}
  }
  void CallWithoutLock() {
    AddLocked(1);  // expected-error {{calling function 'AddLocked' requires holding mutex 'mutex_' exclusively}}
  }
  void PredicateWithoutItsLock() {
    MutexLock lock(mutex_);
    changed_.Wait(lock, [&] {
      return total_ > 0;  // expected-error {{reading variable 'total_' requires holding mutex 'mutex_'}}
    });
  }
  void KeepsTheLock() {
    mutex_.Lock();  // expected-note {{mutex acquired here}}
  }  // expected-error {{mutex 'mutex_' is still held at the end of function}}

 private:
  mutable Mutex mutex_;
  CondVar changed_;
  int total_ GUARDED_BY(mutex_) = 0;
};

// The re-entrant lock: the same rules, and a lock held by a std::unique_lock
// (which the analysis cannot see) counts only once AssertHeld says so.
class Tally {
 public:
  void Add(int n) {
    RecursiveMutexLock lock(mutex_);
    total_ += n;
    AddAgain(n);
  }
  void AddAgain(int n) {
    RecursiveMutexLock lock(mutex_);  // taken again by the same thread
    total_ += n;
  }
  int TotalOutsideTheLock() {
    RecursiveMutexLock lock(mutex_);
    int total = total_;
    lock.Unlock();
    return total;
  }
  void AddACopyMadeWithoutTheLock(int n) {
    RecursiveMutexLock lock(mutex_);
    const int copied = RunWithoutLock(mutex_, [n] { return n; });
    total_ += copied;
  }
  void AddUnderAHandedDownLock(int n) {
    std::unique_lock held(mutex_);
    mutex_.AssertHeld();
    total_ += n;
  }

  void WriteWithoutLock() {
    total_ = 0;  // expected-error {{writing variable 'total_' requires holding mutex 'mutex_' exclusively}}
  }
  void WriteUnderAnUnseenLock() {
    std::unique_lock held(mutex_);
    total_ = 0;  // expected-error {{writing variable 'total_' requires holding mutex 'mutex_' exclusively}}
  }
  void WriteAfterUnlock() {
    RecursiveMutexLock lock(mutex_);
    lock.Unlock();
    total_ = 1;  // expected-error {{writing variable 'total_' requires holding mutex 'mutex_' exclusively}}
  }
  void LetGoWithoutHolding() {
    RunWithoutLock(mutex_, [] {});  // expected-error {{requires holding mutex 'mutex_' exclusively}}
  }
  void WriteInWorkDoneWithoutTheLock() {
    RecursiveMutexLock lock(mutex_);
    RunWithoutLock(mutex_, [this] {
      total_ = 2;  // expected-error {{writing variable 'total_' requires holding mutex 'mutex_' exclusively}}
    });
  }

 private:
  RecursiveMutex mutex_;
  int total_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillmar
