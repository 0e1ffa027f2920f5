// The processors threads run on: the program narrows and widens within the
// set the process was started with, never beyond it.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace quillmar {
namespace {

// The processors of thread `tid` (0: the calling thread; the process id:
// its first thread), ascending.
std::vector<int> ProcessorsOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(tid, sizeof set, &set) != 0) return {};
  std::vector<int> list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
  }
  return list;
}

bool SetProcessors(const std::vector<int>& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : list) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string Text(const std::vector<int>& list) {
  std::string text;
  for (int cpu : list) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return "{" + text + "}";
}

bool SeveralOnline() { return ::sysconf(_SC_NPROCESSORS_ONLN) > 1; }

// The process's first thread is never narrowed by these tests: its
// processors are the set the process was started with.
TEST(ProcessorsTest, AThreadBoundToOneGetsTheStartingSetBackAndNoMore) {
  const std::vector<int> started = ProcessorsOf(::getpid());
  EXPECT_EQ(StartingProcessors(), started);
  if (started.size() < 2) GTEST_SKIP() << "started on one processor";
  std::thread([&] {
    ASSERT_TRUE(SetProcessors({started.back()}));
    std::vector<int> inherited;
    std::thread([&] {
      UseStartingProcessors();
      inherited = ProcessorsOf(0);
    }).join();
    EXPECT_EQ(inherited, started);
    EXPECT_EQ(ProcessorsOf(0), std::vector<int>{started.back()});  // the caller keeps its binding
  }).join();
}

// A process started on fewer processors than the machine has (an
// operator's taskset): binding to "the first" takes the first of its own
// set, and giving every processor back gives exactly that set. The child
// is this program run again, started from a thread narrowed to all but
// the first processor of this process's set (or to its one processor).
TEST(ProcessorsDeathTest, AProcessStartedOnANarrowedSetStaysWithinIt) {
  if (!SeveralOnline()) GTEST_SKIP() << "one processor online";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<int> started = StartingProcessors();
  const std::vector<int> narrowed =
      started.size() > 1 ? std::vector<int>(started.begin() + 1, started.end()) : started;
  auto stays_within = [] {
    // In the child: its first thread keeps the set the child started with.
    const std::vector<int> own = ProcessorsOf(::getpid());
    std::string wrong;
    if (StartingProcessors() != own) wrong += "starting set " + Text(StartingProcessors()) + "; ";
    std::thread([&] {
      SetProcessors({own.back()});
      UseStartingProcessors();
      if (ProcessorsOf(0) != own) wrong += "given back " + Text(ProcessorsOf(0)) + "; ";
      const bool bound = BindToFirstProcessor();
      const std::vector<int> first = own.size() > 1 ? std::vector<int>{own.front()} : own;
      if (bound != (own.size() > 1) || ProcessorsOf(0) != first) {
        wrong += "bound to " + Text(ProcessorsOf(0)) + "; ";
      }
      std::vector<int> started_after;
      std::thread([&] { started_after = ProcessorsOf(0); }).join();
      if (started_after != first) wrong += "a thread started after it has " + Text(started_after) + "; ";
    }).join();
    std::fprintf(stderr, "started with %s: %s\n", Text(own).c_str(), wrong.empty() ? "ok" : wrong.c_str());
    std::_Exit(wrong.empty() ? 0 : 1);
  };
  std::thread([&] {
    ASSERT_TRUE(SetProcessors(narrowed));
    EXPECT_EXIT(stays_within(), ::testing::ExitedWithCode(0), "started with .*: ok");
  }).join();
}

// The re-entrant lock decides by this whether a waiter looks before it
// sleeps: a thread bound to one processor would only keep the lock's holder
// off it. The answer follows the thread's binding.
TEST(ProcessorsTest, OnlyAThreadWithSeveralProcessorsLooksBeforeItSleeps) {
  const std::vector<int> started = StartingProcessors();
  std::thread([&] {
    EXPECT_EQ(ThreadHasSeveralProcessors(), started.size() > 1);
    EXPECT_EQ(RecursiveMutex::LooksBeforeSleeping() > 0, started.size() > 1);
    if (started.size() < 2) return;
    ASSERT_TRUE(BindToFirstProcessor());
    EXPECT_FALSE(ThreadHasSeveralProcessors());
    EXPECT_EQ(RecursiveMutex::LooksBeforeSleeping(), 0);
    int looks_of_a_thread_started_now = -1;
    std::thread([&] { looks_of_a_thread_started_now = RecursiveMutex::LooksBeforeSleeping(); }).join();
    EXPECT_EQ(looks_of_a_thread_started_now, 0);  // it inherited the binding
    UseStartingProcessors();
    EXPECT_TRUE(ThreadHasSeveralProcessors());
    EXPECT_GT(RecursiveMutex::LooksBeforeSleeping(), 0);
  }).join();
}

}  // namespace
}  // namespace quillmar
