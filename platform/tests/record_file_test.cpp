#include "platform/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/calendar.h"
#include "platform/record_file_locks.h"
#include "platform/record_file_stamp.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar {
namespace {

#pragma pack(push, 1)
struct Rec {
  std::int32_t number;
  char name[10];
  std::uint16_t track;
  std::int16_t key;
  std::uint8_t flag;
  std::uint32_t date;
  std::uint32_t time;
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 27);

constexpr FieldSpec kFields[] = {
    {"NUMBER", offsetof(Rec, number), FieldType::Long, 4},
    {"NAME", offsetof(Rec, name), FieldType::Text, 10},
    {"TRACK", offsetof(Rec, track), FieldType::UShort, 2},
    {"KEYCHANGE", offsetof(Rec, key), FieldType::Short, 2},
    {"FLAG", offsetof(Rec, flag), FieldType::Byte, 1},
    {"DATE", offsetof(Rec, date), FieldType::Date, 4},
    {"TIMEIN", offsetof(Rec, time), FieldType::Time, 4},
};
constexpr KeySpec kKeys[] = {
    {"KName", "T:KName", "+NAME,-NUMBER", true},
};
constexpr RecordLayout kLayout{"Things", sizeof(Rec), kFields, kKeys};

Rec Make(int number, const char* name, int key = 0) {
  Rec r{};
  r.number = number;
  PutField(r.name, name);
  r.track = 65535;
  r.key = static_cast<std::int16_t>(key);
  r.flag = 200;
  r.date = PackDate(DayNumber(2026, 12, 12));
  r.time = PackTime(1 + 100 * 3600 * 20);
  return r;
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "Things.tps";
  }

  // A new file holding records 1 to `count`, closed again.
  void WriteRecords(int count, const char* name) {
    RecordFile f(kLayout);
    ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
    for (int i = 1; i <= count; ++i) {
      Rec r = Make(i, name);
      ASSERT_TRUE(f.Add(&r).ok());
    }
  }

  std::string Sql(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, query.c_str(),
        [](void* p, int n, char** values, char**) {
          auto* s = static_cast<std::string*>(p);
          for (int i = 0; i < n; ++i) *s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "|" : "\n");
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  ::quillmar::testing::ScratchDir scratch_{"recfile"};
  const std::filesystem::path& dir_ = scratch_.path();
  std::filesystem::path path_;
};

TEST_F(RecordFileTest, MissingFileFailsUnlessCreationIsAllowed) {
  RecordFile f(kLayout);
  Status s = f.Open(path_, Access::ReadOnly);
  EXPECT_TRUE(s.Is(FileError::kNotFound));
  EXPECT_NE(s.text().find("File Not Found"), std::string::npos);
  EXPECT_NE(s.text().find("Things.tps"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path_));
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  std::int64_t n = -1;
  ASSERT_TRUE(f.Records(&n).ok());
  EXPECT_EQ(n, 0);
}

TEST_F(RecordFileTest, ColumnsHoldPlainValues) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  Rec r = Make(57, "Caf\xE9", -3);
  ASSERT_TRUE(f.Add(&r).ok());
  f.Close();
  EXPECT_EQ(Sql("SELECT NUMBER, NAME, TRACK, KEYCHANGE, FLAG, DATE, TIMEIN FROM Things"),
            "57|Caf\xC3\xA9|65535|-3|200|" + std::to_string(DayNumber(2026, 12, 12)) + "|7200001\n");
  EXPECT_EQ(Sql("PRAGMA journal_mode"), "delete\n");
  EXPECT_EQ(Sql("SELECT name FROM sqlite_master WHERE type='index'"), "Things_KName\n");
}

