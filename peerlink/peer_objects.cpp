#include "peerlink/peer_objects.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "peerlink/codes.h"
#include "peerlink/transport_base.h"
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

namespace {

// Where the fields behind the record's data field start.
constexpr std::size_t kBehindData = offsetof(NetPacketType, bin_data_len);

}  // namespace

void NetServer::FieldsButData::TakeFrom(const NetPacketType& p) {
  command = p.command;
  std::memcpy(behind_data, reinterpret_cast<const char*>(&p) + kBehindData, sizeof behind_data);
}

void NetServer::FieldsButData::PutInto(NetPacketType& p) const {
  p.command = command;
  std::memcpy(reinterpret_cast<char*>(&p) + kBehindData, behind_data, sizeof behind_data);
}

std::uint32_t NetServer::SenderAddress(const NetPacketType& p) {
  return ParseDottedAddress(Clip(std::string_view(p.from_ip, strnlen(p.from_ip, sizeof p.from_ip)))).value_or(0);
}

std::size_t NetServer::replies_queued() const {
  std::size_t queued = 0;
  for (const Answer& a : answers_) queued += net_.QueuedFor(a.id);
  return queued;
}

bool NetServer::waiting_for_room() const {
  return std::any_of(answers_.begin(), answers_.end(),
                     [](const Answer& a) { return a.sending && a.waiting_for_room; });
}

std::size_t NetServer::AnswersTo(const NetID& instance, std::int32_t thread) const {
  auto it = answers_to_.find({instance, thread});
  return it == answers_to_.end() ? 0 : it->second;
}

std::size_t NetServer::AnswersAt(std::uint32_t ip) const {
  auto it = answers_at_.find(ip);
  return it == answers_at_.end() ? 0 : it->second;
}

void NetServer::CountAnswer(const Answer& a, int delta) {
  auto count = [delta](auto& table, const auto& key) {
    auto it = table.try_emplace(key, 0).first;
    if (delta > 0) {
      ++it->second;
    } else if (it->second > 0) {
      --it->second;
    }
    if (it->second == 0) table.erase(it);
  };
  count(answers_to_, std::pair{a.to, a.to_thread});
  count(answers_at_, a.ip);
}

bool NetServer::RequestsWait() const {
  if (waiting_state_ > 0) return true;
  const std::int64_t due = PutAsideDueAt();
  return due != 0 && due <= NowMs();
}

void NetServer::Init(std::string_view service_name, std::int32_t options) {
  ReserveEvent();
  ++epoch_;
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
  ++epoch_;
  service_.options = options;
  net_.ClearAnnounceMark(service_.thread);
  error_ = net_.PeerNetSetService(service_);
  service_.thread = 0;
  net_.NetFreeUniqueEvent(service_.event);
  initialised_ = false;
  running_state_ = kNotRunning;
  waiting_state_ = 0;
  reply_posted_ = false;
  // What its answers queued goes out all the same; nobody follows it now.
  std::vector<Answer> answers;
  answers.swap(answers_);
  answers_to_.clear();
  answers_at_.clear();
  next_turn_ = 0;
  last_prepared_ = 0;
  for (const Answer& a : answers) {
    net_.Unwatch(a.id);
    if (a.sending) {
      current_answer_ = a.id;
      ReplySetAbandoned();
    }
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
    // An object that may take a request fetches at once: one event per
    // packet on the owner's queue instead of two. Otherwise it fetches
    // when an answer has gone out.
    if (MayTakeRequest()) FetchNext();
  } else if (event == e + kFetchNext) {
    FetchNext();
  } else if (event == e + kSendReply) {
    SendNextReply();
  } else if (event == e + kRoomToSend) {
    CheckAnswers();
  }
}

bool NetServer::MayTakeRequest() const {
  if (processing_) return false;
  const auto going_out = static_cast<std::size_t>(
      std::count_if(answers_.begin(), answers_.end(), [](const Answer& a) { return a.sending; }));
  return going_out < answers_at_once_;
}

