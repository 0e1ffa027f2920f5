// A transport on fake sockets with tables of its own and one service
// ("Svc") on a thread of its own: the node the transport test carries bytes
// between, and the receiver the packet fuzzer feeds. The engine-side calls
// go through RunOnEngine, on the engine thread as in the programs.
//
// A rig belongs to the test's thread; its transport follows the transport's
// own thread rules. The rig's lock stands in for the link's: the calls
// below take it, as the link's callers hold the link's.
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
    sockets.read_lock = &lock;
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
  void Make(Transport::Env env) { transport = std::make_unique<Transport>(lock, std::move(env)); }

  // The transport's calls with its lock held, each one taking it for its
  // own run (the lock is re-entrant: a call made while it is held, on the
  // engine thread inside a socket hook, takes it once more).
#define QUILLMAR_RIG_LOCKED(method)                        \
  template <typename... Args>                              \
  auto method(Args&&... args) {                            \
    RecursiveMutexLock held(transport->lock());            \
    return transport->method(std::forward<Args>(args)...); \
  }
  // Sending, collecting and inspecting.
  QUILLMAR_RIG_LOCKED(SendDataPacket)
  QUILLMAR_RIG_LOCKED(CreatePeerNetSendingSocket)
  QUILLMAR_RIG_LOCKED(SetCurrentPacketId)
  QUILLMAR_RIG_LOCKED(current_packet_id)
  QUILLMAR_RIG_LOCKED(NewQueueWatch)
  QUILLMAR_RIG_LOCKED(QueuedFor)
  QUILLMAR_RIG_LOCKED(WatchGone)
  QUILLMAR_RIG_LOCKED(DropWatched)
  QUILLMAR_RIG_LOCKED(Collect)
  QUILLMAR_RIG_LOCKED(FinishSet)
  QUILLMAR_RIG_LOCKED(DropUndeliverable)
  QUILLMAR_RIG_LOCKED(GetLowestUnAckPeerNetPacketID)
  QUILLMAR_RIG_LOCKED(SetHoldingLimits)
  QUILLMAR_RIG_LOCKED(SetSendLimits)
  QUILLMAR_RIG_LOCKED(queued_bytes)
  QUILLMAR_RIG_LOCKED(queued_bytes_at)
  QUILLMAR_RIG_LOCKED(queued_total)
  QUILLMAR_RIG_LOCKED(dropped_sets)
  QUILLMAR_RIG_LOCKED(silent_receivers_dropped)
  QUILLMAR_RIG_LOCKED(outgoing_count)
  QUILLMAR_RIG_LOCKED(outgoing_unsent_count)
  QUILLMAR_RIG_LOCKED(received_ids_count)
  QUILLMAR_RIG_LOCKED(in_msg_count)
  QUILLMAR_RIG_LOCKED(in_msg_bytes)
  QUILLMAR_RIG_LOCKED(held_bytes)
  QUILLMAR_RIG_LOCKED(held_total)
  QUILLMAR_RIG_LOCKED(held_ids)
  QUILLMAR_RIG_LOCKED(paused_reader_count)
  QUILLMAR_RIG_LOCKED(dropped_addresses)
  QUILLMAR_RIG_LOCKED(evicted_addresses)
  QUILLMAR_RIG_LOCKED(LastResult)
  QUILLMAR_RIG_LOCKED(ready_count)
  QUILLMAR_RIG_LOCKED(order_info_count)
  QUILLMAR_RIG_LOCKED(sending_connection_count)
  QUILLMAR_RIG_LOCKED(accepted_connection_count)
  QUILLMAR_RIG_LOCKED(ReceivedBase)
  QUILLMAR_RIG_LOCKED(IsWaitingForWrite)
  // The engine side (call them on the engine thread: RunOnEngine).
  QUILLMAR_RIG_LOCKED(SSPeerNet_AsyncWrite)
  QUILLMAR_RIG_LOCKED(SSPeerNet_AsyncAccept)
  QUILLMAR_RIG_LOCKED(PeerNet_SS_AsyncReadDetails)
  QUILLMAR_RIG_LOCKED(AcceptNewMsg)
  QUILLMAR_RIG_LOCKED(CheckForOutGoingPeerNetPackets)
  QUILLMAR_RIG_LOCKED(SendPeerNetAcknowledges)
  QUILLMAR_RIG_LOCKED(CheckForPeerNetResends)
  QUILLMAR_RIG_LOCKED(CloseInActivePeerNetConnections)
  QUILLMAR_RIG_LOCKED(DropPeer)
  QUILLMAR_RIG_LOCKED(ResumePausedReaders)
  QUILLMAR_RIG_LOCKED(CheckPausedReaders)
  QUILLMAR_RIG_LOCKED(CheckSilentReceivers)
#undef QUILLMAR_RIG_LOCKED

  // Runs the write pass as the link's engine thread does: holding the lock
  // once, which the pass lets go of while bytes go out. Engine thread.
  void RunWritePass() {
    RecursiveMutexLock held(transport->lock());
    transport->RunWritePass(true);
  }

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
  // The link's lock, which the transport lives under.
  RecursiveMutex lock;
  std::unique_ptr<Transport> transport;
};

}  // namespace quillmar::peerlink::testing
