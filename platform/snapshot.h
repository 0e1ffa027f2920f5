// A value that threads read while another thread may replace it: readers
// take a read-only snapshot and keep it for as long as they need a
// consistent view (a request takes one for its whole run); a writer builds
// a new value and swaps it in whole. A snapshot never changes once taken.
//
// Any thread may read or write. Writers are serialised, so two edits made
// through Update() never lose each other's change. The pointer itself is
// guarded by a mutex held only to copy or replace it: the standard
// library's atomic shared_ptr guards it with a lock bit that
// ThreadSanitizer cannot see, and a reader takes its snapshot once per
// request, so the lock costs nothing that matters.
#pragma once

#include <memory>
#include <utility>

#include "platform/mutex.h"

namespace quillmar {

template <typename T>
class SharedSnapshot {
 public:
  explicit SharedSnapshot(T initial = T{})
      : current_(std::make_shared<const T>(std::move(initial))) {}
  // For values built elsewhere (a type with a factory of its own).
  explicit SharedSnapshot(std::shared_ptr<const T> initial) : current_(std::move(initial)) {}
  SharedSnapshot(const SharedSnapshot&) = delete;
  SharedSnapshot& operator=(const SharedSnapshot&) = delete;

  // The value in force now; it stays as it is while the holder keeps it.
  std::shared_ptr<const T> Get() const {
    MutexLock lock(pointer_);
    return current_;
  }

  // Replaces the value whole.
  void Publish(T value) { Publish(std::make_shared<const T>(std::move(value))); }
  void Publish(std::shared_ptr<const T> value) {
    MutexLock lock(writer_);
    Store(std::move(value));
  }

  // Copies the value in force, lets `edit` change the copy, and publishes
  // the copy.
  template <typename Edit>
  void Update(Edit&& edit) {
    MutexLock lock(writer_);
    T next = *Get();
    std::forward<Edit>(edit)(next);
    Store(std::make_shared<const T>(std::move(next)));
  }

 private:
  void Store(std::shared_ptr<const T> next) REQUIRES(writer_) {
    MutexLock lock(pointer_);
    current_.swap(next);
    // The old value is released after the lock, outside the readers' way.
  }

  mutable Mutex pointer_;
  std::shared_ptr<const T> current_ GUARDED_BY(pointer_);
  Mutex writer_ ACQUIRED_BEFORE(pointer_);  // held across a whole Update
};

}  // namespace quillmar
