// The link object on fake sockets: identity in the registry, port binding
// per instance, options, countdowns and close-down.
#include "peerlink/link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "peerlink/asio_sockets.h"
#include "peerlink/codes.h"
#include "peerlink/discovery.h"
#include "peerlink/identity.h"
#include "peerlink/peer_net.h"
#include "peerlink/tests/fake_sockets.h"
#include "platform/calendar.h"
#include "platform/net_interfaces.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "platform/testing/wait_until.h"

namespace quillmar::peerlink {
namespace {

using testing::FakeSockets;

// Each test gets a fresh fixture, so the scratch folder, the registry files inside it and the
// fixed fake clock are never shared between tests.
class LinkTest : public ::testing::Test {
 protected:
  // The registry is built here rather than in the member list because it needs the scratch
  // folder's path, and it must exist before any link is made.
  void SetUp() override {
    registry_.emplace(dir_.path());
  }

  // A link whose sockets are a fake the test keeps a pointer to.
  std::unique_ptr<PeerLink> MakeLink(FakeSockets** sockets, bool hklm = false) {
    LinkConfig config;
    config.registry = &*registry_;
    config.clock = &clock_;
    config.host_name = "KIOSK";
    config.identity_under_hklm = hklm;
    // A fixed random value makes guid2 predictable; the identity test expects exactly this value
    // back.
    config.random = [] { return 0xCAFEF00Du; };
    config.engine_timer = false;  // the tests tick the timer jobs themselves
    // The link owns the sockets; the test only keeps a raw pointer to them. Each new link
    // overwrites *sockets, so after making a second link the pointer refers to that link's sockets
    // only.
    config.make_sockets = [sockets](const SocketContext&) {
      auto s = std::make_unique<FakeSockets>();
      *sockets = s.get();
      return s;
    };
    return std::make_unique<PeerLink>(std::move(config));
  }

  // Reads an option into a 128-byte buffer and returns it through Clip; `rc`, when given, receives
  // NetOptions' return code so a test can check refusals such as kNotInitiated.
  std::string Option(PeerLink& link, int code, int* rc = nullptr) {
    char buf[128];
    int r = link.NetOptions(code, buf);
    if (rc) *rc = r;
    return std::string(Clip(std::string_view(buf, sizeof buf)));
  }
  // Values are padded with spaces to 80 characters, so the link always receives a fixed-width
  // field; a longer value would be cut to 80.
  int SetOption(PeerLink& link, int code, std::string value) {
    value.resize(80, ' ');
    return link.NetOptions(code, std::span<char>(value.data(), value.size()));
  }