TEST_F(RecordFileTest, RecordsWrittenByAnyProgramReadBack) {
  RecordFile creator(kLayout);
  ASSERT_TRUE(creator.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  creator.Close();
  Sql("INSERT INTO Things (NUMBER, NAME, TRACK, KEYCHANGE, FLAG, DATE, TIMEIN) "
      "VALUES (1, 'b', 2, -7, 1, 0, 0), (2, 'A', 3, 7, 0, NULL, NULL), (3, 'a', 0, 0, 0, 0, 0)");
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadOnly).ok());
  Rec r{};
  std::vector<int> order;
  ASSERT_TRUE(f.Set().ok());
  while (f.Next(&r).ok()) order.push_back(r.number);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << "record order";
  order.clear();
  ASSERT_TRUE(f.Set(Query{{}, "kname"}).ok());
  while (f.Next(&r).ok()) order.push_back(r.number);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1})) << "key order ignores case, NUMBER descending";
  Query q{{{"NAME", std::string("A   ")}}, ""};
  order.clear();
  ASSERT_TRUE(f.Set(q).ok());
  while (f.Next(&r).ok()) order.push_back(r.number);
  EXPECT_EQ(order, (std::vector<int>{2, 3})) << "equality ignores case and trailing blanks";
  ASSERT_TRUE(f.Get(Query{{{"NUMBER", std::int64_t{1}}}, ""}, &r).ok());
  EXPECT_EQ(r.key, -7);
  EXPECT_EQ(std::string(r.name, 10), "b         ");
  EXPECT_TRUE(f.Get(Query{{{"NUMBER", std::int64_t{9}}}, ""}, &r).Is(FileError::kRecordNotFound));
}

TEST_F(RecordFileTest, AWalkReadsOnlyTheFieldsAskedFor) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  std::int64_t highest = -1;
  ASSERT_TRUE(f.HighestRecordNumber(&highest).ok());
  EXPECT_EQ(highest, 0) << "empty file";
  for (int i = 1; i <= 3; ++i) {
    Rec r = Make(i, i == 2 ? "Caf\xE9" : "plain", -i);
    ASSERT_TRUE(f.Add(&r).ok());
  }
  Rec ignored{};
  ASSERT_TRUE(f.Get(Query{{{"NUMBER", std::int64_t{3}}}, ""}, &ignored).ok());
  ASSERT_TRUE(f.Delete().ok());
  std::int64_t count = 0;
  ASSERT_TRUE(f.Records(&count).ok());
  ASSERT_TRUE(f.HighestRecordNumber(&highest).ok());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(highest, 2);

  Query walk;
  walk.fields = {"name", "KEYCHANGE"};
  ASSERT_TRUE(f.Set(walk).ok());
  std::vector<std::pair<std::string, int>> read;
  Rec r;
  std::memset(&r, 0x5A, sizeof r);
  while (f.Next(&r).ok()) {
    read.emplace_back(std::string(r.name, sizeof r.name), r.key);
    EXPECT_EQ(r.number, 0x5A5A5A5A) << "a field not asked for keeps what the buffer held";
    EXPECT_EQ(r.flag, 0x5A);
  }
  EXPECT_EQ(read, (std::vector<std::pair<std::string, int>>{{"plain     ", -1}, {"Caf\xE9      ", -2}}));

  walk.fields = {"NAME", "NOSUCH"};
  EXPECT_TRUE(f.Set(walk).Is(FileError::kBadLayout));
  f.Close();
  EXPECT_TRUE(f.HighestRecordNumber(&highest).Is(FileError::kNotOpen));
}

