#include "platform/web/web_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/mutex.h"
#include "platform/net_engine.h"
#include "platform/testing/wait_until.h"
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
    MutexLock lock(mutex_);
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
      MutexLock lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  int requests() {
    MutexLock lock(mutex_);
    return requests_;
  }
  std::vector<RequestData> TakeHeld() {
    MutexLock lock(mutex_);
    return std::move(held_);
  }
  bool hold_ = false;  // set before the first request, then only read

 private:
  Mutex mutex_;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<RequestData> held_ GUARDED_BY(mutex_);
  int requests_ GUARDED_BY(mutex_) = 0;
};

bool WaitUntil(const std::function<bool()>& done) {
  return quillmar::testing::WaitUntil(done, std::chrono::seconds(60));
}

constexpr int kLongWaitMs = 60'000;  // reads of clients that must get an answer

class WebServerTest : public ::testing::Test {
 protected:
  // Returns once the engine has run everything posted to it so far.
  void DrainEngine() {
    std::promise<void> done;
    engine_.Post([&] { done.set_value(); });
    done.get_future().wait();
  }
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
  // Each wait gives up only on a hung server; closing is the server's doing.
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(trickle.WaitClosed());
  EXPECT_EQ(ReplyBody(Fetch(port, "GET /ok HTTP/1.1\r\n\r\n")), "page /ok");
}

TEST_F(WebServerTest, ConnectionsBeyondTheLimitGet503) {
  // Both connections carry a request, so neither may close to make room.
  server_.limits().max_connections = 2;
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client a(port, kLongWaitMs), b(port, kLongWaitMs);
  ASSERT_TRUE(a.Send("GET /a HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(b.Send("GET /b HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == 2; }));
  std::string third = Fetch(port, "GET /c HTTP/1.1\r\n\r\n", kLongWaitMs);
  EXPECT_EQ(third.substr(0, 12), "HTTP/1.1 503");
  EXPECT_NE(third.find("\r\nRetry-After: 2\r\n"), std::string::npos) << third;
  for (RequestData& held : sink_.TakeHeld()) {
    EXPECT_TRUE(held.reply->ClientConnected());
    EchoWorker(std::move(held)).Process();
  }
  EXPECT_EQ(ReplyBody(a.ReadReply()), "page /a");
  EXPECT_EQ(ReplyBody(b.ReadReply()), "page /b");
}

TEST_F(WebServerTest, TakenPortCannotBeListenedOn) {
  std::uint16_t port = Listen();
  ThreadedSink other_sink;
  WebServer other(engine_, &other_sink);
  Status s = other.Listen("127.0.0.1", port);
  EXPECT_TRUE(s.Is(WebError::kListen)) << s.code();
  EXPECT_EQ(s.text(), kUnableToListen);
  EXPECT_FALSE(other.listening());
}

