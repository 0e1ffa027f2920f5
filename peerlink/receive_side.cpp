// The receive side: reading, cutting and framing, flow control by the
// holdings, and the checks and dispatch of every packet.
#include "peerlink/receive_side.h"

#include <cstring>

#include "peerlink/codes.h"
#include "peerlink/let_go.h"
#include "platform/text.h"

namespace quillmar::peerlink {

void ReceiveSide::PostEvent(std::int32_t thread, std::int32_t event) {
  if (cutting_ > 0) {
    held_events_.emplace_back(thread, event);
  } else {
    env_.threads->Post(thread, event);
  }
}

void ReceiveSide::FlushEvents() {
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

int ReceiveSide::PeerNet_SS_AsyncReadDetails(int conn) {
  OnEngineThread();
  AcceptedConnection* const found = Accepted(conn);
  if (!found) {
    env_.log->Info(
        "Warning: SocketDead - Got a message for a socket that is no longer in "
        "qAutoListeningSockets.Message = " + std::to_string(conn));
    return kSocketDead;
  }
  AcceptedConnection& c = *found;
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

void ReceiveSide::CutPackets(int conn) {
  ++cutting_;
  CutPacketsHeld(conn);
  if (--cutting_ == 0) FlushEvents();
}

void ReceiveSide::CutPacketsHeld(int conn) {
  AcceptedConnection* it = Accepted(conn);
  if (!it) return;
  // Packets are handed over in place, straight from the receive buffer. The
  // buffer leaves the table meanwhile: a packet's handling may reach back
  // into the table (and could close this very connection).
  std::vector<std::uint8_t> buffer = std::move(it->buffer);
  std::size_t start = it->start;
  const std::size_t size = it->size;
  // The read's data packets are parsed and their entries built first,
  // without the lock, so that owners collect meanwhile; the loop below then
  // files them in order under the lock, with every check as for a packet
  // built there.
  std::vector<PreparedPacket> prepared;
  if (!it->paused) {
    const std::uint64_t serial = it->serial;
    prepared = PrepareDataPackets(std::span<const std::uint8_t>(buffer.data(), size), start,
                                  it->from_ip);
    it = Accepted(conn);
    if (!it || it->serial != serial) {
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
    AcceptedConnection& c = *it;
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
    const int rc = DispatchMsg(packet, c.from_ip, built, /*from_stream=*/true);
    // Not filed (a duplicate, dropped, or refused): used again.
    if (built) RecycleInMsgNode(std::move(built->node));
    it = Accepted(conn);
    if (!it) {
      recycle_rest();
      return;
    }
    it->rc = rc;
  }
  recycle_rest();
  AcceptedConnection& c = *it;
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

std::vector<ReceiveSide::PreparedPacket> ReceiveSide::PrepareDataPackets(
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

bool ReceiveSide::AdmitDataPacket(std::uint32_t ip, std::span<const std::uint8_t> packet) {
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

bool ReceiveSide::DrainsHeldBackMembers(std::uint32_t ip,
                                      std::span<const std::uint8_t> packet) const {
  if (holdings_.ready(ip) > 0) return false;
  DataPacketView p;
  if (ParseDataPacketView(packet, &p) != kOk) return true;  // refused by its checks
  if (!(p.options & kSetMember) || p.packet_number <= 0) return false;
  const std::string service(Clip(p.service_name));
  const auto set = FindSet(order_info_, service, p.from, p.from_thread, p.set_number);
  if (set == order_info_.end()) return false;
  const OrderInfo& o = set->second;
  if (o.finished != 0 || o.expected_packet_number != p.packet_number) return false;
  // Only when members after it wait: taking it lets them drain.
  auto later =
      in_msgs_.lower_bound(InKey{p.from, p.from_thread, service, p.set_number, p.packet_number + 1});
  return later != in_msgs_.end() && later->first.from == p.from &&
         later->first.from_thread == p.from_thread && later->first.service_name == service &&
         later->first.set_number == p.set_number;
}

void ReceiveSide::MarkReady(InMsg& m) {
  if (m.ready) return;
  m.ready = true;
  holdings_.AddReady(m.from_ip);
}

void ReceiveSide::Hold(std::uint32_t ip, std::size_t bytes) { holdings_.AddBytes(ip, bytes); }

void ReceiveSide::Release(std::uint32_t ip, std::size_t bytes) {
  if (holdings_.RemoveBytes(ip, bytes)) PostResume();
}

void ReceiveSide::HoldId(std::uint32_t ip) { holdings_.AddId(ip); }

void ReceiveSide::ReleaseId(std::uint32_t ip) {
  if (holdings_.RemoveId(ip)) PostResume();
}

void ReceiveSide::PostResume() {
  if (resume_posted_ || !env_.resume_reading) return;
  resume_posted_ = true;
  env_.resume_reading();
}

void ReceiveSide::ResumePausedReaders() {
  OnEngineThread();
  resume_posted_ = false;
  std::vector<int> due;
  for (const auto& [conn, ip] : PausedReaders()) {
    // Everything ready was taken: the packet it waits with may be the one
    // that held-back members wait for (CutPackets sees whether it is).
    if (holdings_.MayResume(ip) || holdings_.ready(ip) == 0) due.push_back(conn);
  }
  for (int conn : due) {
    AcceptedConnection* c = Accepted(conn);
    if (!c || !c->paused) continue;
    Unpause(*c);
    CutPackets(conn);
    c = Accepted(conn);
    if (c && !c->paused) env_.sockets->ResumeReading(conn);
  }
}

void ReceiveSide::CheckPausedReaders() {
  OnEngineThread();
  if (holdings_.held_back() == 0) return;
  TouchPausedReaders(Now());  // held back, not idle
  for (std::uint32_t ip : holdings_.Stalled(env_.clock->MonotonicMs())) {
    DropAddress(ip, std::nullopt);
  }
}

void ReceiveSide::DropAddress(std::uint32_t ip, std::optional<std::uint32_t> for_ip) {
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
  for (int conn : AcceptedFrom(ip)) ClosePeerNetListeningSockets(conn);
  (void)holdings_.Forget(ip);  // nothing is left of it: everything was released above
  PostResume();
}

int ReceiveSide::AcceptNewMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip) {
  return DispatchMsg(bytes, from_ip, nullptr, /*from_stream=*/false);
}

int ReceiveSide::DispatchMsg(std::span<const std::uint8_t> bytes, std::uint32_t from_ip,
                             PreparedPacket* prepared, bool from_stream) {
  OnEngineThread();
  PacketInfo info;
  int rc = CheckPacketInfo(bytes, &info);
  if (rc == kOk) {
    switch (info.packet_type) {
      case kICanDo:
      case kICanDoBack:
      case kICanDoNRN: {
        // Discovery travels by datagram; a stream carries only data and
        // acknowledgement packets. Taken from a stream, a discovery packet
        // would replace its sender's services with whatever it listed (a
        // peer that listed others there was no longer sent the answers of
        // the services it had announced). It is refused as a packet of no
        // type a stream knows, and the stream goes on after it.
        if (from_stream) {
          ++env_.stats->packets_refused;
          env_.log->Error("Refused a discovery packet on a stream connection from IP = " +
                          DottedAddress(from_ip) + "; discovery packets come by datagram");
          return kUnknownPacketType;
        }
        ICanDoPacket packet;
        rc = ParseICanDoPacket(bytes, &packet);
        if (rc == kOk) return env_.discovery ? env_.discovery->AcceptICanDo(packet, from_ip) : kOk;
        break;
      }
      case kDataPacket:
        rc = AcceptDataPacket(bytes, from_ip, prepared, /*admitted=*/from_stream);
        break;
      case kAckPacket:
        rc = AcceptAckPacket(bytes, from_ip, /*over_stream=*/from_stream);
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

void ReceiveSide::ReaderHeldBack(std::uint32_t ip) {
  holdings_.AddHeldBack(ip, env_.clock->MonotonicMs());
}

void ReceiveSide::ReaderGoesOn(std::uint32_t ip) { holdings_.RemoveHeldBack(ip); }

}  // namespace quillmar::peerlink
