// The peer objects and the file service between instances of a
// FakeNetwork: replies and reply sets, waiting packets, failures in the
// middle of a set, sending to one, a random or every peer, and the file
// service's answers, all stepped by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/file_server.h"
#include "peerlink/peer_objects.h"
#include "peerlink/tests/fake_network.h"
#include "peerlink/tests/file_fetcher.h"
#include "peerlink/tests/file_request.h"
#include "peerlink/tests/payload_text.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "platform/testing/wait_until.h"

namespace quillmar::peerlink {
namespace {

using testing::FakeNetwork;
using testing::FileFetcher;
using testing::PayloadText;
using Node = FakeNetwork::Node;

void SetPayload(NetPacketType& p, std::string_view text) {
  std::memcpy(p.bin_data, text.data(), text.size());
  p.bin_data_len = static_cast<std::int32_t>(text.size());
}

// Answers every request with a set of `set_size` replies "r0", "r1", ...
class EchoServer : public NetServer {
 public:
  using NetServer::NetServer;
  void Process() override {
    requests.push_back(PayloadText(packet()));
    request_sets.push_back(packet().set_number);
    member = 0;
    set_send_reply(true);
  }
  void PrepareReply() override {
    NetPacketType& p = packet();
    SetPayload(p, "r" + std::to_string(member));
    p.options = set_size > 1 ? kSetMember | (member == set_size - 1 ? kLastOfSet : 0) : 0;
    if (on_prepare) on_prepare(member, p);
    ++member;
  }
  int set_size = 1;
  int member = 0;
  std::function<void(int, NetPacketType&)> on_prepare;
  std::vector<std::string> requests;
  std::vector<std::int32_t> request_sets;
};

class Collector : public NetClient {
 public:
  using NetClient::NetClient;
  struct Got {
    std::string payload;
    std::int32_t set, number;
  };
  void Process() override { got.push_back({PayloadText(packet()), packet().set_number, packet().packet_number}); }
  void Ask(std::string_view text, std::string_view to = "") {
    PutField(packet().to_net_name, to);
    SetPayload(packet(), text);
    packet().options = 0;
    packet().command = 0;
    Send();
  }
  std::vector<Got> got;
};

class ObjectsTest : public testing::FakeNetworkTest {
 protected:
  ObjectsTest() : FakeNetworkTest("peerlink-objects") {}
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    FakeNetworkTest::SetUp();
  }

  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& m : messages_.shown()) out.push_back(m.text);
    return out;
  }

};

