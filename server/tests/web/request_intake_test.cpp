#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/calendar.h"
#include "platform/text.h"
#include "server/data/request_file.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

using RequestIntakeTest = testing::WebFixture;

// The first value that `sql` gives on the file, read by a connection of its
// own as any other program would; empty when there is none.
std::string Ask(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

std::string JournalModeOf(const std::filesystem::path& file) { return Ask(file, "PRAGMA journal_mode"); }

// A copy of `file` alone, in a folder of its own, as someone copies the
// request file after the server ended.
std::filesystem::path CopyAlone(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(file, folder / file.filename(),
                             std::filesystem::copy_options::overwrite_existing);
  return folder / file.filename();
}

constexpr std::string_view kSent = "Your Request Has Been Sent!";

TEST_F(RequestIntakeTest, StoredRecords) {
  struct Case {
    std::string query;
    std::string name, title, artist;
    std::int32_t song;
    std::int16_t key;
  } cases[] = {
      {"Name=++Mary+Jo&SongNumber=12&Title=Angel&Artist=The+Band&Key=-3", "Mary Jo", "Angel",
       "The Band", 12, -3},
      {"Name=A&SongNumber=57&Title=To+be+placed+in+rotation.&Artist=", "A", "(Place in Rotation)", "",
       0, 0},
      {"Name=A&SongNumber=1&Title=Angel&UnqDiskID=SC1234-05&ORV=1", "A", "{SC1234-05} Angel", "", 0, 0},
      {"Name=A&SongNumber=1&Title=Angel&UnqDiskID=SC1234-05", "A", "Angel", "", 1, 0},
      {"Name=A&Title=to+be+placed+in+rotation.&UnqDiskID=D1&ORV=1", "A", "{D1} (Place in Rotation)", "",
       0, 0},
      {"Name=Rock%2BRoll&Title=Tom%26Jerry&Artist=%2B%2BX", "Rock Roll", "Tom&Jerry", "X", 0, 0},
      {"", "", "", "", 0, 0},
      {"name=lower&songnumber=3&KEY=7", "lower", "", "", 3, 7},
      {"Name=" + std::string(140, 'n') + "&Title=" + std::string(70, 't'), std::string(128, 'n'),
       std::string(60, 't'), "", 0, 0},
      {"Title=" + std::string(60, 'x') + "&UnqDiskID=DISC&ORV=1", "", "{DISC} " + std::string(53, 'x'),
       "", 0, 0},
      {"Name=%3C!--%20Net:PostRequest%20--%3E&Key=32767", "<!-- Net:PostRequest -->", "", "", 0, 32767},
      {"Key=-32768&SongNumber=-2147483648", "", "", "", -2147483647 - 1, -32768},
      // Control characters are dropped: the host prints one request a line.
      {"Name=Mary%0D%0AREQUEST+name=%22Forged%22&Title=A%09B%1B&Artist=C%7FD%9DE",
       "MaryREQUEST name=\"Forged\"", "AB", "CDE", 0, 0},
      {"Title=x&UnqDiskID=D%0A1&ORV=1", "", "{D1} x", "", 0, 0},
  };
  int expected_records = 0;
  for (const auto& c : cases) {
    // Each request at a time of its own, taken from the server's clock.
    clock_.AdvanceMs(61'010);
    const std::int32_t now = TimeOfDay(clock_);
    std::string reply = Run(Get("/postrequest.htm?" + c.query));
    EXPECT_NE(reply.find(kSent), std::string::npos) << c.query;
    ++expected_records;
    auto records = RemoteRecords();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(expected_records)) << c.query;
    const data::RemoteRecord& r = records.back();
    EXPECT_EQ(FieldText(r.NAME), c.name) << c.query;
    EXPECT_EQ(FieldText(r.TITLE), c.title) << c.query;
    EXPECT_EQ(FieldText(r.ARTIST), c.artist) << c.query;
    // Copies of the packed fields: a reference to one may be misaligned.
    EXPECT_EQ(std::int32_t{r.SONGNUMBER}, c.song) << c.query;
    EXPECT_EQ(std::int16_t{r.KEYCHANGE}, c.key) << c.query;
    EXPECT_EQ(UnpackTime(r.TIMEIN), now) << c.query;
    EXPECT_EQ(Signals(), 1) << "one signal per stored request: " << c.query;
  }
  // The echoed tag above went into the record as text; the reply never
  // holds a second thank-you.
  std::string reply = Run(Get("/postrequest.htm?Name=%3C!--%20Net:PostRequest%20--%3E"));
  EXPECT_EQ(reply.find(kSent), reply.rfind(kSent));
}

TEST_F(RequestIntakeTest, PostedFormIsTakenLikeAQuery) {
  std::string body = "Name=Form+User&SongNumber=5&Title=Song&Artist=Singer&Key=2";
  std::string reply = Run("POST /postrequest.htm HTTP/1.1\r\nHost: t\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_NE(reply.find(kSent), std::string::npos);
  auto records = RemoteRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(FieldText(records[0].NAME), "Form User");
  EXPECT_EQ(records[0].KEYCHANGE, 2);
}

TEST_F(RequestIntakeTest, OutOfRangeNumbersAreRefusedNotWrapped) {
  for (std::string query : {"Key=32768", "Key=-32769", "Key=70000", "SongNumber=2147483648",
                            "SongNumber=99999999999999999999"}) {
    std::string reply = Run(Get("/postrequest.htm?Name=A&Title=T&" + query));
    EXPECT_EQ(reply.find(kSent), std::string::npos) << query;
    EXPECT_NE(reply.find("could not be accepted"), std::string::npos) << query;
  }
  EXPECT_EQ(RemoteRecords().size(), 0u);
  EXPECT_EQ(Signals(), 0);
  EXPECT_EQ(Log().size(), 5u);
}

TEST_F(RequestIntakeTest, StoppedRequestsLeaveTheFileAlone) {
  RequestsDisabled = 1;
  std::string reply = Run(Get("/postrequest.htm?Name=A&SongNumber=1&Title=T"));
  EXPECT_NE(reply.find("No further requests are being accepted"), std::string::npos);
  EXPECT_NE(reply.find("<meta http-equiv=\"refresh\" content=\"3;URL=index.htm\">"), std::string::npos);
  EXPECT_EQ(RemoteRecords().size(), 0u);
  EXPECT_EQ(Signals(), 0);
}

TEST_F(RequestIntakeTest, UnstorableRequestIsNotReportedAsSent) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
  } cases[] = {
      {"missing", [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
      {"not a record file",
       [](const std::filesystem::path& f) {
         std::filesystem::remove(f);
         std::ofstream(f) << "not a database";
       }},
      {"read only", [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0444); }},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "read only" && ::geteuid() == 0) continue;  // root writes anyway
    std::filesystem::path remote = dir_ / "Remote.tps";
    c.spoil(remote);
    ClearLog();
    std::string reply = Run(Get("/postrequest.htm?Name=A&SongNumber=1&Title=T"));
    EXPECT_EQ(reply.find(kSent), std::string::npos) << c.what;
    EXPECT_NE(reply.find("could not be recorded"), std::string::npos) << c.what;
    EXPECT_EQ(Signals(), 0) << c.what;
    ASSERT_EQ(Log().size(), 1u) << c.what;
    EXPECT_EQ(Log()[0].rfind("ERROR: Request not stored in Remote.tps: ", 0), 0u) << Log()[0];
    ::chmod(remote.c_str(), 0644);
    std::filesystem::remove(remote);
    CreateRemote();
  }
}

