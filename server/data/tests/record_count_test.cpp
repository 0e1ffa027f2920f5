/*
 * Tests a cache of record counts kept per file. `RecordCountCache::Count` takes a path and a
 * counter callback, and the tests expect the callback to run only when the file's stamp differs
 * from the one remembered with the last count. `Remember` seeds an entry from a known stamp and
 * count, and `Forget` empties the cache. The fixture counts each run of the callback in `scans_`,
 * so every test can show when the file itself was read. A failed count returns its status and
 * leaves nothing remembered.
 */
#include "server/data/record_count.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "common/records/layouts.h"

namespace quillmar::data {
namespace {

class RecordCountTest : public ::testing::Test {
 protected:
  // Appends `records` blank records in one batch and creates the file if it is missing. A failed
  // ASSERT here returns from `Add` only, and the test goes on.
  void Add(const std::filesystem::path& path, int records) {
    RecordFile f(kSongListLayout);
    ASSERT_TRUE(f.Open(path, Access::ReadWrite, Create::IfMissing).ok());
    SongListRecord rec;
    ClearRecord(kSongListLayout, &rec);
    ASSERT_TRUE(f.BeginBatch().ok());
    for (int i = 0; i < records; ++i) ASSERT_TRUE(f.Add(&rec).ok());
    ASSERT_TRUE(f.CommitBatch().ok());
  }
  // The count through the cache; `scans_` tells how often the file itself
  // was counted.
  std::int64_t Count(const std::filesystem::path& path) {
    // -1 stands for any failure, since a real count is never negative.
    std::int64_t records = -1;
    Status s = cache_.Count(
        path,
        [&](std::int64_t* n) {
          ++scans_;
          RecordFile f(kSongListLayout);
          Status opened = f.Open(path, Access::ReadOnly);
          // A failed open becomes the counter's status, so a missing file reaches the cache as an
          // error rather than as a count of zero.
          return opened.ok() ? f.Records(n) : opened;
        },
        &records);
    return s.ok() ? records : -1;
  }

  ::quillmar::testing::ScratchDir scratch_{"recordcount"};
  std::filesystem::path book_ = scratch_.path() / "SongList.tps";
  RecordCountCache cache_;
  int scans_ = 0;
};

TEST_F(RecordCountTest, UnchangedFileIsNotCountedAgain) {
  // Three records are counted once. The two later calls answer 3 from the cache, and `scans_`
  // stays at 1.
  Add(book_, 3);
  EXPECT_EQ(Count(book_), 3);
  EXPECT_EQ(scans_, 1);
  EXPECT_EQ(Count(book_), 3);
  EXPECT_EQ(Count(book_), 3);
  EXPECT_EQ(scans_, 1);
}

TEST_F(RecordCountTest, ChangedFileIsCountedAfresh) {
  Add(book_, 3);
  EXPECT_EQ(Count(book_), 3);
  // Each step changes the file in one way the cache must notice, and names the count it must give
  // afterwards.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::int64_t records;
  } steps[] = {
      {"record added", [&] { Add(book_, 1); }, 4},
      {"record deleted",
       [&] {
         RecordFile f(kSongListLayout);
         ASSERT_TRUE(f.Open(book_, Access::ReadWrite).ok());
         // Set then Next place the file on its first record, and Delete removes it, so the count
         // goes from 4 to 3.
         ASSERT_TRUE(f.Set().ok());
         SongListRecord rec;
         ASSERT_TRUE(f.Next(&rec).ok());
         ASSERT_TRUE(f.Delete().ok());
       },
       3},
      {"file replaced by another",
       [&] {
         // The replacement is built aside with 7 records and renamed over `book_`: the path stays
         // the same, but the file is a different one.
         auto other = scratch_.path() / "other.tps";
         Add(other, 7);
         std::filesystem::rename(other, book_);
       },
       7},
  };
  // `scans` is the expected scan total. The first count after each change adds one scan, and the
  // repeat adds none.
  int scans = scans_;
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(Count(book_), step.records) << step.what;
    EXPECT_EQ(scans_, ++scans) << step.what;
    EXPECT_EQ(Count(book_), step.records) << step.what;
    EXPECT_EQ(scans_, scans) << step.what << ": the fresh count is kept";
  }
  // Another file is another count.
  auto second = scratch_.path() / "Second.tps";
  Add(second, 2);
  EXPECT_EQ(Count(second), 2);
  EXPECT_EQ(scans_, ++scans);
}

TEST_F(RecordCountTest, RememberedCountNeedsTheSameStamp) {
  Add(book_, 5);
  RecordFileStamp stamp;
  // The stamp is read straight from the file and remembered with 5, the way a load that already
  // knows the count would seed it.
  ASSERT_TRUE(ReadRecordFileStamp(book_, &stamp).ok());
  cache_.Remember(book_, stamp, 5);
  EXPECT_EQ(Count(book_), 5);
  EXPECT_EQ(scans_, 0) << "the load's count answers without a scan";
  // Adding one record changes the stamp, so the remembered 5 no longer answers: one scan gives 6.
  Add(book_, 1);
  EXPECT_EQ(Count(book_), 6);
  EXPECT_EQ(scans_, 1);
  // After Forget, even the unchanged file is scanned again.
  cache_.Forget();
  EXPECT_EQ(Count(book_), 6);
  EXPECT_EQ(scans_, 2);
}

TEST_F(RecordCountTest, FailuresAreNotRemembered) {
  // Missing: the counter's own error, every time.
  EXPECT_EQ(Count(book_), -1);
  EXPECT_EQ(Count(book_), -1);
  EXPECT_EQ(scans_, 2);
  RecordFileStamp stamp;
  EXPECT_TRUE(ReadRecordFileStamp(book_, &stamp).Is(FileError::kNotFound));

  Add(book_, 1);
  std::int64_t records = 0;
  // This counter fails with kLocked on a file that exists. Its status comes back unchanged, and
  // the next Count still scans (`scans_` 3), so the failure left no entry.
  Status failed = cache_.Count(book_, [](std::int64_t*) { return Status(FileError::kLocked, "locked"); },
                               &records);
  EXPECT_TRUE(failed.Is(FileError::kLocked));
  EXPECT_EQ(Count(book_), 1);
  EXPECT_EQ(scans_, 3);
}

}  // namespace
}  // namespace quillmar::data
