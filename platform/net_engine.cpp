/*
 * Start and Stop, serialised by mutex_, run or end the one thread that runs context_.
 */
#include "platform/net_engine.h"

namespace quillmar {

NetEngine::~NetEngine() { Stop(); }

void NetEngine::Start() {
  MutexLock lock(mutex_);
  if (running_) return;
  // restart() lets a context that was stopped run again, and the work guard keeps run() from
  // returning while its queue is empty.
  context_.restart();
  work_.emplace(context_.get_executor());
  running_ = true;
  thread_ = std::thread([this] {
    thread_id_ = std::this_thread::get_id();
    context_.run();
    thread_id_ = std::thread::id();
  });
}

void NetEngine::Stop() {
  MutexLock lock(mutex_);
  if (!running_) return;
  work_.reset();  // run() returns once the posted work is done
  context_.stop();
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

}  // namespace quillmar
