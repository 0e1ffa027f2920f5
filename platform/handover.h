// Marks for ThreadSanitizer where work is handed from one thread to another
// through a queue that it cannot see into (Qt's event queue and the
// libraries it is not built with). The thread that hands over calls
// HandOverRelease(token) just before posting; the thread that takes the work
// calls HandOverAcquire(token) first thing. `token` is any address both
// sides know, usually the object handed over. Outside a ThreadSanitizer
// build both are empty and cost nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUILLMAR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLMAR_TSAN 1
#endif
#endif

#ifdef QUILLMAR_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace quillmar {

inline void HandOverRelease([[maybe_unused]] const void* token) {
#ifdef QUILLMAR_TSAN
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void HandOverAcquire([[maybe_unused]] const void* token) {
#ifdef QUILLMAR_TSAN
  __tsan_acquire(const_cast<void*>(token));
#endif
}

// Work handed over through Qt's event queue is also marked on one address
// for the whole process: code that reads every event before its receiver
// has taken the hand-over (an application-wide event filter) takes all of
// them there first.
inline const void* QtQueueToken() {
  static const char token = 0;
  return &token;
}

inline void HandOverThroughQtQueue(const void* token) {
  HandOverRelease(token);
  HandOverRelease(QtQueueToken());
}

inline void AcquireQtQueue() { HandOverAcquire(QtQueueToken()); }

}  // namespace quillmar
