// Stream connections and the outgoing packet queue.
#include "peerlink/transport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "peerlink/codes.h"
#include "peerlink/let_go.h"
#include "platform/text.h"

namespace quillmar::peerlink {

std::string DottedAddress(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

std::optional<std::uint32_t> ParseDottedAddress(std::string_view text) {
  std::string s(text);
  in_addr a{};
  if (s.empty() || ::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

Transport::Transport(RecursiveMutex& lock, Env env) : lock_(lock), env_(std::move(env)) {
  if (!env_.engine) ThreadRuleBroken("a transport needs its engine", {__FILE__, __LINE__, __func__});
}

std::int32_t Transport::Now() const { return TimeOfDay(*env_.clock); }

std::size_t Transport::outgoing_unsent_count() const { return unsent_.size(); }

bool Transport::IsWaitingForWrite(int conn) const {
  auto it = sending_.find(conn);
  return it != sending_.end() && it->second.waiting_for_write;
}

int Transport::LastResult(int conn) const {
  auto it = accepted_.find(conn);
  return it == accepted_.end() ? 0 : it->second.rc;
}

Transport::SendingConnection* Transport::FindSending(std::uint32_t ip, std::uint16_t port,
                                                    int* conn) {
  for (auto& [number, c] : sending_) {
    if (c.ip == ip && c.port == port) {
      if (conn) *conn = number;
      return &c;
    }
  }
  return nullptr;
}

std::size_t Transport::QueuedFor(std::uint32_t watch) const {
  auto it = watched_.find(watch);
  return it == watched_.end() ? 0 : it->second.queued;
}

bool Transport::WatchGone(std::uint32_t watch) const {
  auto it = watched_.find(watch);
  return it != watched_.end() && it->second.gone;
}

void Transport::DropWatched(std::uint32_t watch) {
  if (watch == 0) return;
  std::vector<QueueWatch> freed;
  for (auto it = outgoing_.begin(); it != outgoing_.end();) {
    it = it->second.watch.id == watch ? EraseOutgoing(it, &freed) : std::next(it);
  }
  watched_.erase(watch);
}

void Transport::ReceiverGone(const NetID& id, int error) {
  std::vector<QueueWatch> freed;
  for (auto it = outgoing_.begin(); it != outgoing_.end();) {
    const bool watched = it->second.net_id == id && it->second.watch.id != 0;
    it = watched ? EraseOutgoing(it, &freed, true) : std::next(it);
  }
  if (freed.empty()) return;
  env_.log->Always("The receiver of " + std::to_string(freed.size()) +
                   " reply set(s) has gone (error " + std::to_string(error) +
                   "): their packets leave the queue");
  NotifyWatches(freed);
}

std::map<Transport::OutKey, Transport::OutPacket>::iterator Transport::EraseOutgoing(
    std::map<OutKey, OutPacket>::iterator it, std::vector<QueueWatch>* freed, bool gone) {
  const QueueWatch w = it->second.watch;
  if (w.id != 0) {
    auto count = watched_.find(w.id);
    if (count != watched_.end()) {
      if (gone) count->second.gone = true;
      if (--count->second.queued == 0 && !count->second.gone) watched_.erase(count);
    }
    const bool listed = std::any_of(freed->begin(), freed->end(),
                                    [&](const QueueWatch& f) { return f.id == w.id; });
    if (!listed) freed->push_back(w);
  }
  EraseUnsent(it->first);
  RecycleRaw(it->second.raw);
  return EraseOutgoingNode(it);
}

void Transport::RecycleRaw(std::shared_ptr<BufferPool::Buffer>& raw) {
  // Still in use when a connection is writing it: then it is simply freed
  // with its last holder.
  if (raw && raw.use_count() == 1) {
    pool_.Give(std::move(*raw));
    spare_raws_.Give(std::move(raw));
  }
  raw.reset();
}

bool Transport::InsertOutgoing(const OutKey& key, OutPacket packet) {
  auto node = spare_outgoing_.Take();
  if (node.empty()) return outgoing_.emplace(key, std::move(packet)).second;
  node.key() = key;
  node.mapped() = std::move(packet);
  auto [where, inserted, left] = outgoing_.insert(std::move(node));
  if (!inserted) spare_outgoing_.Give(std::move(left));
  return inserted;
}

bool Transport::InsertUnsent(const OutKey& key) {
  auto node = spare_unsent_.Take();
  if (node.empty()) return unsent_.insert(key).second;
  node.value() = key;
  auto [where, inserted, left] = unsent_.insert(std::move(node));
  if (!inserted) spare_unsent_.Give(std::move(left));
  return inserted;
}

std::map<Transport::OutKey, Transport::OutPacket>::iterator Transport::EraseOutgoingNode(
    std::map<OutKey, OutPacket>::iterator it) {
  const auto next = std::next(it);
  auto node = outgoing_.extract(it);
  node.mapped().raw.reset();
  spare_outgoing_.Give(std::move(node));
  return next;
}

void Transport::EraseUnsent(const OutKey& key) {
  auto it = unsent_.find(key);
  if (it == unsent_.end()) return;
  spare_unsent_.Give(unsent_.extract(it));
}

void Transport::NotifyWatches(const std::vector<QueueWatch>& freed) {
  for (const QueueWatch& w : freed) PostEvent(w.thread, w.event);
}

void Transport::PostEvent(std::int32_t thread, std::int32_t event) {
  if (cutting_ > 0) {
    held_events_.emplace_back(thread, event);
  } else {
    env_.threads->Post(thread, event);
  }
}

void Transport::FlushEvents() {
  if (held_events_.empty()) return;
  // The events go out without the lock (when it is held once): waking an
  // owner costs a system call, and the woken owner wants the lock at once.
  // The thread directory has its own lock; the list is taken out first, so
  // events held meanwhile (none: only this thread cuts) would wait for the
  // next flush.
  std::vector<std::pair<std::int32_t, std::int32_t>> events;
  events.swap(held_events_);
  ThreadDirectory* threads = env_.threads;
  LetGo(lock_, LetGoPoint::kPostEvents, [&events, threads] {
    for (const auto& [thread, event] : events) threads->Post(thread, event);
  });
  events.clear();
  if (held_events_.empty()) held_events_.swap(events);  // keeps its room
}

int Transport::SendDataPacket(const NetID& to, const NetPacketType& packet,
                              const QueueWatch& watch, bool let_go) {
  DataPacketContext ctx;
  ctx.from = *env_.own_id;
  // The net name is set before the engine starts and stays while it runs.
  ctx.own_net_name = *env_.own_net_name;
  std::vector<std::uint8_t> raw = pool_.Take();
  // The bytes (a whole payload's copy) are built without the lock when the
  // caller allows it: they come from the caller's own record, and the
  // engine thread writing the packets before this one takes the lock
  // meanwhile instead of waiting for the copy. The packet is numbered once
  // the lock is held again, so ids follow the queue's order.
  // A length of -1 asks for the payload's blanks to be counted off the
  // whole field: long as well.
  const bool long_copy = packet.bin_data_len < 0 ||
                         static_cast<std::size_t>(packet.bin_data_len) > kCopyWithoutLockBytes;
  const Clock& clock = *env_.clock;  // any thread may read it
  const auto build = [&] {
    // One reading of the clock for both stamps: the local time costs a
    // conversion each, and two readings could fall either side of midnight.
    const LocalTime now = clock.Now();
    ctx.sent_date = DayNumberOf(now);
    ctx.sent_time = TimeOfDay(now);
    return MakeRawDataPacket(packet, ctx, &raw);
  };
  if (int rc = let_go && long_copy ? LetGo(lock_, LetGoPoint::kBuildPacket, build) : build(); rc != kOk) {
    pool_.Give(std::move(raw));
    return rc;
  }
  StampDataPacket(raw, current_packet_id_, GetLowestUnAckPeerNetPacketID(to));
  int rc = SendPeerNetAsyncTCPMsg(to, std::move(raw), current_packet_id_, watch);
  if (rc == kOk) ++current_packet_id_;
  return rc;
}

int Transport::SendPeerNetAsyncTCPMsg(const NetID& to, std::vector<std::uint8_t> raw,
                                      std::int32_t packet_id, const QueueWatch& watch) {
  const std::uint32_t ip = env_.peers->AddressOf(to);
  if (ip == 0) return kAddressNotFound;
  if (raw.empty()) return kOk;
  int conn = 0;
  if (!FindSending(ip, to.sport, &conn)) {
    if (int rc = CreatePeerNetSendingSocket(to); rc != kOk) return rc;
    FindSending(ip, to.sport, &conn);
  }
  const std::size_t size = raw.size();
  if (packet_id == 0) DropOldestWaitingAck(to);
  const OutKey key = packet_id == 0 ? OutKey{0, ++ack_counter_} : OutKey{packet_id, 0};
  OutPacket p;
  p.net_id = to;
  p.original_time = p.last_send_time = Now();
  // The buffer goes into a holder let go by an earlier packet when there
  // is one.
  p.raw = spare_raws_.Take();
  if (p.raw) {
    *p.raw = std::move(raw);
  } else {
    p.raw = std::make_shared<BufferPool::Buffer>(std::move(raw));
  }
  if (packet_id != 0) p.watch = watch;
  if (!InsertOutgoing(key, std::move(p)) || !InsertUnsent(key)) {
    env_.log->Error("Error. Could not add to qAutoOutGoingPacketsList (id queued twice)");
    return kQueueError;
  }
  if (packet_id != 0 && watch.id != 0) ++watched_[watch.id].queued;
  auto it = sending_.find(conn);
  if (it == sending_.end() || !it->second.connected || it->second.waiting_for_write ||
      it->second.broken != 0) {
    return kOk;
  }
  // A write pass copying into this connection right now (without the lock)
  // looks for more once the bytes are out and takes this packet with them:
  // no second pass, and no wake-up of the engine for it.
  if (it->second.writing) return kOk;
  // A lone small packet (nothing else of this link queued or awaiting its
  // acknowledgement) goes out at once. Packets that follow one another go
  // to the engine's pass instead: while it writes, the sender queues the
  // next ones, and the pass gathers them into one send rather than a
  // system call (and a trip through the peer's TCP) each.
  // On the engine thread (an acknowledgement written while a read's
  // packets are cut) the pass runs as soon as this notice is done, and
  // writes without the lock: the owner collects meanwhile instead of
  // waiting for the system call, which on loopback carries the packet all
  // the way into the peer's socket.
  if (size <= kWriteAtOnceBytes && outgoing_.size() == 1 &&
      std::find(write_due_.begin(), write_due_.end(), conn) == write_due_.end() &&
      !env_.engine->InEngineThread()) {
    WriteOrClose(conn);
  } else {
    ScheduleWrite(conn);
  }
  return kOk;
}

void Transport::DropOldestWaitingAck(const NetID& to) {
  // Acknowledgement packets sort first (id 0), in the order queued; one
  // whose first bytes went out is finished whatever happens.
  std::size_t waiting = 0;
  auto oldest = outgoing_.end();
  for (auto it = outgoing_.begin(); it != outgoing_.end() && it->first.packet_id == 0; ++it) {
    if (!(it->second.net_id == to) || it->second.bytes_sent != 0) continue;
    if (oldest == outgoing_.end()) oldest = it;
    ++waiting;
  }
  if (waiting < kMaxWaitingAcks) return;
  env_.log->Info("Dropped an acknowledgement packet that waited unwritten for " +
                 DottedAddress(env_.peers->AddressOf(to)));
  std::vector<QueueWatch> freed;  // none: acknowledgements are not watched
  EraseOutgoing(oldest, &freed);
}

void Transport::ScheduleWrite(int conn) {
  if (std::find(write_due_.begin(), write_due_.end(), conn) == write_due_.end()) {
    write_due_.push_back(conn);
  }
  if (write_posted_) return;
  write_posted_ = env_.write_soon && env_.write_soon();
  if (!write_posted_) RunWritePass(false);
}

void Transport::RunWritePass(bool let_go) {
  // The posted pass runs on the engine; without one (no engine runs) the
  // caller that queued writes at once.
  if (let_go) OnEngineThread();
  write_posted_ = false;
  // Taken out first: a write may schedule another (a connection opened
  // again), which goes into the next pass.
  std::vector<int> due;
  due.swap(write_due_);
  for (int conn : due) {
    auto it = sending_.find(conn);
    if (it == sending_.end()) continue;
    if (it->second.broken != 0) {
      if (ClosesHere()) CloseBroken(conn, it->second.broken);
      continue;
    }
    if (it->second.connected && !it->second.waiting_for_write) WriteOrClose(conn, let_go);
  }
  due.clear();
  if (write_due_.empty()) write_due_.swap(due);  // keeps its room
}

void Transport::WriteOrClose(int conn, bool let_go) {
  const int rc = SendPeerNetAsyncTCPMsgWrite(conn, let_go);
  if (rc == kOk || rc == kNotAllDataSent || rc == kWsaWouldBlock) return;
  if (ClosesHere()) {
    CloseBroken(conn, rc);
    return;
  }
  // An owner's write at once: the engine closes the connection.
  auto it = sending_.find(conn);
  if (it == sending_.end()) return;
  it->second.broken = rc;
  ScheduleWrite(conn);
}

void Transport::CloseBroken(int conn, int error) {
  auto it = sending_.find(conn);
  if (it == sending_.end()) return;
  const NetID id = it->second.net_id;
  const bool was_connected = it->second.connected;
  SendingErrorCheck(conn, error);
  ClosePeerNetSendingSocket(conn);
  if (error == kWsaConnectionRefused) {
    // Nobody listens at its port any more: its instance has gone (a later
    // run has another identity), and reply sets for it stop.
    ReceiverGone(id, error);
    return;
  }
  // A connection that worked and broke, closed or reset (its instance
  // died with bytes unread, or something between cut it), while packets
  // for it still wait: a new connection at once tells a live instance (it
  // takes what is unsent, the rest comes again at the resend) from one
  // that has gone (refused). A connect that failed otherwise is not tried
  // again here: that waits for the resend pass.
  const bool waiting = std::any_of(outgoing_.begin(), outgoing_.end(),
                                   [&](const auto& e) { return e.second.net_id == id; });
  if (was_connected && waiting) CreatePeerNetSendingSocket(id);
}

int Transport::SendPeerNetAsyncTCPMsgWrite(int conn, bool let_go) {
  // The packets of one gathered write, and their bytes still to go. They
  // hold the buffers, which stay alive while the bytes go out without the
  // lock even when their packets are acknowledged or forgotten meanwhile.
  struct Piece {
    OutKey key;
    std::shared_ptr<BufferPool::Buffer> bytes;
    std::size_t from = 0;
  };
  std::vector<Piece> batch;
  std::vector<std::span<const std::uint8_t>> parts;
  int result = kOk;
  for (;;) {
    auto cit = sending_.find(conn);
    if (cit == sending_.end()) return result;
    SendingConnection* c = &cit->second;
    const std::uint64_t serial = c->serial;
    // What goes out in this call: the rest of a packet already started,
    // then the unsent packets of peers at this connection's address and
    // stream port in queue order (acknowledgement packets, id 0, first),
    // gathered into one send up to the batch's bounds.
    batch.clear();
    std::size_t batch_bytes = 0;
    if (c->partial) {
      batch.push_back({*c->partial, c->partial_bytes, c->partial_sent});
      batch_bytes = c->partial_bytes->size() - c->partial_sent;
    }
    for (const OutKey& key : unsent_) {
      if (batch.size() >= kGatherPackets || batch_bytes >= kGatherBytes) break;
      if (c->partial && key == *c->partial) continue;
      const OutPacket& p = outgoing_.find(key)->second;
      if (p.net_id.sport != c->port || env_.peers->AddressOf(p.net_id) != c->ip) continue;
      batch.push_back({key, p.raw, 0});
      batch_bytes += p.raw->size();
    }
    if (batch.empty()) return result;
    parts.clear();
    for (const Piece& piece : batch) {
      parts.push_back(std::span<const std::uint8_t>(*piece.bytes).subspan(piece.from));
    }
    IoResult r;
    if (let_go) {
      c->writing = true;
      r = env_.sockets->SendPartsWithoutLock(conn, parts, lock_);
    } else {
      r = env_.sockets->SendParts(conn, parts);
    }
    cit = sending_.find(conn);
    if (cit == sending_.end() || cit->second.serial != serial) {
      // Closed while the bytes went out without the lock: its packets go
      // out whole on the next connection.
      return kOk;
    }
    c = &cit->second;
    c->writing = false;
    // On an error nothing went out: a packet not yet started stays open to
    // the choice at the next write, when an acknowledgement queued
    // meanwhile goes first.
    if (r.error == kWsaWouldBlock) {
      env_.log->Info("Sending Asyc Packet returned 10035 WSAEWOULDBLOCK. Will send more data later.");
      c->waiting_for_write = true;
      return kWsaWouldBlock;
    }
    if (r.error != 0) {
      env_.log->Error("Error Sending Asyc Packet (connection was okay though) on socket = " +
                      std::to_string(conn));
      return r.error;
    }
    if (r.bytes <= 0) return kNotAllDataSent;
    env_.stats->all_bytes_sent += r.bytes;
    const std::int32_t now = Now();
    c->last_used = now;
    auto left = static_cast<std::size_t>(r.bytes);
    result = kOk;
    for (Piece& piece : batch) {
      const std::size_t size = piece.bytes->size();
      const std::size_t sent = piece.from + std::min(left, size - piece.from);
      left -= sent - piece.from;
      auto pit = outgoing_.find(piece.key);
      if (sent < size) {
        // The socket took part of this one: it is finished before anything
        // else goes out, so the receiver's framing holds even when it is
        // acknowledged or forgotten meanwhile. Try again at once: either
        // the socket takes more or it reports would-block, which brings a
        // write-ready notice; waiting for the next queued packet instead
        // could leave the rest lying until the resend pass.
        if (sent > 0) {
          c->partial = piece.key;
          c->partial_bytes = piece.bytes;
          c->partial_sent = sent;
          if (pit != outgoing_.end()) pit->second.bytes_sent = sent;
          result = kNotAllDataSent;
        }
        break;
      }
      if (c->partial && *c->partial == piece.key) {
        c->partial.reset();
        c->partial_bytes.reset();
        c->partial_sent = 0;
      }
      if (pit == outgoing_.end()) continue;  // acknowledged or forgotten meanwhile
      pit->second.bytes_sent = size;
      EraseUnsent(piece.key);
      if (piece.key.packet_id != 0) {
        ++env_.stats->data_packets_sent;
        pit->second.all_sent = true;
        pit->second.last_send_time = now;
      } else {
        ++env_.stats->ack_packets_sent;
        piece.bytes.reset();
        RecycleRaw(pit->second.raw);
        EraseOutgoingNode(pit);
      }
    }
  }
}

int Transport::CreatePeerNetSendingSocket(const NetID& id) {
  const std::uint32_t ip = env_.peers->AddressOf(id);
  if (ip == 0) return kAddressNotFound;
  int conn = 0;
  for (int tries = 0; tries <= kLastSendingConn - kFirstSendingConn; ++tries) {
    const int candidate = next_sending_conn_;
    next_sending_conn_ = next_sending_conn_ >= kLastSendingConn ? kFirstSendingConn
                                                                : next_sending_conn_ + 1;
    if (!sending_.count(candidate)) {
      conn = candidate;
      break;
    }
  }
  if (conn == 0) {
    env_.log->Error("ERROR: Exceeded Maximum Sending Sockets.");
    return kTooManySendingSockets;
  }
  if (int rc = env_.sockets->Connect(conn, ip, id.sport); rc != 0) {
    env_.log->Error("Error connecting to machine with IP = " + DottedAddress(ip) +
                    " SPort = " + std::to_string(id.sport));
    return rc;
  }
  SendingConnection c;
  c.serial = ++sending_serial_;
  c.net_id = id;
  c.ip = ip;
  c.port = id.sport;
  c.last_used = Now();
  sending_.emplace(conn, std::move(c));
  return kOk;
}

int Transport::CheckForOutGoingPeerNetPackets(const NetID& id) {
  OnEngineThread();
  const std::uint32_t ip = env_.peers->AddressOf(id);
  if (ip == 0) {
    env_.log->Error("IP Address Not Found: Could not find IP Address in qAutoNetID");
    return kAddressNotFound;
  }
  bool unsent = false;
  for (const auto& [key, p] : outgoing_) {
    if (p.net_id == id && !p.all_sent) {
      unsent = true;
      break;
    }
  }
  if (!unsent || FindSending(ip, id.sport, nullptr)) return kOk;
  env_.log->Info("Need to create a socket to send unsent packet(s). IP = " + DottedAddress(ip));
  return CreatePeerNetSendingSocket(id);
}

void Transport::SendingErrorCheck(int conn, int error) {
  if (error == 0) return;
  auto it = sending_.find(conn);
  if (it == sending_.end()) return;
  if (error == kWsaConnectionAborted || error == kWsaConnectionReset) {
    env_.log->Info("Hard Abort on Connection from Remote Side. ( " + std::to_string(error) + " )");
  } else {
    env_.log->Error("Sending connection error " + std::to_string(error));
  }
  const NetID id = it->second.net_id;
  for (const auto& [key, p] : outgoing_) {
    if (p.net_id == id) {
      env_.peers->HandleSendError(error, id);
      break;
    }
  }
}

int Transport::SSPeerNet_AsyncWrite(int conn, SendingEvent event, int error) {
  OnEngineThread();
  auto it = sending_.find(conn);
  if (it == sending_.end()) {
    env_.log->Info(
        "Warning: SocketDead - Got a message for a socket that is no longer in "
        "qAutoSendingSockets.Message = " + std::to_string(conn));
    return kSocketDead;
  }
  it->second.last_used = Now();
  if (it->second.broken != 0) {
    // A write on an owner's thread found it broken already.
    CloseBroken(conn, it->second.broken);
    return kOk;
  }
  switch (event) {
    case SendingEvent::kWritable: {
      it->second.waiting_for_write = false;
      if (error != 0) {
        CloseBroken(conn, error);
        return kOk;
      }
      ScheduleWrite(conn);
      return kOk;
    }
    case SendingEvent::kConnected:
      if (error != 0) {
        CloseBroken(conn, error);
      } else {
        it->second.connected = true;
      }
      return kOk;
    case SendingEvent::kClosed:
      CloseBroken(conn, error);
      return kOk;
  }
  return kOk;
}

void Transport::ClosePeerNetSendingSocket(int conn) {
  MayClose();
  auto it = sending_.find(conn);
  if (it == sending_.end()) return;
  env_.sockets->Close(conn);
  // The receiver cuts packets from the start of each stream: a packet that
  // went out only in part starts again from its first byte on the next
  // connection.
  for (auto& [key, p] : outgoing_) {
    if (!p.all_sent && p.net_id.sport == it->second.port) p.bytes_sent = 0;
  }
  sending_.erase(it);
}

int Transport::SSPeerNet_AsyncAccept(int error) {
  OnEngineThread();
  if (error != 0) {
    env_.log->Error("Accept notification error " + std::to_string(error));
    return error;
  }
  int conn = 0;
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
  int oldest = 0;
  for (const auto& [number, open] : accepted_) {
    if (open.from_ip != ip) continue;
    ++from_there;
    if (oldest == 0 || open.serial < accepted_.at(oldest).serial) oldest = number;
  }
  if (from_there >= holdings_.limits().connections_per_address) {
    env_.log->Error("Closed the oldest of " + std::to_string(from_there) + " connections from " +
                    DottedAddress(ip) + " for a new one");
    ClosePeerNetListeningSockets(oldest);
  }
  AcceptedConnection c;
  c.serial = ++accepted_serial_;
  c.from_ip = ip;
  c.buffer.resize(kStreamBufferSize);
  c.last_used = Now();
  accepted_.emplace(conn, std::move(c));
  return kOk;
}

int Transport::PeerNet_SS_AsyncReadDetails(int conn) {
  OnEngineThread();
  auto it = accepted_.find(conn);
  if (it == accepted_.end()) {
    env_.log->Info(
        "Warning: SocketDead - Got a message for a socket that is no longer in "
        "qAutoListeningSockets.Message = " + std::to_string(conn));
    return kSocketDead;
  }
  AcceptedConnection& c = it->second;
  c.last_used = Now();
  // A paused connection is left unread: the socket layer reports it again
  // only once ResumePausedReaders asks for it.
  if (c.paused) return kOk;
  IoResult r{0, 0};
  if (c.size < c.buffer.size()) {
    // The socket layer may let go of the lock while it copies the bytes
    // in (owner threads collect meanwhile); only this thread changes the
    // accepted connections, so the entry is still there afterwards.
    r = env_.sockets->Receive(
        conn, std::span<std::uint8_t>(c.buffer).subspan(c.size, c.buffer.size() - c.size));
  }
  if (r.error == kWsaWouldBlock) return kOk;
  if (r.bytes > 0) {
    c.size += static_cast<std::size_t>(r.bytes);
    env_.stats->all_bytes_received += r.bytes;
    CutPackets(conn);
    return kOk;
  }
  // The peer closed (or reset) the connection: hand over what is complete.
  if (r.error != 0) env_.log->Info("Accepted connection closed with error " + std::to_string(r.error));
  CutPackets(conn);
  ClosePeerNetListeningSockets(conn);
  return kOk;
}

void Transport::CutPackets(int conn) {
  ++cutting_;
  CutPacketsHeld(conn);
  if (--cutting_ == 0) FlushEvents();
}

void Transport::CutPacketsHeld(int conn) {
  auto it = accepted_.find(conn);
  if (it == accepted_.end()) return;
  // Packets are handed over in place, straight from the receive buffer. The
  // buffer leaves the table meanwhile: a packet's handling may reach back
  // into the table (and could close this very connection).
  std::vector<std::uint8_t> buffer = std::move(it->second.buffer);
  std::size_t start = it->second.start;
  const std::size_t size = it->second.size;
  // The read's data packets are parsed and their entries built first,
  // without the lock, so that owners collect meanwhile; the loop below then
  // files them in order under the lock, with every check as for a packet
  // built there.
  std::vector<PreparedPacket> prepared;
  if (!it->second.paused) {
    const std::uint64_t serial = it->second.serial;
    prepared = PrepareDataPackets(std::span<const std::uint8_t>(buffer.data(), size), start,
                                  it->second.from_ip);
    it = accepted_.find(conn);
    if (it == accepted_.end() || it->second.serial != serial) {
      // Closed meanwhile: nothing of it is handed over.
      for (PreparedPacket& pp : prepared) RecycleInMsgNode(std::move(pp.node));
      return;
    }
  }
  std::size_t next_prepared = 0;
  // Entries built and not filed (the connection paused or closed before
  // them) go back to be used again.
  const auto recycle_rest = [&]() REQUIRES(lock_) {
    for (; next_prepared < prepared.size(); ++next_prepared) {
      RecycleInMsgNode(std::move(prepared[next_prepared].node));
    }
  };
  for (;;) {
    AcceptedConnection& c = it->second;
    if (c.paused || size - start < kPacketInfoSize) break;
    const std::span<const std::uint8_t> rest(buffer.data() + start, size - start);
    const PacketInfo info = ReadPacketInfo(rest.first(kPacketInfoSize));
    if (info.compatible_version != kCompatibleVersion) {
      env_.log->Error(
          "Error. Incompatable NetKit DLL (PeerNet) Packet version received on Streamed "
          "connection from IP = " + DottedAddress(c.from_ip));
      c.rc = kIncompatibleVersion;
      ++env_.stats->packets_refused;
      ClosePeerNetListeningSockets(conn);
      recycle_rest();
      return;
    }
    // A length that no packet of this format can have cannot be framed:
    // nothing after it can be trusted, so the stream ends here.
    if (!Frameable(info)) {
      env_.log->Error("Error. Stream packet length out of range from IP = " +
                      DottedAddress(c.from_ip) + " Length = " + std::to_string(info.packet_length));
      c.rc = kCorruptPacket;
      ++env_.stats->packets_refused;
      ClosePeerNetListeningSockets(conn);
      recycle_rest();
      return;
    }
    const auto length = static_cast<std::size_t>(info.packet_length);
    if (rest.size() < length) break;
    const std::span<const std::uint8_t> packet = rest.first(length);
    // A data packet would add to what its address holds: when that may
    // not grow now, the connection waits with the packet unread.
    if (info.packet_type == kDataPacket && !AdmitDataPacket(c.from_ip, packet)) {
      Pause(c);
      break;
    }
    PreparedPacket* built = nullptr;
    if (next_prepared < prepared.size() && prepared[next_prepared].offset == start) {
      built = &prepared[next_prepared++];
    }
    start += length;
    // A packet that its checks refuse is dropped, and the stream goes on
    // with the packets after it: only a foreign version ends it (above).
    const int rc = AcceptNewMsg(packet, c.from_ip, built, /*admitted=*/true);
    // Not filed (a duplicate, dropped, or refused): used again.
    if (built) RecycleInMsgNode(std::move(built->node));
    it = accepted_.find(conn);
    if (it == accepted_.end()) {
      recycle_rest();
      return;
    }
    it->second.rc = rc;
  }
  recycle_rest();
  AcceptedConnection& c = it->second;
  // What is left is less than one packet (or waits behind a pause). It
  // moves to the front only when the room behind it could no longer take a
  // whole packet, so most reads move nothing.
  if (start == size) {
    c.start = c.size = 0;
  } else if (buffer.size() - size < kMaxStreamPacket) {
    std::memmove(buffer.data(), buffer.data() + start, size - start);
    c.start = 0;
    c.size = size - start;
  } else {
    c.start = start;
    c.size = size;
  }
  c.buffer = std::move(buffer);
}

std::vector<Transport::PreparedPacket> Transport::PrepareDataPackets(
    std::span<const std::uint8_t> buffer, std::size_t start, std::uint32_t from_ip) {
  std::vector<PreparedPacket> prepared;
  // Framing only: where each complete data packet starts.
  for (std::size_t at = start; buffer.size() - at >= kPacketInfoSize;) {
    const PacketInfo info = ReadPacketInfo(buffer.subspan(at, kPacketInfoSize));
    if (info.compatible_version != kCompatibleVersion || !Frameable(info)) break;
    const auto length = static_cast<std::size_t>(info.packet_length);
    if (buffer.size() - at < length) break;
    if (info.packet_type == kDataPacket) {
      PreparedPacket& pp = prepared.emplace_back();
      pp.offset = at;
      pp.node = TakeInMsgNode();
      pp.node.mapped().payload = pool_.Take();
    }
    at += length;
  }
  if (prepared.empty()) return prepared;
  // The entries and the receive buffer belong to this thread alone; the
  // parse and the copies need nothing of the link.
  LetGo(lock_, LetGoPoint::kPrepareRead, [&prepared, buffer, from_ip] {
    for (PreparedPacket& pp : prepared) {
      const std::size_t length = ReadPacketInfo(buffer.subspan(pp.offset, kPacketInfoSize))
                                     .packet_length;
      pp.parse_rc = ParseDataPacketView(buffer.subspan(pp.offset, length), &pp.view);
      if (pp.parse_rc != kOk) continue;
      InMsg& m = pp.node.mapped();
      FillInMsg(pp.view, from_ip, std::move(m.payload), &pp.node.key(), &m);
    }
  });
  return prepared;
}

bool Transport::AdmitDataPacket(std::uint32_t ip, std::span<const std::uint8_t> packet) {
  switch (holdings_.Admit(ip)) {
    case Holdings::Admission::kTake:
      return true;
    case Holdings::Admission::kEvictFirst:
      // The total is full and `ip` holds less than its share: the address
      // holding the most makes room at once, so that no device waits for
      // the others.
      if (const std::optional<std::uint32_t> victim = holdings_.Victim(ip)) {
        DropAddress(*victim, ip);
      }
      return true;
    case Holdings::Admission::kHoldBack:
      return DrainsHeldBackMembers(ip, packet);
  }
  return false;
}

bool Transport::DrainsHeldBackMembers(std::uint32_t ip,
                                      std::span<const std::uint8_t> packet) const {
  if (holdings_.ready(ip) > 0) return false;
  DataPacketView p;
  if (ParseDataPacketView(packet, &p) != kOk) return true;  // refused by its checks
  if (!(p.options & kSetMember) || p.packet_number <= 0) return false;
  const std::string_view service = Clip(p.service_name);
  auto [first, last] = order_info_.equal_range(std::string(service));
  for (auto set = first; set != last; ++set) {
    const OrderInfo& o = set->second;
    if (!(o.from == p.from) || o.from_thread != p.from_thread || o.set_number != p.set_number) {
      continue;
    }
    if (o.finished != 0 || o.expected_packet_number != p.packet_number) return false;
    // Only when members after it wait: taking it lets them drain.
    auto later = in_msgs_.lower_bound(
        InKey{p.from, p.from_thread, std::string(service), p.set_number, p.packet_number + 1});
    return later != in_msgs_.end() && later->first.from == p.from &&
           later->first.from_thread == p.from_thread && later->first.service_name == service &&
           later->first.set_number == p.set_number;
  }
  return false;
}

void Transport::MarkReady(InMsg& m) {
  if (m.ready) return;
  m.ready = true;
  holdings_.AddReady(m.from_ip);
}

void Transport::Pause(AcceptedConnection& c) {
  if (c.paused) return;
  c.paused = true;
  holdings_.AddHeldBack(c.from_ip, env_.clock->MonotonicMs());
}

void Transport::Unpause(AcceptedConnection& c) {
  if (!c.paused) return;
  c.paused = false;
  holdings_.RemoveHeldBack(c.from_ip);
}

void Transport::Hold(std::uint32_t ip, std::size_t bytes) { holdings_.AddBytes(ip, bytes); }

void Transport::Release(std::uint32_t ip, std::size_t bytes) {
  if (holdings_.RemoveBytes(ip, bytes)) PostResume();
}

void Transport::HoldId(std::uint32_t ip) { holdings_.AddId(ip); }

void Transport::ReleaseId(std::uint32_t ip) {
  if (holdings_.RemoveId(ip)) PostResume();
}

void Transport::PostResume() {
  if (resume_posted_ || !env_.resume_reading) return;
  resume_posted_ = true;
  env_.resume_reading();
}

void Transport::ResumePausedReaders() {
  OnEngineThread();
  resume_posted_ = false;
  std::vector<int> due;
  for (const auto& [conn, c] : accepted_) {
    if (!c.paused) continue;
    // Everything ready was taken: the packet it waits with may be the one
    // that held-back members wait for (CutPackets sees whether it is).
    if (holdings_.MayResume(c.from_ip) || holdings_.ready(c.from_ip) == 0) due.push_back(conn);
  }
  for (int conn : due) {
    auto it = accepted_.find(conn);
    if (it == accepted_.end() || !it->second.paused) continue;
    Unpause(it->second);
    CutPackets(conn);
    it = accepted_.find(conn);
    if (it != accepted_.end() && !it->second.paused) env_.sockets->ResumeReading(conn);
  }
}

void Transport::CheckPausedReaders() {
  OnEngineThread();
  if (holdings_.held_back() == 0) return;
  for (auto& [conn, c] : accepted_) {
    if (c.paused) c.last_used = Now();  // held back, not idle
  }
  for (std::uint32_t ip : holdings_.Stalled(env_.clock->MonotonicMs())) {
    DropAddress(ip, std::nullopt);
  }
}

void Transport::DropAddress(std::uint32_t ip, std::optional<std::uint32_t> for_ip) {
  const std::string what = std::to_string(holdings_.bytes(ip)) + " bytes and " +
                           std::to_string(holdings_.ids(ip)) + " packet ids";
  if (for_ip) {
    env_.log->Always("Evicted what the peers at " + DottedAddress(ip) + " sent: " + what +
                     ", the most of any address while all addresses together held their fill, "
                     "to make room for " + DottedAddress(*for_ip) + "; its connections are closed");
    ++evicted_addresses_;
  } else {
    env_.log->Always("Dropped what the peers at " + DottedAddress(ip) + " sent: " + what +
                     " held for " + std::to_string(holdings_.limits().stall_drop_ms / 1000) +
                     " s without any taken; its connections are closed");
    ++dropped_addresses_;
  }
  for (auto it = in_msgs_.begin(); it != in_msgs_.end();) {
    it = it->second.from_ip == ip ? EraseInMsg(it) : std::next(it);
  }
  for (auto it = order_info_.begin(); it != order_info_.end();) {
    it = it->second.ip == ip ? EraseOrderInfo(it) : std::next(it);
  }
  for (auto it = received_.begin(); it != received_.end();) {
    it = it->second.ip == ip ? EraseReceived(it) : std::next(it);
  }
  std::vector<int> conns;
  for (const auto& [conn, c] : accepted_) {
    if (c.from_ip == ip) conns.push_back(conn);
  }
  for (int conn : conns) ClosePeerNetListeningSockets(conn);
  (void)holdings_.Forget(ip);  // nothing is left of it: everything was released above
  PostResume();
}

void Transport::ClosePeerNetListeningSockets(int conn) {
  MayClose();
  auto it = accepted_.find(conn);
  if (it == accepted_.end()) return;
  Unpause(it->second);
  accepted_.erase(it);
  env_.sockets->Close(conn);
}

void Transport::CloseInActivePeerNetConnections() {
  OnEngineThread();
  const std::int32_t now = Now();
  const std::int32_t timeout = env_.settings->inactive_connection_timeout;
  if (now < timeout) return;  // just after midnight
  auto idle = [&](std::int32_t last_used) { return std::abs(last_used - now) > timeout; };
  std::vector<int> idle_sending, idle_accepted;
  for (auto it = sending_.rbegin(); it != sending_.rend(); ++it) {
    if (idle(it->second.last_used)) idle_sending.push_back(it->first);
  }
  for (auto it = accepted_.rbegin(); it != accepted_.rend(); ++it) {
    if (idle(it->second.last_used)) idle_accepted.push_back(it->first);
  }
  for (int conn : idle_sending) ClosePeerNetSendingSocket(conn);
  for (int conn : idle_accepted) ClosePeerNetListeningSockets(conn);
}

int Transport::AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip) {
  return AcceptNewMsg(bytes, from_ip, nullptr, /*admitted=*/false);
}

int Transport::AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                            PreparedPacket* prepared, bool admitted) {
  OnEngineThread();
  PacketInfo info;
  int rc = CheckPacketInfo(bytes, &info);
  if (rc == kOk) {
    switch (info.packet_type) {
      case kICanDo:
      case kICanDoBack:
      case kICanDoNRN: {
        ICanDoPacket packet;
        rc = ParseICanDoPacket(bytes, &packet);
        if (rc == kOk) return env_.discovery ? env_.discovery->AcceptICanDo(packet, from_ip) : kOk;
        break;
      }
      case kDataPacket:
        rc = AcceptDataPacket(bytes, from_ip, prepared, admitted);
        break;
      case kAckPacket:
        rc = AcceptAckPacket(bytes, from_ip);
        break;
      default:
        rc = kUnknownPacketType;
        break;
    }
  }
  if (rc == kDataTooShort || rc == kUnknownPacketType || rc == kNotAllDataReceived ||
      rc == kCorruptPacket || rc == kIncompatibleVersion) {
    ++env_.stats->packets_refused;
    env_.log->Error("Refused a packet from IP = " + DottedAddress(from_ip) + " Bytes received = " +
                    std::to_string(bytes.size()) + " Error = " + std::to_string(rc));
  }
  return rc;
}

void Transport::CloseAll() {
  MayClose();
  for (auto& [conn, c] : sending_) env_.sockets->Close(conn);
  for (auto& [conn, c] : accepted_) env_.sockets->Close(conn);
  sending_.clear();
  accepted_.clear();
  outgoing_.clear();
  unsent_.clear();
  watched_.clear();
  received_.clear();
  senders_.clear();
  in_msgs_.clear();
  order_info_.clear();
  holdings_.Clear();
  in_msg_bytes_ = 0;
  resume_posted_ = false;
  write_due_.clear();
  write_posted_ = false;
}

}  // namespace quillmar::peerlink
