#include "peerlink/peer_objects.h"

#include <cstring>

#include "peerlink/codes.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace quillmar::peerlink {
// --- NetServer -----------------------------------------------------------------

NetServer::NetServer(PeerNet& net) : net_(net) {
  ClearPacket(packet_);
  std::memset(&service_, 0, sizeof service_);
  PutField(service_.service_name, "");
  std::memset(service_.reserved, ' ', sizeof service_.reserved);
}

NetServer::~NetServer() {
  if (initialised_) {
    suppress_error_msg_ = true;
    NetServer::Kill(kServiceStop | kServiceNoAnnounce);
  }
}

std::string NetServer::service_name() const {
  return std::string(FieldText(service_.service_name));
}

std::string NetServer::ErrorText(std::int32_t code) {
  return std::string(Clip(peerlink::ErrorText(code)));
}

void NetServer::ReserveEvent() {
  RecursiveMutexLock lock(net_.link().mutex());
  if (initialised_) return;
  service_.event = net_.NetGetUniqueEvent();
  initialised_ = true;
}

std::size_t NetServer::replies_queued() const {
  return queue_watch_ == 0 ? 0 : net_.QueuedFor(queue_watch_);
}

void NetServer::Init(std::string_view service_name, std::int32_t options) {
  ReserveEvent();
  if (queue_watch_ == 0) queue_watch_ = net_.NewQueueWatch();
  PutField(service_.service_name, service_name);
  service_.options = options | kServiceStart;
  service_.thread = use_this_thread_ != 0 ? use_this_thread_ : net_.CurrentThread();
  net_.ClearAnnounceMark(service_.thread);
  if (service_.thread == 0) {
    // Nothing could ever reach the service: no thread to post its events to.
    net_.link().log().Error("No owner thread attached for service " + std::string(service_name));
    error_ = kBadParameters;
  } else {
    error_ = net_.PeerNetSetService(service_);
  }
  waiting_state_ = 0;
  if (error_ != kOk) {
    running_state_ = kNotRunning;
    ErrorTrap("An error occurred while attempting to Start the " + std::string(service_name) +
                  " Service",
              "(Parent)NetServer.Init");
    return;
  }
  send_reply_ = false;
  running_state_ = kIdle;
}

void NetServer::Kill(std::int32_t options) {
  if (!initialised_) return;
  const bool was_busy = running_state_ == kBusy;
  service_.options = options;
  net_.ClearAnnounceMark(service_.thread);
  error_ = net_.PeerNetSetService(service_);
  service_.thread = 0;
  net_.NetFreeUniqueEvent(service_.event);
  initialised_ = false;
  running_state_ = kNotRunning;
  waiting_state_ = 0;
  waiting_for_room_ = false;
  if (was_busy) {
    EndReplySet();
    ReplySetAbandoned();
  }
  if (error_ != kOk) {
    ErrorTrap("An error occurred while attempting to Stop the " + service_name() + " Service",
              "(Parent)NetServer.Kill");
  }
}

void NetServer::TakeEvent(std::int32_t event) {
  if (!initialised_) return;
  const std::int32_t e = service_.event;
  if (event == e + kPacketWaits) {
    ++waiting_state_;
    // An idle object fetches at once: one event per packet on the owner's
    // queue instead of two. A busy one fetches when it becomes idle.
    if (running_state_ == kIdle) FetchNext();
  } else if (event == e + kFetchNext) {
    FetchNext();
  } else if (event == e + kSendReply) {
    SendNextReply();
  } else if (event == e + kRoomToSend) {
    RoomToSend();
  }
}

void NetServer::BecomeIdle() {
  running_state_ = kIdle;
  waiting_for_room_ = false;
  if (waiting_state_ > 0) net_.PostToThread(service_.thread, service_.event + kFetchNext);
}

std::int64_t NetServer::NowMs() const { return net_.link().clock().MonotonicMs(); }

