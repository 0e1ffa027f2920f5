// The run-time lock checks behind the compiler's: a claim that a lock is
// held (AssertHeld) stops the program unless the calling thread holds it,
// and RunWithoutLock unless it holds it exactly once. Builds without the
// checks skip these.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace quillmar {
namespace {

constexpr const char* kNotHeld = "thread rule broken: the lock is held by the calling thread at .*lock_checks_test";
constexpr const char* kNotOnce =
    "thread rule broken: the lock is held once by the calling thread at .*lock_checks_test";

// Runs `check` on the calling thread while another thread holds `lock`;
// `check` is expected to stop the program, so the holder is never let go.
template <typename Lock>
void WhileHeldElsewhere(Lock& lock, const std::function<void()>& check) NO_THREAD_SAFETY_ANALYSIS {
  std::promise<void> taken;
  std::promise<void> done;
  std::thread holder([&]() NO_THREAD_SAFETY_ANALYSIS {
    lock.Lock();
    taken.set_value();
    done.get_future().wait();
    lock.Unlock();
  });
  taken.get_future().wait();
  check();
  done.set_value();
  holder.join();
}

// The claims the compiler is told, made here where they are false. The
// analysis would refuse most of these calls; this function is left out of
// it for that reason.
void Unlocked(Mutex& m) NO_THREAD_SAFETY_ANALYSIS { m.AssertHeld(); }
void Unlocked(RecursiveMutex& m) NO_THREAD_SAFETY_ANALYSIS { m.AssertHeld(); }
void LetGoUnheld(RecursiveMutex& m) NO_THREAD_SAFETY_ANALYSIS {
  RunWithoutLock(m, [] {});
}
// Takes the lock once more, as the link's calls do when they call one
// another (the analysis counts no depth).
template <typename Work>
void HeldAgain(RecursiveMutex& m, const Work& work) NO_THREAD_SAFETY_ANALYSIS {
  RecursiveMutexLock again(m);
  work();
}

TEST(LockChecksDeathTest, EachFalseClaimStopsTheProgramAndNamesItsPlace) {
  if (!kLockChecks) GTEST_SKIP() << "built without the lock checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void()> claim;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a mutex nobody holds", [] { Mutex m; Unlocked(m); }, kNotHeld},
      {"a mutex another thread holds", [] { Mutex m; WhileHeldElsewhere(m, [&] { Unlocked(m); }); }, kNotHeld},
      {"a mutex let go by its holder",
       [] {
         Mutex m;
         MutexLock lock(m);
         lock.Unlock();
         Unlocked(m);
       },
       kNotHeld},
      {"a re-entrant lock nobody holds", [] { RecursiveMutex m; Unlocked(m); }, kNotHeld},
      {"a re-entrant lock another thread holds",
       [] { RecursiveMutex m; WhileHeldElsewhere(m, [&] { Unlocked(m); }); }, kNotHeld},
      {"letting go of a lock held twice",
       [] {
         RecursiveMutex m;
         RecursiveMutexLock outer(m);
         HeldAgain(m, [&]() NO_THREAD_SAFETY_ANALYSIS { RunWithoutLock(m, [] {}); });
       },
       kNotOnce},
      {"letting go of a lock not held", [] { RecursiveMutex m; LetGoUnheld(m); }, kNotOnce},
      {"letting go of a lock another thread holds",
       [] { RecursiveMutex m; WhileHeldElsewhere(m, [&] { LetGoUnheld(m); }); }, kNotOnce},
  };
  for (const Case& c : cases) EXPECT_DEATH(c.claim(), c.message) << c.what;
}

// The true claims pass, also after a holder let go and took the lock again
// and after a condition variable's wait gave it back.
TEST(LockChecksTest, TrueClaimsPass) {
  struct Shared {
    Mutex m;
    CondVar cv;
    bool waiting GUARDED_BY(m) = false;
    bool ready GUARDED_BY(m) = false;
  } s;
  {
    MutexLock lock(s.m);
    s.m.AssertHeld();
    lock.Unlock();
    lock.Lock();
    s.m.AssertHeld();
  }
  std::thread waiter([&s] {
    MutexLock lock(s.m);
    s.waiting = true;
    s.cv.NotifyAll();
    s.cv.Wait(lock, [&s]() REQUIRES(s.m) {
      s.m.AssertHeld();  // the predicate runs with the lock held, also after a wait
      return s.ready;
    });
    s.m.AssertHeld();
    // Ends by its time, as the predicate stays false.
    EXPECT_FALSE(s.cv.WaitFor(lock, std::chrono::milliseconds(1), [&s]() REQUIRES(s.m) { return !s.ready; }));
    s.m.AssertHeld();
  });
  {
    MutexLock lock(s.m);
    s.cv.Wait(lock, [&s]() REQUIRES(s.m) { return s.waiting; });
    // Held here, the waiter sleeps in its wait, which let go of the lock.
    s.m.AssertHeld();
    s.ready = true;
    s.cv.NotifyAll();
  }
  waiter.join();
  ASSERT_TRUE(s.m.TryLock());
  s.m.AssertHeld();
  s.m.Unlock();

  RecursiveMutex r;
  RecursiveMutexLock outer(r);
  r.AssertHeld();
  const int got = RunWithoutLock(r, [&r] {
    // Free meanwhile: another thread takes it.
    std::thread([&r] {
      RecursiveMutexLock other(r);
      r.AssertHeld();
    }).join();
    return 7;
  });
  EXPECT_EQ(got, 7);
  r.AssertHeld();
  HeldAgain(r, [&r] { r.AssertHeld(); });
  r.AssertHeldOnce();
}

}  // namespace
}  // namespace quillmar