  ::quillmar::testing::ScratchDir dir_{"peerlink-link"};
  // This is optional because SetUp emplaces it only once dir_ already exists.
  std::optional<Registry> registry_;
  FakeClock clock_{LocalTime{2026, 12, 12, 20, 0, 5, 0}};
};

TEST_F(LinkTest, IdentityIsCreatedOnceAndTheRunCounterRises) {
  // The owner and organization stored under LocalMachine make up the description, joined as
  // "<owner> at <organization>".
  ASSERT_TRUE(registry_->Set(Hive::LocalMachine, R"(Software\Microsoft\Windows\CurrentVersion)",
                             "RegisteredOwner", std::string("Ann")).ok());
  ASSERT_TRUE(registry_->Set(Hive::LocalMachine, R"(Software\Microsoft\Windows\CurrentVersion)",
                             "RegisteredOrganization", std::string("Bar")).ok());
  FakeSockets* s = nullptr;
  auto first = MakeLink(&s);
  first->DLLStartUp();
  const NetID id = first->own_id();
  // guid1 is the day count, with the base day counted as 1, times 100000, plus the seconds into
  // the day. For the fixture clock that is 20 * 3600 + 5 = 72005 seconds.
  const std::int32_t days = DayNumber(2026, 12, 12) - DayNumber(2000, 1, 1) + 1;
  EXPECT_EQ(id.guid1, days * 100000 + 20 * 3600 + 5);
  EXPECT_EQ(id.guid2, static_cast<std::int32_t>(0xCAFEF00Du));
  EXPECT_EQ(id.runid, 1);
  // These are the default stream and datagram ports when nothing is busy.
  EXPECT_EQ(id.sport, 2376);
  EXPECT_EQ(id.dgport, 2326);
  EXPECT_EQ(first->description(), "Ann at Bar");
  EXPECT_EQ(first->net_name(), "KIOSK");
  EXPECT_FALSE(first->must_not_start());

  // A second link on the same registry reuses the machine's stored guids and raises the stored run
  // counter from 1 to 2.
  auto second = MakeLink(&s);
  second->DLLStartUp();
  EXPECT_EQ(second->own_id().runid, 2);
  EXPECT_EQ(second->own_id().guid1, id.guid1);  // the same machine
  EXPECT_EQ(second->own_id().guid2, id.guid2);

  // "/nethklm" keeps a separate identity, run counter included.
  auto hklm = MakeLink(&s, true);
  hklm->DLLStartUp();
  EXPECT_EQ(hklm->own_id().runid, 1);
  // The separate identity keeps its run counter in the LocalMachine hive under the identity key.
  EXPECT_TRUE(registry_->GetBinary(Hive::LocalMachine, kIdentityKey, "RUNID"));
}

TEST_F(LinkTest, UnwritableRegistryRefusesToStart) {
  // A directory sits where the CurrentUser hive file would be written, so every write to that hive
  // fails.
  std::filesystem::create_directory(dir_ / "HKEY_CURRENT_USER.reg");  // no file can go there
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  EXPECT_TRUE(link->must_not_start());
}

TEST_F(LinkTest, PortsAreRaisedPerInstance) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  // These ports are marked busy only after DLLStartUp, so they affect binding and not identity
  // creation.
  s->busy_datagram_ports[2326] = kWsaAddressInUse;
  s->busy_stream_ports[2376] = kWsaAddressInUse;
  ASSERT_EQ(link->StartPeerNetListeningPorts(), kOk);
  EXPECT_EQ(link->own_id().dgport, 2327);
  EXPECT_EQ(link->own_id().sport, 2377);
  // Stepping up to the second port pair also gives the net name the instance suffix "2".
  EXPECT_EQ(link->net_name(), "KIOSK2");
  EXPECT_EQ(s->backlog, SOMAXCONN);
  // With both ports already bound, a second call returns kOk without binding again, which is why
  // only two datagram binds are recorded.
  EXPECT_EQ(link->StartPeerNetListeningPorts(), kOk);  // bound already
  EXPECT_EQ(s->datagram_binds.size(), 2u);
}

// A stream port that cannot be bound, or can be bound but not listened on, makes the link try the
// next port. Any other listen error stops at once, keeping the port it failed on and leaving
// ports_bound false.
TEST_F(LinkTest, TheStreamPortWalksOnWhenItCannotBeListenedOn) {
  struct Case {
    const char* what;
    std::map<std::uint16_t, int> bind, listen;
    int result;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"bound by a listening instance", {{2376, kWsaAddressInUse}}, {}, kOk, 2377},
      {"bound at once by an instance starting together", {}, {{2376, kWsaAddressInUse}}, kOk, 2377},
      {"both, one after the other", {{2376, kWsaAddressInUse}}, {{2377, kWsaAddressInUse}}, kOk, 2378},
      {"another listen error ends the walk", {}, {{2376, kWsaAccess}}, kWsaAccess, 2376},
  };
  for (const Case& c : cases) {
    FakeSockets* s = nullptr;
    auto link = MakeLink(&s);
    link->DLLStartUp();
    s->busy_stream_ports = c.bind;
    s->busy_listen_ports = c.listen;
    EXPECT_EQ(link->StartPeerNetListeningPorts(), c.result) << c.what;
    EXPECT_EQ(link->own_id().sport, c.port) << c.what;
    // The ports count as bound only when the whole walk succeeded.
    EXPECT_EQ(link->ports_bound(), c.result == kOk) << c.what;
  }
}

TEST_F(LinkTest, StoringTheDescriptionReportsAFailedWrite) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  // The hive file is swapped for a directory only after startup, so startup succeeds and only the
  // later store fails.
  std::filesystem::remove(dir_ / "HKEY_CURRENT_USER.reg");
  std::filesystem::create_directory(dir_ / "HKEY_CURRENT_USER.reg");  // no file can go there
  EXPECT_EQ(SetOption(*link, kOptStoreDescription, "Front bar"), kRegistryWriteFailed);
  // The failed store still changes the description held in memory for this run.
  EXPECT_EQ(Option(*link, kOptGetDescription), "Front bar");  // for this run
}