void NetServer::RoomToSend() {
  const std::int64_t now = NowMs();
  if (room_check_at_ms_ != 0 && now >= room_check_at_ms_) room_check_at_ms_ = 0;
  if (!waiting_for_room_ || running_state_ != kBusy) return;
  if (net_.WatchGone(queue_watch_)) {
    AbandonReplySet("its receiver has gone");
    return;
  }
  if (replies_queued() < reply_window_) {
    waiting_for_room_ = false;
    net_.PostToThreadFirst(service_.thread, service_.event + kSendReply);
    return;
  }
  if (now - room_wait_since_ms_ >= room_wait_limit_ms_) {
    AbandonReplySet("its receiver took nothing for " + std::to_string(room_wait_limit_ms_ / 1000) +
                    " s");
    return;
  }
  ScheduleRoomCheck(room_wait_since_ms_ + room_wait_limit_ms_);
}

void NetServer::ScheduleRoomCheck(std::int64_t at_ms) {
  if (room_check_at_ms_ != 0 && room_check_at_ms_ <= at_ms) return;  // one comes sooner
  room_check_at_ms_ = at_ms;
  net_.link().PostAfter(at_ms - NowMs(), service_.thread, service_.event + kRoomToSend);
}

void NetServer::AbandonReplySet(const std::string& why) {
  net_.link().log().Always("Stopped the reply set " + std::to_string(next_set_number_) +
                           " of service " + service_name() + ": " + why);
  ++abandoned_sets_;
  net_.DropWatched(queue_watch_);
  EndReplySet();
  BecomeIdle();
  ReplySetAbandoned();
}

void NetServer::FetchNext() {
  // While a reply set is still going out the packet stays counted; the set's
  // end fetches it (BecomeIdle). Posting this event again instead would spin
  // the owner's loop for as long as the set waits for acknowledgements.
  if (waiting_state_ <= 0 || running_state_ != kIdle) return;
  running_state_ = kBusy;
  --waiting_state_;
  // The collection writes the whole data field (the payload, then blanks),
  // so only the other fields are cleared first: blanking 16 KB that is
  // written again at once would cost as much as the payload's own copy.
  ClearPacketExceptData(packet_);
  PutField(packet_.service_name, service_name());
  error_ = net_.PeerNetReceive(&packet_);
  if (error_ != kOk) {
    std::memset(packet_.bin_data, ' ', sizeof packet_.bin_data);
    BecomeIdle();
    ErrorTrap("An error occurred while attempting to receive a Packet for the " + service_name() +
                  " service",
              "(parent)NetServer.TakeEvent");
    return;
  }
  send_reply_ = false;
  Process();
  if (!initialised_ || running_state_ != kBusy) return;  // Process killed or restarted us
  if (send_reply_) {
    packet_.options |= kNetResponse;
    send_reply_ = false;
    // Each answer its own watch: its window counts only its own packets,
    // not those of an earlier answer still waiting for a receiver that
    // may have gone.
    if (queue_watch_ != 0 && replies_queued() == 0) net_.DropWatched(queue_watch_);
    queue_watch_ = net_.NewQueueWatch();
    net_.PostToThreadFirst(service_.thread, service_.event + kSendReply);
  } else {
    BecomeIdle();
  }
}

void NetServer::SendCurrentPacket(bool reply) {
  packet_.packet_number = next_packet_number_;
  packet_.set_number = next_set_number_;
  const std::int32_t options = packet_.options;
  QueueWatch watch;
  if (reply) watch = {queue_watch_, service_.thread, service_.event + kRoomToSend};
  error_ = (options & kSynchronous) ? net_.PeerNetSendSync() : net_.NetSend(&packet_, watch);
  if (!(options & kSetMember) || (options & kLastOfSet)) {
    ++next_set_number_;
    next_packet_number_ = 0;
  } else {
    ++next_packet_number_;
  }
}

void NetServer::EndReplySet() {
  if (next_packet_number_ == 0) return;
  ++next_set_number_;
  next_packet_number_ = 0;
}

