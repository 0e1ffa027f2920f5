// One instance of the peer link: its identity, its two ports, its options,
// the engine that owns its sockets and runs its one-second timer, and the
// re-entrant lock that guards all of it.
//
// The link is an object: a process normally has one, tests run several,
// each with its own ports, registry folder and clock.
//
// Threads: the engine thread (a NetEngine, the program's or the link's own)
// receives every socket notice and runs the timer; the threads of the peer
// objects call in. Every public method takes the link's lock for its whole
// run; a thread that holds it may call in again. Discovery, local services
// and the peer objects build on mutex(), transport(), threads() and the
// seams of interfaces.h.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "peerlink/asio_sockets.h"
#include "peerlink/engine_handlers.h"
#include "peerlink/interfaces.h"
#include "peerlink/settings.h"
#include "peerlink/threads.h"
#include "peerlink/transport.h"
#include "peerlink/wire_format.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/net_engine.h"
#include "platform/registry.h"

namespace quillmar::peerlink {

inline constexpr std::uint16_t kDefaultStreamPort = 2376;
inline constexpr std::uint16_t kDefaultDatagramPort = 2326;
inline constexpr int kDefaultMaxInstances = 5;
inline constexpr const char* kLinkVersion = "4.39";

// NetOptions codes with names.
enum OptionCode : int {
  kOptSetNetName = 10,
  kOptGetNetName = 11,
  kOptGetHostName = 12,
  kOptGetHostIpList = 13,
  kOptSetDgPort = 14,
  kOptGetDgPort = 15,
  kOptGetSPort = 16,
  kOptSetSPort = 17,
  kOptGetMaxInstances = 18,
  kOptSetMaxInstances = 19,
  kOptLogOff = 20,
  kOptLogAll = 21,
  kOptGetBackProtocol = 22,
  kOptSetBackProtocol = 23,
  kOptSetSockVersion = 24,
  kOptGetSInstance = 25,
  kOptGetDgInstance = 26,
  kOptLogErrors = 27,
  kOptGetInactiveServiceTimer = 28,
  kOptSetInactiveServiceTimer = 29,
  kOptStatistics = 30,
  kOptVersion = 31,
  kOptGetNetID = 32,
  kOptGetDescription = 33,
  kOptStoreDescription = 34,
  kOptSetDescription = 35,
  kOptPlainSocketPackets = 36,
  kOptPlainSocketPacketsAndBytes = 37,
  kOptSetCipherKey = 40,
  kOptGetCloseBeforeResend = 41,
  kOptSetCloseBeforeResend = 42,
  kOptGetOnlyIfHostActive = 43,
  kOptSetOnlyIfHostActive = 44,
  kOptGetDnsList = 45,
  kOptSetRecoveryOptions = 47,
  kOptSetListeningIp = 48,
  kOptBroadcastOneSocket = 49,
  kOptServiceMode = 50,
  kOptIdentityUnderHklm = 51,
  kOptDnsLookup = 80,
};

struct LinkConfig {
  Registry* registry = nullptr;      // nullptr: Registry::FromEnvironment()
  const Clock* clock = nullptr;      // nullptr: the system clock
  NetEngine* engine = nullptr;       // nullptr: the link runs an engine of its own
  bool identity_under_hklm = false;  // "/nethklm"
  std::string host_name;             // empty: the machine's host name
  // The socket layer; empty: Asio sockets on the engine. Tests give fakes.
  std::function<std::unique_ptr<SocketLayer>(const SocketContext&)> make_sockets;
  std::function<std::uint32_t()> random;  // GUID2 of a new identity
  // Larger packets are written by a pass on the engine thread (see
  // Transport::RunWritePass). Off: the thread that queues a packet writes it
  // at once (tests that drive fake sockets from their own thread, step by
  // step).
  bool write_on_engine = true;
  // Off: the engine's periodic timer is never armed, and the timer jobs run
  // only when the test calls TimerTick itself (a tick armed at start-up would
  // otherwise land among a test's own ticks whenever the test runs slowly).
  bool engine_timer = true;
};

// Until a peer table is given, nobody is known.
class NullPeerDirectory : public PeerDirectory {
 public:
  std::uint32_t AddressOf(const NetID&) override { return 0; }
  int FileSender(const NetID&, std::string_view, std::uint32_t, bool, bool* older_run) override {
    *older_run = false;
    return 0;
  }
  void TryRestoreInactiveServices(const NetID&) override {}
  void CheckIfServiceIsInactive(const NetID&) override {}
  void HandleSendError(int, const NetID&) override {}
  PeerState StateOf(const NetID&) override { return {}; }
  void Forget(const NetID&) override {}
};

class PeerLink final : private SocketEvents {
 public:
  explicit PeerLink(LinkConfig config = {});
  // Tears the link down on the engine thread (sockets closed, timers
  // cancelled) and returns once every handler the link had queued there has
  // run. Any thread; on the engine thread itself, or with the engine
  // stopped, the teardown runs at once and queued handlers do nothing.
  ~PeerLink() override;
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // DLLStartUp: identity from the registry (the run counter raised), the
  // default ports, host name, net name and the machine's addresses. Once,
  // before anything else.
  void DLLStartUp();