// An accepted request survives a power cut: the request file keeps a
// write-ahead log synced at every commit (a rollback journal's commit, its
// deletion, is not synced). The writer keeps its connection from one
// request to the next and finds a file that the host made anew.
TEST_F(RequestIntakeTest, TheRequestFileKeepsAWriteAheadLogAndIsFoundAnew) {
  auto journal_mode = [&] { return JournalModeOf(dir_ / "Remote.tps"); };
  EXPECT_NE(Run(Get("/postrequest.htm?Name=A&SongNumber=1")).find(kSent), std::string::npos);
  EXPECT_EQ(journal_mode(), "wal");
  std::filesystem::remove(dir_ / "Remote.tps");
  CreateRemote();
  EXPECT_NE(Run(Get("/postrequest.htm?Name=B&SongNumber=2")).find(kSent), std::string::npos);
  auto records = RemoteRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(FieldText(records[0].NAME), "B");
  EXPECT_EQ(journal_mode(), "wal");
}

// At the server's end the log goes back into the file and the file returns
// to its rollback journal: a copy of the closed file alone holds every
// request and reads as a rollback-journal file.
TEST_F(RequestIntakeTest, AtTheEndTheRequestFileStandsAlone) {
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_NE(Run(Get(std::string("/postrequest.htm?Name=") + name)).find(kSent), std::string::npos);
  }
  ASSERT_EQ(JournalModeOf(dir_ / "Remote.tps"), "wal");
  Status closed = data::RequestWriter().Close();
  EXPECT_TRUE(closed.ok()) << closed.text();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Remote.tps-wal"));
  const std::filesystem::path copy = CopyAlone(dir_ / "Remote.tps", dir_ / "copy");
  EXPECT_EQ(Ask(copy, "SELECT group_concat(NAME) FROM Remote"), "A,B,C");
  EXPECT_EQ(JournalModeOf(copy), "delete");
  // A server that goes on (in tests) writes with its log again.
  EXPECT_NE(Run(Get("/postrequest.htm?Name=D")).find(kSent), std::string::npos);
  EXPECT_EQ(RemoteRecords().size(), 4u);
}