void NetServer::SendNextReply() {
  if (running_state_ != kBusy) return;  // left over from a set that ended
  if (net_.WatchGone(queue_watch_)) {
    AbandonReplySet("its receiver has gone");
    return;
  }
  PrepareReply();
  packet_.options |= kNetResponse;
  PutField(packet_.service_name, service_name());
  if (packet_.bin_data_len > static_cast<std::int32_t>(kMaxBinData)) {
    error_ = kInvalidStructureSize;
    EndReplySet();
    BecomeIdle();
    ReplySetAbandoned();
    ErrorTrap("Trying to send too much data in self.packet.binData and self.packet.binDataLen",
              "NetServer.TakeEvent");
    return;
  }
  const std::int32_t options = packet_.options;
  // Sent without the link's lock held here: the send lets go of it while
  // it copies the packet's bytes, so the engine thread writing the replies
  // before it does not wait for the copy.
  SendCurrentPacket(true);
  const std::size_t queued = replies_queued();
  if (!(options & kSetMember) || (options & kLastOfSet)) {
    BecomeIdle();
  } else if (error_ == kOk) {
    if (queued >= reply_window_) {
      // An acknowledgement brings E+4; so does the check of the wait.
      waiting_for_room_ = true;
      room_wait_since_ms_ = NowMs();
      ScheduleRoomCheck(room_wait_since_ms_ + room_wait_limit_ms_);
    } else {
      net_.PostToThreadFirst(service_.thread, service_.event + kSendReply);
    }
    return;
  } else {
    // The rest of the set would only fail the same way, one message each;
    // the receiver holds back what follows a missing member anyway.
    EndReplySet();
    BecomeIdle();
    ReplySetAbandoned();
  }
  if (error_ != kOk) {
    ErrorTrap("An error occurred while attempting to send the reply packet. Service = " +
                  service_name() + ".",
              "(parent)NetServer.TakeEvent");
  }
}

void NetServer::ErrorTrap(std::string_view error_text, std::string_view function_name) {
  std::string detail;
  if (error_ != kOk) {
    detail = "The error number was " + std::to_string(error_) + " which means " +
             ErrorText(error_) + ".";
  }
  error_string_ = std::string(error_text) + "." + (detail.empty() ? "" : " " + detail);
  net_.link().log().Error(error_string_ + " (" + std::string(function_name) + ")");
  if (suppress_error_msg_ || error_ == kNotInitiated) return;
  ShowMessage(ErrorBox(error_text, function_name));
}

MessageRequest NetServer::ErrorBox(std::string_view error_text, std::string_view function_name) const {
  std::string detail;
  if (error_ != kOk) {
    detail = "The error number was " + std::to_string(error_) + " which means " +
             ErrorText(error_) + ".";
  }
  MessageRequest box;
  box.text = "A netkit network communication error has occurred.||Error = " +
             std::string(error_text) + "." + (detail.empty() ? "" : "||" + detail) +
             "||Error occurred in function " + std::string(function_name) +
             "|ServiceName = " + service_name();
  box.caption = "NetKit Object Error";
  box.icon = MessageIcon::Exclamation;
  return box;
}

void NetServer::SendBroadcast(std::int32_t packet_type, std::int32_t options) {
  net_.PeerNetSendBroadCast(packet_type, options);
}

void NetServer::Announce(bool once) {
  const std::int32_t thread = use_this_thread_ != 0 ? use_this_thread_ : net_.CurrentThread();
  if (once && !net_.TakeAnnounceMark(thread)) return;
  net_.PeerNetSendBroadCast(kICanDo, 0);
}

// --- NetClient -------------------------------------------------------------------

NetClient::NetClient(PeerNet& net) : NetServer(net) {}

NetClient::~NetClient() {
  if (initialised()) {
    set_suppress_error_msg(true);
    NetClient::Kill(kServiceStop | kServiceNoAnnounce);
  }
}

