// The peer objects through which programs use the link: NetServer offers
// one named service, receives its packets and may answer each with one
// reply or a numbered set of replies; NetClient also keeps the list of the
// peers that offer its service and sends to one, a random one or all of
// them. Programs derive their own objects and override Init, Process and
// PrepareReply.
//
// An object belongs to the thread that owns it (attached with
// PeerNet::AttachThread, or the number given with set_use_this_thread):
// that thread's loop hands every event to TakeEvent, and only that thread
// calls the object. The object reacts to the five numbers of its event
// block E: a packet waits (E), fetch the next one (E+1), send the next
// reply (E+2), the peers of the service changed (E+3), some of its reply
// packets were acknowledged or dropped, or its wait for them is due to be
// looked at (E+4).
//
// A reply set goes out as its receiver takes it: at most reply_window()
// of the set's packets are queued at a time (unsent, or written and not
// yet acknowledged), and the next member is prepared only when an
// acknowledgement makes room. So a long set (a whole file) costs a window
// of memory however slow its receiver, and PrepareReply reads its data as
// the window opens. A set whose receiver has gone (its instance refused or
// reset a connection, or a later run of it replaced it, or the link
// dropped its packets: see the send queue's bounds) stops at once, and so
// does one whose receiver took nothing for room_wait_limit_ms(). Either is
// logged, not shown: nothing is wrong with this program.
//
// An answer (one reply, or a reply set) is the object's from the request
// until its last packet has left the link's queue: acknowledged, or
// dropped. Up to answers_at_once() answers go out side by side, one packet
// each in turn; an answer waiting for room takes no turn, so a receiver
// that takes nothing never slows the others. Requests are fetched while
// fewer than answers_at_once() answers are still going out (one by
// default: requests that arrive meanwhile are fetched when the set has
// been sent). With every place taken, an answer that has waited for room
// for kGiveWayAfterMs makes way for a waiting request. An answer that went
// out whole stays under way until its packets are acknowledged, which is
// what a program's bound on the answers per requester (AnswersTo,
// AnswersAt) counts; a program that sets a request aside until its
// requester is within its bound gives it back through TakeUpPutAside.
//
// Failures leave their code in error() and go through ErrorTrap, which
// shows a message box unless suppressed; an object is never left busy by
// a failure: a reply set stops at its first member that cannot go out, and
// the owner hears of it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/peer_net.h"
#include "peerlink/wire_format.h"
#include "platform/message_box.h"

namespace quillmar::peerlink {

class NetServer {
 public:
  // Offsets in the event block.
  static constexpr std::int32_t kPacketWaits = 0;
  static constexpr std::int32_t kFetchNext = 1;
  static constexpr std::int32_t kSendReply = 2;
  static constexpr std::int32_t kServersChanged = 3;
  static constexpr std::int32_t kRoomToSend = 4;
  // Reply packets queued at most per object. Wider than a receiver's
  // acknowledgement batch (every 50th packet), so a set keeps streaming
  // while the acknowledgements come back.
  static constexpr std::size_t kDefaultReplyWindow = 128;
  // How long a reply set waits for room in its window before it stops.
  static constexpr std::int64_t kDefaultRoomWaitMs = 20000;
  // How long a reply set has waited for room before it makes way for a
  // waiting request when no more answers may go out side by side: longer
  // than a live receiver takes to acknowledge a window.
  static constexpr std::int64_t kGiveWayAfterMs = 2000;
  // _RUNNINGSTATE.
  enum RunningState { kNotRunning = 0, kIdle = 1, kBusy = 2 };

