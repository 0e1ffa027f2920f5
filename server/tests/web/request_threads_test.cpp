// The request threads: each request runs on a thread of its own, the
// threads are reused, their number is capped, waiting requests queue, a
// failing page leaves its thread serving, and closing the site lets the
// running requests reply before every thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/net_engine.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/wait_until.h"
#include "platform/web/testing/http_client.h"
#include "server/data/data_files.h"
#include "server/web/web_site.h"
#include "server/web/worker.h"

namespace quillmar::server {
namespace {

using quillmar::testing::WaitUntil;
using web::testing::Client;
using web::testing::Fetch;
using web::testing::kLongWaitMs;
using web::testing::ReplyBody;

// Holds the "block.htm" pages until it opens.
struct Gate {
  Mutex mutex;
  CondVar cv;
  bool open GUARDED_BY(mutex) = false;
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
};
Gate* g_gate = nullptr;

// The threads that ran a page.
Mutex g_ids_mutex;
std::set<std::thread::id> g_ids GUARDED_BY(g_ids_mutex);

void NoteThread() {
  MutexLock lock(g_ids_mutex);
  g_ids.insert(std::this_thread::get_id());
}

void BlockPage(Worker& w) {
  NoteThread();
  ++g_gate->entered;
  {
    MutexLock lock(g_gate->mutex);
    g_gate->cv.Wait(lock, []() REQUIRES(g_gate->mutex) { return g_gate->open; });
  }
  w.Send("<html>unblocked</html>");
  ++g_gate->left;
}

void WhoPage(Worker& w) {
  NoteThread();
  // The data files of the thread are the request's own: none is open when
  // a request starts.
  data::ThreadFiles& files = data::Files();
  bool fresh = !files.SongList.is_open() && !files.Remote.is_open() && !files.Users.is_open();
  (void)files.Users.Open(Access::ReadWrite);  // left open: the request's end closes it
  w.Send(fresh ? "<html>fresh files</html>" : "<html>files left open</html>");
}

void FailPage(Worker& w) {
  w.Send("<html>half a page");
  throw std::runtime_error("the page broke");
}

void FailLatePage(Worker& w) {
  // Past the size that is held back: the head and this much are out.
  w.Send(std::string(64 * 1024, 'x'));
  throw 7;
}

constexpr PageRow kPages[] = {
    {"blockpage", "block.htm", BlockPage},
    {"whopage", "who.htm", WhoPage},
    {"failpage", "fail.htm", FailPage},
    {"faillatepage", "faillate.htm", FailLatePage},
};
constexpr PageTable kTable{kPages, {}};

std::string Get(const std::string& target, bool keep_alive = false) {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
}

class RequestThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gate = &gate_;
    {
      MutexLock lock(g_ids_mutex);
      g_ids.clear();
    }
    data::SetDataPaths(data::PathsForFolder(scratch_.path()));
    site_.CompleteSite();
    site_.set_listen_address("127.0.0.1");
    site_.set_log([this](const std::string& line) {
      MutexLock lock(log_mutex_);
      log_.push_back(line);
    });
  }
  void Listen() {
    engine_.Start();
    Status s = site_.Listen(0);
    ASSERT_TRUE(s.ok()) << s.text();
    port_ = site_.server().port();
  }
  void TearDown() override {
    OpenGate();
    site_.Close();
    engine_.Stop();
    g_gate = nullptr;
  }
  void OpenGate() {
    MutexLock lock(gate_.mutex);
    gate_.open = true;
    gate_.cv.NotifyAll();
  }
  std::size_t ThreadsSeen() {
    MutexLock lock(g_ids_mutex);
    return g_ids.size();
  }
  std::vector<std::string> Log() {
    MutexLock lock(log_mutex_);
    return log_;
  }

  ::quillmar::testing::ScratchDir scratch_{"requestthreads"};
  FakeClock clock_;
  NetEngine engine_;
  Gate gate_;
  WebSite site_{engine_, kTable, clock_};
  std::uint16_t port_ = 0;
  Mutex log_mutex_;
  std::vector<std::string> log_ GUARDED_BY(log_mutex_);
};

