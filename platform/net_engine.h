// The networking engine: one Boost.Asio thread that owns every socket of the
// program (the web server's listener and connections, the peer link's UDP
// and TCP sockets and its timer). Work reaches the sockets only by being
// posted to this thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_check.h"

namespace quillmar {

// Start() and Stop() may be called from any thread but the engine's own;
// Post() from any thread.
class NetEngine {
 public:
  NetEngine() = default;
  ~NetEngine();
  NetEngine(const NetEngine&) = delete;
  NetEngine& operator=(const NetEngine&) = delete;

  boost::asio::io_context& context() { return context_; }

  // Starts the engine thread; a running engine stays as it is.
  void Start() EXCLUDES(mutex_);
  // Ends the thread; handlers that have not run yet are dropped, so owners
  // close their sockets (posting the closes) before they stop the engine.
  void Stop() EXCLUDES(mutex_);
  bool running() const { return running_; }
  bool InEngineThread() const { return std::this_thread::get_id() == thread_id_; }
  // Aborts unless called on the engine thread (see thread_check.h).
  void AssertInEngineThread(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (!InEngineThread()) ThreadRuleBroken("engine thread only", {file_, line_, function_});
  }
  // The rule of a close: only the engine thread closes a socket it
  // reports on, since a read or a write of it may be under way there
  // (without the owner's lock). While no engine thread runs, nothing is
  // under way, and any thread may close.
  bool MayClose() const { return !running_ || InEngineThread(); }
  // Aborts unless the calling thread may close (MayClose).
  void AssertMayClose(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    if (!MayClose()) ThreadRuleBroken("engine thread only", {file_, line_, function_});
  }

  template <typename F>
  void Post(F&& f) {
    boost::asio::post(context_, std::forward<F>(f));
  }

 private:
  boost::asio::io_context context_{1};
  Mutex mutex_;  // serialises Start() and Stop()
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_
      GUARDED_BY(mutex_);
  std::thread thread_ GUARDED_BY(mutex_);
  std::atomic<std::thread::id> thread_id_{};
  std::atomic<bool> running_{false};
};

}  // namespace quillmar
