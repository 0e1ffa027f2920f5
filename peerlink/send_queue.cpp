// The send queue: queuing, watches, and the write pass.
#include "peerlink/send_queue.h"

#include <algorithm>

#include "peerlink/codes.h"
#include "peerlink/let_go.h"

namespace quillmar::peerlink {

std::size_t SendQueue::QueuedFor(std::uint32_t watch) const {
  auto it = watched_.find(watch);
  return it == watched_.end() ? 0 : it->second.queued;
}

bool SendQueue::WatchGone(std::uint32_t watch) const {
  auto it = watched_.find(watch);
  return it != watched_.end() && it->second.gone;
}

void SendQueue::DropWatched(std::uint32_t watch) {
  if (watch == 0) return;
  auto w = watched_.find(watch);
  if (w == watched_.end()) return;
  // A copy: the entry goes with the watch's last packet.
  const NetID to = w->second.to;
  std::vector<QueueWatch> freed;
  for (auto it = FirstOf(to); it != outgoing_.end() && it->first.to == to;) {
    it = it->second.watch.id == watch ? EraseOutgoing(it, &freed) : std::next(it);
  }
  watched_.erase(watch);
}

void SendQueue::Unwatch(std::uint32_t watch) {
  auto w = watched_.find(watch);
  if (watch == 0 || w == watched_.end()) return;
  const NetID to = w->second.to;
  for (auto it = FirstOf(to); it != outgoing_.end() && it->first.to == to; ++it) {
    if (it->second.watch.id == watch) it->second.watch = {};
  }
  watched_.erase(w);
}

void SendQueue::ReceiverGone(const NetID& id, int error) {
  std::vector<QueueWatch> freed;
  for (auto it = FirstOf(id); it != outgoing_.end() && it->first.to == id;) {
    it = it->second.watch.id != 0 ? EraseOutgoing(it, &freed, true) : std::next(it);
  }
  if (freed.empty()) return;
  env_.log->Always("The receiver of " + std::to_string(freed.size()) +
                   " reply set(s) has gone (error " + std::to_string(error) +
                   "): their packets leave the queue");
  NotifyWatches(freed);
}

// --- What the queue holds ------------------------------------------------------------

std::size_t SendQueue::queued_bytes(const NetID& id) const {
  auto it = receivers_.find(id);
  return it == receivers_.end() ? 0 : it->second.bytes;
}

std::size_t SendQueue::queued_bytes_at(std::uint32_t ip) const { return AddressBytes(ip); }

std::size_t SendQueue::AddressBytes(std::uint32_t ip) const {
  auto it = address_bytes_.find(ip);
  return it == address_bytes_.end() ? 0 : it->second;
}

void SendQueue::Account(const OutKey& key, std::uint32_t ip, const OutPacket& p) {
  Receiver& r = receivers_[key.to];
  if (r.bytes > 0 && r.ip != ip) {
    // The peer moved: what it holds counts at its new address.
    auto old = address_bytes_.find(r.ip);
    if (old != address_bytes_.end() && (old->second -= std::min(old->second, r.bytes)) == 0) {
      address_bytes_.erase(old);
    }
    address_bytes_[ip] += r.bytes;
  }
  r.ip = ip;
  r.bytes += p.cost;
  address_bytes_[ip] += p.cost;
  queued_total_ += p.cost;
  if (key.packet_id != 0 && r.data_packets++ == 0) r.taken_ms = p.queued_ms;
}

void SendQueue::Unaccount(const OutKey& key, const OutPacket& p) {
  auto it = receivers_.find(key.to);
  if (it == receivers_.end()) return;
  Receiver& r = it->second;
  const std::size_t cost = std::min(p.cost, r.bytes);
  r.bytes -= cost;
  queued_total_ -= std::min(queued_total_, cost);
  auto at = address_bytes_.find(r.ip);
  if (at != address_bytes_.end() && (at->second -= std::min(at->second, cost)) == 0) {
    address_bytes_.erase(at);
  }
  if (key.packet_id != 0 && r.data_packets > 0) --r.data_packets;
  if (r.bytes == 0 && r.data_packets == 0) receivers_.erase(it);
}

std::map<OutKey, SendQueue::OutPacket>::const_iterator SendQueue::OldestFor(
    const NetID& id, std::uint32_t own_watch) const {
  // Acknowledgement packets lie first, in the order queued, then data
  // packets in id order, which is the order queued too.
  const auto end = outgoing_.end();
  auto oldest = end;
  auto it = FirstOf(id);
  if (it != end && it->first.to == id && it->first.packet_id == 0) oldest = it;
  for (it = outgoing_.lower_bound(OutKey{id, 1, 0}); it != end && it->first.to == id; ++it) {
    if (own_watch != 0 && it->second.watch.id == own_watch) continue;
    if (oldest == end || it->second.queued_ms < oldest->second.queued_ms) oldest = it;
    break;
  }
  return oldest;
}

bool SendQueue::DropMostSilentSet(Scope scope, const NetID& to, std::uint32_t ip,
                                  std::size_t share, std::uint32_t own_watch) {
  const auto end = outgoing_.cend();
  auto victim = end;
  for (const auto& [id, r] : receivers_) {
    bool candidate = false;
    switch (scope) {
      case Scope::kReceiver: candidate = id == to; break;
      case Scope::kAddress: candidate = r.ip == ip; break;
      case Scope::kOverShare: candidate = r.ip != ip && AddressBytes(r.ip) > share; break;
      case Scope::kOthers: candidate = r.ip != ip; break;
    }
    if (!candidate) continue;
    const auto oldest = OldestFor(id, own_watch);
    if (oldest != end && (victim == end || oldest->second.queued_ms < victim->second.queued_ms)) {
      victim = oldest;
    }
  }
  if (victim == end) return false;
  ++dropped_sets_;
  const NetID id = victim->first.to;
  const std::uint32_t watch = victim->second.watch.id;
  const std::uint32_t at = receivers_[id].ip;
  if (watch != 0) {
    const std::size_t dropped = DropDataOf(id, watch);
    env_.log->Always("Dropped a reply set of " + std::to_string(dropped) + " packet(s) for " +
                     DottedAddress(at) +
                     " to make room in the send queue: the set waited longest for its receiver");
    return true;
  }
  env_.log->Info("Dropped a queued packet for " + DottedAddress(at) +
                 " to make room in the send queue");
  std::vector<QueueWatch> freed;  // none: the packet is not watched
  EraseOutgoing(outgoing_.find(victim->first), &freed);
  return true;
}

bool SendQueue::MakeRoom(const NetID& to, std::uint32_t ip, std::size_t cost,
                         std::uint32_t own_watch) {
  const SendLimits& l = send_limits_;
  // Its own bound and its address's: it gives up its own sets.
  while (queued_bytes(to) + cost > l.per_receiver) {
    if (!DropMostSilentSet(Scope::kReceiver, to, ip, 0, own_watch)) return false;
  }
  while (AddressBytes(ip) + cost > l.per_address) {
    if (!DropMostSilentSet(Scope::kAddress, to, ip, 0, own_watch)) return false;
  }
  // The total: under its fair share it takes the room from those over
  // theirs (the others at least, should rounding leave none over it).
  while (queued_total_ + cost > l.total) {
    const std::size_t holders = address_bytes_.size() + (AddressBytes(ip) == 0 ? 1 : 0);
    const std::size_t share =
        std::max(l.total / std::max<std::size_t>(holders, 1), std::min(l.share_floor, l.total));
    if (AddressBytes(ip) + cost <= share) {
      if (DropMostSilentSet(Scope::kOverShare, to, ip, share, own_watch)) continue;
      if (DropMostSilentSet(Scope::kOthers, to, ip, share, own_watch)) continue;
    }
    if (!DropMostSilentSet(Scope::kAddress, to, ip, 0, own_watch)) return false;
  }
  return true;
}

std::size_t SendQueue::DropDataOf(const NetID& id, std::uint32_t watch) {
  std::vector<QueueWatch> freed;
  std::size_t dropped = 0;
  for (auto it = outgoing_.lower_bound(OutKey{id, 1, 0});
       it != outgoing_.end() && it->first.to == id;) {
    if (watch != 0 && it->second.watch.id != watch) {
      ++it;
      continue;
    }
    ++dropped;
    it = EraseOutgoing(it, &freed, true);
  }
  NotifyWatches(freed);
  return dropped;
}

void SendQueue::CheckSilentReceivers() {
  OnEngineThread();
  const std::int64_t now = NowMs();
  std::vector<NetID> silent;
  for (const auto& [id, r] : receivers_) {
    if (r.data_packets > 0 && now - r.taken_ms >= send_limits_.silent_drop_ms) silent.push_back(id);
  }
  for (const NetID& id : silent) {
    const std::uint32_t ip = receivers_[id].ip;
    const std::size_t dropped = DropDataOf(id);
    ++silent_dropped_;
    env_.log->Always("Dropped " + std::to_string(dropped) + " packet(s) queued for " +
                     DottedAddress(ip) + " (port " + std::to_string(id.sport) + "), which took nothing for " +
                     std::to_string(send_limits_.silent_drop_ms / 1000) + " s: its sets stop");
  }
}

std::map<OutKey, SendQueue::OutPacket>::iterator SendQueue::EraseOutgoing(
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

void SendQueue::RecycleRaw(std::shared_ptr<BufferPool::Buffer>& raw) {
  // Still in use when a connection is writing it: then it is simply freed
  // with its last holder.
  if (raw && raw.use_count() == 1) {
    pool_.Give(std::move(*raw));
    spare_raws_.Give(std::move(raw));
  }
  raw.reset();
}

bool SendQueue::InsertOutgoing(const OutKey& key, OutPacket packet) {
  auto node = spare_outgoing_.Take();
  if (node.empty()) return outgoing_.emplace(key, std::move(packet)).second;
  node.key() = key;
  node.mapped() = std::move(packet);
  auto [where, inserted, left] = outgoing_.insert(std::move(node));
  if (!inserted) spare_outgoing_.Give(std::move(left));
  return inserted;
}

bool SendQueue::InsertUnsent(const OutKey& key) {
  auto node = spare_unsent_.Take();
  if (node.empty()) return unsent_.insert(key).second;
  node.value() = key;
  auto [where, inserted, left] = unsent_.insert(std::move(node));
  if (!inserted) spare_unsent_.Give(std::move(left));
  return inserted;
}

std::map<OutKey, SendQueue::OutPacket>::iterator SendQueue::EraseOutgoingNode(
    std::map<OutKey, OutPacket>::iterator it) {
  Unaccount(it->first, it->second);
  const auto next = std::next(it);
  auto node = outgoing_.extract(it);
  node.mapped().raw.reset();
  spare_outgoing_.Give(std::move(node));
  return next;
}

void SendQueue::EraseUnsent(const OutKey& key) {
  auto it = unsent_.find(key);
  if (it == unsent_.end()) return;
  spare_unsent_.Give(unsent_.extract(it));
}

void SendQueue::NotifyWatches(const std::vector<QueueWatch>& freed) {
  for (const QueueWatch& w : freed) NotifyOwner(w.thread, w.event);
}

int SendQueue::SendDataPacket(const NetID& to, const NetPacketType& packet,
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

int SendQueue::SendPeerNetAsyncTCPMsg(const NetID& to, std::vector<std::uint8_t> raw,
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
  const std::uint32_t own_watch = packet_id != 0 ? watch.id : 0;
  const std::size_t cost = raw.capacity() + kQueuedPacketOverhead;
  if (!MakeRoom(to, ip, cost, own_watch)) {
    env_.log->Error("Refused a packet for " + DottedAddress(ip) +
                    ": the send queue holds as much for it as may be held");
    return kQueueError;
  }
  // Making room may have closed nothing, but a dropped set's notices are
  // posted: the connection is looked up again below all the same.
  const OutKey key = packet_id == 0 ? OutKey{to, 0, ++ack_counter_} : OutKey{to, packet_id, 0};
  OutPacket p;
  p.original_time = p.last_send_time = Now();
  p.cost = cost;
  p.queued_ms = NowMs();
  // The buffer goes into a holder let go by an earlier packet when there
  // is one.
  p.raw = spare_raws_.Take();
  if (p.raw) {
    *p.raw = std::move(raw);
  } else {
    p.raw = std::make_shared<BufferPool::Buffer>(std::move(raw));
  }
  if (packet_id != 0) p.watch = watch;
  if (!InsertOutgoing(key, std::move(p))) {
    env_.log->Error("Error. Could not add to qAutoOutGoingPacketsList (id queued twice)");
    return kQueueError;
  }
  Account(key, ip, outgoing_.find(key)->second);
  if (!InsertUnsent(key)) {
    env_.log->Error("Error. Could not add to qAutoOutGoingPacketsList (id queued twice)");
    return kQueueError;
  }
  if (packet_id != 0 && watch.id != 0) {
    Watched& w = watched_[watch.id];
    ++w.queued;
    w.to = to;
  }
  SendingConnection* const sc = Sending(conn);
  if (!sc || !sc->connected || sc->waiting_for_write || sc->broken != 0) return kOk;
  // A write pass copying into this connection right now (without the lock)
  // looks for more once the bytes are out and takes this packet with them:
  // no second pass, and no wake-up of the engine for it.
  if (sc->writing) return kOk;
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

void SendQueue::DropOldestWaitingAck(const NetID& to) {
  // Acknowledgement packets sort first (id 0), in the order queued; one
  // whose first bytes went out is finished whatever happens.
  std::size_t waiting = 0;
  auto oldest = outgoing_.end();
  for (auto it = FirstOf(to); it != outgoing_.end() && it->first.to == to && it->first.packet_id == 0;
       ++it) {
    if (it->second.bytes_sent != 0) continue;
    if (oldest == outgoing_.end()) oldest = it;
    ++waiting;
  }
  if (waiting < kMaxWaitingAcks) return;
  env_.log->Info("Dropped an acknowledgement packet that waited unwritten for " +
                 DottedAddress(env_.peers->AddressOf(to)));
  std::vector<QueueWatch> freed;  // none: acknowledgements are not watched
  EraseOutgoing(oldest, &freed);
}

void SendQueue::ScheduleWrite(int conn) {
  if (std::find(write_due_.begin(), write_due_.end(), conn) == write_due_.end()) {
    write_due_.push_back(conn);
  }
  if (write_posted_) return;
  write_posted_ = env_.write_soon && env_.write_soon();
  if (!write_posted_) RunWritePass(false);
}

void SendQueue::RunWritePass(bool let_go) {
  // The posted pass runs on the engine; without one (no engine runs) the
  // caller that queued writes at once.
  if (let_go) OnEngineThread();
  write_posted_ = false;
  // Taken out first: a write may schedule another (a connection opened
  // again), which goes into the next pass.
  std::vector<int> due;
  due.swap(write_due_);
  for (int conn : due) {
    SendingConnection* const sc = Sending(conn);
    if (!sc) continue;
    if (sc->broken != 0) {
      if (ClosesHere()) CloseBroken(conn, sc->broken);
      continue;
    }
    if (sc->connected && !sc->waiting_for_write) WriteOrClose(conn, let_go);
  }
  due.clear();
  if (write_due_.empty()) write_due_.swap(due);  // keeps its room
}

void SendQueue::WriteOrClose(int conn, bool let_go) {
  const int rc = SendPeerNetAsyncTCPMsgWrite(conn, let_go);
  if (rc == kOk || rc == kNotAllDataSent || rc == kWsaWouldBlock) return;
  if (ClosesHere()) {
    CloseBroken(conn, rc);
    return;
  }
  // An owner's write at once: the engine closes the connection.
  SendingConnection* const sc = Sending(conn);
  if (!sc) return;
  sc->broken = rc;
  ScheduleWrite(conn);
}

void SendQueue::CloseBroken(int conn, int error) {
  SendingConnection* const sc = Sending(conn);
  if (!sc) return;
  const NetID id = sc->net_id;
  const bool was_connected = sc->connected;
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
  if (was_connected && HasQueued(id)) CreatePeerNetSendingSocket(id);
}

int SendQueue::SendPeerNetAsyncTCPMsgWrite(int conn, bool let_go) {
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
  std::vector<NetID> receivers;
  int result = kOk;
  for (;;) {
    SendingConnection* c = Sending(conn);
    if (!c) return result;
    const std::uint64_t serial = c->serial;
    // The receivers this connection carries to: the instances at its
    // address (as it was when their packets were queued) and stream port
    // (one, but for a moment when a restarted instance takes its earlier
    // run's port).
    receivers.clear();
    for (const auto& [id, r] : receivers_) {
      if (id.sport == c->port && r.ip == c->ip) receivers.push_back(id);
    }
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
    const auto full = [&] { return batch.size() >= kGatherPackets || batch_bytes >= kGatherBytes; };
    for (const NetID& id : receivers) {
      for (auto it = unsent_.lower_bound(OutKey{id, 0, 0});
           !full() && it != unsent_.end() && it->to == id; ++it) {
        const OutKey& key = *it;
        if (c->partial && key == *c->partial) continue;
        const OutPacket& p = outgoing_.find(key)->second;
        batch.push_back({key, p.raw, 0});
        batch_bytes += p.raw->size();
      }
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
    c = Sending(conn);
    if (!c || c->serial != serial) {
      // Closed while the bytes went out without the lock: its packets go
      // out whole on the next connection.
      return kOk;
    }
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

int SendQueue::CheckForOutGoingPeerNetPackets(const NetID& id) {
  OnEngineThread();
  const std::uint32_t ip = env_.peers->AddressOf(id);
  if (ip == 0) {
    env_.log->Error("IP Address Not Found: Could not find IP Address in qAutoNetID");
    return kAddressNotFound;
  }
  const auto first = unsent_.lower_bound(OutKey{id, 0, 0});
  const bool unsent = first != unsent_.end() && first->to == id;
  if (!unsent || FindSending(ip, id.sport, nullptr)) return kOk;
  env_.log->Info("Need to create a socket to send unsent packet(s). IP = " + DottedAddress(ip));
  return CreatePeerNetSendingSocket(id);
}

void SendQueue::SendingErrorCheck(int conn, int error) {
  if (error == 0) return;
  SendingConnection* const sc = Sending(conn);
  if (!sc) return;
  if (error == kWsaConnectionAborted || error == kWsaConnectionReset) {
    env_.log->Info("Hard Abort on Connection from Remote Side. ( " + std::to_string(error) + " )");
  } else {
    env_.log->Error("Sending connection error " + std::to_string(error));
  }
  const NetID id = sc->net_id;
  if (HasQueued(id)) env_.peers->HandleSendError(error, id);
}

int SendQueue::SSPeerNet_AsyncWrite(int conn, SendingEvent event, int error) {
  OnEngineThread();
  SendingConnection* const sc = Sending(conn);
  if (!sc) {
    env_.log->Info(
        "Warning: SocketDead - Got a message for a socket that is no longer in "
        "qAutoSendingSockets.Message = " + std::to_string(conn));
    return kSocketDead;
  }
  sc->last_used = Now();
  if (sc->broken != 0) {
    // A write on an owner's thread found it broken already.
    CloseBroken(conn, sc->broken);
    return kOk;
  }
  switch (event) {
    case SendingEvent::kWritable: {
      sc->waiting_for_write = false;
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
        sc->connected = true;
      }
      return kOk;
    case SendingEvent::kClosed:
      CloseBroken(conn, error);
      return kOk;
  }
  return kOk;
}

void SendQueue::ClosePeerNetSendingSocket(int conn) {
  const std::optional<std::uint16_t> port = CloseSending(conn);
  if (!port) return;
  // The receiver cuts packets from the start of each stream: a packet that
  // went out only in part starts again from its first byte on the next
  // connection.
  for (const OutKey& key : unsent_) {
    if (key.to.sport == *port) outgoing_.find(key)->second.bytes_sent = 0;
  }
}

}  // namespace quillmar::peerlink