// Values without a record buffer: texts as a buffer would hold them but
// clipped and uncut (another program may write longer ones), in
// Windows-1252; numbers whole.
TEST_F(RecordFileTest, AWalkGivesValuesWithoutARecordBuffer) {
  RecordFile creator(kLayout);
  ASSERT_TRUE(creator.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  creator.Close();
  Sql("INSERT INTO Things (NUMBER, NAME, TRACK, KEYCHANGE, FLAG, DATE, TIMEIN) "
      "VALUES (1, 'Caf\xC3\xA9  ', 2, -7, 1, 0, 0), (-2, 'a name of twenty chrs', 0, 0, 0, 0, 0), "
      "(3, NULL, 0, 0, 0, 0, 0)");
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadOnly).ok());
  Query walk;
  walk.fields = {"KEYCHANGE", "NAME", "NUMBER"};
  ASSERT_TRUE(f.Set(walk).ok());
  std::array<RecordFile::Value, 3> values;
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> read;
  Status s;
  while ((s = f.NextValues(values)).ok()) {
    read.emplace_back(values[0].number, std::string(values[1].text), values[2].number);
  }
  EXPECT_TRUE(s.Is(FileError::kNoRecord)) << s.code();
  EXPECT_EQ(read, (std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>{
                      {-7, "Caf\xE9", 1}, {0, "a name of twenty chrs", -2}, {0, "", 3}}));
  ASSERT_TRUE(f.Set(walk).ok());
  std::array<RecordFile::Value, 2> too_few;
  EXPECT_TRUE(f.NextValues(too_few).Is(FileError::kBadLayout));
}

TEST_F(RecordFileTest, AWalkCanBeLimitedToARangeOfRecordNumbers) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  for (int i = 1; i <= 6; ++i) {
    Rec r = Make(10 * i, i % 2 ? "odd" : "even");
    ASSERT_TRUE(f.Add(&r).ok());
  }
  struct Case {
    std::int64_t first, last;
    const char* name;  // a condition besides, or null
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {2, 4, nullptr, {20, 30, 40}},
      {5, 0, nullptr, {50, 60}},
      {0, 2, nullptr, {10, 20}},
      {3, 3, nullptr, {30}},
      {7, 0, nullptr, {}},
      {2, 5, "EVEN", {20, 40}},
  };
  for (const Case& c : cases) {
    Query q;
    q.first_record = c.first;
    q.last_record = c.last;
    if (c.name) q.where = {{"NAME", std::string(c.name)}};
    ASSERT_TRUE(f.Set(q).ok());
    std::vector<int> numbers;
    Rec r;
    while (f.Next(&r).ok()) numbers.push_back(r.number);
    EXPECT_EQ(numbers, c.numbers) << c.first << ".." << c.last;
  }
}

TEST_F(RecordFileTest, LettersBeyondAsciiMatchWithoutRegardToCase) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  Rec a = Make(1, "Jos\xE9"), b = Make(2, "JOS\xC9"), c = Make(3, "Jose");
  ASSERT_TRUE(f.Add(&a).ok() && f.Add(&b).ok() && f.Add(&c).ok());
  struct Case {
    const char* name;
    std::vector<int> found;
  } cases[] = {{"jos\xE9", {1, 2}}, {"JOS\xC9  ", {1, 2}}, {"jose", {3}}};
  for (const auto& k : cases) {
    std::vector<int> found;
    Rec r{};
    ASSERT_TRUE(f.Set(Query{{{"NAME", std::string(k.name)}}, ""}).ok());
    while (f.Next(&r).ok()) found.push_back(r.number);
    EXPECT_EQ(found, k.found) << k.name;
  }
}

TEST_F(RecordFileTest, ThreadsThatFindTheFileMissingAllOpenIt) {
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RecordFile f(kLayout);
      Rec r = Make(t, "n");
      Status s = f.Open(path_, Access::ReadWrite, Create::IfMissing);
      if (s.ok()) s = f.Add(&r);
      if (!s.ok()) {
        ++failures;
        ADD_FAILURE() << s.text();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM Things"), std::to_string(kThreads) + "\n");
}

TEST_F(RecordFileTest, PutAndDeleteTheCurrentRecord) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  for (int i = 1; i <= 3; ++i) {
    Rec r = Make(i, "x");
    ASSERT_TRUE(f.Add(&r).ok());
  }
  Rec r{};
  ASSERT_TRUE(f.Get(Query{{{"NUMBER", std::int64_t{2}}}, ""}, &r).ok());
  PutField(r.name, "changed");
  ASSERT_TRUE(f.Put(&r).ok());
  ASSERT_TRUE(f.Get(Query{{{"NUMBER", std::int64_t{1}}}, ""}, &r).ok());
  ASSERT_TRUE(f.Delete().ok());
  EXPECT_EQ(Sql("SELECT NUMBER, NAME FROM Things"), "2|changed\n3|x\n");
}