// Datagram ports are tried from 2326 through 2330. When all five are refused with the walking
// codes in the first case, the result is kTooManyInstances; any other datagram error, or an
// invalid-argument error on the stream port, is returned at once. In every case the ports end up
// unbound.
TEST_F(LinkTest, PortBindingFailures) {
  struct Case {
    const char* what;
    std::map<std::uint16_t, int> datagram, stream;
    int result;
  };
  const std::vector<Case> cases = {
      {"all five datagram ports taken",
       {{2326, 10048}, {2327, 10048}, {2328, 10022}, {2329, 10048}, {2330, 10048}}, {}, kTooManyInstances},
      {"other datagram error ends at once", {{2326, kWsaAccess}}, {}, kWsaAccess},
      {"invalid argument on the stream port is not retried", {}, {{2376, kWsaInvalid}}, kWsaInvalid},
  };
  for (const Case& c : cases) {
    FakeSockets* s = nullptr;
    auto link = MakeLink(&s);
    link->DLLStartUp();
    s->busy_datagram_ports = c.datagram;
    s->busy_stream_ports = c.stream;
    EXPECT_EQ(link->StartPeerNetListeningPorts(), c.result) << c.what;
    EXPECT_FALSE(link->ports_bound()) << c.what;
  }
}

// Before LoadCallBackWindow, the port, instance-limit and read-only options work, while the net
// name and instance number are not yet known.
TEST_F(LinkTest, OptionsBeforeAndWhileTheEngineRuns) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  int rc = 0;
  // An option refused with kNotInitiated comes back as empty text.
  EXPECT_EQ(Option(*link, kOptGetNetName, &rc), "");
  EXPECT_EQ(rc, kNotInitiated);
  EXPECT_EQ(Option(*link, kOptGetSInstance, &rc), "");
  EXPECT_EQ(rc, kNotInitiated);
  EXPECT_EQ(SetOption(*link, kOptSetDgPort, "3000"), kOk);
  EXPECT_EQ(link->base_datagram_port(), 3000);
  EXPECT_EQ(Option(*link, kOptGetDgPort), "3000");
  EXPECT_EQ(SetOption(*link, kOptSetSPort, "3100"), kOk);
  EXPECT_EQ(Option(*link, kOptVersion), "4.39");
  EXPECT_EQ(Option(*link, kOptGetHostName), "KIOSK");
  EXPECT_EQ(SetOption(*link, kOptSetMaxInstances, "3"), kOk);
  EXPECT_EQ(Option(*link, kOptGetMaxInstances), "3");

  // LoadCallBackWindow starts the engine; calling it again while it runs still returns kOk.
  ASSERT_EQ(link->LoadCallBackWindow(), kOk);
  EXPECT_EQ(link->LoadCallBackWindow(), kOk);  // starts once
  // Options that shape identity or binding are refused with kAlreadyActive once the engine runs;
  // the instance limit can still change.
  for (int code : {kOptSetNetName, kOptSetDgPort, kOptSetSPort, kOptSetSockVersion,
                   kOptIdentityUnderHklm}) {
    EXPECT_EQ(SetOption(*link, code, "1"), kAlreadyActive) << code;
  }
  EXPECT_EQ(SetOption(*link, kOptSetMaxInstances, "4"), kOk);  // allowed while running
  EXPECT_EQ(Option(*link, kOptGetNetName), "KIOSK");
  EXPECT_EQ(Option(*link, kOptGetSInstance), "0");

  char id[16];
  // The ID option fills 16 bytes in the wire encoding, which DecodeNetID turns back into own_id().
  ASSERT_EQ(link->NetOptions(kOptGetNetID, id), kOk);
  EXPECT_EQ(DecodeNetID(reinterpret_cast<std::uint8_t*>(id)), link->own_id());

  // Storing a description writes it to the CurrentUser hive, while setting one changes only the
  // running value, as the unchanged registry entry shows.
  EXPECT_EQ(SetOption(*link, kOptStoreDescription, "Front bar"), kOk);
  EXPECT_EQ(registry_->GetString(Hive::CurrentUser, kIdentityKey, "Description"), "Front bar");
  EXPECT_EQ(SetOption(*link, kOptSetDescription, "Just now"), kOk);
  EXPECT_EQ(Option(*link, kOptGetDescription), "Just now");
  EXPECT_EQ(registry_->GetString(Hive::CurrentUser, kIdentityKey, "Description"), "Front bar");

  EXPECT_EQ(SetOption(*link, kOptSetCloseBeforeResend, "0"), kOk);
  EXPECT_EQ(Option(*link, kOptGetCloseBeforeResend), "0");
  EXPECT_EQ(SetOption(*link, 999, "x"), kOk);  // unknown codes do nothing
}