// A host that keeps the file open at the server's end (leaving the log
// needs the file to itself): the end does not wait for it and loses
// nothing; the file keeps its log.
TEST_F(RequestIntakeTest, AHostThatKeepsTheFileOpenKeepsItsLog) {
  EXPECT_NE(Run(Get("/postrequest.htm?Name=A")).find(kSent), std::string::npos);
  RecordFile host(data::kRemoteLayout);
  ASSERT_TRUE(host.Open(dir_ / "Remote.tps", Access::ReadWrite).ok());
  std::int64_t count = 0;
  ASSERT_TRUE(host.Records(&count).ok());  // the host has read: it holds the file open
  EXPECT_NE(Run(Get("/postrequest.htm?Name=B")).find(kSent), std::string::npos);
  Status closed = data::RequestWriter().Close(/*lock_timeout_ms=*/0);
  EXPECT_TRUE(closed.Is(FileError::kLocked)) << closed.text();
  EXPECT_EQ(JournalModeOf(dir_ / "Remote.tps"), "wal");
  ASSERT_TRUE(host.Records(&count).ok());
  EXPECT_EQ(count, 2);
  host.Close();
  EXPECT_EQ(RemoteRecords().size(), 2u);
}

TEST_F(RequestIntakeTest, LockedFileIsNotReportedAsSent) {
  RecordFile holder(data::kRemoteLayout);
  ASSERT_TRUE(holder.Open(dir_ / "Remote.tps", Access::ReadWrite).ok());
  ASSERT_TRUE(holder.BeginBatch().ok());  // holds the write lock
  data::RemoteRecord rec;
  ClearRecord(data::kRemoteLayout, &rec);
  ASSERT_TRUE(holder.Add(&rec).ok());
  data::RequestWriter().set_lock_timeout_ms(100);
  std::string reply = Run(Get("/postrequest.htm?Name=A"));
  data::RequestWriter().set_lock_timeout_ms(10'000);
  EXPECT_EQ(reply.find(kSent), std::string::npos);
  EXPECT_EQ(Signals(), 0);
  ASSERT_TRUE(holder.CommitBatch().ok());
}

}  // namespace
}  // namespace quillmar::server
