#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/mutex.h"
#include "platform/testing/wait_until.h"

namespace quillmar {
namespace {

using testing::WaitUntil;

// Holds the jobs that wait on it until it opens.
class Gate {
 public:
  void Wait() {
    MutexLock lock(mutex_);
    cv_.Wait(lock, [&]() REQUIRES(mutex_) { return open_; });
  }
  void Open() {
    MutexLock lock(mutex_);
    open_ = true;
    cv_.NotifyAll();
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  bool open_ GUARDED_BY(mutex_) = false;
};

ThreadPool::Options Small(std::size_t max_threads, std::size_t keep_threads) {
  ThreadPool::Options o;
  o.max_threads = max_threads;
  o.keep_threads = keep_threads;
  o.stack_bytes = 256 * 1024;
  o.name = "test-pool";
  return o;
}

// The ids of the threads that ran the jobs.
class ThreadIds {
 public:
  void Add() {
    MutexLock lock(mutex_);
    ids_.insert(std::this_thread::get_id());
  }
  std::size_t size() {
    MutexLock lock(mutex_);
    return ids_.size();
  }

 private:
  Mutex mutex_;
  std::set<std::thread::id> ids_ GUARDED_BY(mutex_);
};

TEST(ThreadPool, ReusesItsThreads) {
  ThreadPool pool(Small(8, 8));
  ThreadIds ids;
  // One job after the other: one thread serves them all.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.Run([&] { ids.Add(); }));
    ASSERT_TRUE(WaitUntil([&] { return pool.busy() == 0; }));
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pool.threads_started(), 1u);

  // Four at once need four threads; the next four at once find them idle.
  for (int round = 0; round < 2; ++round) {
    Gate gate;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.Run([&] {
        ids.Add();
        ++waiting;
        gate.Wait();
      }));
    }
    ASSERT_TRUE(WaitUntil([&] { return waiting == 4; })) << "each job runs on a thread of its own";
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return pool.busy() == 0; }));
  }
  EXPECT_EQ(pool.threads_started(), 4u);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(pool.threads(), 4u);
}

TEST(ThreadPool, JobsBeyondTheCapWaitForAThread) {
  ThreadPool pool(Small(3, 3));
  Gate gate;
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Run([&] {
      ++started;
      gate.Wait();
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return started == 3; }));
  // A fourth waits while three run, and takes the first thread that ends.
  std::promise<void> fourth;
  ASSERT_TRUE(pool.Run([&] { fourth.set_value(); }));
  EXPECT_EQ(pool.busy(), 4u);
  EXPECT_EQ(pool.threads(), 3u) << "no thread beyond the cap";
  gate.Open();
  fourth.get_future().wait();
  ASSERT_TRUE(WaitUntil([&] { return pool.busy() == 0; }));
  EXPECT_EQ(pool.threads_started(), 3u);
}

TEST(ThreadPool, StopLetsRunningJobsEndAndJoinsEveryThread) {
  ThreadPool pool(Small(4, 4));
  Gate gate;
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.Run([&] {
      ++started;
      gate.Wait();
      ++finished;
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return started == 4; }));
  std::atomic<bool> stopped{false};
  auto stopping = std::async(std::launch::async, [&] {
    pool.Stop();
    stopped = true;
  });
  // While Stop() waits for the running jobs, no new job is taken: it is
  // dropped unrun, on the caller's thread.
  ASSERT_TRUE(WaitUntil([&] { return !pool.Run([] {}); }));
  auto held = std::make_shared<int>(0);
  EXPECT_FALSE(pool.Run([held] {}));
  EXPECT_EQ(held.use_count(), 1) << "the refused job is destroyed at once";
  EXPECT_FALSE(stopped);
  EXPECT_EQ(finished, 0);
  gate.Open();
  stopping.get();
  EXPECT_EQ(finished, 4) << "every running job ran to its end";
  EXPECT_EQ(pool.threads(), 0u);
  // The pool serves again after a stop.
  std::promise<void> done;
  EXPECT_TRUE(pool.Run([&] { done.set_value(); }));
  done.get_future().wait();
}

TEST(ThreadPool, AFailingJobLeavesItsThreadServing) {
  ThreadPool pool(Small(1, 1));
  ThreadIds ids;
  ASSERT_TRUE(pool.Run([&] {
    ids.Add();
    throw std::runtime_error("page failed");
  }));
  ASSERT_TRUE(WaitUntil([&] { return pool.busy() == 0; }));
  ASSERT_TRUE(pool.Run([&] {
    ids.Add();
    throw 42;
  }));
  ASSERT_TRUE(WaitUntil([&] { return pool.busy() == 0; }));
  std::promise<bool> in_pool;
  ASSERT_TRUE(pool.Run([&] {
    ids.Add();
    in_pool.set_value(pool.InPoolThread());
  }));
  EXPECT_TRUE(in_pool.get_future().get());
  EXPECT_FALSE(pool.InPoolThread());
  EXPECT_EQ(ids.size(), 1u) << "the same thread ran all three";
  EXPECT_EQ(pool.threads_started(), 1u);
}

TEST(ThreadPool, ThreadsBeyondThoseKeptEndWhenIdle) {
  ThreadPool::Options o = Small(6, 2);
  o.linger = std::chrono::milliseconds(0);
  ThreadPool pool(o);
  Gate gate;
  std::atomic<int> started{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Run([&] {
      ++started;
      gate.Wait();
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return started == 6; }));
  EXPECT_EQ(pool.threads(), 6u);
  gate.Open();
  // The two kept ones may still be finishing their jobs when the others
  // have ended; a job given then rightly starts a thread of its own.
  ASSERT_TRUE(WaitUntil([&] { return pool.threads() == 2 && pool.busy() == 0; }));
  // The kept ones serve on; the ended ones are joined as the pool goes.
  std::promise<void> done;
  ASSERT_TRUE(pool.Run([&] { done.set_value(); }));
  done.get_future().wait();
  EXPECT_EQ(pool.threads_started(), 6u);
}

TEST(ThreadPool, ThreadsForMachineStayWithinTheCap) {
  EXPECT_GE(ThreadPool::ThreadsForMachine(64), 4u);
  EXPECT_LE(ThreadPool::ThreadsForMachine(64), 64u);
  EXPECT_EQ(ThreadPool::ThreadsForMachine(2), 2u);
}

}  // namespace
}  // namespace quillmar
