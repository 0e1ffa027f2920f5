// A transport on fake sockets with tables of its own and one service
// ("Svc") on a thread of its own: the node the transport test carries bytes
// between, and the receiver the packet fuzzer feeds. The engine-side calls
// go through RunOnEngine, on the engine thread as in the programs.
//
// A rig belongs to the test's thread; its transport follows the transport's
// own thread rules.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "peerlink/minimal_tables.h"
#include "peerlink/tests/fake_sockets.h"
#include "peerlink/threads.h"
#include "peerlink/transport.h"
#include "platform/clock.h"
#include "platform/net_engine.h"

namespace quillmar::peerlink::testing {

// The event the rig's service is told with.
inline constexpr std::int32_t kRigEvent = 2053;

// Runs `task` on the engine thread and returns its result; on the engine
// thread itself (a socket that lets go of the lock runs what another thread
// does meanwhile) it runs at once.
template <typename F>
auto RunOnEngine(NetEngine& engine, F task) -> decltype(task()) {
  if (engine.InEngineThread()) return task();
  std::packaged_task<decltype(task())()> job(std::move(task));
  auto result = job.get_future();
  engine.Post([&job] { job(); });
  return result.get();
}

struct TransportRig {
  TransportRig(FakeClock& c, NetEngine& e, NetID netid, std::string n)
      : clock(c), net_engine(e), peers(c), id(netid), name(std::move(n)) {
    thread = threads.Attach(&queue);
    services.Add("Svc", thread, kRigEvent);
  }
  TransportRig(const TransportRig&) = delete;
  TransportRig& operator=(const TransportRig&) = delete;

  // The transport's surroundings made of the rig's parts; the caller adds
  // its hooks and then makes the transport with Make().
  Transport::Env Env() {
    Transport::Env env;
    env.sockets = &sockets;
    env.peers = &peers;
    env.services = &services;
    env.threads = &threads;
    env.clock = &clock;
    env.settings = &settings;
    env.stats = &stats;
    env.log = &log;
    env.own_id = &id;
    env.own_net_name = &name;
    env.engine = &net_engine;
    return env;
  }
  void Make(Transport::Env env) { transport = std::make_unique<Transport>(std::move(env)); }

  FakeClock& clock;
  NetEngine& net_engine;
  FakeSockets sockets;
  StaticPeerTable peers;
  LocalServiceTable services;
  ThreadDirectory threads;
  EventQueue queue;
  RecoverySettings settings;
  LinkStatistics stats;
  LinkLog log;
  NetID id;
  std::string name;
  std::int32_t thread = 0;
  std::unique_ptr<Transport> transport;
};

}  // namespace quillmar::peerlink::testing
