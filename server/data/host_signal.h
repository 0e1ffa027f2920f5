// The host program's signal after each stored request: one empty message on
// "'Velmora1'" for every request stored, in the order they were stored.
//
// The host's mailslot holds only a few messages, and the host reads it only
// between its rounds of consuming the request file, or not at all while it
// is held up. A request thread that sent the message itself waited for room
// there, so its client waited for the host. The messages go out from a
// thread of their own instead, as fast as the host makes room for them;
// the request's reply does not wait for that.
//
// A message that finds no room waits for it as long as the server runs: a
// host that pauses loses no signal. Since every message is empty, the
// waiting ones are only a count. At the server's end what the mailslot has
// room for goes out and the rest is dropped without any wait: the requests
// are in the request file already, and a message still in the mailslot, or
// the host's next start, makes the host read them.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/mailslot.h"
#include "platform/mutex.h"

namespace quillmar::data {

class HostSignal {
 public:
  // Sends through `mailslot` (the host's "'Velmora1'" for the process's
  // one; a test's stand-in otherwise).
  explicit HostSignal(std::unique_ptr<MailslotSender> mailslot);
  // End().
  ~HostSignal();
  HostSignal(const HostSignal&) = delete;
  HostSignal& operator=(const HostSignal&) = delete;

  // One message more; returns at once. Any thread.
  void Send() EXCLUDES(mutex_);
  // Returns once every message handed in so far has gone out or found no
  // reader; while the host's mailslot stays full, it keeps waiting. Any
  // thread but the sender's.
  void Drain() EXCLUDES(mutex_);
  // The server ends: the messages waiting go out as far as the mailslot
  // has room for them now, the rest are dropped, and the sender ends. Never
  // waits for the host. A later Send() starts a new sender. Any thread but
  // the sender's; not beside another End().
  void End() EXCLUDES(mutex_);

  // Messages handed in, gone out, found no reader, and dropped at the end.
  // Any thread.
  struct Counts {
    std::uint64_t handed = 0;
    std::uint64_t sent = 0;
    std::uint64_t no_reader = 0;
    std::uint64_t dropped = 0;
  };
  Counts counts() const EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);
  // Messages neither gone out nor given up yet.
  std::uint64_t waiting() const REQUIRES(mutex_) {
    return counts_.handed - counts_.sent - counts_.no_reader - counts_.dropped;
  }

  // Used by the sender thread alone, but for Interrupt().
  const std::unique_ptr<MailslotSender> mailslot_;
  mutable Mutex mutex_;
  CondVar wake_;     // the sender: a message came, or the end
  CondVar drained_;  // Drain(): the sender caught up
  Counts counts_ GUARDED_BY(mutex_);
  bool ending_ GUARDED_BY(mutex_) = false;
  // Started with the first message after the start or an End(). End()
  // joins it without the lock.
  std::thread sender_ GUARDED_BY(mutex_);
};

// The process's one, to the host's mailslot "'Velmora1'".
HostSignal& HostSignals();

}  // namespace quillmar::data
