// Names for clang's thread-safety analysis: which lock guards a member,
// which lock a function needs, takes or gives back. The clang builds check
// them at compile time (-Wthread-safety, as an error); other compilers see
// nothing. Use them with the annotated Mutex of platform/mutex.h: the
// standard library's mutex carries no annotations, so the analysis cannot
// follow it.
//
// A member read without its lock on purpose (a value only one thread
// writes, read by that thread) says so in a comment beside the read, and
// the read goes through a function marked NO_THREAD_SAFETY_ANALYSIS only
// with that comment; any thread may include this header.
#pragma once

#if defined(__clang__)
#define QUILLMAR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUILLMAR_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock ("mutex").
#define CAPABILITY(x) QUILLMAR_THREAD_ATTRIBUTE(capability(x))
// A type whose object holds a lock for its lifetime (MutexLock).
#define SCOPED_CAPABILITY QUILLMAR_THREAD_ATTRIBUTE(scoped_lockable)
// The member is read and written only with the lock held.
#define GUARDED_BY(x) QUILLMAR_THREAD_ATTRIBUTE(guarded_by(x))
// What the pointer member points at is read and written only with the lock held.
#define PT_GUARDED_BY(x) QUILLMAR_THREAD_ATTRIBUTE(pt_guarded_by(x))
// Lock order: this lock is taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) QUILLMAR_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUILLMAR_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// The caller holds the lock across the call.
#define REQUIRES(...) QUILLMAR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define ACQUIRE(...) QUILLMAR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function gives back a lock the caller held.
#define RELEASE(...) QUILLMAR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) QUILLMAR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) QUILLMAR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function checks at run time that the lock is held.
#define ASSERT_CAPABILITY(x) QUILLMAR_THREAD_ATTRIBUTE(assert_capability(x))
// The function returns a reference to the named lock.
#define RETURN_CAPABILITY(x) QUILLMAR_THREAD_ATTRIBUTE(lock_returned(x))
// The analysis skips the function; a comment beside it says why that is sound.
#define NO_THREAD_SAFETY_ANALYSIS QUILLMAR_THREAD_ATTRIBUTE(no_thread_safety_analysis)