void NetClient::Init(std::string_view service_name, std::int32_t options) {
  servers_.clear();
  NetServer::Init(service_name, options);
  NetServiceType notify = service();
  notify.event = first_event() + kServersChanged;
  notify_thread_ = notify.thread;
  net_.PeerNetNotify(notify);
  // The first look at the peers always reports a real failure; the
  // object's own error state stays that of its start.
  const bool suppress = suppress_error_msg();
  const std::int32_t error = error_;
  const std::string text = error_string_.substr(0, 255);
  set_suppress_error_msg(false);
  GetServers();
  set_suppress_error_msg(suppress);
  error_ = error;
  error_string_ = text;
  if (!servers_.empty()) ServersChanged();
}

void NetClient::Kill(std::int32_t options) {
  if (!initialised()) return;
  const std::int32_t event = first_event() + kServersChanged;
  NetServer::Kill(options);
  net_.RemoveNotifyOf(notify_thread_, event);
  servers_.clear();
}

void NetClient::TakeEvent(std::int32_t event) {
  if (!initialised()) return;
  if (event == first_event() + kServersChanged) {
    GetServers();
    ServersChanged();
  }
  NetServer::TakeEvent(event);
}

void NetClient::GetServers() {
  error_ = net_.PeerNetGetServer(service(), &servers_);
  if (error_ != kOk && error_ != kNoServers && error_ != kServerNotFound) {
    ErrorTrap("An error occurred while attempting to Get Servers on service " + service_name(),
              "(parent)NetClient.GetServers");
  }
}

std::size_t NetClient::RandomIndex(std::size_t count) {
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
}

void NetClient::Send() {
  NetPacketType& p = packet();
  if (p.bin_data_len > static_cast<std::int32_t>(kMaxBinData)) {
    error_ = kInvalidStructureSize;
    ErrorTrap("Size of self.packet.binDataLen (" + std::to_string(p.bin_data_len) +
                  ") is larger than allowed (" + std::to_string(kMaxBinData) + ")",
              "NetClient.Send");
    return;
  }
  if (send_reply()) p.options |= kNetResponse;
  set_send_reply(false);
  PutField(p.service_name, service_name());
  if (!(p.options & kNetResponse)) {
    PutField(p.from_net_name, net_.link().net_name());
    p.to_thread = 0;
    p.from_thread = service().thread;
  }
  if (broadcast_) {
    // A copy of the names: an error box runs the owner's loop, whose
    // events may refresh the list meanwhile.
    std::vector<std::string> names;
    for (const NetPublicServicesQType& e : servers_) names.emplace_back(ListText(e.net_name));
    for (const std::string& name : names) {
      PutField(p.to_net_name, name);
      SendOne();
    }
    return;
  }
  if (FieldText(p.to_net_name).empty() && !servers_.empty()) {
    PutField(p.to_net_name, ListText(servers_[RandomIndex(servers_.size())].net_name));
  }
  SendOne();
}

void NetClient::SendOne() {
  SendCurrentPacket();
  if (error_ != kOk) {
    ErrorTrap("An error occurred while attempting to send a packet from service " + service_name(),
              "(parent) NetClient.Send");
  }
}

void NetClient::ChooseServer() {
  GetServers();
  error_ = kOk;
  if (servers_.empty()) {
    error_ = kNoServers;
    return;
  }
  NetPacketType& p = packet();
  const std::string current(FieldText(p.to_net_name));
  if (servers_.size() == 1) {
    PutField(p.to_net_name, ListText(servers_[0].net_name));
    return;
  }
  std::size_t pick = RandomIndex(servers_.size());
  for (std::size_t k = servers_.size(); ListText(servers_[pick].net_name) == current; --k) {
    if (k == 0) return;  // every peer has the current name: it stays
    pick = RandomIndex(k);
  }
  PutField(p.to_net_name, ListText(servers_[pick].net_name));
}

}  // namespace quillmar::peerlink
