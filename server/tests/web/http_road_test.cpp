// The whole road over loopback: connection, hand-off, request thread, page,
// record, reply.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "platform/mutex.h"
#include "platform/testing/wait_until.h"
#include "platform/web/testing/http_client.h"
#include "server/data/request_file.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

using web::testing::Client;
using web::testing::Fetch;
using web::testing::kLongWaitMs;
using web::testing::ReplyBody;

using quillmar::testing::WaitUntil;

std::string Intake(int n) {
  return "GET /postrequest.htm?Name=Singer+" + std::to_string(n) + "&SongNumber=" + std::to_string(n) +
         "&Title=Song&Artist=Artist&Key=0 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
}

bool Thanked(const std::string& reply) {
  return Upper(reply).find("YOUR REQUEST HAS BEEN SENT") != std::string::npos;
}

// Holds the write lock of "Remote.tps", as the host does while it reads
// and consumes the requests.
class HostLock {
 public:
  explicit HostLock(const std::filesystem::path& file) : file_(data::kRemoteLayout) {
    held_ = file_.Open(file, Access::ReadWrite).ok() && file_.BeginBatch().ok();
  }
  ~HostLock() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (held_) (void)file_.CommitBatch();
    held_ = false;
    file_.Close();
  }

 private:
  RecordFile file_;
  bool held_ = false;
};

class HttpRoadTest : public testing::WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    engine_.Start();
    site_.set_listen_address("127.0.0.1");
    Status s = site_.Listen(0);
    ASSERT_TRUE(s.ok()) << s.text();
    port_ = site_.server().port();
    // The host program reads its mailslot all the time; a full mailslot
    // would hold up the request threads.
    drainer_ = std::thread([this] {
      while (!stop_) {
        if (hold_signals_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        int n = Signals(/*after_sender=*/false);
        signals_ += n;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void TearDown() override {
    site_.Close();
    stop_ = true;
    drainer_.join();
    engine_.Stop();
    WebFixture::TearDown();
  }
  std::uint16_t port_ = 0;
  std::thread drainer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_signals_{false};  // the host reads no signal meanwhile
  std::atomic<int> signals_{0};
};

TEST_F(HttpRoadTest, ConcurrentClientsLoseNoRequest) {
  constexpr int kClients = 256;
  site_.set_max_workers(32);
  std::atomic<int> sent{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      if (Thanked(Fetch(port_, Intake(i), kLongWaitMs))) ++sent;
    });
  }
  for (auto& t : clients) t.join();
  site_.WaitIdle();
  EXPECT_EQ(sent, kClients);
  EXPECT_TRUE(WaitUntil([&] { return signals_ >= kClients; }));
  EXPECT_EQ(signals_, kClients);
  auto records = RemoteRecords();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kClients));
  std::vector<bool> seen(kClients);
  for (const auto& r : records) {
    const std::int32_t song = r.SONGNUMBER;  // a copy: the record is packed
    ASSERT_GE(song, 0);
    ASSERT_LT(song, kClients);
    seen[song] = true;
    EXPECT_EQ(FieldText(r.NAME), "Singer " + std::to_string(song));
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kClients);
}

TEST_F(HttpRoadTest, RepliesDoNotWaitForTheHostToReadItsSignals) {
  // The host reads its mailslot only between its rounds of consuming the
  // file, and the mailslot holds a few messages. Requests stored while it
  // reads none are answered all the same, and every one of them is
  // signalled once it reads again.
  constexpr int kIntakes = 30;
  hold_signals_ = true;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < kIntakes; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] { return Fetch(port_, Intake(i), kLongWaitMs); }));
  }
  for (auto& r : replies) EXPECT_TRUE(Thanked(r.get()));
  EXPECT_EQ(signals_, 0);
  hold_signals_ = false;
  EXPECT_TRUE(WaitUntil([&] { return signals_ >= kIntakes; }));
  data::HostSignals().Drain();
  EXPECT_EQ(signals_ + Signals(), kIntakes) << "one signal for each stored request, none lost";
}

TEST_F(HttpRoadTest, WindowHandOffCountsBeforeTheThreadStarts) {
  std::vector<std::string> handed;
  Mutex mutex;
  site_.set_hand_off([&](std::string text, std::string ip, std::function<void()> start) {
    {
      MutexLock lock(mutex);
      handed.push_back(ip + " " + text.substr(0, text.find("\r\n")));
    }
    start();
  });
  std::string reply = Fetch(port_, "GET /postrequest.htm?Name=A&Password=secret HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Your Request Has Been Sent!"), std::string::npos);
  MutexLock lock(mutex);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], "127.0.0.1 GET /postrequest.htm?Name=A&Password=secret HTTP/1.1");
}

