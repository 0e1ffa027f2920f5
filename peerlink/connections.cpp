// The connection table: numbers, opening, finding and closing.
#include "peerlink/connections.h"

#include <cstdlib>

#include "peerlink/codes.h"

namespace quillmar::peerlink {

// False both for a number that is not a sending connection and for one that is open but not
// waiting for a write.
bool Connections::IsWaitingForWrite(int conn) const {
  auto it = sending_.find(conn);
  return it != sending_.end() && it->second.waiting_for_write;
}

// Gives 0 (kOk) for a number that is not an accepted connection, so an unknown number reads the
// same as a success.
int Connections::LastResult(int conn) const {
  auto it = accepted_.find(conn);
  return it == accepted_.end() ? 0 : it->second.rc;
}

// Scans every sending connection in ascending number order and stops at the first match; `conn`
// may be null, and it is written only on a match.
Connections::SendingConnection* Connections::FindSending(std::uint32_t ip, std::uint16_t port,
                                                    int* conn) {
  for (auto& [number, c] : sending_) {
    if (c.ip == ip && c.port == port) {
      if (conn) *conn = number;
      return &c;
    }
  }
  return nullptr;
}

// The pointer points into the map node and stays usable until that entry is erased; inserting
// other entries into a std::map does not move it.
Connections::SendingConnection* Connections::Sending(int conn) {
  auto it = sending_.find(conn);
  return it == sending_.end() ? nullptr : &it->second;
}

std::vector<int> Connections::SendingTo(const NetID& id) const {
  std::vector<int> conns;
  for (const auto& [conn, c] : sending_) {
    if (c.net_id == id) conns.push_back(conn);
  }
  return conns;
}

// The address comes from the peer table. An unknown peer (address 0) is refused before any
// connection number is used up.
int Connections::CreatePeerNetSendingSocket(const NetID& id) {
  const std::uint32_t ip = env_.peers->AddressOf(id);
  if (ip == 0) return kAddressNotFound;
  int conn = 0;
  // Tries each of the 1000 numbers at most once, starting at next_sending_conn_. The cursor moves
  // on even past a taken number and wraps from kLastSendingConn to kFirstSendingConn. Example: the
  // cursor is at 6095, which is taken, and 5096 is free, so conn becomes 5096 and the cursor ends
  // at 5097.
  for (int tries = 0; tries <= kLastSendingConn - kFirstSendingConn; ++tries) {
    const int candidate = next_sending_conn_;
    next_sending_conn_ = next_sending_conn_ >= kLastSendingConn ? kFirstSendingConn
                                                                : next_sending_conn_ + 1;
    if (!sending_.count(candidate)) {
      conn = candidate;
      break;
    }
  }
  // Every number in the range is at least 5096, so 0 can only mean that none of them was free.
  if (conn == 0) {
    env_.log->Error("ERROR: Exceeded Maximum Sending Sockets.");
    return kTooManySendingSockets;
  }
  // A failed connect returns the socket layer's code with nothing added to the table. The cursor
  // has still moved on, but no serial is used up.
  if (int rc = env_.sockets->Connect(conn, ip, id.sport); rc != 0) {
    env_.log->Error("Error connecting to machine with IP = " + DottedAddress(ip) +
                    " SPort = " + std::to_string(id.sport));
    return rc;
  }
  // The entry is added only after a successful connect, which keeps a number in the table exactly
  // while its socket is open.
  SendingConnection c;
  c.serial = ++sending_serial_;
  c.net_id = id;
  c.ip = ip;
  c.port = id.sport;
  c.last_used = Now();
  sending_.emplace(conn, std::move(c));
  return kOk;
}

// The port is copied out before erase, because erase destroys the entry that holds it.
std::optional<std::uint16_t> Connections::CloseSending(int conn) {
  MayClose();
  auto it = sending_.find(conn);
  if (it == sending_.end()) return std::nullopt;
  env_.sockets->Close(conn);
  const std::uint16_t port = it->second.port;
  sending_.erase(it);
  return port;
}

// A failed notification is returned unchanged, and nothing is taken from the backlog.
int Connections::Accept(int error, std::size_t per_address) {
  OnEngineThread();
  if (error != 0) {
    env_.log->Error("Accept notification error " + std::to_string(error));
    return error;
  }
  int conn = 0;
  // Picks the lowest free number from 4096 to 5095.
  for (int n = kFirstAcceptedConn; n <= kLastAcceptedConn; ++n) {
    if (!accepted_.count(n)) {
      conn = n;
      break;
    }
  }
  if (conn == 0) {
    env_.log->Error("ERROR: Run out of avaliable Messages");
    env_.sockets->Accept(0, nullptr);  // take it off the backlog, or it would be reported forever
    return kTooManyListeningSockets;
  }
  std::uint32_t ip = 0;
  if (int rc = env_.sockets->Accept(conn, &ip); rc != 0) {
    env_.log->Error("Accept Error - Invalid Socket " + std::to_string(rc));
    return rc;
  }
  // One device may not take the connections (and their receive buffers)
  // of everybody: a few per address are all that the instances of one
  // machine need. A new one closes the oldest, which is the one its sender
  // has most likely given up (packets it left unread come again).
  std::size_t from_there = 0;
  // Numbers start at 4096, so 0 marks "none yet". Example: three connections from this address
  // with serials 7, 9 and 12, and per_address 3: from_there is 3, which reaches the limit, so the
  // connection with serial 7 is closed.
  int oldest = 0;
  for (const auto& [number, open] : accepted_) {
    if (open.from_ip != ip) continue;
    ++from_there;
    if (oldest == 0 || open.serial < accepted_.at(oldest).serial) oldest = number;
  }
  // The new connection is not in accepted_ yet, so it is neither counted nor chosen here. If
  // from_there is 0, oldest stays 0, and the close finds no entry and does nothing.
  if (from_there >= per_address) {
    env_.log->Error("Closed the oldest of " + std::to_string(from_there) + " connections from " +
                    DottedAddress(ip) + " for a new one");
    ClosePeerNetListeningSockets(oldest);
  }
  AcceptedConnection c;
  // The serial is incremented before use, so the first one is 1.
  c.serial = ++accepted_serial_;
  c.from_ip = ip;
  c.buffer.resize(kStreamBufferSize);
  c.last_used = Now();
  accepted_.emplace(conn, std::move(c));
  return kOk;
}

Connections::AcceptedConnection* Connections::Accepted(int conn) {
  auto it = accepted_.find(conn);
  return it == accepted_.end() ? nullptr : &it->second;
}

std::vector<int> Connections::AcceptedFrom(std::uint32_t ip) const {
  std::vector<int> conns;
  for (const auto& [conn, c] : accepted_) {
    if (c.from_ip == ip) conns.push_back(conn);
  }
  return conns;
}

std::vector<std::pair<int, std::uint32_t>> Connections::PausedReaders() const {
  std::vector<std::pair<int, std::uint32_t>> paused;
  for (const auto& [conn, c] : accepted_) {
    if (c.paused) paused.emplace_back(conn, c.from_ip);
  }
  return paused;
}

// Paused connections are not read, so without this they would look idle to IdleConnections.
void Connections::TouchPausedReaders(std::int32_t now) {
  for (auto& [conn, c] : accepted_) {
    if (c.paused) c.last_used = now;
  }
}

// The guard keeps each pause counted once, so the receive side's holdings match the number of
// paused connections.
void Connections::Pause(AcceptedConnection& c) {
  if (c.paused) return;
  c.paused = true;
  ReaderHeldBack(c.from_ip);
}

void Connections::Unpause(AcceptedConnection& c) {
  if (!c.paused) return;
  c.paused = false;
  ReaderGoesOn(c.from_ip);
}

void Connections::ClosePeerNetListeningSockets(int conn) {
  MayClose();
  auto it = accepted_.find(conn);
  if (it == accepted_.end()) return;
  // The pause is undone before erase, so the receive side's count also drops when a paused
  // connection closes. An unknown number is ignored.
  Unpause(it->second);
  accepted_.erase(it);
  env_.sockets->Close(conn);
}

void Connections::IdleConnections(std::int32_t now, std::int32_t timeout,
                                  std::vector<int>* sending, std::vector<int>* accepted) const {
  // Uses the absolute distance. Example: last_used 100, now 400 and timeout 250 give 300 > 250, so
  // the connection is idle. The lists are filled in descending number order.
  auto idle = [&](std::int32_t last_used) { return std::abs(last_used - now) > timeout; };
  for (auto it = sending_.rbegin(); it != sending_.rend(); ++it) {
    if (idle(it->second.last_used)) sending->push_back(it->first);
  }
  for (auto it = accepted_.rbegin(); it != accepted_.rend(); ++it) {
    if (idle(it->second.last_used)) accepted->push_back(it->first);
  }
}

void Connections::CloseAllConnections() {
  MayClose();
  // The sockets are closed while the entries still exist; the maps are cleared only afterwards.
  for (auto& [conn, c] : sending_) env_.sockets->Close(conn);
  for (auto& [conn, c] : accepted_) env_.sockets->Close(conn);
  sending_.clear();
  accepted_.clear();
}

}  // namespace quillmar::peerlink