  // The link's lock (re-entrant). Wait/Release are the peer objects' names.
  RecursiveMutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }
  void Wait() ACQUIRE(mutex_) { mutex_.Lock(); }
  void Release() RELEASE(mutex_) { mutex_.Unlock(); }

  // Seams; set before the engine starts. Without a peer directory nothing
  // can be addressed; without services every data packet is refused (-17);
  // without discovery ICanDo packets are dropped.
  void SetPeerDirectory(PeerDirectory* peers);
  void SetServiceDirectory(LocalServiceDirectory* services);
  void SetDiscovery(DiscoveryHandler* discovery);
  ThreadDirectory& threads() { return threads_; }
  // The transport; use it with the lock held.
  Transport& transport() { return *transport_; }
  // The transport lives under the link's lock (the link gives it its own
  // at construction): holding the link's lock holds the transport's, which
  // this tells the compiler for the rest of the caller's scope, for the
  // transport reached through transport() and within the link. With the
  // lock checks, it aborts unless the calling thread holds the lock.
  void TransportHeld(QUILLMAR_CODE_PLACE_DEFAULTS) REQUIRES(mutex_) ASSERT_CAPABILITY(transport().lock())
      ASSERT_CAPABILITY(transport_->lock()) {
    mutex_.AssertHeld(file_, line_, function_);
  }

  // LoadCallBackWindow (no window here): starts the engine thread when it
  // does not run and arms the link's one-second timer on it, with fresh
  // countdowns. 0, -31 or -49.
  int LoadCallBackWindow();
  // StartPeerNetListeningPorts: binds the UDP and TCP ports, each raised per
  // instance. 0, -3, -21 or a WinSock error.
  int StartPeerNetListeningPorts();
  // NetCloseCallBackWindow (no window here): posts the close-down to the
  // engine thread and does not wait for it. 0, or -48 when the engine does
  // not run.
  int NetCloseCallBackWindow();
  // The close-down of the engine (the closing discovery answer included,
  // while discovery is still set) run on the engine thread, waiting until it
  // is done and every handler it cancelled has run; with the engine not
  // running, the sockets are closed at once. The services layer calls it
  // before it unhooks itself. Not on the engine thread.
  void CloseDownAndWait();
  // Runs `task` on the engine thread with the lock held after `ms`
  // milliseconds, unless the engine closes down first. Lock held or not.
  void RunAfter(int ms, std::function<void()> task);
  // Posts `event` to owner thread `thread` at the first timer tick after
  // `ms` milliseconds of the link's clock (so with a fake clock the tests
  // decide when it comes). Dropped at close-down. Lock held or not.
  void PostAfter(std::int64_t ms, std::int32_t thread, std::int32_t event);
  // Runs `task` on the engine thread with the lock held and returns when it
  // has run (at once on the engine thread itself); starts the engine thread
  // when it does not run. Rigs drive the engine's work through it. Never
  // with the lock held on another thread: the engine would wait for it.
  void RunOnEngineAndWait(const std::function<void()>& task);
  // Aborts unless called on the engine thread (the written thread rules of
  // the link's engine side; see platform/thread_check.h).
  void AssertInEngineThread(QUILLMAR_CODE_PLACE_DEFAULTS) const {
    engine_->AssertInEngineThread(file_, line_, function_);
  }
  // NetOptions: the link's settings interface; values travel as text in the
  // buffer (numbers as decimal text) unless the code carries bytes.
  int NetOptions(int code, std::span<char> buffer);