TEST_F(HttpRoadTest, SessionCookieIsMadeByTheServerOnly) {
  std::string first = Fetch(port_, "GET /index.htm HTTP/1.1\r\n\r\n");
  std::size_t at = first.find("Set-Cookie: SessionID=");
  ASSERT_NE(at, std::string::npos);
  std::string id = first.substr(at + 22, 32);
  std::string again = Fetch(port_, "GET /index.htm HTTP/1.1\r\nCookie: SessionID=" + id + "\r\n\r\n");
  EXPECT_EQ(again.find("Set-Cookie"), std::string::npos) << "the known session goes on";
  std::string forged =
      Fetch(port_, "GET /index.htm HTTP/1.1\r\nCookie: SessionID=0000000000000000000000000000000f\r\n\r\n");
  EXPECT_NE(forged.find("Set-Cookie: SessionID="), std::string::npos);
  EXPECT_EQ(forged.find("SessionID=0000000000000000000000000000000f"), std::string::npos);
}

TEST_F(HttpRoadTest, WebFolderFilesAndEscapes) {
  struct Case {
    std::string target;
    std::string status;
  } cases[] = {
      {"/images/close.png", "200"},          {"/styles/all.css", "200"},
      {"/scripts/all.js", "200"},            {"/images/VelmoraLogo1.png", "200"},
      {"/images/VelmoraIco5.bmp", "200"},    {"/images/padlock.gif", "200"},
      {"/../CMakeLists.txt", "400"},         {"/%2e%2e/CMakeLists.txt", "400"},
      {"/images/..%5c..%5cCMakeLists.txt", "400"}, {"/styles/missing.css", "404"},
  };
  for (const auto& c : cases) {
    std::string reply = Fetch(port_, "GET " + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.substr(9, 3), c.status) << c.target;
  }
  EXPECT_NE(ReplyBody(Fetch(port_, "GET /scripts/all.js HTTP/1.1\r\n\r\n")).find("function bodyOnLoad"),
            std::string::npos);
}

TEST_F(HttpRoadTest, KioskOneReadGetsTheWholeMarkerReply) {
  // The kiosk reads once, at most 16384 bytes: the intake reply is small and
  // leaves in one write with its length.
  Client c(port_);
  ASSERT_TRUE(c.Send("GET /postrequest.htm?Name=K&SongNumber=2&Title=T&Artist=A&Key=1 HTTP/1.1\r\n"
                     "Host: t\r\n\r\n"));
  std::string reply = c.ReadReply();
  EXPECT_NE(reply.find("Content-Length: "), std::string::npos);
  EXPECT_LT(reply.size(), 16384u);
  EXPECT_NE(Upper(reply).find("YOUR REQUEST HAS BEEN SENT"), std::string::npos);
}

TEST_F(HttpRoadTest, IntakesWaitingForTheHostLeaveThreadsForOtherPages) {
  site_.set_max_workers(4);
  HostLock host(dir_ / "Remote.tps");
  ASSERT_TRUE(host.held());
  constexpr int kIntakes = 8;
  std::vector<std::future<std::string>> intakes;
  for (int i = 0; i < kIntakes; ++i) {
    intakes.push_back(std::async(std::launch::async, [&, i] { return Fetch(port_, Intake(i), kLongWaitMs); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return site_.server().requests_handed() == kIntakes; }));
  // Every intake waits for the host; the other pages are answered all the same.
  for (const char* page : {"/index.htm", "/search.htm?SearchText=a", "/login.html?Action=Init"}) {
    std::string reply = Fetch(port_, "GET " + std::string(page) + " HTTP/1.1\r\nHost: t\r\n\r\n", kLongWaitMs);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << page;
  }
  EXPECT_EQ(RemoteRecords().size(), 0u) << "the host still holds the file";
  host.Release();
  for (auto& f : intakes) EXPECT_TRUE(Thanked(f.get()));
  EXPECT_EQ(RemoteRecords().size(), static_cast<std::size_t>(kIntakes));
}

// Intakes that arrive while a commit waits for the host share the next one:
// with the host holding the file, the first intake's commit waits and the
// rest queue behind it, in their order of arrival.
class GroupedIntakeTest : public HttpRoadTest {
 protected:
  // Starts intakes 0 to n-1 one after another, each once the one before is
  // in the writer's hands.
  void QueueIntakes(int n) {
    site_.set_max_intake_workers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      replies_.push_back(std::async(std::launch::async, [this, i] { return Fetch(port_, Intake(i), kLongWaitMs); }));
      if (i == 0) {
        ASSERT_TRUE(WaitUntil([&] { return data::RequestWriter().writing() == 1; }));
      } else {
        ASSERT_TRUE(WaitUntil([&] { return data::RequestWriter().waiting() == static_cast<std::size_t>(i); }));
      }
    }
  }
  std::vector<std::future<std::string>> replies_;
};