TEST_F(LinkTest, CountdownsFollowTheGeneralTimer) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  // Starting values: the short pass starts at 11, the medium at 21 and the long pass at 1201
  // ticks.
  link->RestartCountdowns();
  PeerLink::Countdowns c = link->countdowns();
  EXPECT_EQ(c.inactive_services, 2);
  EXPECT_EQ(c.short_pass, 11);
  EXPECT_EQ(c.medium, 21);
  EXPECT_EQ(c.long_pass, 1201);
  // TimerTick is engine-side, so it runs through RunOnEngineAndWait; a call from this thread would
  // stop the program.
  for (int i = 0; i < 11; ++i) link->RunOnEngineAndWait([&] { link->TimerTick(); });
  c = link->countdowns();
  // After 11 ticks the short pass fired and was set back to 11, while the medium pass went from 21
  // to 21 - 11 = 10.
  EXPECT_EQ(c.short_pass, 11);  // ran at the eleventh tick and was set again
  EXPECT_EQ(c.medium, 10);

  // Option 47 sets all fifteen settings and restarts every countdown.
  RecoverySettings r;
  r.general_timer = 50;
  r.inactive_services_timer_min = 300;
  char bytes[60];
  r.Encode(reinterpret_cast<std::uint8_t*>(bytes));
  // Applying recovery settings restarts every countdown from the new timer values, and the
  // inactive-services interval takes its new minimum of 300.
  ASSERT_EQ(link->NetOptions(kOptSetRecoveryOptions, bytes), kOk);
  c = link->countdowns();
  EXPECT_EQ(c.inactive_services, 7);
  EXPECT_EQ(c.short_pass, 21);
  EXPECT_EQ(link->inactive_services_timer_curr(), 300);

  // A GENERALTIMER of 0 must not divide by zero.
  r.general_timer = 0;
  r.Encode(reinterpret_cast<std::uint8_t*>(bytes));
  ASSERT_EQ(link->NetOptions(kOptSetRecoveryOptions, bytes), kOk);
  // This tick must complete with a general timer of 0.
  link->RunOnEngineAndWait([&] { link->TimerTick(); });
}

// Records how often each discovery job ran. The test drives `ticks` itself, so each
// StartupBroadcast stores the tick it happened on.
class CountingDiscovery : public DiscoveryHandler {
 public:
  int AcceptICanDo(const ICanDoPacket&, std::uint32_t) override { return 0; }
  void SendICanDoToInactivePeerNetServices() override { ++inactive_jobs; }
  void ReSendCanDoPackets() override { ++long_jobs; }
  void StartupBroadcast() override { startup_ticks.push_back(ticks); }
  void CloseDown() override { ++close_downs; }
  void CloseAll() override {}
  int ticks = 0;
  int inactive_jobs = 0, long_jobs = 0, close_downs = 0;
  std::vector<int> startup_ticks;
};

TEST_F(LinkTest, StartupBroadcastsAfter31And61And301Ticks) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  CountingDiscovery d;
  link->SetDiscovery(&d);
  // Without this call StartupBroadcast would not run at all.
  link->EnableStartupBroadcasts();
  // All 1300 ticks run in one engine task, with `ticks` advanced by the loop.
  link->RunOnEngineAndWait([&] {
    for (d.ticks = 1; d.ticks <= 1300; ++d.ticks) link->TimerTick();
  });
  EXPECT_EQ(d.startup_ticks, (std::vector<int>{31, 61, 301}));
  EXPECT_EQ(d.long_jobs, 1);  // at tick 1201
  // 1300 ticks at an interval of 2 gives 1300 / 2 = 650 runs.
  EXPECT_EQ(d.inactive_jobs, 650);  // every 2 ticks at the shortest interval
}

