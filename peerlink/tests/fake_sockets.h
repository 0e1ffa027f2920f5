// A socket layer that moves no bytes over any network: tests read what was
// written, feed what arrives, and drive the notices themselves.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/interfaces.h"
#include "peerlink/let_go.h"

namespace quillmar::peerlink::testing {

class FakeSockets : public SocketLayer {
 public:
  struct Conn {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    int serial = 0;            // one per Connect or Accept
    bool connected = false;    // the test delivered the connect notice
    std::string out;           // bytes written
    std::deque<std::string> in;  // bytes to be read
    bool peer_closed = false;
  };

  void SetEvents(SocketEvents*) override {}
  int BindDatagram(std::uint32_t, std::uint16_t port) override {
    datagram_binds.push_back(port);
    return busy_datagram_ports.count(port) ? busy_datagram_ports[port] : 0;
  }
  int BindStream(std::uint32_t, std::uint16_t port) override {
    stream_binds.push_back(port);
    return busy_stream_ports.count(port) ? busy_stream_ports[port] : 0;
  }
  int Listen(int b) override {
    backlog = b;
    const std::uint16_t port = stream_binds.empty() ? 0 : stream_binds.back();
    return busy_listen_ports.count(port) ? busy_listen_ports[port] : 0;
  }
  int StartNotifications() override { return 0; }
  void CloseListeners() override { ++listener_closes; }
  void CloseEverything() override {
    CloseListeners();
    while (!conns.empty()) Close(conns.begin()->first);
  }
  int SendDatagram(std::uint32_t ip, std::uint16_t port,
                   std::span<const std::uint8_t> bytes) override {
    datagrams.push_back({ip, port, std::string(bytes.begin(), bytes.end())});
    return 0;
  }
  int Connect(int conn, std::uint32_t ip, std::uint16_t port) override {
    if (connect_error) return connect_error;
    Conn c;
    c.ip = ip;
    c.port = port;
    c.serial = ++serial;
    conns[conn] = c;
    ++connects;
    return 0;
  }
  IoResult Send(int conn, std::span<const std::uint8_t> bytes) override {
    auto it = conns.find(conn);
    if (it == conns.end()) return {0, kWsaNotSocket};
    if (send_error) return {0, send_error};
    if (would_block || budget == 0) return {0, kWsaWouldBlock};
    const std::size_t n = std::min({bytes.size(), send_limit, budget});
    if (budget != std::numeric_limits<std::size_t>::max()) budget -= n;
    it->second.out.append(bytes.begin(), bytes.begin() + static_cast<long>(n));
    return {static_cast<std::int64_t>(n), 0};
  }
  IoResult SendParts(int conn, std::span<const std::span<const std::uint8_t>> parts) override {
    gathers.push_back(parts.size());
    return SocketLayer::SendParts(conn, parts);
  }
  // Lets go of the lock as the real layer does (the let-go hook runs
  // then), takes it again and writes, unless the connection was closed
  // meanwhile.
  IoResult SendPartsWithoutLock(int conn, std::span<const std::span<const std::uint8_t>> parts,
                                RecursiveMutex& held) override REQUIRES(held) {
    LetGo(held, LetGoPoint::kSocketWrite, [this] { ++unlocked_writes; });
    if (!conns.count(conn)) return {0, kWsaNotSocket};
    return SendParts(conn, parts);
  }
  int RequestWritable(int) override { return 0; }
  int Accept(int conn, std::uint32_t* ip) override {
    if (conn == 0) {
      ++dropped_accepts;
      return 0;
    }
    Conn c;
    c.ip = accept_ip;
    c.serial = ++serial;
    conns[conn] = c;
    last_accepted = conn;
    if (ip) *ip = accept_ip;
    return 0;
  }
  IoResult Receive(int conn, std::span<std::uint8_t> into) override {
    if (read_lock) {
      // As the real layer in a read notice: the lock is let go while the
      // bytes are copied, and the connection looked up again after.
      read_lock->AssertHeld();
      LetGo(*read_lock, LetGoPoint::kSocketRead, [] {});
    }
    auto it = conns.find(conn);
    if (it == conns.end()) return {0, kWsaNotSocket};
    Conn& c = it->second;
    if (c.in.empty()) return c.peer_closed ? IoResult{0, 0} : IoResult{0, kWsaWouldBlock};
    std::string& front = c.in.front();
    const std::size_t n = std::min(front.size(), into.size());
    std::memcpy(into.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) c.in.pop_front();
    return {static_cast<std::int64_t>(n), 0};
  }
  void ResumeReading(int conn) override { resumed.push_back(conn); }
  void Close(int conn) override {
    closed.push_back(conn);
    conns.erase(conn);
  }

  struct Datagram {
    std::uint32_t ip;
    std::uint16_t port;
    std::string bytes;
  };
  std::map<int, Conn> conns;
  std::vector<int> closed;
  std::vector<int> resumed;
  std::vector<std::size_t> gathers;  // parts of each gathered write
  int unlocked_writes = 0;
  // The lock that reads let go of (the engine's reads hold it once); null:
  // reads keep it.
  RecursiveMutex* read_lock = nullptr;
  std::vector<Datagram> datagrams;
  std::vector<std::uint16_t> datagram_binds, stream_binds;
  std::map<std::uint16_t, int> busy_datagram_ports, busy_stream_ports;
  // Ports that bind but cannot be listened on (another instance bound the
  // same port a moment earlier and listens on it).
  std::map<std::uint16_t, int> busy_listen_ports;
  int backlog = 0;
  int listener_closes = 0;
  int connect_error = 0;
  int send_error = 0;
  bool would_block = false;
  std::size_t send_limit = std::numeric_limits<std::size_t>::max();  // per call
  std::size_t budget = std::numeric_limits<std::size_t>::max();      // before would-block
  std::uint32_t accept_ip = 0x7F000001;
  int last_accepted = 0;
  int dropped_accepts = 0;
  int connects = 0;
  int serial = 0;
};

}  // namespace quillmar::peerlink::testing