  explicit NetServer(PeerNet& net);
  // Withdraws the service when it is still registered (stop, no announcement).
  virtual ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Reserves the event block and registers the service (options get the
  // start bit) for the owner thread.
  virtual void Init(std::string_view service_name, std::int32_t options);
  // Withdraws the service with `options` (the programs pass 18: stop, no
  // announcement now) and gives the event block back.
  virtual void Kill(std::int32_t options);
  virtual void TakeEvent(std::int32_t event);
  // Records the failure in error_string() and, unless suppressed (or the
  // link is not running, -56), shows it in a message box.
  virtual void ErrorTrap(std::string_view error_text, std::string_view function_name);
  // The received packet is in packet(); set_send_reply(true) sends packet()
  // back, as it is left, as a reply (or the first of a reply set): the
  // answer answer().
  virtual void Process() {}
  // Called before each reply packet goes out; fills the next one of the
  // set of answer(). packet() is as this answer's last packet left it
  // (the data field aside, which answers going out side by side share).
  virtual void PrepareReply() {}
  void ReserveEvent();
  void SendBroadcast(std::int32_t packet_type, std::int32_t options);
  // An ICanDo broadcast; with `once`, only the first call on this thread
  // after an Init or Kill there sends it.
  void Announce(bool once);

  // The text of a result code.
  static std::string ErrorText(std::int32_t code);

  NetPacketType& packet() { return packet_; }
  const NetServiceType& service() const { return service_; }
  std::int32_t error() const { return error_; }
  const std::string& error_string() const { return error_string_; }
  bool send_reply() const { return send_reply_; }
  void set_send_reply(bool on) { send_reply_ = on; }
  bool suppress_error_msg() const { return suppress_error_msg_; }
  void set_suppress_error_msg(bool on) { suppress_error_msg_ = on; }
  void set_use_this_thread(std::int32_t thread) { use_this_thread_ = thread; }
  bool initialised() const { return initialised_; }
  int running_state() const { return running_state_; }
  std::int32_t waiting_state() const { return waiting_state_; }
  std::int32_t next_set_number() const { return next_set_number_; }
  std::size_t reply_window() const { return reply_window_; }
  void set_reply_window(std::size_t packets) { reply_window_ = packets > 0 ? packets : 1; }
  std::size_t answers_at_once() const { return answers_at_once_; }
  void set_answers_at_once(std::size_t answers) { answers_at_once_ = answers > 0 ? answers : 1; }
  // The object's reply packets still queued in the link, of all its answers.
  std::size_t replies_queued() const;
  // Answers under way (going out, or waiting for their acknowledgement),
  // all of them, to one requesting instance's thread, and to the
  // instances at one address.
  std::size_t answers_under_way() const { return answers_.size(); }
  std::size_t AnswersTo(const NetID& instance, std::int32_t thread) const;
  std::size_t AnswersAt(std::uint32_t ip) const;
  // A reply set waits for acknowledgements before its next member.
  bool waiting_for_room() const;
  std::int64_t room_wait_limit_ms() const { return room_wait_limit_ms_; }
  void set_room_wait_limit_ms(std::int64_t ms) { room_wait_limit_ms_ = ms; }
  // Reply sets stopped because their receiver had gone or took nothing.
  int abandoned_sets() const { return abandoned_sets_; }
  std::string service_name() const;

 protected:
  // Every field of a packet record but its data field: what an answer
  // keeps between its packets while other answers' go out (they share one
  // record), and what a request set aside keeps of itself.
  struct FieldsButData {
    std::int32_t command = 0;
    char behind_data[sizeof(NetPacketType) - offsetof(NetPacketType, bin_data_len)] = {};
    void TakeFrom(const NetPacketType& p);
    void PutInto(NetPacketType& p) const;
  };
  // The address in a received record's from_ip; 0 when it holds none.
  static std::uint32_t SenderAddress(const NetPacketType& p);

  // A reply set (of answer()) ended before its last member (a member could
  // not go out, its receiver has gone or took nothing, or the object was
  // killed meanwhile); whatever the set held open can be released.
  virtual void ReplySetAbandoned() {}
  // A request set aside earlier may be taken now: fills packet() with it
  // (as PeerNetReceive would) and returns true. Asked before the link's
  // next request, whenever the object may take one.
  virtual bool TakeUpPutAside() { return false; }
  // When TakeUpPutAside will give one, in the link clock's milliseconds:
  // 0 for never (nothing is set aside, or only requests whose requesters
  // still have answers under way), a time not after now for now. The
  // object looks again at that time, and whenever an answer ends.
  virtual std::int64_t PutAsideDueAt() const { return 0; }
  // The link dropped the packets of an answer to `requester` before it
  // took them all (it took nothing for a while, or it has gone); called
  // as the answer ends.
  virtual void AnswerDropped(const NetID& /*requester*/) {}
  // Sends packet() back as a reply at once, as no answer: nothing follows
  // it, and it takes no place among the answers (a refusal). The result
  // is left in error().
  void ReplyAtOnce();
  // The answer that Process, PrepareReply and ReplySetAbandoned are about.
  std::uint32_t answer() const { return current_answer_; }
  // The message box ErrorTrap shows for a failure with the current error().
  MessageRequest ErrorBox(std::string_view error_text, std::string_view function_name) const;
  // Sends packet() with the current set and packet numbers (NetSend, or
  // -38 for a synchronous packet) and moves the numbers on; the result is
  // left in error(). For packets that are no answer's (NetClient::Send).
  void SendCurrentPacket();
  std::int32_t first_event() const { return service_.event; }

  PeerNet& net_;
  std::int32_t error_ = 0;
  std::string error_string_;

 private:
  struct Answer {
    std::uint32_t id = 0;  // its watch in the link's queue
    std::int32_t set_number = 0;
    std::int32_t next_packet_number = 0;
    NetID to{};                // the requesting instance
    std::int32_t to_thread = 0;  // and its thread
    std::uint32_t ip = 0;      // its address
    bool sending = true;       // members still to go out
    bool waiting_for_room = false;
    std::int64_t room_wait_since_ms = 0;
    FieldsButData header;  // as its last packet left them
  };

  void FetchNext();
  // Handles packet() as a request: Process, and the answer it asks for.
  void TakeRequest();
  void StartAnswer();
  void SendNextReply();
  // E+4: answers waiting for room go on or stop, answers whose packets
  // have all left the queue end.
  void CheckAnswers();
  // Fewer answers are going out than may go out at once.
  bool MayTakeRequest() const;
  // Requests wait (in the link, or set aside and due now).
  bool RequestsWait() const;
  // E+2 posted when an answer may send and none is posted.
  void PostSendReply();
  // E+1 posted when a request waits and may be taken.
  void PostFetchIfDue();
  void UpdateRunningState();
  // After answers or requests changed: the running state, the event that
  // sends the next reply, GiveWay when `give_way`, and the event that
  // fetches the next request.
  void MoveOn(bool give_way = false);
  Answer* FindAnswer(std::uint32_t id);
  // Forgets an answer whose packets have all left the queue (`dropped`:
  // the link dropped them, see AnswerDropped).
  void EndAnswer(std::uint32_t id, bool dropped = false);
  void CountAnswer(const Answer& a, int delta);
  // Stops an answer quietly (logged): its packets still queued leave the
  // queue, and a set still going out is told (ReplySetAbandoned).
  void AbandonAnswer(std::uint32_t id, const std::string& why);
  // With every place taken and a request waiting, the answer that has
  // waited for room longest makes way once it has waited kGiveWayAfterMs.
  void GiveWay();
  // Has E+4 come back at `at_ms` of the link's clock (one pending at a time).
  void ScheduleRoomCheck(std::int64_t at_ms);
  std::int64_t NowMs() const;

  NetPacketType packet_;
  NetServiceType service_;
  bool send_reply_ = false;
  bool suppress_error_msg_ = false;
  std::int32_t use_this_thread_ = 0;
  std::int32_t next_packet_number_ = 0;
  std::int32_t next_set_number_ = 0;
  std::int32_t waiting_state_ = 0;
  std::size_t reply_window_ = kDefaultReplyWindow;
  std::size_t answers_at_once_ = 1;
  std::vector<Answer> answers_;  // in the order started
  // How many of them go to each requesting thread, and to each address.
  std::map<std::pair<NetID, std::int32_t>, std::size_t> answers_to_;
  std::map<std::uint32_t, std::size_t> answers_at_;
  std::size_t next_turn_ = 0;    // the answer whose turn to send is next
  std::uint32_t current_answer_ = 0;
  std::uint32_t last_prepared_ = 0;  // the answer whose header packet_ holds
  bool reply_posted_ = false;
  bool processing_ = false;  // Process runs
  std::uint32_t epoch_ = 0;  // counts Init and Kill
  std::int64_t room_wait_limit_ms_ = kDefaultRoomWaitMs;
  std::int64_t room_check_at_ms_ = 0;  // 0: none pending
  int abandoned_sets_ = 0;
  bool initialised_ = false;
  int running_state_ = kNotRunning;
};

class NetClient : public NetServer {
 public:
  explicit NetClient(PeerNet& net);
  ~NetClient() override;

  void Init(std::string_view service_name, std::int32_t options) override;
  void Kill(std::int32_t options) override;
  void TakeEvent(std::int32_t event) override;
  // Refreshes servers() with the peers that offer the service; finding
  // none (-15, -16) is quiet.
  virtual void GetServers();
  // Sends packet(): to every peer of servers() with broadcast on, else to
  // TONETNAME, or to a random peer of the list when TONETNAME is blank.
  virtual void Send();
  // Send, with a failure recorded and logged but never shown in a box
  // (the object's own setting is left as it was): for sends to many peers
  // at once, any of which may have left since the list was read.
  void SendQuietly();
  // Puts a peer of the list other than the current TONETNAME into it.
  virtual void ChooseServer();
  // servers() was refreshed (after Init when not empty, and on E+3).
  virtual void ServersChanged() {}

  bool broadcast() const { return broadcast_; }
  void set_broadcast(bool on) { broadcast_ = on; }
  std::vector<NetPublicServicesQType>& servers() { return servers_; }

 private:
  void SendOne();
  std::size_t RandomIndex(std::size_t count);

  bool broadcast_ = false;
  std::vector<NetPublicServicesQType> servers_;
  std::int32_t notify_thread_ = 0;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace quillmar::peerlink
