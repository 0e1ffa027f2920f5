// Mailslots: one-way message boxes between processes, named like
// "'Remote1'" (the apostrophes belong to the name). A mailslot is an AF_UNIX
// datagram socket of that name in the runtime folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quillmar {

// The receiving end. Only the thread that owns it may call it.
class MailslotReader {
 public:
  MailslotReader() = default;
  ~MailslotReader();
  MailslotReader(const MailslotReader&) = delete;
  MailslotReader& operator=(const MailslotReader&) = delete;

  // Creates the mailslot; a stale one of the same name is replaced.
  Status Create(std::string_view name);
  // True when a message was waiting; each message is reported once. The
  // message text goes to *message when given.
  bool Check(std::string* message = nullptr);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  // The socket, readable while a message waits, for a poll() that also
  // waits for other things; -1 when closed.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// How long a sender waits for room when the reader's queue is full.
inline constexpr int kMailslotSendWaitMs = 2000;

// Sends one message to the named mailslot; fails when nobody reads it. A
// reader whose queue is full (it holds a handful of messages) is waited for
// up to `wait_ms`, so a burst of messages is not cut short while a reader
// that has stopped reading cannot hold the sender for ever. Any thread.
Status MailslotSend(std::string_view name, std::string_view message,
                    int wait_ms = kMailslotSendWaitMs);

// The sending end of one mailslot, kept for many messages, for a sender
// that must lose no message to a reader that is slow to read: a message
// that finds the reader's queue full is refused at once, and the sender
// then waits for room as long as it takes, or until another thread cuts the
// wait short. An interface, so that a test can stand in a reader that never
// reads.
//
// TrySend() and WaitForRoom() belong to the thread that sends; Interrupt(),
// any thread.
class MailslotSender {
 public:
  enum class [[nodiscard]] Sent {
    kYes,
    kFull,      // the reader's queue holds all it can: nothing was sent
    kNoReader,  // nobody has the mailslot open: nothing was sent
  };
  virtual ~MailslotSender() = default;
  // Sends one message without waiting.
  virtual Sent TrySend(std::string_view message) = 0;
  // Returns once the reader's queue may have room (or the reader is gone),
  // or once Interrupt() was called, whichever comes first. An Interrupt()
  // that came while no wait ran ends the next wait at once.
  virtual void WaitForRoom() = 0;
  virtual void Interrupt() = 0;
};

// The sender to the mailslot `name`. It finds the mailslot by its name at
// its first message, and again after a reader that went away, so a reader
// that made the mailslot anew is found.
std::unique_ptr<MailslotSender> NewMailslotSender(std::string name);

}  // namespace quillmar