  // The core of NetSend once the receiver is known: builds and queues a
  // data packet with the next packet id (counted under `watch`, see
  // QueueWatch). -56 while the engine does not run.
  int SendData(const NetID& to, const NetPacketType& packet,
               const QueueWatch& watch = {});
  // The collecting core of PeerNetReceive (see Transport::Collect); -56
  // while the engine does not run.
  int Receive(std::string_view service_name, std::string_view from_net_name, NetPacketType* out);
  // SendPeerNetUDPMsg on the instance's UDP socket. 0, -10 or the error.
  int SendPeerNetUDPMsg(std::uint32_t ip, std::uint16_t port, std::span<const std::uint8_t> bytes);

  // State.
  NetID own_id();
  std::string net_name();
  std::string host_name();
  std::string description();
  bool engine_running();
  bool shut_down();
  void ClearShutDown();
  bool ports_bound();
  bool must_not_start();
  bool service_mode();
  bool broadcast_one_socket();
  std::int32_t reply_transport();
  std::uint16_t base_datagram_port();
  int max_instances();
  std::vector<std::uint32_t> local_addresses();
  // The address both ports bind to (option 48); 0 for every interface.
  std::uint32_t listening_ip();
  RecoverySettings settings();
  LinkStatistics statistics();
  // With the lock held, as discovery and the peer objects call it (the log's
  // mode is one of the link's options).
  const LinkLog& log() const { return log_; }
  const Clock& clock() const { return *clock_; }

  // The engine's timer state, shared with discovery.
  std::int32_t inactive_services_timer_curr();
  void set_inactive_services_timer_curr(std::int32_t value);
  void EnableStartupBroadcasts();
  void BringShortPassForward();

  // One timer tick: startup broadcasts, then the four countdowns and their
  // jobs. The engine calls it every GENERALTIMER hundredths; tests with a
  // fake clock run it through RunOnEngineAndWait. Engine thread only.
  void TimerTick();
  void RestartCountdowns();
  struct Countdowns {
    std::int32_t inactive_services, short_pass, medium, long_pass;
  };
  Countdowns countdowns();

 private:
  // SocketEvents, on the engine thread with the lock held (the socket layer
  // takes it before it calls, out of the analysis' sight: a handler that
  // touches the link's own state says so with AssertHeld).
  void OnDatagram(std::span<const std::uint8_t> bytes, std::uint32_t from_ip, int error) override;
  void OnAcceptReady(int error) override;
  void OnSendingConnected(int conn, int error) override;
  void OnSendingWritable(int conn, int error) override;
  void OnSendingClosed(int conn, int error) override;
  void OnReadable(int conn) override;

  void ArmTimer(std::uint64_t generation) REQUIRES(mutex_);
  void CloseDown();
  void CloseAll() REQUIRES(mutex_);
  // The destructor's part on the engine thread: everything closed, the
  // handler gate shut.
  void Teardown();
  // Sets `done` once no handler of the link is queued any more (engine
  // thread; re-posts itself behind the queued handlers until then).
  void DrainThen(std::promise<void>* done);
  // Runs `work` then DrainThen on the engine thread, and waits for it.
  void RunOnEngineAndDrain(const std::function<void()>& work);
  void ReadHostName() REQUIRES(mutex_);
  std::int32_t Period(std::int32_t interval) const REQUIRES(mutex_);

