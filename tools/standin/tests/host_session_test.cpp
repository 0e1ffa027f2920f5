#include "tools/standin/host_session.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>

#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "server/data/layouts.h"
#include "tools/standin/songbook_writer.h"

namespace quillmar::standin {
namespace {

TEST(RequestLineTest, EveryRecordIsOneLine) {
  struct Case {
    std::string name, title, artist;
    std::string expected;
  } cases[] = {
      {"Mary Jo", "Angel", "Shaggy",
       R"(REQUEST time=20:15:07 name="Mary Jo" songnumber=57 title="Angel" artist="Shaggy" key=-3)"},
      {"Say \"Hi\"", "C:\\Path", "Caf\xe9",
       R"(REQUEST time=20:15:07 name="Say \"Hi\"" songnumber=57 title="C:\\Path" artist="Café" key=-3)"},
      // A record written by anyone: a CR LF inside a name must not start a
      // line that reads like a request of its own.
      {"Mary\r\nREQUEST time=00:00:00 name=\"Forged\"", "A\tB", "\x1b[2J\x9d",
       R"(REQUEST time=20:15:07 name="Mary\x0D\x0AREQUEST time=00:00:00 name=\"Forged\"" )"
       R"(songnumber=57 title="A\x09B" artist="\x1B[2J\x9D" key=-3)"},
  };
  for (const auto& c : cases) {
    data::RemoteRecord r;
    ClearRecord(data::kRemoteLayout, &r);
    r.TIMEIN = PackTime((20 * 3600 + 15 * 60 + 7) * 100 + 1);
    PutField(r.NAME, c.name);
    PutField(r.TITLE, c.title);
    PutField(r.ARTIST, c.artist);
    r.SONGNUMBER = 57;
    r.KEYCHANGE = -3;
    std::string line = RequestLine(&r);
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

// A round of the host takes every request out in one transaction, in the
// order of arrival; when the transaction fails, every request stays for the
// next round and none is printed.
TEST(ConsumeRequestsTest, AllOrNothingInArrivalOrder) {
  quillmar::testing::ScratchDir dir("consume");
  std::filesystem::path file = dir.path() / data::kRemoteFileName;
  ASSERT_TRUE(CreateRequestFile(file).ok());
  {
    RecordFile f(data::kRemoteLayout);
    ASSERT_TRUE(f.Open(file, Access::ReadWrite).ok());
    // Written out of time order: the later request first.
    for (auto [name, hundredths] : {std::pair{"Late", 200}, std::pair{"Early", 100}, std::pair{"Last", 300}}) {
      data::RemoteRecord r;
      ClearRecord(data::kRemoteLayout, &r);
      PutField(r.NAME, name);
      r.TIMEIN = PackTime(hundredths + 1);
      ASSERT_TRUE(f.Add(&r).ok());
    }
  }
  auto sql = [&](const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_close(db);
  };
  auto count = [&] {
    RecordFile f(data::kRemoteLayout);
    std::int64_t n = -1;
    EXPECT_TRUE(f.Open(file, Access::ReadOnly).ok());
    EXPECT_TRUE(f.Records(&n).ok());
    return n;
  };

  sql("CREATE TRIGGER keep BEFORE DELETE ON Remote WHEN OLD.NAME = 'Last' "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  std::ostringstream out;
  int consumed = -1;
  EXPECT_FALSE(ConsumeRequests(file, out, &consumed).ok());
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(count(), 3);

  sql("DROP TRIGGER keep");
  ASSERT_TRUE(ConsumeRequests(file, out, &consumed).ok());
  EXPECT_EQ(consumed, 3);
  std::string lines = out.str();
  std::size_t early = lines.find("\"Early\""), late = lines.find("\"Late\""), last = lines.find("\"Last\"");
  ASSERT_NE(last, std::string::npos) << lines;
  EXPECT_LT(early, late);
  EXPECT_LT(late, last);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace quillmar::standin