TEST_F(ObjectsTest, ReplySetsGoOutWholeAndRequestsThatArriveMeanwhileWait) {
  Node& s = net_->Add("SERVER", 0x0A000001);
  Node& k = net_->Add("KIOSK", 0x0A000002);
  EchoServer& echo = Object<EchoServer>(s);
  echo.set_size = 5;
  echo.Init("Echo", 1);
  Collector& client = Object<Collector>(k);
  client.Init("Echo", 1 | 4);
  net_->Pump();
  ASSERT_EQ(client.servers().size(), 1u);

  client.Ask("q0");
  net_->DeliverAll();
  net_->Step(s, 2);  // packet waits, fetch it: the set starts
  EXPECT_EQ(echo.running_state(), NetServer::kBusy);
  client.Ask("q1");
  client.Ask("q2");
  client.Ask("q3");
  net_->DeliverAll();
  net_->Step(s, 1);  // the set's next member goes first
  EXPECT_EQ(echo.waiting_state(), 0);  // the three are announced but not yet counted
  net_->Pump();

  EXPECT_EQ(echo.requests, (std::vector<std::string>{"q0", "q1", "q2", "q3"}));
  ASSERT_EQ(client.got.size(), 20u);
  for (int set = 0; set < 4; ++set) {
    for (int m = 0; m < 5; ++m) {
      const Collector::Got& g = client.got[static_cast<std::size_t>(set * 5 + m)];
      EXPECT_EQ(g.payload, "r" + std::to_string(m));
      EXPECT_EQ(g.number, m);
      EXPECT_EQ(g.set, client.got[0].set + set);
    }
  }
  EXPECT_EQ(echo.running_state(), NetServer::kIdle);
  EXPECT_EQ(echo.waiting_state(), 0);
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(ObjectsTest, AReplySetStopsAtItsFirstFailedMemberAndTheObjectGoesOn) {
  struct Case {
    const char* what;
    std::function<void(Node& s, Node& k, NetPacketType& p)> fault;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"the requester was forgotten",
       [](Node& s, Node& k, NetPacketType&) {
         const NetID gone = k.id();
         s.OnEngine([&] { s.net->discovery().Forget(gone); });
       },
       "attempting to send the reply packet"},
      {"a member longer than the payload field",
       [](Node&, Node&, NetPacketType& p) { p.bin_data_len = 16385; },
       "Trying to send too much data"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A network of its own for each case.
    Node& s = net_->Add("SERVER" + std::to_string(round), 0x0A000001 + 256 * round);
    Node& k = net_->Add("KIOSK" + std::to_string(round), 0x0A000002 + 256 * round);
    ++round;
    EchoServer& echo = Object<EchoServer>(s);
    echo.set_size = 6;
    echo.Init("Echo", 1);
    Collector& client = Object<Collector>(k);
    client.Init("Echo", 1 | 4);
    net_->Pump();
    echo.on_prepare = [&](int member, NetPacketType& p) {
      if (member == 2) c.fault(s, k, p);
    };
    const std::int32_t set = echo.next_set_number();
    const std::size_t boxes = messages_.shown().size();
    client.Ask("first");
    net_->Pump();
    ASSERT_EQ(messages_.shown().size(), boxes + 1);  // heard of once, not once per member
    const MessageRequest& box = messages_.shown().back();
    EXPECT_NE(box.text.find(c.box), std::string::npos) << box.text;
    EXPECT_EQ(box.caption, "NetKit Object Error");
    EXPECT_EQ(echo.running_state(), NetServer::kIdle);
    EXPECT_EQ(echo.member, 3);  // nothing after the failed member was prepared
    EXPECT_EQ(echo.next_set_number(), set + 1);

    // The next request is answered in full, as a set of its own.
    echo.on_prepare = nullptr;
    client.got.clear();
    client.Ask("second");
    net_->Pump();
    ASSERT_GE(client.got.size(), 6u);
    const auto last = client.got.end() - 6;
    for (int m = 0; m < 6; ++m) {
      EXPECT_EQ(last[m].payload, "r" + std::to_string(m));
      EXPECT_EQ(last[m].set, set + 1);
    }
    EXPECT_EQ(messages_.shown().size(), boxes + 1);
  }
}

TEST_F(ObjectsTest, AClientSendsToOneARandomOrEveryPeer) {
  std::vector<EchoServer*> servers;
  for (int i = 1; i <= 3; ++i) {
    Node& s = net_->Add("S" + std::to_string(i), 0x0A000000u + static_cast<std::uint32_t>(i));
    EchoServer& e = Object<EchoServer>(s);
    e.Init("Svc", 1);
    servers.push_back(&e);
  }
  Node& k = net_->Add("KIOSK", 0x0A000009);
  Collector& client = Object<Collector>(k);
  client.Init("Svc", 1 | 4);
  Collector& lonely = Object<Collector>(k);
  lonely.Init("Nobody", 1 | 4);
  net_->Pump();
  ASSERT_EQ(client.servers().size(), 3u);
  auto received = [&] {
    std::vector<std::size_t> n;
    for (EchoServer* e : servers) n.push_back(e->requests.size());
    return n;
  };

  client.set_broadcast(true);
  const std::int32_t first_set = client.next_set_number();
  client.Ask("all");
  net_->Pump();
  EXPECT_EQ(received(), (std::vector<std::size_t>{1, 1, 1}));
  std::set<std::int32_t> sets;
  for (EchoServer* e : servers) sets.insert(e->request_sets.back());
  EXPECT_EQ(sets, (std::set<std::int32_t>{first_set, first_set + 1, first_set + 2}));
  EXPECT_EQ(client.got.size(), 3u);

  client.set_broadcast(false);
  client.Ask("one of you");
  net_->Pump();
  const auto after_random = received();
  EXPECT_EQ(after_random[0] + after_random[1] + after_random[2], 4u);
  client.Ask("you", "S2");
  net_->Pump();
  EXPECT_EQ(received()[1], after_random[1] + 1);

  // Refusals: nothing goes out, one message each.
  SetPayload(client.packet(), "x");
  client.packet().bin_data_len = 16385;
  client.Send();
  EXPECT_EQ(client.error(), kInvalidStructureSize);
  lonely.GetServers();
  EXPECT_EQ(lonely.error(), kServerNotFound);  // quiet
  lonely.Ask("anyone?");
  EXPECT_EQ(lonely.error(), kReceiverNotFound);
  net_->Pump();
  EXPECT_EQ(received()[0] + received()[1] + received()[2], 5u);
  const auto boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("Error = Size of self.packet.binDataLen (16385) is larger than allowed "
                          "(16384).||The error number was -4 which means Invalid structure size."),
            std::string::npos)
      << boxes[0];
  EXPECT_NE(boxes[1].find("|ServiceName = Nobody"), std::string::npos) << boxes[1];
  EXPECT_EQ(lonely.error_string(),
            "An error occurred while attempting to send a packet from service Nobody. The error "
            "number was -12 which means You are trying to send data to someone who is not in the "
            "receivers (servers) list..");
}