  // Set once by the constructor: the configuration, the engine, the clock,
  // the registry, and the socket layer and transport. The socket layer is
  // used with the lock held; it cannot name it, so the lock is not written
  // on it. The transport names it (see TransportHeld).
  LinkConfig config_;
  RecursiveMutex mutex_;
  std::unique_ptr<NetEngine> own_engine_;
  NetEngine* engine_;
  const Clock* clock_;
  std::optional<Registry> own_registry_;
  Registry* registry_;
  LinkLog log_ GUARDED_BY(mutex_);
  LinkStatistics stats_ GUARDED_BY(mutex_);
  RecoverySettings settings_ GUARDED_BY(mutex_);
  ThreadDirectory threads_;
  NullPeerDirectory null_peers_;
  PeerDirectory* peers_ GUARDED_BY(mutex_) = nullptr;
  LocalServiceDirectory* services_ GUARDED_BY(mutex_) = nullptr;
  DiscoveryHandler* discovery_ GUARDED_BY(mutex_) = nullptr;
  EngineHandlers handlers_;
  std::unique_ptr<SocketLayer> sockets_;
  std::unique_ptr<Transport> transport_;
  boost::asio::steady_timer timer_ GUARDED_BY(mutex_);
  std::uint64_t timer_generation_ GUARDED_BY(mutex_) = 0;
  // RunAfter's timers with their tasks, by number; cleared at close-down.
  struct Delayed {
    std::unique_ptr<boost::asio::steady_timer> timer;
    std::function<void()> task;
  };
  std::map<std::uint64_t, Delayed> delayed_ GUARDED_BY(mutex_);
  std::uint64_t next_delayed_ GUARDED_BY(mutex_) = 0;
  // PostAfter's events, with the link clock's time they are due.
  struct WakeUp {
    std::int64_t due_ms;
    std::int32_t thread;
    std::int32_t event;
  };
  std::vector<WakeUp> wake_ups_ GUARDED_BY(mutex_);

  // Link state.
  NetID own_id_ GUARDED_BY(mutex_) = {0, 0, 0, kDefaultStreamPort, kDefaultDatagramPort};
  std::string net_name_ GUARDED_BY(mutex_);
  std::string host_name_ GUARDED_BY(mutex_);
  std::string description_ GUARDED_BY(mutex_);
  std::string listening_ip_ GUARDED_BY(mutex_);
  std::uint16_t base_datagram_port_ GUARDED_BY(mutex_) = kDefaultDatagramPort;
  int max_instances_ GUARDED_BY(mutex_) = kDefaultMaxInstances;
  int datagram_instance_ GUARDED_BY(mutex_) = 0;
  int stream_instance_ GUARDED_BY(mutex_) = 0;
  int socket_version_ GUARDED_BY(mutex_) = 2;
  bool identity_under_hklm_ GUARDED_BY(mutex_) = false;
  bool must_not_start_ GUARDED_BY(mutex_) = false;
  bool ports_bound_ GUARDED_BY(mutex_) = false;
  bool engine_running_ GUARDED_BY(mutex_) = false;
  bool closing_ GUARDED_BY(mutex_) = false;
  bool shut_down_ GUARDED_BY(mutex_) = false;
  bool service_mode_ GUARDED_BY(mutex_) = false;
  bool broadcast_one_socket_ GUARDED_BY(mutex_) = false;
  std::int32_t reply_transport_ GUARDED_BY(mutex_) = 0;
  std::string cipher_key_ GUARDED_BY(mutex_) = std::string(24, ' ');
  std::vector<std::uint32_t> local_addresses_ GUARDED_BY(mutex_);

  // Engine state.
  std::int32_t inactive_services_timer_curr_ GUARDED_BY(mutex_) = 100;
  Countdowns countdowns_ GUARDED_BY(mutex_) = {0, 0, 0, 0};
  bool startup_enabled_ GUARDED_BY(mutex_) = false;
  bool startup_done_ GUARDED_BY(mutex_) = false;
  std::int32_t startup_ticks_ GUARDED_BY(mutex_) = 0;
  int startup_fired_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillmar::peerlink