TEST_F(LinkTest, CloseDownRunsOnTheEngineAndOnlyOnce) {
  FakeSockets* s = nullptr;
  // Unlike MakeLink, this link runs on an engine the test supplies, with the engine timer left on.
  NetEngine engine;
  LinkConfig config;
  config.registry = &*registry_;
  config.clock = &clock_;
  config.engine = &engine;
  config.make_sockets = [&s](const SocketContext&) {
    auto f = std::make_unique<FakeSockets>();
    s = f.get();
    return f;
  };
  PeerLink link(std::move(config));
  CountingDiscovery d;
  link.SetDiscovery(&d);
  link.DLLStartUp();
  // Closing before the engine was ever started reports kAlreadyClosed.
  EXPECT_EQ(link.NetCloseCallBackWindow(), kAlreadyClosed);  // not started yet
  ASSERT_EQ(link.LoadCallBackWindow(), kOk);
  ASSERT_EQ(link.StartPeerNetListeningPorts(), kOk);
  EXPECT_EQ(link.NetCloseCallBackWindow(), kOk);
  EXPECT_EQ(link.NetCloseCallBackWindow(), kAlreadyClosed);
  // Close-down finishes on the engine thread after NetCloseCallBackWindow returns, so the test
  // polls for it.
  EXPECT_TRUE(quillmar::testing::WaitUntil([&] { return !link.engine_running(); }));
  EXPECT_FALSE(link.engine_running());
  EXPECT_TRUE(link.shut_down());
  EXPECT_FALSE(link.ports_bound());
  EXPECT_EQ(d.close_downs, 1);
  // Close-down both tells discovery (exactly once) and closes the listener.
  EXPECT_GE(s->listener_closes, 1);
  // A later start brings the engine back (a service start clears the mark).
  link.ClearShutDown();
  EXPECT_EQ(link.LoadCallBackWindow(), kOk);
  EXPECT_TRUE(link.engine_running());
}

// Sockets that keep one wait queued on the engine the whole time, as real
// sockets do. Its handler holds `held`; once the handler is gone (run and
// destroyed), `held` has expired.
class WaitingSockets : public FakeSockets {
 public:
  // `held` is moved in, so until StartNotifications runs only this object keeps it alive.
  WaitingSockets(const SocketContext& sc, std::shared_ptr<int> held)
      : wait_(sc.context), handlers_(sc.handlers), held_(std::move(held)) {}
  int StartNotifications() override {
    wait_.expires_after(std::chrono::hours(1));
    // The handler captures `held`, so `held` expires only after the wait completes or is cancelled
    // and its handler is destroyed.
    wait_.async_wait(handlers_.Wrap([held = std::move(held_)](const boost::system::error_code&) {}));
    return 0;
  }
  void CloseEverything() override {
    FakeSockets::CloseEverything();
    // Cancelling makes the queued handler run with an aborted error, which is the event the
    // destructor test waits for.
    wait_.cancel();
  }

 private:
  boost::asio::steady_timer wait_;
  // A reference into the link's SocketContext; it must not outlive the link.
  EngineHandlers& handlers_;
  std::shared_ptr<int> held_;
};

TEST_F(LinkTest, DestroyingARunningLinkWaitsUntilItsHandlersHaveRun) {
  NetEngine engine;  // the program's engine, shared and running on
  engine.Start();
  // Twenty rounds give the teardown race a chance to show.
  for (int round = 0; round < 20; ++round) {
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> handler_alive = held;
    LinkConfig config;
    config.registry = &*registry_;
    config.clock = &clock_;
    config.engine = &engine;
    // The factory moves `held` out of the local, so only the sockets and then their handler keep
    // it alive.
    config.make_sockets = [&held](const SocketContext& sc) {
      return std::make_unique<WaitingSockets>(sc, std::move(held));
    };
    auto link = std::make_unique<PeerLink>(std::move(config));
    link->DLLStartUp();
    ASSERT_EQ(link->LoadCallBackWindow(), kOk);
    ASSERT_EQ(link->StartPeerNetListeningPorts(), kOk);
    // This timer is set for an hour ahead, and destroying the link must drop it without ever
    // running it.
    link->RunAfter(3600000, [] { ADD_FAILURE() << "ran after the link was gone"; });
    link.reset();
    // The teardown on the engine thread cancelled the wait, and its handler
    // has run (and is gone) before the destructor returned.
    EXPECT_TRUE(handler_alive.expired()) << "round " << round;
  }
}

TEST_F(LinkTest, TheLinkAnnouncesTheAddressesTheServerShows) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  std::string shown;
  // The expected list is the machine's addresses joined by single spaces.
  for (const std::string& a : MachineAddresses()) shown += (shown.empty() ? "" : " ") + a;
  EXPECT_EQ(Option(*link, kOptGetHostIpList), shown);
}

TEST_F(LinkTest, SendNeedsARunningEngine) {
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  NetPacketType p;
  ClearPacket(p);
  // Before LoadCallBackWindow there is no engine, so sending is refused.
  EXPECT_EQ(link->SendData(NetID{1, 2, 3, 4, 5}, p), kNotInitiated);
}