TEST_F(ObjectsTest, ObjectsIgnoreEventsOutsideTheirServiceAndLinkShutdownIsQuiet) {
  Node& s = net_->Add("SERVER", 0x0A000001);
  Node& k = net_->Add("KIOSK", 0x0A000002);
  EchoServer& echo = Object<EchoServer>(s);
  for (std::int32_t e = 2053; e < 2058; ++e) echo.TakeEvent(e);  // before Init
  EXPECT_EQ(echo.waiting_state(), 0);
  echo.Init("Echo", 1);
  Collector& client = Object<Collector>(k);
  client.Init("Echo", 1 | 4);
  net_->Pump();
  client.Ask("q");
  net_->DeliverAll();
  echo.Kill(18);
  net_->Pump();  // the waiting packet's events reach a killed object
  EXPECT_TRUE(echo.requests.empty());
  EXPECT_EQ(echo.running_state(), NetServer::kNotRunning);
  {
    RecursiveMutexLock lock(s.net->local_services().lock());
    EXPECT_FALSE(s.net->local_services().FindReceiver("Echo", 0));
  }

  // Once the link has closed down, sending fails with -56 without a box.
  ASSERT_EQ(k.link->NetCloseCallBackWindow(), kOk);
  EXPECT_TRUE(quillmar::testing::WaitUntil([&] { return !k.link->engine_running(); }));
  client.Ask("late", "SERVER");
  EXPECT_EQ(client.error(), kNotInitiated);
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(ObjectsTest, AThreadAnnouncesOnceAfterItsObjectsStartOrStop) {
  Node& s = net_->Add("SERVER", 0x0A000001);
  EchoServer& a = Object<EchoServer>(s);
  EchoServer& b = Object<EchoServer>(s);
  auto broadcasts = [&] {
    int n = 0;
    for (const auto& d : s.TakeDatagrams()) n += d.ip == testing::kLoopbackIp && d.port == 2326;
    return n;
  };
  a.Init("A", 17);
  b.Init("B", 17);
  EXPECT_EQ(broadcasts(), 0);  // option 16: announced later
  a.Announce(true);
  b.Announce(true);
  EXPECT_EQ(broadcasts(), 1);
  a.Kill(18);
  EXPECT_EQ(broadcasts(), 0);
  b.Announce(true);
  a.Announce(true);
  EXPECT_EQ(broadcasts(), 1);
  a.Announce(false);
  EXPECT_EQ(broadcasts(), 1);
}

// --- The file service -------------------------------------------------------------------

// A file service whose file changes under it: `after` runs after each
// reply packet is prepared.
class ChangingFileServer : public NetFileServer {
 public:
  using NetFileServer::NetFileServer;
  void PrepareReply() override {
    NetFileServer::PrepareReply();
    if (after) after();
  }
  std::function<void()> after;
};

class FileServiceTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    server_ = &net_->Add("SERVER", 0x0A000001);
    kiosk_ = &net_->Add("KIOSK", 0x0A000002);
    files_ = &Object<NetFileServer>(*server_, dir_ / "data",
                                    std::vector<std::string>{"SongList.tps", "../x", "/etc/passwd"});
    files_->Init("NetFileTransfervmKiosk", 17);
    files_->Announce(true);
    fetcher_ = &Object<FileFetcher>(*kiosk_);
    fetcher_->Init("NetFileTransfervmKiosk", 25);
    net_->Pump();
    ASSERT_EQ(fetcher_->servers().size(), 1u);
  }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / "data" / name, std::ios::binary) << content;
  }

  // The kiosk's acknowledgement pass (its timer's, every 11 s by default).
  static void Acknowledge(Node& kiosk) {
    kiosk.OnEngine([&] {
      kiosk.link->mutex().AssertHeld();  // the engine holds it already, once
      kiosk.link->TransportHeld();
      kiosk.link->transport().SendPeerNetAcknowledges();
    });
  }

  // The replies to one request as (command, options, length). The kiosk
  // acknowledges what it got, as its timer would: until then the answer
  // is under way, and its next request would wait for it.
  std::vector<std::tuple<int, int, int>> Ask(std::string_view name) {
    fetcher_->Ask(name);
    net_->Pump();
    Acknowledge(*kiosk_);
    net_->Pump();
    EXPECT_TRUE(fetcher_->done);
    std::vector<std::tuple<int, int, int>> out;
    for (const auto& r : fetcher_->replies) out.emplace_back(r.command, r.options, r.length);
    return out;
  }

  static std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
  }

  Node* server_ = nullptr;
  Node* kiosk_ = nullptr;
  NetFileServer* files_ = nullptr;
  FileFetcher* fetcher_ = nullptr;
};

