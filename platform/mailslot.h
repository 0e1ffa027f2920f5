// Mailslots: one-way message boxes between processes, named like
// "'Remote1'" (the apostrophes belong to the name). A mailslot is an AF_UNIX
// datagram socket of that name in the runtime folder.
#pragma once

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

}  // namespace quillmar
