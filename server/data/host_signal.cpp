#include "server/data/host_signal.h"

#include "platform/desktop_services.h"

namespace quillmar::data {

HostSignal::~HostSignal() {
  {
    MutexLock lock(mutex_);
    ending_ = true;
  }
  wake_.NotifyAll();
  if (sender_.joinable()) sender_.join();
}

void HostSignal::Send() {
  {
    MutexLock lock(mutex_);
    ++handed_;
    if (!sender_.joinable()) sender_ = std::thread([this] { Run(); });
  }
  wake_.NotifyOne();
}

void HostSignal::Drain() {
  MutexLock lock(mutex_);
  const std::uint64_t target = handed_;
  drained_.Wait(lock, [&]() REQUIRES(mutex_) { return done_ >= target; });
}

std::uint64_t HostSignal::handed() const {
  MutexLock lock(mutex_);
  return handed_;
}

std::uint64_t HostSignal::done() const {
  MutexLock lock(mutex_);
  return done_;
}

void HostSignal::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    wake_.Wait(lock, [&]() REQUIRES(mutex_) { return done_ < handed_ || ending_; });
    if (done_ == handed_) return;  // ending, and nothing left
    lock.Unlock();
    // Waits for room in the host's mailslot; a failed send is not retried:
    // nobody reads the mailslot, or the host kept it full past the wait.
    VUMAILSLOTSEND("'Velmora1'", "", 1);
    lock.Lock();
    ++done_;
    drained_.NotifyAll();
  }
}

HostSignal& HostSignals() {
  static HostSignal signals;
  return signals;
}

}  // namespace quillmar::data
