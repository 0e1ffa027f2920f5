#include "platform/thread_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace quillmar {
namespace {

// The pool the calling thread belongs to (null on other threads).
thread_local const ThreadPool* t_pool = nullptr;

}  // namespace

struct ThreadPool::Start {
  ThreadPool* pool;
  std::uint64_t id;
};

std::size_t ThreadPool::ThreadsForMachine(std::size_t cap) {
  std::size_t n = 2 * static_cast<std::size_t>(std::thread::hardware_concurrency());
  return std::min(std::max<std::size_t>(n, 4), cap);
}

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {}

ThreadPool::~ThreadPool() { Stop(); }

bool ThreadPool::Run(std::function<void()> job) {
  if (!ended_empty_.load(std::memory_order_relaxed)) JoinEnded();
  {
    MutexLock lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // A thread that is neither running a job nor promised one takes it;
    // with max_threads busy, the next one to finish does.
    if (threads_ >= running_ + jobs_.size() || threads_ >= options_.max_threads) {
      wake_.NotifyOne();
      return true;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (options_.stack_bytes > 0) pthread_attr_setstacksize(&attr, options_.stack_bytes);
    auto start = std::make_unique<Start>(Start{this, started_ + 1});
    pthread_t thread;
    // Started under the lock: the thread finds itself in live_ before it
    // can end.
    int rc = pthread_create(&thread, &attr, &ThreadPool::ThreadMain, start.get());
    pthread_attr_destroy(&attr);
    if (rc == 0) {
      ++started_;
      live_[start->id] = thread;
      start.release();
      ++threads_;
      return true;
    }
    // Without a new thread the job waits for one of those there are.
    if (threads_ > 0) return true;
    job = std::move(jobs_.back());
    jobs_.pop_back();
  }
  std::fprintf(stderr, "%s: unable to start a thread\n", options_.name.c_str());
  return false;  // `job` is destroyed here, outside the lock
}

void* ThreadPool::ThreadMain(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  ThreadPool* pool = start->pool;
  pthread_setname_np(pthread_self(), pool->options_.name.substr(0, 15).c_str());
  t_pool = pool;
  pool->Loop(start->id);
  t_pool = nullptr;
  return nullptr;
}

void ThreadPool::Loop(std::uint64_t id) {
  AssertInPoolThread();
  MutexLock lock(mutex_);
  while (true) {
    while (jobs_.empty() && !stopping_) {
      if (threads_ <= options_.keep_threads) {
        wake_.Wait(lock);
      } else if (!wake_.WaitFor(lock, options_.linger) &&
                 jobs_.empty() && !stopping_ && threads_ > options_.keep_threads) {
        // A thread beyond those kept ends when it has had nothing to do.
        --threads_;
        auto it = live_.find(id);
        ended_.push_back(it->second);
        ended_empty_ = false;
        live_.erase(it);
        return;
      }
    }
    if (jobs_.empty()) break;  // stopping, and every job handed out has run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.Unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: a job failed: %s\n", options_.name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a job failed\n", options_.name.c_str());
    }
    job = nullptr;  // what the job holds goes before the thread counts as free
    lock.Lock();
    --running_;
  }
  --threads_;  // Stop() joins this thread
}

void ThreadPool::JoinEnded() {
  std::vector<pthread_t> ended;
  {
    MutexLock lock(mutex_);
    ended.swap(ended_);
    ended_empty_ = true;
  }
  for (pthread_t t : ended) pthread_join(t, nullptr);
}

void ThreadPool::Stop() {
  AssertNotInPoolThread();
  std::map<std::uint64_t, pthread_t> live;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    wake_.NotifyAll();
    live = live_;
  }
  for (auto& [id, thread] : live) pthread_join(thread, nullptr);
  JoinEnded();
  MutexLock lock(mutex_);
  live_.clear();
  stopping_ = false;
}

std::size_t ThreadPool::threads() const {
  MutexLock lock(mutex_);
  return threads_;
}

std::size_t ThreadPool::busy() const {
  MutexLock lock(mutex_);
  return running_ + jobs_.size();
}

std::uint64_t ThreadPool::threads_started() const {
  MutexLock lock(mutex_);
  return started_;
}

bool ThreadPool::InPoolThread() const { return t_pool == this; }

}  // namespace quillmar
