#include "server/data/host_signal.h"

#include "platform/desktop_services.h"

namespace quillmar::data {

HostSignal::~HostSignal() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void HostSignal::Send() {
  {
    std::lock_guard lock(mutex_);
    ++handed_;
    if (!sender_.joinable()) sender_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void HostSignal::Drain() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_;
  drained_.wait(lock, [&] { return done_ >= target; });
}

std::uint64_t HostSignal::handed() const {
  std::lock_guard lock(mutex_);
  return handed_;
}

std::uint64_t HostSignal::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void HostSignal::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return done_ < handed_ || ending_; });
    if (done_ == handed_) return;  // ending, and nothing left
    lock.unlock();
    // Waits for room in the host's mailslot; a failed send is not retried:
    // nobody reads the mailslot, or the host kept it full past the wait.
    VUMAILSLOTSEND("'Velmora1'", "", 1);
    lock.lock();
    ++done_;
    drained_.notify_all();
  }
}

HostSignal& HostSignals() {
  static HostSignal signals;
  return signals;
}

}  // namespace quillmar::data
