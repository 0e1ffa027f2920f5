// The kiosk's notice client on a hand-driven fake network: what each
// command of its server does, notices of another peer dropped, repeated
// notices, and the client's own failures reaching the operator through the
// sink instead of a box on the listener's thread.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kiosk/notices/notice_listener.h"
#include "peerlink/codes.h"
#include "peerlink/kiosk_services.h"
#include "peerlink/tests/fake_network.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

using peerlink::NetClient;
using peerlink::NetPacketType;
using peerlink::testing::FakeNetwork;
using Node = FakeNetwork::Node;

// Writes down what reached it, in order.
class RecordingSink : public NoticeSink {
 public:
  void RequestsStopped() override { heard.push_back("stopped"); }
  void RequestsResumed() override { heard.push_back("resumed"); }
  void Show(const MessageRequest& box) override {
    heard.push_back("box:" + box.caption + ":" + box.text);
  }
  std::vector<std::string> heard;
};

// A peer's NetClient on "ShutdownService", as the server's notice sender
// uses it: one command, no data, to every peer of the service.
class Sender : public NetClient {
 public:
  using NetClient::NetClient;
  void Tell(std::int32_t command) {
    set_broadcast(true);
    GetServers();
    NetPacketType& p = packet();
    p.command = command;
    PutField(p.to_net_name, "");
    p.bin_data_len = 0;
    p.options = 0;
    Send();
  }
  void Process() override { ++received; }
  int received = 0;
};

class NoticeClientTest : public peerlink::testing::FakeNetworkTest {
 protected:
  NoticeClientTest() : FakeNetworkTest("kiosk-notices", LocalTime{2026, 12, 12, 21, 0, 0, 0}) {}
  void SetUp() override {
    FakeNetworkTest::SetUp();
    server_node_ = &net_->Add("STAGE", 0x0A000001);
    other_node_ = &net_->Add("OTHER", 0x0A000003);
    kiosk_node_ = &net_->Add("KIOSK", 0x0A000002);
    server_ = &Object<Sender>(*server_node_);
    other_ = &Object<Sender>(*other_node_);
    client_ = &Object<ShutdownClient>(*kiosk_node_, sink_, SentByPeer(server_node_->id()));
    for (NetClient* c : {static_cast<NetClient*>(server_), static_cast<NetClient*>(other_),
                         static_cast<NetClient*>(client_)}) {
      c->Init(peerlink::kNoticeService, peerlink::kStartQuietly);
      c->Announce(true);
    }
    net_->Pump();
  }
  Node* server_node_ = nullptr;
  Node* other_node_ = nullptr;
  Node* kiosk_node_ = nullptr;
  RecordingSink sink_;
  Sender* server_ = nullptr;
  Sender* other_ = nullptr;
  ShutdownClient* client_ = nullptr;
};

TEST_F(NoticeClientTest, EachCommandOfTheServerActsOnceAndAnotherPeersAreDropped) {
  struct Case {
    const char* what;
    bool from_server;
    std::vector<std::int32_t> commands;
    std::vector<std::string> heard;
    int dropped;
  };
  const Case cases[] = {
      {"stop", true, {14}, {"stopped"}, 0},
      {"resume", true, {15}, {"resumed"}, 0},
      {"immediate shutdown", true, {1}, {"box::Immediate Shutdown"}, 0},
      {"shutdown soon", true, {30}, {"box::Shutdown in 15 minutes"}, 0},
      {"unknown commands", true, {0, 10, 11, 16, 31}, {}, 0},
      {"stop twice", true, {14, 14}, {"stopped", "stopped"}, 0},
      {"resume without a stop", true, {15}, {"resumed"}, 0},
      {"stop from another peer", false, {14}, {}, 1},
      {"every command from another peer", false, {14, 15, 1, 30}, {}, 4},
  };
  int sent_by_server = 0, sent_by_other = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.heard.clear();
    const int dropped_before = client_->dropped();
    Sender& from = c.from_server ? *server_ : *other_;
    for (std::int32_t command : c.commands) {
      from.Tell(command);
      ASSERT_EQ(from.error(), peerlink::kOk);
      ASSERT_EQ(from.servers().size(), 2u);  // the kiosk and the third peer
      ++(c.from_server ? sent_by_server : sent_by_other);
      net_->Pump();
    }
    EXPECT_EQ(sink_.heard, c.heard);
    EXPECT_EQ(client_->dropped() - dropped_before, c.dropped);
  }
  // The two senders hear each other's notices and nothing from the kiosk,
  // which answers nothing; no box was shown on its thread.
  EXPECT_EQ(server_->received, sent_by_other);
  EXPECT_EQ(other_->received, sent_by_server);
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(NoticeClientTest, AfterLinkingAgainOnlyTheNewServerIsHeard) {
  client_->set_server(SentByPeer(other_node_->id()));
  server_->Tell(14);
  net_->Pump();
  EXPECT_TRUE(sink_.heard.empty());
  EXPECT_EQ(client_->dropped(), 1);
  other_->Tell(14);
  net_->Pump();
  EXPECT_EQ(sink_.heard, std::vector<std::string>{"stopped"});

  // Without a server (none found yet) every notice is dropped.
  client_->set_server({});
  other_->Tell(15);
  net_->Pump();
  EXPECT_EQ(sink_.heard.size(), 1u);
  EXPECT_EQ(client_->dropped(), 2);
}

TEST_F(NoticeClientTest, TheClientsOwnFailuresGoToTheSinkNotIntoABox) {
  // A packet too long to send: the object's error trap.
  NetPacketType& p = client_->packet();
  p.bin_data_len = 16385;
  client_->Send();
  EXPECT_EQ(client_->error(), peerlink::kInvalidStructureSize);
  ASSERT_EQ(sink_.heard.size(), 1u);
  EXPECT_EQ(sink_.heard[0].rfind("box:NetKit Object Error:A netkit network communication error has occurred.", 0),
            0u)
      << sink_.heard[0];
  EXPECT_NE(sink_.heard[0].find("|ServiceName = ShutdownService"), std::string::npos);
  EXPECT_NE(client_->error_string().find("larger than allowed"), std::string::npos);
  EXPECT_TRUE(messages_.shown().empty());

  // With messages suppressed the failure is only recorded.
  client_->set_suppress_error_msg(true);
  client_->Send();
  EXPECT_EQ(sink_.heard.size(), 1u);
  EXPECT_TRUE(messages_.shown().empty());
}

}  // namespace
}  // namespace quillmar::kiosk
