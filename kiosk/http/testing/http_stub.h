// A loopback HTTP server for the kiosk's tests: it records each request
// line and answers as the test scripted it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace quillmar::kiosk::testing {

struct StubReply {
  enum class Kind {
    Whole,      // head and body in one write
    Trickle,    // head and body one byte per write
    CutOff,     // announces more body than it sends, then closes
    Silent,     // reads the request and never answers (until stopped)
  };
  Kind kind = Kind::Whole;
  std::string body;
};

// Made and used by one test thread; it serves on a thread of its own.
class HttpStub {
 public:
  HttpStub();
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Replies are used in order; the last one repeats.
  void Script(std::vector<StubReply> replies);
  // The request targets ("/postrequest.htm?...") received so far.
  std::vector<std::string> targets() const;
  // Waits until `n` requests arrived (false after a generous cap).
  bool WaitForRequests(std::size_t n) const;

 private:
  void Serve();
  void Answer(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable Mutex mutex_;
  mutable CondVar arrived_;
  std::deque<StubReply> replies_ GUARDED_BY(mutex_);
  StubReply last_ GUARDED_BY(mutex_);
  std::vector<std::string> targets_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace quillmar::kiosk::testing
