#include "server/data/host_signal.h"

#include <utility>

namespace quillmar::data {
namespace {

using Sent = MailslotSender::Sent;

}  // namespace

HostSignal::HostSignal(std::unique_ptr<MailslotSender> mailslot) : mailslot_(std::move(mailslot)) {}

HostSignal::~HostSignal() { End(); }

void HostSignal::Send() {
  {
    MutexLock lock(mutex_);
    ++counts_.handed;
    if (!sender_.joinable()) sender_ = std::thread([this] { Run(); });
  }
  wake_.NotifyOne();
}

void HostSignal::Drain() {
  MutexLock lock(mutex_);
  const std::uint64_t target = counts_.handed;
  drained_.Wait(lock, [&]() REQUIRES(mutex_) { return counts_.handed - waiting() >= target; });
}

void HostSignal::End() {
  MutexLock lock(mutex_);
  // A Send() that came meanwhile may have started a sender of its own,
  // which ends the same way.
  while (sender_.joinable()) {
    ending_ = true;
    std::thread sender = std::move(sender_);
    lock.Unlock();
    wake_.NotifyAll();
    mailslot_->Interrupt();  // a sender waiting for room stops waiting
    sender.join();
    lock.Lock();
  }
  ending_ = false;
}

HostSignal::Counts HostSignal::counts() const {
  MutexLock lock(mutex_);
  return counts_;
}

void HostSignal::Run() {
  MutexLock lock(mutex_);
  auto count = [&](Sent sent) REQUIRES(mutex_) {
    ++(sent == Sent::kYes ? counts_.sent : counts_.no_reader);
    drained_.NotifyAll();
  };
  for (;;) {
    wake_.Wait(lock, [&]() REQUIRES(mutex_) { return waiting() > 0 || ending_; });
    if (ending_) break;
    lock.Unlock();
    const Sent sent = mailslot_->TrySend("");
    // The host makes room as it reads; however long that takes, the
    // message waits for it (or for the end).
    if (sent == Sent::kFull) mailslot_->WaitForRoom();
    lock.Lock();
    if (sent != Sent::kFull) count(sent);
  }
  // The end: what the mailslot takes now, without waiting for the host.
  while (waiting() > 0) {
    lock.Unlock();
    const Sent sent = mailslot_->TrySend("");
    lock.Lock();
    if (sent == Sent::kFull) break;
    count(sent);
    if (sent == Sent::kNoReader) break;
  }
  counts_.dropped += waiting();
  drained_.NotifyAll();
}

HostSignal& HostSignals() {
  static HostSignal signals(NewMailslotSender("'Velmora1'"));
  return signals;
}

}  // namespace quillmar::data
