// The host program's signal after each stored request: one empty message on
// "'Velmora1'" for every request stored, in the order they were stored.
//
// The host's mailslot holds only a few messages, and the host reads it only
// between its rounds of consuming the request file. A request thread that
// sent the message itself waited for room there, so its client waited for
// the host's transaction, and a message that found no room for a while was
// lost. The messages go out from a thread of their own instead, as fast as
// the host makes room for them; the request's reply does not wait for that.
#pragma once

#include <cstdint>
#include <thread>

#include "platform/mutex.h"

namespace quillmar::data {

class HostSignal {
 public:
  HostSignal() = default;
  // Sends what is still waiting, then ends the sender.
  ~HostSignal();
  HostSignal(const HostSignal&) = delete;
  HostSignal& operator=(const HostSignal&) = delete;

  // One message more; returns at once. Any thread.
  void Send();
  // Returns once every message handed in so far has been sent or has
  // failed (the host is not there, or made no room for a sender's wait).
  // Any thread but the sender's.
  void Drain();
  // Messages handed in and those gone out (sent or failed). Any thread.
  std::uint64_t handed() const;
  std::uint64_t done() const;

 private:
  void Run();

  mutable Mutex mutex_;
  CondVar wake_;     // the sender: a message came, or the end
  CondVar drained_;  // Drain(): the sender caught up
  std::uint64_t handed_ GUARDED_BY(mutex_) = 0;
  std::uint64_t done_ GUARDED_BY(mutex_) = 0;
  bool ending_ GUARDED_BY(mutex_) = false;
  // Started with the first message. The destructor joins it without the
  // lock: no Send() runs once the signal is being destroyed.
  std::thread sender_ GUARDED_BY(mutex_);
};

// The process's one.
HostSignal& HostSignals();

}  // namespace quillmar::data
