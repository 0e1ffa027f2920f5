// A TCP relay for socket tests that understands the link's framing and
// misbehaves on cue: it cuts a connection in the middle of a packet, drops
// or duplicates a packet, or stalls before passing one on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace quillmar::peerlink::testing {

enum class FrameAction { kForward, kDrop, kDuplicate, kCut, kStall };

class FaultProxy {
 public:
  // Listens on listen_ip:port and relays every connection to
  // target_ip:port; `script` picks the action for the n-th packet (0-based,
  // counted over all connections).
  FaultProxy(std::uint32_t listen_ip, std::uint32_t target_ip, std::uint16_t port,
             std::function<FrameAction(int)> script);
  ~FaultProxy();
  bool listening() const { return listen_fd_ >= 0; }
  int frames() const { return frames_; }
  int connections() const { return connections_; }

 private:
  void AcceptLoop();
  void Relay(int client);

  std::uint32_t target_ip_;
  std::uint16_t port_;
  std::function<FrameAction(int)> script_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  std::atomic<int> connections_{0};
  Mutex mutex_;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::thread acceptor_;
};

}  // namespace quillmar::peerlink::testing