void NetServer::UpdateRunningState() {
  if (!initialised_ || running_state_ == kNotRunning) return;
  const bool going_out =
      processing_ || std::any_of(answers_.begin(), answers_.end(), [](const Answer& a) { return a.sending; });
  running_state_ = going_out ? kBusy : kIdle;
}

void NetServer::MoveOn(bool give_way) {
  UpdateRunningState();
  PostSendReply();
  if (give_way) GiveWay();
  PostFetchIfDue();
}

void NetServer::PostFetchIfDue() {
  if (!initialised_ || !MayTakeRequest()) return;
  if (RequestsWait()) {
    net_.PostToThread(service_.thread, service_.event + kFetchNext);
    return;
  }
  // A request set aside that is due later: look again then.
  if (const std::int64_t due = PutAsideDueAt(); due != 0) ScheduleRoomCheck(due);
}

void NetServer::PostSendReply() {
  if (reply_posted_ || !initialised_) return;
  const bool ready = std::any_of(answers_.begin(), answers_.end(),
                                 [](const Answer& a) { return a.sending && !a.waiting_for_room; });
  if (!ready) return;
  reply_posted_ = true;
  net_.PostToThreadFirst(service_.thread, service_.event + kSendReply);
}

NetServer::Answer* NetServer::FindAnswer(std::uint32_t id) {
  for (Answer& a : answers_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::int64_t NetServer::NowMs() const { return net_.link().clock().MonotonicMs(); }

void NetServer::EndAnswer(std::uint32_t id, bool dropped) {
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    if (answers_[i].id != id) continue;
    const NetID requester = answers_[i].to;
    net_.DropWatched(id);  // forgets the watch (nothing of it is queued, or it has gone)
    CountAnswer(answers_[i], -1);
    answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
    if (next_turn_ > i) --next_turn_;
    if (last_prepared_ == id) last_prepared_ = 0;
    if (dropped) AnswerDropped(requester);
    return;
  }
}

void NetServer::AbandonAnswer(std::uint32_t id, const std::string& why) {
  Answer* a = FindAnswer(id);
  if (!a) return;
  const bool was_sending = a->sending;
  net_.link().log().Always("Stopped the reply set " + std::to_string(a->set_number) + " of service " +
                           service_name() + ": " + why);
  ++abandoned_sets_;
  EndAnswer(id, true);  // its packets still queued leave the queue
  if (was_sending) {
    current_answer_ = id;
    ReplySetAbandoned();
  }
  MoveOn();
}

void NetServer::CheckAnswers() {
  const std::int64_t now = NowMs();
  if (room_check_at_ms_ != 0 && now >= room_check_at_ms_) room_check_at_ms_ = 0;
  std::vector<std::uint32_t> ids;
  for (const Answer& a : answers_) ids.push_back(a.id);
  for (std::uint32_t id : ids) {
    Answer* a = FindAnswer(id);
    if (!a) continue;
    if (!a->sending) {
      if (net_.WatchGone(id)) {
        EndAnswer(id, true);
      } else if (net_.QueuedFor(id) == 0) {
        EndAnswer(id);
      }
      continue;
    }
    if (!a->waiting_for_room) continue;
    if (net_.WatchGone(id)) {
      AbandonAnswer(id, "its receiver has gone");
    } else if (net_.QueuedFor(id) < reply_window_) {
      a->waiting_for_room = false;
    } else if (now - a->room_wait_since_ms >= room_wait_limit_ms_) {
      AbandonAnswer(id, "its receiver took nothing for " + std::to_string(room_wait_limit_ms_ / 1000) +
                            " s");
    } else {
      ScheduleRoomCheck(a->room_wait_since_ms + room_wait_limit_ms_);
    }
  }
  MoveOn(/*give_way=*/true);
}

void NetServer::GiveWay() {
  if (!initialised_ || MayTakeRequest() || !RequestsWait()) return;
  Answer* longest = nullptr;
  for (Answer& a : answers_) {
    if (!a.sending || !a.waiting_for_room) continue;
    if (!longest || a.room_wait_since_ms < longest->room_wait_since_ms) longest = &a;
  }
  if (!longest) return;  // every one goes out: a place frees as one has gone out
  const std::int64_t due = longest->room_wait_since_ms + kGiveWayAfterMs;
  if (NowMs() < due) {
    ScheduleRoomCheck(due);
    return;
  }
  AbandonAnswer(longest->id, "its receiver took nothing for " + std::to_string(kGiveWayAfterMs / 1000) +
                                 " s while a request waits");
}

void NetServer::ScheduleRoomCheck(std::int64_t at_ms) {
  if (room_check_at_ms_ != 0 && room_check_at_ms_ <= at_ms) return;  // one comes sooner
  room_check_at_ms_ = at_ms;
  net_.link().PostAfter(at_ms - NowMs(), service_.thread, service_.event + kRoomToSend);
}

void NetServer::FetchNext() {
  // While every place is taken by an answer still going out the packet
  // stays counted; an answer that has gone out fetches it. Posting this
  // event again instead would spin the owner's loop for as long as the
  // set waits for acknowledgements.
  if (!initialised_ || !MayTakeRequest()) return;
  // A request set aside earlier goes before the link's next one.
  if (TakeUpPutAside()) {
    TakeRequest();
    return;
  }
  if (waiting_state_ <= 0) return;
  --waiting_state_;
  // The collection writes the whole data field (the payload, then blanks),
  // so only the other fields are cleared first: blanking 16 KB that is
  // written again at once would cost as much as the payload's own copy.
  ClearPacketExceptData(packet_);
  PutField(packet_.service_name, service_name());
  last_prepared_ = 0;  // packet_ holds a request now
  error_ = net_.PeerNetReceive(&packet_);
  if (error_ != kOk) {
    std::memset(packet_.bin_data, ' ', sizeof packet_.bin_data);
    PostFetchIfDue();
    ErrorTrap("An error occurred while attempting to receive a Packet for the " + service_name() +
                  " service",
              "(parent)NetServer.TakeEvent");
    return;
  }
  TakeRequest();
}

void NetServer::TakeRequest() {
  last_prepared_ = 0;  // packet_ holds a request
  current_answer_ = net_.NewQueueWatch();
  send_reply_ = false;
  processing_ = true;
  running_state_ = kBusy;
  const std::uint32_t epoch = epoch_;
  Process();
  processing_ = false;
  if (!initialised_ || epoch != epoch_) return;  // Process killed or restarted us
  if (send_reply_) {
    packet_.options |= kNetResponse;
    send_reply_ = false;
    StartAnswer();
  }
  MoveOn();
}

void NetServer::StartAnswer() {
  // Each answer its own watch and set number: its window counts only its
  // own packets, and its set is numbered before any other answer's
  // packets go out beside it.
  Answer a;
  a.id = current_answer_;
  a.set_number = next_set_number_++;
  a.to = packet_.direct_response;
  a.to_thread = packet_.from_thread;
  a.ip = SenderAddress(packet_);
  // Its fields as Process left them, for its first packet should another
  // answer's go out before it.
  a.header.TakeFrom(packet_);
  CountAnswer(a, 1);
  answers_.push_back(a);
  last_prepared_ = a.id;
  PostSendReply();
}

void NetServer::SendNextReply() {
  reply_posted_ = false;
  if (!initialised_ || answers_.empty()) return;  // left over from a set that ended
  // Not while Process works on packet() (a message box it shows runs the
  // owner's loop): the answers go on once it has returned.
  if (processing_) return;
  // The next answer in turn that may send.
  const std::size_t n = answers_.size();
  Answer* a = nullptr;
  for (std::size_t k = 0; k < n && !a; ++k) {
    Answer& c = answers_[(next_turn_ + k) % n];
    if (c.sending && !c.waiting_for_room) {
      a = &c;
      next_turn_ = (next_turn_ + k + 1) % n;
    }
  }
  if (!a) return;
  const std::uint32_t id = a->id;
  if (net_.WatchGone(id)) {
    AbandonAnswer(id, "its receiver has gone");
    return;
  }
  current_answer_ = id;
  if (last_prepared_ != id) {
    // Another answer's packet was prepared in between: this answer's
    // fields come back as its last packet left them.
    a->header.PutInto(packet_);
    last_prepared_ = id;
  }
  PrepareReply();
  a = FindAnswer(id);
  if (!a || !initialised_) return;  // PrepareReply stopped it, or the object
  packet_.options |= kNetResponse;
  PutField(packet_.service_name, service_name());
  if (packet_.bin_data_len > static_cast<std::int32_t>(kMaxBinData)) {
    error_ = kInvalidStructureSize;
    a->sending = false;
    ReplySetAbandoned();
    if (net_.QueuedFor(id) == 0) EndAnswer(id);
    MoveOn();
    ErrorTrap("Trying to send too much data in self.packet.binData and self.packet.binDataLen",
              "NetServer.TakeEvent");
    return;
  }
  const std::int32_t options = packet_.options;
  packet_.packet_number = a->next_packet_number;
  packet_.set_number = a->set_number;
  // Sent without the link's lock held here: the send lets go of it while
  // it copies the packet's bytes, so the engine thread writing the replies
  // before it does not wait for the copy.
  const QueueWatch watch{id, service_.thread, service_.event + kRoomToSend};
  error_ = (options & kSynchronous) ? net_.PeerNetSendSync() : net_.NetSend(&packet_, watch);
  a->header.TakeFrom(packet_);
  const bool last = !(options & kSetMember) || (options & kLastOfSet);
  if (error_ == kQueueError) {
    // The link holds as much for its receiver as may be held (see the send
    // queue's bounds): nothing is wrong with this program.
    AbandonAnswer(id, "the link holds as much for its receiver as may be held");
    return;
  }
  if (last || error_ != kOk) {
    a->sending = false;
    // The rest of a set would only fail the same way, one message each;
    // the receiver holds back what follows a missing member anyway.
    if (!last) ReplySetAbandoned();
    if (net_.QueuedFor(id) == 0) EndAnswer(id);
  } else {
    ++a->next_packet_number;
    if (net_.QueuedFor(id) >= reply_window_) {
      // An acknowledgement brings E+4; so does the check of the wait.
      a->waiting_for_room = true;
      a->room_wait_since_ms = NowMs();
      ScheduleRoomCheck(a->room_wait_since_ms + room_wait_limit_ms_);
    }
  }
  MoveOn(/*give_way=*/true);
  if (error_ != kOk) {
    ErrorTrap("An error occurred while attempting to send the reply packet. Service = " +
                  service_name() + ".",
              "(parent)NetServer.TakeEvent");
  }
}

void NetServer::ReplyAtOnce() {
  packet_.options |= kNetResponse;
  PutField(packet_.service_name, service_name());
  last_prepared_ = 0;  // packet_ holds this reply now
  SendCurrentPacket();
}

void NetServer::SendCurrentPacket() {
  packet_.packet_number = next_packet_number_;
  packet_.set_number = next_set_number_;
  const std::int32_t options = packet_.options;
  error_ = (options & kSynchronous) ? net_.PeerNetSendSync() : net_.NetSend(&packet_);
  if (!(options & kSetMember) || (options & kLastOfSet)) {
    ++next_set_number_;
    next_packet_number_ = 0;
  } else {
    ++next_packet_number_;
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

void NetClient::SendQuietly() {
  const bool quiet = suppress_error_msg();
  set_suppress_error_msg(true);
  Send();
  set_suppress_error_msg(quiet);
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
