// The request server's web-server object: the web server with the site's
// settings, and the start of a request thread (WebHandler) for every
// complete request.
//
// The main window wires it (GUI thread), before its event loop runs
// (server/site_window.h): the site listens as the window's listening side,
// the hand-off, the request-started hook and the log go to the window, and
// once the window is open, CompleteSite() sets the site's running settings.
// The hand-off decides when a request may go to its thread: the window
// holds requests back until the song list is built (which is after
// CompleteSite, so no request thread reads the site's settings before they
// are set), then lets each go at once on the engine thread. Without a
// hand-off the request goes to its thread at once (tests). On
// its thread, before its page, a request is counted, shown and logged
// through the request-started hook: that work is spread over the request
// threads instead of holding up the engine or the window.
//
// Each request runs from start to end on a thread of its own, and may
// block there. The threads are kept in a pool and reused: starting one for
// every request cost more than most pages. A thread that ends a request
// takes the next waiting one itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/net_engine.h"
#include "platform/status.h"
#include "platform/thread_pool.h"
#include "platform/web/web_server.h"
#include "server/web/dispatch.h"

namespace quillmar::server {

class WebSite : public web::WebServerSink {
 public:
  using HandOff = std::function<void(std::string request_text, std::string from_ip,
                                     std::function<void()> start)>;
  using LogLineSink = std::function<void(const std::string&)>;

  // Construction gives the site its defaults; every request's worker runs
  // the pages and parts of `pages`, which outlives the site.
  WebSite(NetEngine& engine, const PageTable& pages, const Clock& clock = SystemClock());
  ~WebSite() override;

  web::WebServer& server() { return server_; }
  const PageTable& pages() const { return pages_; }
  void set_hand_off(HandOff hand_off) { hand_off_ = std::move(hand_off); }
  void set_log(LogLineSink log) { log_ = std::move(log); }
  // Runs on each request's thread before its page, with the request's text
  // and the client's address.
  void set_request_started(std::function<void(const std::string& text, const std::string& from_ip)> hook) {
    request_started_ = std::move(hook);
  }
  // The address to listen on: "" every local address; tests use "127.0.0.1".
  void set_listen_address(std::string address) { listen_address_ = std::move(address); }
  // Requests run in two lanes, each with threads of its own. Pages work
  // on the processors, so more of them at once than the machine has room
  // for gains nothing: at most kMaxPageThreads. Request intakes mostly wait
  // for their commit to "Remote.tps" (and for the host while it holds the
  // file's lock); the intakes that wait together share one commit, so the
  // more of them wait at once, the fewer commits the disk must make: the
  // intake lane is as wide as a venue's clients at their busiest. Neither
  // lane takes the other's threads.
  static constexpr std::size_t kMaxPageThreads = 64;
  static constexpr std::size_t kMaxIntakeThreads = 256;
  static constexpr std::size_t kMaxRequestThreads = kMaxPageThreads + kMaxIntakeThreads;
  // How many pages other than intakes run at once (1 to kMaxPageThreads);
  // further requests wait their turn (each connection has at most one
  // request waiting).
  void set_max_workers(std::size_t n) EXCLUDES(mutex_);
  // How many request intakes run at once (1 to kMaxIntakeThreads).
  void set_max_intake_workers(std::size_t n) EXCLUDES(mutex_);

  // The site's running settings (after the first Listen).
  void CompleteSite();
  // Listens on `port` (0 only in tests: a port the system picks). A port
  // that cannot be opened fails with "Unable to Listen on TCP Port".
  Status Listen(std::uint16_t port) EXCLUDES(mutex_);
  // Stops listening and reading new requests, drops the requests that wait
  // for a thread (nothing of theirs is stored), lets the running request
  // threads reply, then closes every connection and ends the threads. Not
  // on a request thread.
  void Close() EXCLUDES(mutex_);

  // Runs WebHandler for `data` on a thread of its own, or queues it while
  // the maximum of threads runs. Any thread.
  void StartRequestWorker(web::RequestData data) EXCLUDES(mutex_);

  // Waits until no request thread runs and none waits.
  void WaitIdle() EXCLUDES(mutex_);
  // Requests running now, and requests waiting for a thread.
  std::size_t running() const EXCLUDES(mutex_);
  std::size_t waiting() const EXCLUDES(mutex_);
  // The request threads (tests).
  const ThreadPool& threads() const { return pool_; }

  // Whether a request is for a page the table marks as an intake (it runs
  // in the intake lane).
  bool IsIntake(const web::HttpRequest& request) const;

  // WebServerSink (engine thread, request threads).
  void OnRequest(web::RequestData data) override;
  void OnLog(std::string_view text, std::string_view from_ip) override;

 private:
  // Hands a request that has its place among the running ones to a
  // thread; when no thread can take it, it is dropped (its connection
  // closes) and the next waiting one is tried.
  void Launch(web::RequestData data, bool intake);
  // A request thread's work: `data`, then every waiting request it may take.
  void Serve(web::RequestData data, bool intake);
  // A request (of the lane `intake`) has ended: its place goes to the next
  // waiting request, which is returned in `next`; false when none may start.
  bool Finished(bool intake, web::RequestData* next, bool* next_intake) EXCLUDES(mutex_);
  // The next waiting request that may start now, oldest first; false when
  // none may.
  bool TakeNext(web::RequestData* data, bool* intake) REQUIRES(mutex_);

  const PageTable& pages_;
  web::WebServer server_;
  HandOff hand_off_;
  LogLineSink log_;
  std::function<void(const std::string&, const std::string&)> request_started_;
  std::string listen_address_;

  struct Waiting {
    std::uint64_t order;
    web::RequestData data;
  };
  mutable Mutex mutex_;
  CondVar idle_;
  std::size_t max_workers_ GUARDED_BY(mutex_) = kMaxPageThreads;
  std::size_t max_intake_workers_ GUARDED_BY(mutex_) = kMaxIntakeThreads;
  std::size_t running_ GUARDED_BY(mutex_) = 0;
  std::size_t running_intakes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t next_order_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::deque<Waiting> waiting_ GUARDED_BY(mutex_);          // the other pages
  std::deque<Waiting> waiting_intakes_ GUARDED_BY(mutex_);  // the intake lane

  ThreadPool pool_;  // last: its threads end before the rest goes
};

}  // namespace quillmar::server
