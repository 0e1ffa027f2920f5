// Runs the kiosk's HTTP calls off the GUI thread and hands each result back
// to the GUI thread.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <functional>
#include <string>

#include "kiosk/http/http_call.h"
#include "platform/mutex.h"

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
  // Takes each result off Qt's event queue on the GUI thread.
  class Receiver : public QObject {
   public:
    bool event(QEvent* event) override;
  };

  CallFunction call_;
  Receiver receiver_;  // lives on the GUI thread; results are queued to it
  Mutex mutex_;
  struct Call {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // One thread per call; ended ones are joined at the next Start.
  std::vector<Call> calls_ GUARDED_BY(mutex_);
};

}  // namespace quillmar::kiosk
