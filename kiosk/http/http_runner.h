// Runs the kiosk's HTTP calls off the GUI thread and hands each result back
// to the GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <string>

#include "kiosk/http/http_call.h"

namespace quillmar::kiosk {

// Made and destroyed on the GUI thread. Start() belongs to it (checked); `done` runs there too, and
// only while `context` lives: a screen that closed before its reply came
// never hears of it. The destructor waits for calls still running (each is
// bounded by its total time-out).
class HttpRunner {
 public:
  using CallFunction = std::function<HttpResult(const std::string&, const HttpCallOptions&)>;

  // `call` replaces the real call in tests that need no server at all.
  explicit HttpRunner(CallFunction call = &HttpCall);
  ~HttpRunner();
  HttpRunner(const HttpRunner&) = delete;
  HttpRunner& operator=(const HttpRunner&) = delete;

  void Start(const std::string& url, const HttpCallOptions& options, QObject* context,
             std::function<void(const HttpResult&)> done);

  // Blocks until every started call has handed its result over (tests,
  // shutdown).
  void WaitForAll();

 private:
  CallFunction call_;
  QObject receiver_;  // lives on the GUI thread; results are queued to it
  QThreadPool pool_;  // destroyed first, so no call outlives the receiver
};

}  // namespace quillmar::kiosk
