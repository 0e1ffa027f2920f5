#include "platform/group_commit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/record_file.h"
#include "platform/testing/wait_until.h"

namespace quillmar {
namespace {

using quillmar::testing::WaitUntil;

// A write that remembers its groups (as the numbers the records point to),
// holds the first group until it is let go, and fails the groups it is told
// to fail.
struct FakeWrite {
  Status operator()(std::span<const void* const> records) {
    MutexLock lock(mutex);
    std::vector<int> group;
    for (const void* r : records) group.push_back(*static_cast<const int*>(r));
    groups.push_back(group);
    if (groups.size() == 1) released.Wait(lock, [&]() REQUIRES(mutex) { return let_go; });
    for (std::size_t g : failing) {
      if (g == groups.size() - 1) return Status(FileError::kLocked, "File Is Locked (fake)");
    }
    return Status::Ok();
  }
  void LetGo() {
    MutexLock lock(mutex);
    let_go = true;
    released.NotifyAll();
  }
  std::vector<std::vector<int>> Groups() {
    MutexLock lock(mutex);
    return groups;
  }

  Mutex mutex;
  CondVar released;
  bool let_go GUARDED_BY(mutex) = false;
  // Indexes of the groups that fail: set before the first write, then only read.
  std::vector<std::size_t> failing;
  std::vector<std::vector<int>> groups GUARDED_BY(mutex);
};

// Record 0 is written alone and held; records 1 to n-1 arrive one after
// another meanwhile (each waits its place before the next comes). Returns
// each record's result.
std::vector<Status> HeldThenQueued(GroupCommit& commit, FakeWrite& write, int n) {
  std::vector<int> numbers(n);
  std::vector<Status> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    numbers[i] = i;
    threads.emplace_back([&, i] { results[i] = commit.Append(&numbers[i]); });
    if (i == 0) {
      EXPECT_TRUE(WaitUntil([&] { return write.Groups().size() == 1; }));
    } else {
      EXPECT_TRUE(WaitUntil([&] { return commit.waiting() == static_cast<std::size_t>(i); }));
    }
  }
  write.LetGo();
  for (auto& t : threads) t.join();
  return results;
}

TEST(GroupCommitTest, RecordsThatArriveDuringAWriteShareTheNextOne) {
  struct Case {
    std::size_t max_group;
    std::vector<std::vector<int>> groups;
  } cases[] = {
      {0, {{0}, {1, 2, 3, 4, 5, 6, 7}}},
      {3, {{0}, {1, 2, 3}, {4, 5, 6}, {7}}},
      {1, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
  };
  for (const auto& c : cases) {
    FakeWrite write;
    GroupCommit commit([&](std::span<const void* const> r) { return write(r); });
    commit.set_max_group(c.max_group);
    for (const Status& s : HeldThenQueued(commit, write, 8)) EXPECT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(write.Groups(), c.groups) << "limit " << c.max_group;
    GroupCommit::Counts counts = commit.counts();
    EXPECT_EQ(counts.groups, c.groups.size());
    EXPECT_EQ(counts.records, 8u);
    EXPECT_EQ(commit.waiting(), 0u);
  }
}

TEST(GroupCommitTest, AFailedWriteFailsEveryRecordOfItsGroupAndNoOther) {
  FakeWrite write;
  write.failing = {1};
  GroupCommit commit([&](std::span<const void* const> r) { return write(r); });
  std::vector<Status> results = HeldThenQueued(commit, write, 6);
  EXPECT_TRUE(results[0].ok());
  for (int i = 1; i < 6; ++i) {
    EXPECT_TRUE(results[i].Is(FileError::kLocked)) << i;
    EXPECT_EQ(results[i].text(), "File Is Locked (fake)") << i;
  }
  // The writer is free again: the next record goes in a group of its own.
  int next = 6;
  EXPECT_TRUE(commit.Append(&next).ok());
  EXPECT_EQ(write.Groups().back(), std::vector<int>{6});
}

TEST(GroupCommitTest, ManyThreadsEachGetTheirOwnRecordWrittenOnce) {
  Mutex mutex;
  std::vector<int> written;
  GroupCommit commit([&](std::span<const void* const> records) {
    MutexLock lock(mutex);
    for (const void* r : records) written.push_back(*static_cast<const int*>(r));
    return Status::Ok();
  });
  constexpr int kThreads = 16, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        int number = t * kEach + i;
        ASSERT_TRUE(commit.Append(&number).ok());
        MutexLock lock(mutex);
        // On disk before its caller goes on.
        ASSERT_NE(std::find(written.begin(), written.end(), number), written.end());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(written[i], i);
  EXPECT_EQ(commit.counts().records, static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quillmar