TEST_F(WebServerTest, CloseEndsWaitingRepliesWithoutHanging) {
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client c(port);
  ASSERT_TRUE(c.Send("GET /held HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == 1; }));
  server_.Close();
  EXPECT_TRUE(c.WaitClosed());
  std::vector<RequestData> held = sink_.TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  // A write to a closed server returns false at once; a hang shows as a
  // write that never finishes.
  auto late = std::async(std::launch::async, [&] { return held[0].reply->Write("late"); });
  ASSERT_EQ(late.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

TEST_F(WebServerTest, DroppedRequestClosesItsConnection) {
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client c(port);
  ASSERT_TRUE(c.Send("GET /dropped HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == 1; }));
  sink_.TakeHeld().clear();
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(WebServerTest, ConnectionOutlivedByItsReplyDiesOnTheEngine) {
  // The request thread keeps the reply channel after the engine has closed
  // the connection; its last reference goes when the request thread drops
  // it, and the connection must still end on the engine thread (its
  // destructor checks).
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  struct Case {
    const char* name;
    std::string request;
    bool finish;
  } cases[] = {
      {"HTTP/1.0", "GET /old HTTP/1.0\r\n\r\n", true},
      {"Connection: close", "GET /close HTTP/1.1\r\nConnection: close\r\n\r\n", true},
      {"unanswered", "GET /dropped HTTP/1.1\r\n\r\n", false},
  };
  int handed = 0;
  for (const auto& c : cases) {
    Client client(port, kLongWaitMs);
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    ++handed;
    ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == handed; })) << c.name;
    std::vector<RequestData> held = sink_.TakeHeld();
    ASSERT_EQ(held.size(), 1u) << c.name;
    std::thread request_thread([&] {
      if (c.finish) {
        EXPECT_TRUE(held[0].reply->Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) << c.name;
        held[0].reply->Finish(false);
        EXPECT_TRUE(client.WaitClosed()) << c.name;
        DrainEngine();  // the engine is done with the connection
      } else {
        held[0].reply->Finish(false);
        EXPECT_TRUE(client.WaitClosed()) << c.name;
        DrainEngine();
      }
      held.clear();  // the last reference leaves this thread
    });
    request_thread.join();
    DrainEngine();
  }
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(WebServerTest, IdleConnectionsMakeRoomForNewcomers) {
  // Each client is a loopback address of its own; a full table closes the
  // connection idle for longest instead of refusing. An address's share
  // limits only how many of its connections are served at once: idle ones
  // of an address at its share stay open.
  struct Case {
    const char* name;
    std::size_t max_connections, per_client;
    std::vector<const char*> idle;  // idle connections, oldest first
    const char* newcomer;
    std::vector<bool> closed;       // which idle ones close
  } cases[] = {
      {"share of one client", 16, 2, {"127.0.0.2", "127.0.0.2", "127.0.0.3"}, "127.0.0.2",
       {false, false, false}},
      {"the whole table", 3, 3, {"127.0.0.2", "127.0.0.3", "127.0.0.3"}, "127.0.0.4",
       {true, false, false}},
      {"the whole table, newcomer at its share", 3, 1, {"127.0.0.2", "127.0.0.3", "127.0.0.2"},
       "127.0.0.2", {true, false, false}},
  };
  for (const auto& c : cases) {
    server_.limits().max_connections = c.max_connections;
    server_.limits().max_connections_per_client = c.per_client;
    server_.limits().idle_after_ms = 0;  // silent connections are idle at once
    std::uint16_t port = Listen();
    std::vector<std::unique_ptr<Client>> idle;
    for (const char* from : c.idle) {
      idle.push_back(std::make_unique<Client>(port, kLongWaitMs, from));
      ASSERT_TRUE(idle.back()->connected()) << c.name;
      std::size_t open = idle.size();
      ASSERT_TRUE(WaitUntil([&] { return server_.connections() == open; })) << c.name;
    }
    Client newcomer(port, kLongWaitMs, c.newcomer);
    ASSERT_TRUE(newcomer.Send("GET /new HTTP/1.1\r\n\r\n")) << c.name;
    EXPECT_EQ(ReplyBody(newcomer.ReadReply()), "page /new") << c.name;
    for (std::size_t i = 0; i < idle.size(); ++i) {
      if (c.closed[i]) {
        EXPECT_TRUE(idle[i]->WaitClosed()) << c.name << " idle " << i;
      }
    }
    // The ones kept still serve.
    for (std::size_t i = 0; i < idle.size(); ++i) {
      if (c.closed[i]) continue;
      ASSERT_TRUE(idle[i]->Send("GET /kept HTTP/1.1\r\n\r\n")) << c.name;
      EXPECT_EQ(ReplyBody(idle[i]->ReadReply()), "page /kept") << c.name << " idle " << i;
    }
    server_.Close();
  }
}

// Phones behind one router or a proxy share one address.
TEST_F(WebServerTest, ABurstFromOneAddressIsServedInTurnNotRefused) {
  // Five requests at once with a share of two: two are read and handed,
  // the others wait unread and are served as that address's exchanges end.
  server_.limits().max_connections_per_client = 2;
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  constexpr int kBurst = 5;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kBurst; ++i) {
    clients.push_back(std::make_unique<Client>(port, kLongWaitMs, "127.0.0.2"));
    ASSERT_TRUE(clients.back()->Send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  }
  int answered = 0;
  while (answered < kBurst) {
    const int handed = std::min(answered + 2, kBurst);
    ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == handed && server_.queued() == std::size_t(kBurst - handed); }))
        << answered << " answered";
    EXPECT_EQ(server_.connections(), std::size_t(kBurst)) << "none closed";
    for (RequestData& held : sink_.TakeHeld()) {
      EchoWorker(std::move(held)).Process();
      ++answered;
    }
  }
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(ReplyBody(clients[i]->ReadReply()), "page /" + std::to_string(i));
}

TEST_F(WebServerTest, KeptAliveClientsOfOneAddressTakeTurns) {
  server_.limits().max_connections_per_client = 3;
  std::uint16_t port = Listen();
  constexpr int kClients = 16, kEach = 10;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client client(port, kLongWaitMs, "127.0.0.2");
      for (int i = 0; i < kEach; ++i) {
        std::string target = "/" + std::to_string(c) + "/" + std::to_string(i);
        if (!client.Send("GET " + target + " HTTP/1.1\r\n\r\n")) return;
        if (ReplyBody(client.ReadReply()) == "page " + target) ++right;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, kClients * kEach);
}

TEST_F(WebServerTest, AYoungSilentConnectionIsNotClosedForANewcomer) {
  // Its request may be on its way: the newcomer waits for room instead.
  server_.limits().max_connections = 1;
  server_.limits().idle_after_ms = 10 * kLongWaitMs;
  std::uint16_t port = Listen();
  Client young(port, kLongWaitMs, "127.0.0.2");
  ASSERT_TRUE(WaitUntil([&] { return server_.connections() == 1; }));
  Client newcomer(port, kLongWaitMs, "127.0.0.3");
  ASSERT_TRUE(newcomer.Send("GET /newcomer HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return server_.holding_newcomer(); }));
  ASSERT_TRUE(young.Send("GET /young HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(ReplyBody(young.ReadReply()), "page /young");
  // Kept alive after its exchange, it is idle and goes for the newcomer.
  EXPECT_EQ(ReplyBody(newcomer.ReadReply()), "page /newcomer");
  EXPECT_TRUE(young.WaitClosed());
}

TEST_F(WebServerTest, AFullTableRefusesTheCrowdedAddressFirst) {
  // One address holds the whole table, one connection served and two
  // waiting their turn; a newcomer of another address takes the place of
  // the request that has waited least, which is answered 503.
  server_.limits().max_connections = 3;
  server_.limits().max_connections_per_client = 1;
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client served(port, kLongWaitMs, "127.0.0.2"), first(port, kLongWaitMs, "127.0.0.2"),
      last(port, kLongWaitMs, "127.0.0.2");
  ASSERT_TRUE(served.Send("GET /served HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == 1; }));
  ASSERT_TRUE(first.Send("GET /first HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return server_.queued() == 1; }));
  ASSERT_TRUE(last.Send("GET /last HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return server_.queued() == 2; }));
  Client newcomer(port, kLongWaitMs, "127.0.0.3");
  ASSERT_TRUE(newcomer.Send("GET /newcomer HTTP/1.1\r\n\r\n"));
  std::string refused = last.ReadReply();
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503");
  EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos);
  EXPECT_TRUE(last.WaitClosed());
  int answered = 0;
  while (answered < 3) {
    ASSERT_TRUE(WaitUntil([&] { return sink_.requests() > answered; }));
    for (RequestData& held : sink_.TakeHeld()) {
      EchoWorker(std::move(held)).Process();
      ++answered;
    }
  }
  EXPECT_EQ(ReplyBody(served.ReadReply()), "page /served");
  EXPECT_EQ(ReplyBody(first.ReadReply()), "page /first");
  EXPECT_EQ(ReplyBody(newcomer.ReadReply()), "page /newcomer");
}

TEST_F(WebServerTest, StopListeningLetsHandedRequestsReply) {
  server_.limits().first_byte_timeout_ms = 10 * kLongWaitMs;  // only the server's stop closes
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  Client idle(port, kLongWaitMs);
  Client answered(port, kLongWaitMs);
  ASSERT_TRUE(answered.Send("GET /running HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == 1 && server_.connections() == 2; }));
  server_.StopListening();
  EXPECT_TRUE(idle.WaitClosed()) << "idle connections close at once";
  EXPECT_FALSE(Client(port).connected()) << "nobody is accepted any more";
  std::vector<RequestData> held = sink_.TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  EchoWorker worker(std::move(held[0]));
  worker.Process();
  EXPECT_EQ(ReplyBody(answered.ReadReply()), "page /running");
  EXPECT_TRUE(answered.WaitClosed()) << "no further request is read";
}

TEST_F(WebServerTest, ClientConnectedTellsAGoneClient) {
  sink_.hold_ = true;
  std::uint16_t port = Listen();
  auto client = std::make_unique<Client>(port, kLongWaitMs);
  ASSERT_TRUE(client->Send("GET /x HTTP/1.1\r\n\r\nGET /pipelined HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return sink_.requests() == 1; }));
  std::vector<RequestData> held = sink_.TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].reply->ClientConnected()) << "a pipelined request is not a goodbye";
  client.reset();
  EXPECT_TRUE(WaitUntil([&] { return !held[0].reply->ClientConnected(); }));
}

TEST(BrowserFamily, ByUserAgent) {
  EXPECT_EQ(BrowserFamilyOf("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"), BrowserFamily::Msie6);
  EXPECT_EQ(BrowserFamilyOf("Mozilla/4.0 (compatible; MSIE 8.0)"), BrowserFamily::Msie);
  EXPECT_EQ(BrowserFamilyOf("Mozilla/5.0 (iPhone) AppleWebKit Safari/604.1"), BrowserFamily::Firefox);
  EXPECT_EQ(BrowserFamilyOf("curl/8.0"), BrowserFamily::Other);
}

}  // namespace
}  // namespace quillmar::web