TEST_F(GroupedIntakeTest, IntakesThatWaitTogetherShareOneCommitInTheirOrder) {
  constexpr int kIntakes = 12;
  HostLock host(dir_ / "Remote.tps");
  ASSERT_TRUE(host.held());
  auto before = data::RequestWriter().counts();
  QueueIntakes(kIntakes);
  // An intake that never reached the writer stops the test here, before the
  // replies below are read by position.
  if (HasFatalFailure()) return;
  host.Release();
  for (auto& r : replies_) EXPECT_TRUE(Thanked(r.get()));
  auto after = data::RequestWriter().counts();
  EXPECT_EQ(after.groups - before.groups, 2u) << "the first alone, then all the others";
  auto records = RemoteRecords();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kIntakes));
  for (int i = 0; i < kIntakes; ++i) EXPECT_EQ(FieldText(records[i].NAME), "Singer " + std::to_string(i));
  EXPECT_TRUE(WaitUntil([&] { return signals_ >= kIntakes; }));
  EXPECT_EQ(signals_, kIntakes) << "one signal for each stored request";
}

TEST_F(GroupedIntakeTest, AFailedCommitFailsEveryIntakeOfIt) {
  // Another program's trigger refuses one record of the second group: the
  // whole group stays out of the file, and none of its intakes is thanked
  // or signalled.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "Remote.tps").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON Remote WHEN NEW.NAME = 'Singer 3' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  constexpr int kIntakes = 6;
  HostLock host(dir_ / "Remote.tps");
  ASSERT_TRUE(host.held());
  QueueIntakes(kIntakes);
  // An intake that never reached the writer stops the test here, before the
  // replies below are read by position.
  if (HasFatalFailure()) return;
  host.Release();
  std::vector<std::string> replies;
  for (auto& r : replies_) replies.push_back(r.get());
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kIntakes));
  EXPECT_TRUE(Thanked(replies[0]));
  for (int i = 1; i < kIntakes; ++i) {
    EXPECT_FALSE(Thanked(replies[i])) << i;
    EXPECT_NE(replies[i].find("could not be recorded"), std::string::npos) << i;
  }
  auto records = RemoteRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(FieldText(records[0].NAME), "Singer 0");
  EXPECT_TRUE(WaitUntil([&] { return signals_ >= 1; }));
  site_.WaitIdle();
  EXPECT_EQ(signals_, 1);
}

TEST_F(HttpRoadTest, IntakeOfAClientThatHasGoneIsNotStored) {
  site_.set_max_workers(4);
  site_.set_max_intake_workers(1);
  HostLock host(dir_ / "Remote.tps");
  ASSERT_TRUE(host.held());
  auto first = std::async(std::launch::async, [&] { return Fetch(port_, Intake(1), kLongWaitMs); });
  ASSERT_TRUE(WaitUntil([&] { return site_.running() == 1; }));
  {
    Client gone(port_, kLongWaitMs);
    ASSERT_TRUE(gone.Send(Intake(2)));
    ASSERT_TRUE(WaitUntil([&] { return site_.waiting() == 1; })) << "waits behind the first";
  }  // the client gives up before its turn
  host.Release();
  EXPECT_TRUE(Thanked(first.get()));
  site_.WaitIdle();
  auto records = RemoteRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].SONGNUMBER, 1);
  EXPECT_TRUE(WaitUntil([&] { return signals_ >= 1; }));
  EXPECT_EQ(signals_, 1) << "no signal for a request not stored";
}

TEST_F(HttpRoadTest, ClosingLetsRunningRequestsReply) {
  HostLock host(dir_ / "Remote.tps");
  ASSERT_TRUE(host.held());
  auto running = std::async(std::launch::async, [&] { return Fetch(port_, Intake(7), kLongWaitMs); });
  ASSERT_TRUE(WaitUntil([&] { return site_.running() == 1; }));
  auto closing = std::async(std::launch::async, [&] { site_.Close(); });
  // Once nobody is accepted any more, the host lets go of the file.
  ASSERT_TRUE(WaitUntil([&] { return !Client(port_).connected(); }));
  host.Release();
  EXPECT_TRUE(Thanked(running.get())) << "a stored request is answered";
  closing.get();
  EXPECT_EQ(RemoteRecords().size(), 1u);
}

}  // namespace
}  // namespace quillmar::server
