// The whole road over loopback: connection, hand-off, request thread, page,
// record, reply.
#include <atomic>
#include <thread>

#include "platform/web/testing/http_client.h"
#include "server/tests/web/web_fixture.h"

namespace quillmar::server {
namespace {

using web::testing::Client;
using web::testing::Fetch;
using web::testing::ReplyBody;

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
        int n = Signals();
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
  std::atomic<int> signals_{0};
};

TEST_F(HttpRoadTest, ConcurrentClientsLoseNoRequest) {
  constexpr int kClients = 256;
  site_.set_max_workers(32);
  std::atomic<int> sent{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // The later clients wait for a request thread: their read time-out is
      // only a cap for a hung server, not a bound on a busy machine.
      Client c(port_, 120000);
      std::string reply;
      if (c.connected() && c.Send("GET /postrequest.htm?Name=Singer+" + std::to_string(i) +
                                  "&SongNumber=" + std::to_string(i) +
                                  "&Title=Song&Artist=Artist&Key=0 HTTP/1.1\r\nHost: t\r\n"
                                  "Connection: close\r\n\r\n")) {
        reply = c.ReadReply();
      }
      if (Upper(reply).find("YOUR REQUEST HAS BEEN SENT") != std::string::npos) ++sent;
    });
  }
  for (auto& t : clients) t.join();
  site_.WaitIdle();
  EXPECT_EQ(sent, kClients);
  for (int i = 0; i < 120000 && signals_ < kClients; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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

TEST_F(HttpRoadTest, WindowHandOffCountsBeforeTheThreadStarts) {
  std::vector<std::string> handed;
  std::mutex mutex;
  site_.set_hand_off([&](std::string text, std::string ip, std::function<void()> start) {
    {
      std::lock_guard lock(mutex);
      handed.push_back(ip + " " + text.substr(0, text.find("\r\n")));
    }
    start();
  });
  std::string reply = Fetch(port_, "GET /postrequest.htm?Name=A&Password=secret HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Your Request Has Been Sent!"), std::string::npos);
  std::lock_guard lock(mutex);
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

}  // namespace
}  // namespace quillmar::server