TEST_F(RequestThreadsTest, RequestsReuseTheThreads) {
  Listen();
  // One after the other: one thread serves them all, each request with
  // data files of its own.
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(Fetch(port_, Get("/who.htm")).find("fresh files"), std::string::npos) << i;
    ASSERT_TRUE(WaitUntil([&] { return site_.threads().busy() == 0; }));
  }
  EXPECT_EQ(site_.threads().threads_started(), 1u);
  EXPECT_EQ(ThreadsSeen(), 1u);

  // Many at once, each on a thread of its own, on far fewer threads than
  // requests. A thread may still be ending its last request when its client
  // sends the next one, so how many run at once depends on scheduling; what
  // holds is that 400 requests never need more threads than the cap.
  constexpr int kClients = 16, kEach = 25;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (Fetch(port_, Get("/who.htm"), kLongWaitMs).find("fresh files") != std::string::npos) ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, kClients * kEach);
  EXPECT_LE(site_.threads().threads_started(), WebSite::kMaxRequestThreads);
  EXPECT_LE(ThreadsSeen(), WebSite::kMaxRequestThreads);
}

TEST_F(RequestThreadsTest, CappedThreadsQueueTheRestAndAFullTableRefuses) {
  site_.set_max_workers(3);
  // Three requests run, two wait, and the table of connections is full.
  site_.server().limits().max_connections = 5;
  Listen();
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 5; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return Fetch(port_, Get("/block.htm"), kLongWaitMs); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return gate_.entered == 3 && site_.waiting() == 2; }));
  EXPECT_EQ(site_.running(), 3u);
  EXPECT_EQ(site_.threads().threads(), 3u) << "no thread beyond the cap";
  // A newcomer finds every connection busy: refused at once.
  EXPECT_EQ(Fetch(port_, Get("/who.htm"), kLongWaitMs).substr(0, 12), "HTTP/1.1 503");
  OpenGate();
  for (auto& r : replies) EXPECT_NE(r.get().find("unblocked"), std::string::npos);
  EXPECT_EQ(gate_.left, 5);
  EXPECT_EQ(site_.threads().threads_started(), 3u) << "the waiting ones ran on the same threads";
  EXPECT_EQ(ThreadsSeen(), 3u);
}

TEST_F(RequestThreadsTest, ClosingLetsRunningRequestsReplyThenEndsEveryThread) {
  site_.set_max_workers(2);
  Listen();
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < 2; ++i) {
    running.push_back(std::async(std::launch::async, [&] { return Fetch(port_, Get("/block.htm"), kLongWaitMs); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return gate_.entered == 2; }));
  auto queued = std::async(std::launch::async, [&] { return Fetch(port_, Get("/block.htm"), kLongWaitMs); });
  ASSERT_TRUE(WaitUntil([&] { return site_.waiting() == 1; }));

  std::atomic<bool> closed{false};
  auto closing = std::async(std::launch::async, [&] {
    site_.Close();
    closed = true;
  });
  // The waiting request is dropped unanswered: its connection closes.
  EXPECT_EQ(queued.get(), "");
  EXPECT_FALSE(closed) << "Close() waits for the running requests";
  OpenGate();
  closing.get();
  for (auto& r : running) {
    std::string reply = r.get();
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(reply.find("unblocked</html>"), std::string::npos) << "answered in full";
  }
  EXPECT_EQ(gate_.left, 2);
  EXPECT_EQ(site_.threads().threads(), 0u) << "every thread ended";
  EXPECT_EQ(site_.threads().busy(), 0u);
}

TEST_F(RequestThreadsTest, AFailingPageIsNotAnsweredAsDoneAndItsThreadServesOn) {
  Listen();
  // Nothing out yet: the half page is dropped for a 500, and the
  // connection closes.
  Client early(port_, kLongWaitMs);
  ASSERT_TRUE(early.Send(Get("/fail.htm", /*keep_alive=*/true)));
  std::string reply = early.ReadReply();
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 500");
  EXPECT_EQ(reply.find("half a page"), std::string::npos);
  EXPECT_TRUE(early.WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return site_.threads().busy() == 0; }));

  // Part of the reply out: the connection closes before the reply's end.
  Client late(port_, kLongWaitMs);
  ASSERT_TRUE(late.Send(Get("/faillate.htm", /*keep_alive=*/true)));
  reply = late.ReadReply();
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(reply.find("xxxx"), std::string::npos);
  EXPECT_NE(reply.substr(reply.size() - 5), "0\r\n\r\n") << "no last chunk";
  ASSERT_TRUE(WaitUntil([&] { return site_.threads().busy() == 0; }));

  // The same thread serves the next request.
  EXPECT_NE(Fetch(port_, Get("/who.htm")).find("fresh files"), std::string::npos);
  EXPECT_EQ(site_.threads().threads_started(), 1u);
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "ERROR: The page for /fail.htm failed: the page broke");
  EXPECT_EQ(log[1], "ERROR: The page for /faillate.htm failed: unknown failure");
}

}  // namespace
}  // namespace quillmar::server
