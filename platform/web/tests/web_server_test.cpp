#include "platform/web/web_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net_engine.h"
#include "platform/web/testing/http_client.h"
#include "platform/web/web_worker.h"

namespace quillmar::web {
namespace {

using testing::Client;
using testing::Fetch;
using testing::ReplyBody;

class EchoWorker : public WebWorker {
 public:
  using WebWorker::WebWorker;
  void ServePageOrFile(std::string_view name) override { Send("page " + std::string(name)); }
};

// Answers every request on a thread of its own, or keeps it unanswered.
class ThreadedSink : public WebServerSink {
 public:
  ~ThreadedSink() override { Join(); }
  void OnRequest(RequestData data) override {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (hold_) {
      held_.push_back(std::move(data));
      return;
    }
    threads_.emplace_back([d = std::move(data)]() mutable {
      EchoWorker w(std::move(d));
      w.Process();
    });
  }
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<RequestData> TakeHeld() {
    std::lock_guard lock(mutex_);
    return std::move(held_);
  }
  bool hold_ = false;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<RequestData> held_;
  int requests_ = 0;
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.Start(); }
  void TearDown() override {
    server_.Close();
    sink_.Join();
    engine_.Stop();
  }
  std::uint16_t Listen() {
    Status s = server_.Listen("127.0.0.1", 0);
    EXPECT_TRUE(s.ok()) << s.text();
    return server_.port();
  }
  NetEngine engine_;
  ThreadedSink sink_;
  WebServer server_{engine_, &sink_};
};

TEST_F(WebServerTest, AnswersRequestsOnAKeptAliveConnection) {
  std::uint16_t port = Listen();
  Client c(port);
  ASSERT_TRUE(c.connected());
  // Two requests sent together are answered one after the other.
  ASSERT_TRUE(c.Send("GET /a HTTP/1.1\r\nHost: t\r\n\r\nGET /b?x=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(ReplyBody(c.ReadReply()), "page /a");
  EXPECT_EQ(ReplyBody(c.ReadReply()), "page /b?x=1");
  ASSERT_TRUE(c.Send("GET /c HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(ReplyBody(c.ReadReply()), "page /c");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(sink_.requests(), 3);
}

TEST_F(WebServerTest, RefusesOversizedAndMalformedRequests) {
  server_.limits().http.max_header_bytes = 1024;
  server_.limits().http.max_body_bytes = 256;
  std::uint16_t port = Listen();
  struct Case {
    std::string request;
    std::string status;
  } cases[] = {
      {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
      {"POST /p HTTP/1.1\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'b'), "HTTP/1.1 413"},
      {"HELLO\r\n\r\n", "HTTP/1.1 400"},
      {"PUT /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 501"},
  };
  for (const auto& c : cases) {
    Client client(port);
    ASSERT_TRUE(client.Send(c.request));
    std::string reply = client.ReadReply();
    EXPECT_EQ(reply.substr(0, c.status.size()), c.status) << c.request.substr(0, 30);
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(sink_.requests(), 0);
  EXPECT_EQ(ReplyBody(Fetch(port, "GET /ok HTTP/1.1\r\n\r\n")), "page /ok") << "still answering";
}

TEST_F(WebServerTest, SlowAndIdleClientsAreCutOff) {
  server_.limits().request_timeout_ms = 300;
  server_.limits().first_byte_timeout_ms = 300;
  std::uint16_t port = Listen();
  Client idle(port);
  Client trickle(port);
  ASSERT_TRUE(trickle.Send("GET /slow HTTP/1.1\r\nHo"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(trickle.WaitClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(ReplyBody(Fetch(port, "GET /ok HTTP/1.1\r\n\r\n")), "page /ok");
}

TEST_F(WebServerTest, ConnectionsBeyondTheLimitGet503) {
  server_.limits().max_connections = 2;
  std::uint16_t port = Listen();
  Client a(port), b(port);
  ASSERT_TRUE(a.Send("GET /a HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(b.Send("GET /b HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(ReplyBody(a.ReadReply()), "page /a");
  EXPECT_EQ(ReplyBody(b.ReadReply()), "page /b");
  std::string third = Fetch(port, "GET /c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(third.substr(0, 12), "HTTP/1.1 503");
}

TEST_F(WebServerTest, TakenPortCannotBeListenedOn) {
  std::uint16_t port = Listen();
  ThreadedSink other_sink;
  WebServer other(engine_, &other_sink);
  Status s = other.Listen("127.0.0.1", port);
  EXPECT_EQ(s.code(), web_error::kListen);
  EXPECT_EQ(s.text(), kUnableToListen);
  EXPECT_FALSE(other.listening());
}

TEST_F(WebServerTest, CloseEndsWaitingRepliesWithoutHanging) {
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client c(port);
  ASSERT_TRUE(c.Send("GET /held HTTP/1.1\r\n\r\n"));
  for (int i = 0; i < 200 && sink_.requests() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sink_.requests(), 1);
  server_.Close();
  EXPECT_TRUE(c.WaitClosed());
  std::vector<RequestData> held = sink_.TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(held[0].reply->Write("late"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(WebServerTest, DroppedRequestClosesItsConnection) {
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client c(port);
  ASSERT_TRUE(c.Send("GET /dropped HTTP/1.1\r\n\r\n"));
  for (int i = 0; i < 200 && sink_.requests() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sink_.TakeHeld().clear();
  EXPECT_TRUE(c.WaitClosed());
}

TEST(BrowserFamily, ByUserAgent) {
  EXPECT_EQ(BrowserFamilyOf("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"), BrowserFamily::Msie6);
  EXPECT_EQ(BrowserFamilyOf("Mozilla/4.0 (compatible; MSIE 8.0)"), BrowserFamily::Msie);
  EXPECT_EQ(BrowserFamilyOf("Mozilla/5.0 (iPhone) AppleWebKit Safari/604.1"), BrowserFamily::Firefox);
  EXPECT_EQ(BrowserFamilyOf("curl/8.0"), BrowserFamily::Other);
}

}  // namespace
}  // namespace quillmar::web
