#include "tools/standin/host_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/calendar.h"
#include "platform/mailslot.h"
#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/wait_until.h"
#include "platform/text.h"
#include "common/records/layouts.h"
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

// The host keeps its connection from round to round, and a request file
// removed and made anew in between is consumed all the same.
TEST(ConsumeRequestsTest, AConsumerFindsARequestFileMadeAnew) {
  quillmar::testing::ScratchDir dir("consumer");
  std::filesystem::path file = dir.path() / data::kRemoteFileName;
  auto add = [&](const char* name) {
    RecordFile f(data::kRemoteLayout);
    ASSERT_TRUE(f.Open(file, Access::ReadWrite, Create::IfMissing).ok());
    data::RemoteRecord r;
    ClearRecord(data::kRemoteLayout, &r);
    PutField(r.NAME, name);
    ASSERT_TRUE(f.Add(&r).ok());
  };
  RequestConsumer consumer(file);
  std::ostringstream out;
  int consumed = -1;
  EXPECT_TRUE(consumer.Consume(out, &consumed).Is(FileError::kNotFound));
  ASSERT_NO_FATAL_FAILURE(add("One"));
  ASSERT_NO_FATAL_FAILURE(add("Two"));
  ASSERT_TRUE(consumer.Consume(out, &consumed).ok());
  EXPECT_EQ(consumed, 2);
  ASSERT_TRUE(consumer.Consume(out, &consumed).ok());
  EXPECT_EQ(consumed, 0);
  std::filesystem::remove(file);
  ASSERT_NO_FATAL_FAILURE(add("Three"));
  ASSERT_TRUE(consumer.Consume(out, &consumed).ok());
  EXPECT_EQ(consumed, 1);
  std::string lines = out.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  EXPECT_NE(lines.find("\"Three\""), std::string::npos) << lines;
}

// A server that only waits, in `folder`, with the runtime folder beside it.
std::filesystem::path WaitingServer(const std::filesystem::path& folder) {
  const std::filesystem::path server = folder / "server.sh";
  std::ofstream(server) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(folder / "run");
  EXPECT_EQ(::setenv("QUILLMAR_RUN_DIR", (folder / "run").c_str(), 1), 0);
  return server;
}

// The host that ends its server lets go of the request file first, so the
// server, as it ends, can return the file to its rollback journal (which
// needs the file to itself); it consumes no more until the server ended.
TEST(HostSessionTest, EndingTheServerLetsGoOfTheRequestFile) {
  ::quillmar::testing::ScratchDir scratch{"standin-end"};
  const std::filesystem::path server = WaitingServer(scratch.path());
  const std::filesystem::path file = scratch.path() / data::kRemoteFileName;
  ASSERT_TRUE(CreateRequestFile(file).ok());
  // The server's writer: the file keeps its write-ahead log while it runs.
  RecordFile server_file(data::kRemoteLayout);
  ASSERT_TRUE(server_file.Open(file, Access::ReadWrite).ok());
  ASSERT_TRUE(server_file.UseWriteAheadLog().ok());
  data::RemoteRecord r;
  ClearRecord(data::kRemoteLayout, &r);
  PutField(r.NAME, "Mary");
  ASSERT_TRUE(server_file.Add(&r).ok());
  server_file.set_lock_timeout_ms(0);

  {
    HostSession session;
    ASSERT_TRUE(session.Start(server, scratch.path(), {}).ok());
    ASSERT_TRUE(MailslotSend("'Velmora1'", "").ok());
    std::ostringstream out;
    int consumed = 0;
    ASSERT_TRUE(session.Poll(out, &consumed).ok());
    EXPECT_EQ(consumed, 1) << "the host reads the file and keeps it open";
    EXPECT_TRUE(server_file.UseRollbackJournal().Is(FileError::kLocked));

    MailslotReader remote1;
    ASSERT_TRUE(remote1.Create("'Remote1'").ok());
    ASSERT_TRUE(session.EndServer().ok());
    EXPECT_TRUE(remote1.Check());
    Status s = server_file.UseRollbackJournal();
    EXPECT_TRUE(s.ok()) << s.text();

    ASSERT_TRUE(server_file.Add(&r).ok());  // stored while the server ends
    ASSERT_TRUE(MailslotSend("'Velmora1'", "").ok());
    ASSERT_TRUE(session.Poll(out, &consumed).ok());
    EXPECT_EQ(consumed, 0);
  }
  server_file.Close();
  std::ostringstream out;
  int consumed = 0;
  ASSERT_TRUE(ConsumeRequests(file, out, &consumed).ok());
  EXPECT_EQ(consumed, 1) << "what the server stored while it ended is still there";
  ::unsetenv("QUILLMAR_RUN_DIR");
}

// A host killed outright (a test stopped at its time limit) cannot end its
// server; the server must end with it all the same, or it lingers on.
TEST(HostSessionTest, TheServerEndsWhenItsHostIsKilled) {
  ::quillmar::testing::ScratchDir scratch{"standin-host"};
  const std::filesystem::path server = WaitingServer(scratch.path());
  // The server, orphaned, becomes this process's child, to be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t host = ::fork();
  if (host == 0) {
    HostSession session;
    pid_t pid = session.Start(server, scratch.path(), {}).ok() ? session.server_pid() : -1;
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    ::raise(SIGKILL);
  }
  pid_t pid = -1;
  ASSERT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFSIGNALED(status));
  const bool ended = ::quillmar::testing::WaitUntil(
      [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60),
      std::chrono::milliseconds(5));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the server outlived its host";
  // Ended by the signal, or before it started when the host was gone first.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 125))
      << status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ::unsetenv("QUILLMAR_RUN_DIR");
}

}  // namespace
}  // namespace quillmar::standin