TEST_F(RecordFileTest, ForeignAndBrokenFilesGiveErrorsNotCrashes) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    FileError code;
  } cases[] = {
      {"text file", [](const auto& p) { std::ofstream(p) << "this is no record file at all, but it is long enough to be looked at........................................................................................................"; }, FileError::kSystem},
      {"other table", [this](const auto&) { Sql("CREATE TABLE Other (X INTEGER)"); }, FileError::kBadLayout},
      {"missing column", [this](const auto&) { Sql("CREATE TABLE Things (NUMBER INTEGER, NAME TEXT)"); }, FileError::kBadLayout},
      {"truncated", [](const auto& p) {
         {
           RecordFile f(kLayout);
           ASSERT_TRUE(f.Open(p, Access::ReadWrite, Create::IfMissing).ok());
           for (int i = 0; i < 500; ++i) {
             Rec r = Make(i, "y");
             ASSERT_TRUE(f.Add(&r).ok());
           }
         }
         std::filesystem::resize_file(p, 1500);
       }, FileError::kSystem},
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }, FileError::kAccessDenied},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path_);
    c.make(path_);
    for (Access access : {Access::ReadOnly, Access::ReadWrite}) {
      RecordFile f(kLayout);
      Status s = f.Open(path_, access);
      if (s.ok()) {  // a truncated file may open and fail at the first read
        Rec r{};
        s = f.Set();
        while (s.ok()) s = f.Next(&r);
        EXPECT_FALSE(s.Is(FileError::kNoRecord)) << c.what;
      }
      EXPECT_TRUE(s.Is(c.code)) << c.what << ": " << s.code() << " " << s.text();
      EXPECT_FALSE(s.text().empty()) << c.what;
    }
  }
}

TEST_F(RecordFileTest, LockedPastTheTimeOut) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  f.Close();
  sqlite3* holder = nullptr;
  sqlite3_open(path_.c_str(), &holder);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  RecordFile g(kLayout);
  g.set_lock_timeout_ms(50);
  Status s = g.Open(path_, Access::ReadWrite);
  if (s.ok()) {
    Rec r = Make(1, "z");
    s = g.Add(&r);
  }
  EXPECT_TRUE(s.Is(FileError::kLocked)) << s.text();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