TEST_F(FileServiceTest, AFileGoesOutAsTheSizeThenBlocksTheLastOneMarked) {
  using R = std::tuple<int, int, int>;
  constexpr int kMember = kSetMember, kLast = kSetMember | kLastOfSet;
  struct Case {
    std::size_t size;
    std::vector<R> replies;
  };
  const std::vector<Case> cases = {
      {0, {R{0, kMember, 1}, R{3, kLast, 0}}},  // an empty file ends in 3
      {1, {R{0, kMember, 1}, R{0, kLast, 1}}},
      {16384, {R{0, kMember, 5}, R{0, kLast, 16384}}},
      {16385, {R{0, kMember, 5}, R{0, kMember, 16384}, R{0, kLast, 1}}},
      {40000, {R{0, kMember, 5}, R{0, kMember, 16384}, R{0, kMember, 16384}, R{0, kLast, 7232}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = Bytes(c.size);
    Write("SongList.tps", content);
    EXPECT_EQ(Ask("SongList.tps"), c.replies);
    EXPECT_EQ(fetcher_->announced_size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(fetcher_->content, content);
    std::set<std::int32_t> sets;
    for (const auto& r : fetcher_->replies) sets.insert(r.set_number);
    EXPECT_EQ(sets.size(), 1u);  // one answer, one set
    EXPECT_FALSE(files_->sending());
  }
  EXPECT_EQ(files_->file_counter(), 5);
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(FileServiceTest, OnlyBareNamesOnTheListAreServed) {
  Write("SongList.tps", "songs");
  Write("User.tps", "accounts");
  std::filesystem::create_directories(dir_ / "data" / "sub");
  struct Case {
    std::string name;
    int command;
  };
  const std::vector<Case> cases = {
      {std::string(257, 'a'), kFileNameTooLong},
      {std::string(256, 'a'), kFileNotOpened},  // tried, not found
      {"../User.tps", kFileNotOpened},
      {"User.tps", kFileNotOpened},  // there, but not on the list
      {(dir_ / "data" / "SongList.tps").string(), kFileNotOpened},
      {"./SongList.tps", kFileNotOpened},
      {"SongList.tps/", kFileNotOpened},
      {"", kFileNotOpened},
      {"../x", kFileNotOpened},  // not bare: never taken onto the list
      {"/etc/passwd", kFileNotOpened},
      {"SONGLIST.TPS", kFileData},  // names compare without regard to case
      {"SongList.tps  ", kFileData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    const auto replies = Ask(c.name);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(std::get<0>(replies.back()), c.command);
    if (c.command == kFileData) {
      EXPECT_EQ(fetcher_->content, "songs");
    } else {
      EXPECT_EQ(replies.size(), 1u);
      EXPECT_EQ(std::get<1>(replies[0]), 0);  // an error reply is no set member
    }
  }
  // A directory (or anything but a regular file) in the file's place.
  std::filesystem::remove(dir_ / "data" / "SongList.tps");
  std::filesystem::create_directory(dir_ / "data" / "SongList.tps");
  EXPECT_EQ(std::get<0>(Ask("SongList.tps").back()), kFileNotOpened);
  std::filesystem::remove(dir_ / "data" / "SongList.tps");
  ::mkfifo((dir_ / "data" / "SongList.tps").c_str(), 0600);
  EXPECT_EQ(std::get<0>(Ask("SongList.tps").back()), kFileNotOpened);
}

TEST_F(FileServiceTest, AShrinkingFileEndsInAReadErrorAndRequestsAreAnsweredInTurn) {
  const std::string content = Bytes(40000);
  Write("SongList.tps", content);
  bool shrunk = false;
  // The file loses its second half once its size has gone out.
  files_->Kill(18);
  ChangingFileServer& shrinking =
      Object<ChangingFileServer>(*server_, dir_ / "data", std::vector<std::string>{"SongList.tps"});
  shrinking.Init("NetFileTransfervmKiosk", 17);
  shrinking.after = [&] {
    if (shrunk) return;
    shrunk = true;
    std::filesystem::resize_file(dir_ / "data" / "SongList.tps", 20000);
  };
  net_->Pump();
  using R = std::tuple<int, int, int>;
  EXPECT_EQ(Ask("SongList.tps"),
            (std::vector<R>{R{0, kSetMember, 5}, R{0, kSetMember, 16384}, R{0, kSetMember, 3616},
                            R{3, kSetMember | kLastOfSet, 0}}));
  EXPECT_EQ(fetcher_->failed_command, kFileReadError);
  // The next request starts again from the beginning.
  Ask("SongList.tps");
  EXPECT_EQ(fetcher_->content, content.substr(0, 20000));

  // Two requests together: answered one after the other, each its own set.
  // The second waits until the kiosk has acknowledged the first answer:
  // one answer at a time is under way for one requesting thread.
  fetcher_->Ask("SongList.tps");
  fetcher_->Ask("SongList.tps");
  fetcher_->replies.clear();
  net_->Pump();
  EXPECT_EQ(fetcher_->replies.size(), 3u);
  EXPECT_EQ(shrinking.put_aside(), 1u);
  Acknowledge(*kiosk_);
  net_->Pump();
  ASSERT_EQ(fetcher_->replies.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(fetcher_->replies[i].packet_number, static_cast<std::int32_t>(i % 3));
    EXPECT_EQ(fetcher_->replies[i].set_number, fetcher_->replies[0].set_number + static_cast<std::int32_t>(i / 3));
  }
}

}  // namespace
}  // namespace quillmar::peerlink

namespace quillmar::peerlink {
namespace {

TEST_F(FileServiceTest, AGrowingFileIsSentAsLongAsItWasAnnounced) {
  const std::string content = Bytes(40000);
  Write("SongList.tps", content);
  files_->Kill(18);
  ChangingFileServer& growing =
      Object<ChangingFileServer>(*server_, dir_ / "data", std::vector<std::string>{"SongList.tps"});
  growing.Init("NetFileTransfervmKiosk", 17);
  bool grown = false;
  growing.after = [&] {
    if (grown) return;
    grown = true;
    std::ofstream(dir_ / "data" / "SongList.tps", std::ios::binary | std::ios::app) << Bytes(30000);
  };
  net_->Pump();
  using R = std::tuple<int, int, int>;
  EXPECT_EQ(Ask("SongList.tps"), (std::vector<R>{R{0, kSetMember, 5}, R{0, kSetMember, 16384},
                                                 R{0, kSetMember, 16384},
                                                 R{0, kSetMember | kLastOfSet, 7232}}));
  EXPECT_EQ(fetcher_->failed_command, -1);
  EXPECT_TRUE(fetcher_->content == content);
  // The next request takes the file as it is now.
  Ask("SongList.tps");
  EXPECT_EQ(fetcher_->announced_size, 70000);
}

TEST_F(FileServiceTest, AFileGoesOutAsItsReceiverAcknowledgesWithinAWindowOfPackets) {
  constexpr std::size_t kWindow = 8;
  constexpr std::int64_t kBlock = 16384;
  const std::string content = Bytes(60 * kBlock + 123);  // 61 blocks behind the size
  Write("SongList.tps", content);
  files_->set_reply_window(kWindow);
  auto queued = [&] {
    RecursiveMutexLock lock(server_->link->mutex());
    server_->link->TransportHeld();
    return server_->link->transport().outgoing_count();
  };
  fetcher_->Ask("SongList.tps");
  net_->Pump();
  // The kiosk acknowledges by itself only every 50th packet: nothing has
  // come back, and no more of the file was read than the window holds.
  EXPECT_TRUE(files_->waiting_for_room());
  EXPECT_EQ(files_->replies_queued(), kWindow);
  EXPECT_EQ(queued(), kWindow);
  EXPECT_EQ(files_->file_position(), static_cast<std::int64_t>(kWindow - 1) * kBlock);
  EXPECT_EQ(fetcher_->file_position(), static_cast<std::int64_t>(kWindow - 1) * kBlock);

  // Still silent when the packets are due again: they go once more, and
  // nothing new is read.
  clock_.AdvanceMs(50000);
  server_->OnEngine([&] {
    server_->link->mutex().AssertHeld();  // the engine holds it already, once
    server_->link->TransportHeld();
    server_->link->transport().CheckForPeerNetResends();
  });
  net_->Pump();
  EXPECT_GT(kiosk_->link->statistics().duplicates_received, 0);
  EXPECT_EQ(queued(), kWindow);
  EXPECT_EQ(files_->file_position(), static_cast<std::int64_t>(kWindow - 1) * kBlock);

  // A request of another kiosk that comes meanwhile goes out beside it,
  // with a window of its own, without spinning the server's loop (Pump
  // would not settle).
  Node& kiosk2 = net_->Add("KIOSK2", 0x0A000004);
  FileFetcher& second = Object<FileFetcher>(kiosk2);
  second.Init("NetFileTransfervmKiosk", 25);
  second.Announce(true);
  net_->Pump();
  second.Ask("SongList.tps");
  net_->Pump();
  EXPECT_EQ(files_->waiting_state(), 0);
  EXPECT_EQ(files_->answers_under_way(), 2u);
  EXPECT_EQ(second.file_position(), static_cast<std::int64_t>(kWindow - 1) * kBlock);
  EXPECT_EQ(queued(), 2 * kWindow);

  // Slow receivers: one acknowledgement pass at a time. Each answer has a
  // window of its own, so the server holds at most a window per answer.
  std::size_t most = 0;
  int rounds = 0;
  while (!(fetcher_->done && second.done) && rounds++ < 100) {
    for (Node* k : {kiosk_, &kiosk2}) Acknowledge(*k);
    net_->Pump();
    most = std::max(most, queued());
  }
  EXPECT_LE(most, 2 * kWindow);
  ASSERT_TRUE(fetcher_->done);
  EXPECT_EQ(fetcher_->failed_command, -1);
  EXPECT_TRUE(fetcher_->content == content);
  ASSERT_TRUE(second.done);
  EXPECT_TRUE(second.content == content);
  EXPECT_FALSE(files_->waiting_for_room());
  EXPECT_EQ(files_->running_state(), NetServer::kIdle);
}

// Answers go out side by side in turns, each to its own requester, also
// when the owner's loop cannot put the next reply's event ahead of what
// waits (as a GUI loop may not): here the second request is taken before
// the first answer has sent anything.
TEST_F(FileServiceTest, AnswersStartedTogetherGoOutInTurnsEachToItsRequester) {
  const std::string content = Bytes(3 * 16384 + 5);
  Write("SongList.tps", content);
  Node& other = net_->Add("KIOSK2", 0x0A000004);
  FileFetcher& second = Object<FileFetcher>(other);
  second.Init("NetFileTransfervmKiosk", 25);
  second.Announce(true);
  net_->Pump();
  ASSERT_EQ(second.servers().size(), 1u);
  fetcher_->Ask("SongList.tps");
  second.Ask("SongList.tps");
  net_->DeliverAll();
  net_->Step(*server_, 1);  // the first request: its answer starts
  EXPECT_EQ(files_->answers_under_way(), 1u);
  // Its reply's event goes behind the second request's.
  const std::optional<std::int32_t> reply = server_->queue.TryTake();
  ASSERT_TRUE(reply.has_value());
  server_->queue.Post(*reply);
  net_->Step(*server_, 1);  // the second request
  EXPECT_EQ(files_->answers_under_way(), 2u);
  net_->Pump();
  ASSERT_TRUE(fetcher_->done && second.done);
  EXPECT_TRUE(fetcher_->content == content);
  EXPECT_TRUE(second.content == content);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

// What one requester may have the file service do for it is bounded: one
// answer under way per requesting thread and two per address. A request
// beyond that is set aside unread (no file opened for it, nothing queued)
// and taken in its turn as an earlier answer is acknowledged, while a
// kiosk elsewhere is served at once; a requester whose answer was dropped
// untaken waits the hold-off; and past the room for requests set aside, a
// request is refused with command 2.
TEST_F(FileServiceTest, ARequesterBeyondItsBoundIsSetAsideUnreadAndTakenInItsTurn) {
  const std::string content = Bytes(3 * 16384 + 5);
  Write("SongList.tps", content);
  // Three kiosks at one address (instances on ports of their own) and one
  // at another.
  constexpr std::uint32_t kShared = 0x0A000030;
  std::vector<Node*> nodes;
  std::vector<FileFetcher*> kiosks;
  for (int i = 0; i < 4; ++i) {
    Node& n = net_->Add("K" + std::to_string(i), i < 3 ? kShared : 0x0A000040);
    std::string port = std::to_string(2400 + i);
    port.resize(16, ' ');
    ASSERT_EQ(n.link->NetOptions(kOptSetSPort, port), kOk);
    FileFetcher& f = Object<FileFetcher>(n);
    f.Init("NetFileTransfervmKiosk", 25);
    f.Announce(true);
    nodes.push_back(&n);
    kiosks.push_back(&f);
  }
  net_->Pump();
  for (FileFetcher* f : kiosks) ASSERT_EQ(f->servers().size(), 1u);
  const std::int32_t opened = files_->file_counter();

  // Nobody acknowledges yet: the answers to K0 and K1 stay under way.
  kiosks[0]->Ask("SongList.tps");
  kiosks[1]->Ask("SongList.tps");
  net_->Pump();
  ASSERT_TRUE(kiosks[0]->done && kiosks[1]->done);
  EXPECT_EQ(files_->answers_under_way(), 2u);
  kiosks[2]->Ask("SongList.tps");  // a third at the address
  kiosks[0]->Ask("SongList.tps");  // a second from one thread
  net_->Pump();
  EXPECT_FALSE(kiosks[2]->done);
  EXPECT_EQ(files_->put_aside(), 2u);
  EXPECT_EQ(files_->file_counter(), opened + 2) << "nothing read for what was set aside";
  kiosks[3]->Ask("SongList.tps");  // elsewhere: at once
  net_->Pump();
  ASSERT_TRUE(kiosks[3]->done);
  EXPECT_TRUE(kiosks[3]->content == content);
  EXPECT_FALSE(kiosks[2]->done);

  // K0 and K1 take what they got: the two set aside go out, in turn.
  Acknowledge(*nodes[0]);
  Acknowledge(*nodes[1]);
  net_->Pump();
  ASSERT_TRUE(kiosks[2]->done && kiosks[0]->done);
  EXPECT_TRUE(kiosks[2]->content == content);
  EXPECT_TRUE(kiosks[0]->content == content);
  EXPECT_EQ(files_->put_aside(), 0u);
  for (Node* n : nodes) Acknowledge(*n);
  net_->Pump();
  EXPECT_EQ(files_->answers_under_way(), 0u);

  // K1 takes nothing: its answer is dropped for its silence, and what it
  // asks for next waits the hold-off.
  kiosks[1]->Ask("SongList.tps");
  net_->Pump();
  clock_.AdvanceMs(kSilentReceiverMs);
  server_->OnEngine([&] { server_->link->TimerTick(); });
  net_->Pump();
  EXPECT_EQ(files_->answers_under_way(), 0u);
  kiosks[1]->Ask("SongList.tps");
  net_->Pump();
  EXPECT_FALSE(kiosks[1]->done);
  EXPECT_EQ(files_->put_aside(), 1u);
  clock_.AdvanceMs(NetFileServer::kHoldOffMs);
  server_->OnEngine([&] { server_->link->TimerTick(); });
  net_->Pump();
  EXPECT_TRUE(kiosks[1]->done);
  EXPECT_TRUE(kiosks[1]->content == content);

  // Requests from forged instances at one address, every thread of two:
  // two answered, the next ones set aside up to the address's room, the
  // one after refused with a single reply that is no answer.
  files_->Kill(18);
  NetFileServer& fresh = Object<NetFileServer>(*server_, dir_ / "data", std::vector<std::string>{"SongList.tps"});
  fresh.Init("NetFileTransfervmKiosk", 17);
  net_->Pump();
  constexpr std::uint32_t kForger = 0x0A000050;
  std::int32_t id = 1;
  auto ask = [&](const NetID& from, std::int32_t thread) {
    std::vector<std::uint8_t> raw;
    ASSERT_EQ(testing::MakeRawFileRequest(from, "FORGER", thread, id++, "NetFileTransfervmKiosk",
                                          "SongList.tps", &raw),
              kOk);
    ASSERT_EQ(FakeNetwork::Inject(*server_, raw, kForger), kOk);
  };
  const NetID a{77, 1, 1, 2500, 2326}, b{78, 1, 1, 2501, 2326};
  for (std::int32_t t = 1; t <= 64; ++t) ask(a, t);
  for (std::int32_t t = 1; t <= 3; ++t) ask(b, t);
  net_->RunEvents(*server_);
  EXPECT_EQ(fresh.answers_under_way(), 2u);
  EXPECT_EQ(fresh.put_aside(), NetFileServer::kPutAsidePerAddress);
  EXPECT_EQ(fresh.refused(), 1u);
  EXPECT_EQ(fresh.file_counter(), 2);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{}) << "nothing of it is an error to show";
}

// Two kiosks that go away in the middle of their downloads never hold the
// service back: whether their instances refuse the server's connections
// (killed) or take nothing any more (silent), the answer to each stops, and
// a third kiosk that asks afterwards receives the whole file. Nothing of
// it shows on the server's screen.
TEST_F(FileServiceTest, KiosksThatGoAwayMidDownloadDoNotHoldTheServiceBack) {
  constexpr std::size_t kWindow = 8;
  const std::string content = Bytes(60 * 16384 + 123);
  Write("SongList.tps", content);
  files_->set_reply_window(kWindow);
  enum class Gone { kRefusing, kSilent };
  int round = 0;
  for (const Gone how : {Gone::kRefusing, Gone::kSilent}) {
    SCOPED_TRACE(how == Gone::kRefusing ? "refusing" : "silent");
    ++round;
    // Kiosks of their own each round: one that went away and comes back
    // is another instance.
    Node& first_kiosk = net_->Add("KIOSKA" + std::to_string(round), 0x0A00000F + 16 * round);
    FileFetcher& first = Object<FileFetcher>(first_kiosk);
    first.Init("NetFileTransfervmKiosk", 25);
    first.Announce(true);
    Node& second_kiosk = net_->Add("KIOSKB" + std::to_string(round), 0x0A000010 + 16 * round);
    FileFetcher& second = Object<FileFetcher>(second_kiosk);
    second.Init("NetFileTransfervmKiosk", 25);
    second.Announce(true);
    Node& third_kiosk = net_->Add("KIOSKC" + std::to_string(round), 0x0A000011 + 16 * round);
    FileFetcher& third = Object<FileFetcher>(third_kiosk);
    third.Init("NetFileTransfervmKiosk", 25);
    third.Announce(true);
    net_->Pump();
    first.Ask("SongList.tps");
    second.Ask("SongList.tps");
    net_->Pump();
    ASSERT_TRUE(files_->waiting_for_room()) << "the answers are under way";
    ASSERT_EQ(files_->answers_under_way(), 2u) << "side by side";
    const int abandoned = files_->abandoned_sets();

    if (how == Gone::kRefusing) {
      // Both kiosks are killed: their ports refuse, and the connections
      // they were reading from are reset.
      first_kiosk.reachable = false;
      second_kiosk.reachable = false;
      server_->OnEngine([&] {
        server_->link->mutex().AssertHeld();  // the engine holds it already, once
        server_->link->TransportHeld();
        std::vector<int> reset;
        for (const auto& [conn, c] : server_->sockets->conns) {
          if (conn >= kFirstSendingConn && (c.ip == first_kiosk.ip || c.ip == second_kiosk.ip)) {
            reset.push_back(conn);
          }
        }
        for (int conn : reset) {
          server_->link->transport().SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kClosed,
                                                           kWsaConnectionReset);
        }
      });
      net_->Pump();
    } else {
      // They take nothing more (their acknowledgements never come): each
      // answer waits for room for the limit, then stops.
      for (int answer = 0; answer < 2; ++answer) {
        clock_.AdvanceMs(files_->room_wait_limit_ms());
        server_->OnEngine([&] { server_->link->TimerTick(); });
        net_->Pump();
      }
    }
    EXPECT_EQ(files_->abandoned_sets(), abandoned + 2);
    EXPECT_FALSE(files_->waiting_for_room());
    EXPECT_EQ(files_->running_state(), NetServer::kIdle);

    // A third kiosk is served at once, whole.
    third.Ask("SongList.tps");
    for (int rounds = 0; !third.done && rounds < 100; ++rounds) {
      net_->Pump();
      Acknowledge(third_kiosk);
    }
    ASSERT_TRUE(third.done);
    EXPECT_EQ(third.failed_command, -1);
    EXPECT_TRUE(third.content == content);
    first_kiosk.reachable = true;
    second_kiosk.reachable = true;
    net_->Pump();
  }
  EXPECT_TRUE(messages_.shown().empty()) << "stopping an answer is no error to show";
}

}  // namespace
}  // namespace quillmar::peerlink
