// A blocking HTTP client over loopback for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::web::testing {

// The read time-out of clients that must get their answer however busy the
// machine is (a test's own cap ends only a hung server).
inline constexpr int kLongWaitMs = 120'000;

class Client {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `from` when
  // given (any of 127.0.0.0/8 stands for another client); reads time out
  // after timeout_ms.
  explicit Client(std::uint16_t port, int timeout_ms = 5000, const char* from = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Reads one reply (head and a body framed by Content-Length, chunks, or
  // the end of the connection). Empty when the connection closed first.
  std::string ReadReply();
  // Reads until the server closes; false on a time-out.
  bool WaitClosed();

 private:
  bool Fill();
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// One request on a new connection; the whole reply.
std::string Fetch(std::uint16_t port, std::string_view request, int timeout_ms = 5000);
// The body of a reply with its chunks undone.
std::string ReplyBody(const std::string& reply);

}  // namespace quillmar::web::testing