// A group of records goes in whole or not at all: a record that the file
// refuses (here a trigger of another program) and a commit that cannot take
// the file from a reader both leave none of the group behind, and the
// connection takes the next group.
TEST_F(RecordFileTest, AddAllIsAllOrNothing) {
  RecordFile f(kLayout);
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  Sql("CREATE TRIGGER refuse BEFORE INSERT ON Things WHEN NEW.NAME = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Rec a = Make(1, "a"), bad = Make(2, "bad"), c = Make(3, "c");
  const void* refused_group[] = {&a, &bad, &c};
  Status s = f.AddAll(refused_group);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(Sql("SELECT count(*) FROM Things"), "0\n");

  // A reader in the middle of a walk keeps the commit from the file.
  RecordFile reader(kLayout);
  ASSERT_TRUE(reader.Open(path_, Access::ReadOnly).ok());
  Sql("DROP TRIGGER refuse");
  Sql("INSERT INTO Things (NUMBER, NAME) VALUES (9, 'x'), (10, 'y')");
  ASSERT_TRUE(reader.Set().ok());
  Rec held{};
  ASSERT_TRUE(reader.Next(&held).ok());
  f.set_lock_timeout_ms(50);
  const void* group[] = {&a, &c};
  s = f.AddAll(group);
  EXPECT_TRUE(s.Is(FileError::kLocked)) << s.text();
  reader.Close();
  EXPECT_EQ(Sql("SELECT NUMBER FROM Things ORDER BY rowid"), "9\n10\n");

  ASSERT_TRUE(f.AddAll(group).ok());
  EXPECT_EQ(Sql("SELECT NUMBER FROM Things ORDER BY rowid"), "9\n10\n1\n3\n");
}

// A file with a write-ahead log: other connections read each commit while
// the writer keeps its connection, and the file is whole again once the
// last connection closed. A file in the middle of another connection's
// write keeps its rollback journal and its writer writes on.
TEST_F(RecordFileTest, AWriteAheadLogServesReadersAndLeavesAWholeFile) {
  ASSERT_NO_FATAL_FAILURE(WriteRecords(2, "old"));
  std::filesystem::path log = path_.string() + "-wal";
  RecordFile writer(kLayout);
  ASSERT_TRUE(writer.Open(path_, Access::ReadWrite).ok());
  {
    RecordFile other(kLayout);
    ASSERT_TRUE(other.Open(path_, Access::ReadWrite).ok());
    ASSERT_TRUE(other.BeginBatch().ok());
    writer.set_lock_timeout_ms(50);
    EXPECT_TRUE(writer.UseWriteAheadLog().Is(FileError::kLocked));
    other.RollbackBatch();
  }
  EXPECT_EQ(Sql("PRAGMA journal_mode"), "delete\n");
  Rec first = Make(3, "rollback");
  ASSERT_TRUE(writer.Add(&first).ok());

  ASSERT_TRUE(writer.UseWriteAheadLog().ok());
  Rec r[2] = {Make(4, "logged"), Make(5, "logged")};
  const void* group[] = {&r[0], &r[1]};
  ASSERT_TRUE(writer.AddAll(group).ok());
  EXPECT_TRUE(std::filesystem::exists(log));
  RecordFile reader(kLayout);
  ASSERT_TRUE(reader.Open(path_, Access::ReadOnly).ok());
  std::int64_t n = 0;
  ASSERT_TRUE(reader.Records(&n).ok());
  EXPECT_EQ(n, 5);
  reader.Close();
  writer.Close();
  EXPECT_FALSE(std::filesystem::exists(log)) << "the last connection writes the log back";
  EXPECT_EQ(Sql("SELECT NUMBER FROM Things WHERE NAME <> 'old' ORDER BY rowid"), "3\n4\n5\n");
  EXPECT_EQ(Sql("PRAGMA journal_mode"), "wal\n") << "every program keeps the log";
}

// The way back from a write-ahead log, for a program that ends: the log is
// written back and the file returns to its rollback journal, so that a copy
// of the file alone holds every record. While another program keeps the
// file open, the file cannot leave its log; the records are written back
// into it all the same.
TEST_F(RecordFileTest, LeavingTheWriteAheadLogNeedsTheFileToItself) {
  // Another program that will read the file and keep it open. It starts
  // before this process opens the file: a child forked later would share
  // this process's record of its locks and take none of its own.
  int go[2], ready[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t other = ::fork();
  if (other == 0) {
    char c;
    if (::read(go[0], &c, 1) != 1) _exit(1);
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) _exit(2);
    if (sqlite3_exec(db, "SELECT count(*) FROM Things", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
    if (::write(ready[1], &c, 1) != 1) _exit(4);
    (void)!::read(done[0], &c, 1);  // until the test lets it go
    sqlite3_close(db);
    _exit(0);
  }

  ASSERT_NO_FATAL_FAILURE(WriteRecords(1, "old"));
  RecordFile writer(kLayout);
  ASSERT_TRUE(writer.Open(path_, Access::ReadWrite).ok());
  ASSERT_TRUE(writer.UseWriteAheadLog().ok());
  Rec r[2] = {Make(2, "logged"), Make(3, "logged")};
  const void* group[] = {&r[0], &r[1]};
  ASSERT_TRUE(writer.AddAll(group).ok());
  char c = 1;
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  // A copy of the file alone, as someone copies it once the writer ended.
  const std::filesystem::path copy_dir = dir_ / "copy";
  std::filesystem::create_directories(copy_dir);
  auto copy_alone = [&](const char* query) {
    std::filesystem::copy_file(path_, copy_dir / path_.filename(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(copy_dir / (path_.filename().string() + "-wal"));
    std::filesystem::remove(copy_dir / (path_.filename().string() + "-shm"));
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open((copy_dir / path_.filename()).c_str(), &db) == SQLITE_OK) {
      sqlite3_exec(
          db, query,
          [](void* p, int n, char** values, char**) {
            auto* text = static_cast<std::string*>(p);
            for (int i = 0; i < n; ++i) *text += std::string(values[i] ? values[i] : "") + "\n";
            return 0;
          },
          &out, nullptr);
    }
    sqlite3_close(db);
    return out;
  };

  writer.set_lock_timeout_ms(0);
  EXPECT_TRUE(writer.UseRollbackJournal().Is(FileError::kLocked));
  EXPECT_EQ(copy_alone("SELECT NUMBER FROM Things ORDER BY rowid"), "1\n2\n3\n")
      << "the log is written back even when the file keeps it";
  EXPECT_EQ(Sql("PRAGMA journal_mode"), "wal\n");

  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {go[0], go[1], ready[0], ready[1], done[0], done[1]}) ::close(fd);

  Rec later = Make(4, "logged");
  ASSERT_TRUE(writer.Add(&later).ok());
  Status s = writer.UseRollbackJournal();
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-wal"));
  EXPECT_EQ(copy_alone("SELECT NUMBER FROM Things ORDER BY rowid"), "1\n2\n3\n4\n");
  EXPECT_EQ(copy_alone("PRAGMA journal_mode"), "delete\n");
  EXPECT_TRUE(writer.UseRollbackJournal().ok()) << "a file that has left its log already";
  writer.Close();
  EXPECT_EQ(Sql("PRAGMA journal_mode"), "delete\n");
}

// Another connection's changes made while the file kept its log survive
// the way back: the writer's cache from before them is not written back
// (a commit in write-ahead mode leaves the file's change counter alone, so
// the cache looks current), neither as the switch rewrites the first page
// nor by the writer's next record.
TEST_F(RecordFileTest, LeavingTheWriteAheadLogKeepsWhatOthersChanged) {
  ASSERT_NO_FATAL_FAILURE(WriteRecords(3, "old"));
  RecordFile writer(kLayout);
  ASSERT_TRUE(writer.Open(path_, Access::ReadWrite).ok());
  ASSERT_TRUE(writer.UseWriteAheadLog().ok());
  Rec mine = Make(4, "mine");
  ASSERT_TRUE(writer.Add(&mine).ok());
  {
    RecordFile host(kLayout);  // takes every record out, as the host does
    ASSERT_TRUE(host.Open(path_, Access::ReadWrite).ok());
    ASSERT_TRUE(host.DeleteAll().ok());
  }
  Status s = writer.UseRollbackJournal();
  ASSERT_TRUE(s.ok()) << s.text();
  Rec later = Make(5, "later");
  ASSERT_TRUE(writer.Add(&later).ok());
  writer.Close();
  EXPECT_EQ(Sql("SELECT NUMBER FROM Things ORDER BY rowid"), "5\n");
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok\n");
}

// A connection kept from one transaction to the next asks whether its file
// is still the one of that name.
TEST_F(RecordFileTest, StillAtTellsARemovedOrReplacedFile) {
  ASSERT_NO_FATAL_FAILURE(WriteRecords(1, "a"));
  RecordFile f(kLayout);
  EXPECT_FALSE(f.StillAt(path_)) << "nothing open";
  ASSERT_TRUE(f.Open(path_, Access::ReadWrite).ok());
  EXPECT_TRUE(f.StillAt(path_));
  EXPECT_FALSE(f.StillAt(dir_ / "Other.tps"));
  std::filesystem::path moved = dir_ / "Moved.tps";
  std::filesystem::rename(path_, moved);
  EXPECT_FALSE(f.StillAt(path_)) << "removed";
  ASSERT_NO_FATAL_FAILURE(WriteRecords(1, "b"));
  EXPECT_FALSE(f.StillAt(path_)) << "replaced";
  EXPECT_TRUE(f.StillAt(moved));
  f.Close();
  EXPECT_FALSE(f.StillAt(moved));
}

// KeepOpen opens the file the first time, keeps it while it stays, and
// follows one put in its place.
TEST_F(RecordFileTest, KeepOpenFollowsAReplacedFile) {
  ASSERT_NO_FATAL_FAILURE(WriteRecords(1, "a"));
  RecordFile f(kLayout);
  bool opened = false;
  ASSERT_TRUE(f.KeepOpen(path_, Access::ReadWrite, Create::No, &opened).ok());
  EXPECT_TRUE(opened) << "nothing was open";
  ASSERT_TRUE(f.KeepOpen(path_, Access::ReadWrite, Create::No, &opened).ok());
  EXPECT_FALSE(opened) << "still the same file";
  std::filesystem::rename(path_, dir_ / "Moved.tps");
  ASSERT_NO_FATAL_FAILURE(WriteRecords(3, "b"));
  ASSERT_TRUE(f.KeepOpen(path_, Access::ReadWrite, Create::No, &opened).ok());
  EXPECT_TRUE(opened) << "replaced";
  std::int64_t n = 0;
  ASSERT_TRUE(f.Records(&n).ok());
  EXPECT_EQ(n, 3) << "reads the new file";
  std::filesystem::remove(path_);
  EXPECT_TRUE(f.KeepOpen(path_, Access::ReadWrite, Create::No, &opened).Is(FileError::kNotFound));
  EXPECT_FALSE(f.is_open());
}

// A writer that died in the middle of a write leaves its journal beside the
// file. A reader must still read the file as it was before that write, and
// it must not write itself.
TEST_F(RecordFileTest, AReaderRollsBackAWriteLeftHalfDoneAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(WriteRecords(3, "kept"));
  pid_t writer = ::fork();
  if (writer == 0) {
    // A small page cache makes the write reach the file before its commit.
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) _exit(1);
    if (sqlite3_exec(db, "PRAGMA cache_size=10; BEGIN; "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                         "INSERT INTO Things (NUMBER, NAME) SELECT i, printf('%.200c', 'x') FROM n; "
                         "UPDATE Things SET NAME='lost' WHERE NUMBER<=3",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(2);
    }
    _exit(0);  // dies with the write open
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::path journal = path_.string() + "-journal";
  ASSERT_TRUE(std::filesystem::exists(journal));

  RecordFile reader(kLayout);
  Status s = reader.Open(path_, Access::ReadOnly);
  ASSERT_TRUE(s.ok()) << s.text();
  std::int64_t n = 0;
  ASSERT_TRUE(reader.Records(&n).ok());
  EXPECT_EQ(n, 3);
  Rec r{};
  ASSERT_TRUE(reader.Set().ok());
  ASSERT_TRUE(reader.Next(&r).ok());
  EXPECT_EQ(std::string(r.name, 4), "kept");
  EXPECT_FALSE(std::filesystem::exists(journal));

  Rec more = Make(9, "no");
  EXPECT_TRUE(reader.Add(&more).Is(FileError::kAccessDenied));
  reader.Close();
  EXPECT_EQ(Sql("SELECT count(*) FROM Things"), "3\n");
}

// Whether another process finds the file's shared-lock bytes held, as it
// would before it wrote: SQLite takes a read lock on them for every reader.
bool AnotherProcessSeesAReader(const std::filesystem::path& path) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) _exit(2);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;  // SQLite's shared-lock bytes
    probe.l_len = 510;
    if (::fcntl(fd, F_GETLK, &probe) != 0) _exit(3);
    _exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process reads the file's bytes beside a connection in the middle of a
// walk (the stamp that tells whether a count still holds, a file sent to a
// kiosk): the connection's lock must stay, or a writer could change the
// file under the walk.
TEST_F(RecordFileTest, ReadingTheFileBesideAConnectionKeepsItsLock) {
  ASSERT_NO_FATAL_FAILURE(WriteRecords(3, "x"));
  RecordFile walker(kLayout);
  ASSERT_TRUE(walker.Open(path_, Access::ReadOnly).ok());
  Rec r{};
  ASSERT_TRUE(walker.Set().ok());
  ASSERT_TRUE(walker.Next(&r).ok());
  ASSERT_TRUE(AnotherProcessSeesAReader(path_));

  RecordFileStamp stamp;
  ASSERT_TRUE(ReadRecordFileStamp(path_, &stamp).ok());
  EXPECT_GT(stamp.change_counter, 0u);
  EXPECT_EQ(stamp.size, static_cast<std::int64_t>(std::filesystem::file_size(path_)));
  {
    SharedReadFile file;
    ASSERT_TRUE(file.Open(path_).ok());
    char header[16] = {};
    std::size_t got = 0;
    ASSERT_TRUE(file.Read(header, sizeof header, 0, &got).ok());
    EXPECT_EQ(std::string(header, got), std::string("SQLite format 3\0", 16));
    ASSERT_TRUE(file.Read(header, sizeof header, stamp.size - 4, &got).ok());
    EXPECT_EQ(got, 4u) << "a read at the end gives what is there";
  }
  EXPECT_TRUE(AnotherProcessSeesAReader(path_));
  ASSERT_TRUE(walker.Next(&r).ok());
  walker.Close();
  EXPECT_FALSE(AnotherProcessSeesAReader(path_));

  SharedReadFile missing;
  EXPECT_TRUE(missing.Open(dir_ / "none.tps").Is(FileError::kNotFound));
  EXPECT_TRUE(missing.Open(dir_).Is(FileError::kAccessDenied));
}

// Threads that open, write and close the file all the time beside another
// process that reads it: a close on one thread once dropped the lock that
// another thread had just taken, and the reader rolled that write back.
TEST_F(RecordFileTest, ManyThreadsAndAReaderProcessLoseNothing) {
  {
    RecordFile f(kLayout);
    ASSERT_TRUE(f.Open(path_, Access::ReadWrite, Create::IfMissing).ok());
  }
  constexpr int kThreads = 8, kEach = 25;
  pid_t reader = ::fork();
  if (reader == 0) {
    // A second process reads while the threads write; it must never fail.
    auto fail = [](const char* step, const Status& s) {
      std::fprintf(stderr, "reader, %s: %s\n", step, s.text().c_str());
      _exit(1);
    };
    for (int i = 0; i < 200; ++i) {
      RecordFile f(kLayout);
      Status s = f.Open(path_, Access::ReadOnly);
      if (!s.ok()) fail("open", s);
      std::int64_t n = 0;
      if (!(s = f.Records(&n)).ok()) fail("count", s);
      Rec r{};
      if (!(s = f.Set()).ok()) fail("walk", s);
      while ((s = f.Next(&r)).ok()) {}
      if (!s.Is(FileError::kNoRecord)) fail("walk", s);
    }
    _exit(0);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        RecordFile f(kLayout);  // one open per request, as the server does
        Rec r = Make(t * 1000 + i, "w");
        Status s = f.Open(path_, Access::ReadWrite);
        if (s.ok()) s = f.Add(&r);
        if (!s.ok()) {
          ++failures;
          std::fprintf(stderr, "writer: %s\n", s.text().c_str());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Sql("SELECT count(DISTINCT NUMBER) FROM Things"), std::to_string(kThreads * kEach) + "\n");
}

}  // namespace
}  // namespace quillmar