// The engine's side of the link (what the sockets report, the timer jobs,
// discovery's receiving side) runs on the engine thread only: a call from
// any other thread stops the program at once and names the place.
TEST_F(LinkTest, EngineSideCallsFromAnotherThreadAreCaught) {
  // Each death test re-runs in a child process; the threadsafe style is needed because the test
  // has engine threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  PeerNet net(*link);
  ASSERT_EQ(link->LoadCallBackWindow(), kOk);
  RecursiveMutex lock;
  EngineHandlers handlers;
  NetEngine engine;
  engine.Start();
  // This socket layer has its own lock and handlers on a second engine, so calling it from the
  // test thread is off its engine thread.
  AsioSocketLayer sockets(SocketContext{engine, engine.context(), lock, handlers});
  const std::vector<std::string> services = {"Svc"};
  const std::vector<std::uint8_t> icando =
      MakeRawICanDoPacket(kICanDo, NetID{7, 8, 1, 2377, 2327}, services, "KIOSK", "");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"timer tick", [&] { link->TimerTick(); }},
      // The transport's calls with its lock held, as their callers hold it.
      {"a received packet", [&] {
         // The lock is held as the real callers hold it, so the stop comes from the thread rule
         // and not from a lock check.
         RecursiveMutexLock held(link->transport().lock());
         link->transport().AcceptNewMsg(icando, 0x0A000009);
       }},
      {"an acknowledgement pass", [&] {
         RecursiveMutexLock held(link->transport().lock());
         link->transport().SendPeerNetAcknowledges();
       }},
      {"a socket notice", [&] {
         RecursiveMutexLock held(link->transport().lock());
         link->transport().PeerNet_SS_AsyncReadDetails(4096);
       }},
      {"a discovery job", [&] { net.discovery().ReSendCanDoPackets(); }},
      {"filing a sender", [&] {
         bool older = false;
         net.discovery().FileSender(NetID{7, 8, 1, 2377, 2327}, "KIOSK", 0x0A000009, true, &older);
       }},
      {"reading a socket", [&] {
         RecursiveMutexLock held(lock);
         std::uint8_t buf[16];
         sockets.Receive(4096, buf);
       }},
      // A read or a write lets go of the lock trusting its connection to
      // stay: nobody else closes one while the engine runs.
      {"closing a connection", [&] {
         RecursiveMutexLock held(lock);
         sockets.Close(4096);
       }},
      {"closing every connection of the transport", [&] {
         RecursiveMutexLock held(link->transport().lock());
         link->transport().CloseAll();
       }},
  };
  for (const Case& c : cases) {
    // The dying child runs the test anew with a scratch folder of its own,
    // which it removes first: it ends without running any destructor.
    EXPECT_DEATH(
        {
          std::error_code ec;
          std::filesystem::remove_all(dir_.path(), ec);
          c.call();
        },
        "thread rule broken: engine thread only")
        << c.what;
  }
  // On the engine thread the same calls are fine.
  link->RunOnEngineAndWait([&] {
    link->TimerTick();
    link->mutex().AssertHeld();  // the engine holds it already, once
    link->TransportHeld();
    link->transport().AcceptNewMsg(icando, 0x0A000009);
  });
  // The accepted ICanDo packet filed its sender as the one known peer.
  EXPECT_EQ(net.discovery().peers().size(), 1u);
}

// TransportHeld() tells the compiler that the transport's lock is held; with
// the lock checks, a thread that does not hold the link's lock is stopped
// there.
void ClaimTransportHeld(PeerLink& link) NO_THREAD_SAFETY_ANALYSIS { link.TransportHeld(); }

TEST_F(LinkTest, TransportHeldIsCheckedWithTheLockChecks) {
  // Without the lock checks, TransportHeld checks nothing, so there would be no death to expect.
  if (!kLockChecks) GTEST_SKIP() << "built without the lock checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeSockets* s = nullptr;
  auto link = MakeLink(&s);
  link->DLLStartUp();
  {
    // With the link's lock held, the claim passes; the death case below calls it without the lock.
    RecursiveMutexLock held(link->mutex());
    link->TransportHeld();
  }
  // The failure message names the place of the check, which matches this test file.
  EXPECT_DEATH(
      {
        std::error_code ec;
        std::filesystem::remove_all(dir_.path(), ec);
        ClaimTransportHeld(*link);
      },
      "thread rule broken: the lock is held by the calling thread at .*link_test");
}

}  // namespace
}  // namespace quillmar::peerlink
