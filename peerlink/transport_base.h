// What the three parts of the link's stream transport share: the link's
// lock, under which all their state lives, the seams to the rest of the
// link, and the pool of packet buffers. The parts are the connection table
// (connections.h), the send queue with its write pass (send_queue.h) and
// the receive side (receive_side.h); Transport (transport.h) joins them.
//
// Threads: every method of the parts is called with the link's lock held,
// on the engine thread (socket notices, timer and write passes, peer
// upkeep: checked) or on a peer object's thread (sending, collecting).
// The parts have no lock of their own: they are given the link's at
// construction, one reference shared by all three, so that the compiler
// checks every use of their state. Only the engine thread closes a
// connection while the engine runs (checked at every close, MayClose): its
// reads and writes let go of the lock trusting their connection to stay.
// Where each part lets go of the lock is stated at the top of its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "peerlink/buffer_pool.h"
#include "peerlink/interfaces.h"
#include "peerlink/settings.h"
#include "peerlink/threads.h"
#include "peerlink/wire_format.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/net_engine.h"

namespace quillmar::peerlink {

// A packet's bytes are built, and a collected payload copied, without the
// link's lock (when the caller allows it) only above this size: a copy of
// a short one costs less than letting go of the lock and taking it again.
inline constexpr std::size_t kCopyWithoutLockBytes = 4096;

// The transport's surroundings (Transport::Env).
struct TransportEnv {
  SocketLayer* sockets = nullptr;
  PeerDirectory* peers = nullptr;
  LocalServiceDirectory* services = nullptr;  // may be null: every packet is -17
  DiscoveryHandler* discovery = nullptr;      // may be null: ICanDo packets are dropped
  ThreadDirectory* threads = nullptr;
  const Clock* clock = nullptr;
  const RecoverySettings* settings = nullptr;
  LinkStatistics* stats = nullptr;
  const LinkLog* log = nullptr;
  const NetID* own_id = nullptr;
  const std::string* own_net_name = nullptr;
  // The engine whose thread runs the socket notices and the timer passes
  // (required: the engine-side methods check that they run there).
  const NetEngine* engine = nullptr;
  // Runs the short pass at the next timer tick (a duplicate arrived).
  std::function<void()> bring_short_pass_forward;
  // Has ResumePausedReaders run on the engine thread, with the lock held
  // (the owner that collects runs on its own thread). Null: the caller
  // (a test) runs it itself.
  std::function<void()> resume_reading;
  // Has RunWritePass run on the engine thread, with the lock held, and
  // returns true; false when it cannot (no engine runs). Null: queued
  // packets are written at once by the caller that queued them (a test).
  std::function<bool()> write_soon;
};

// The key of a packet in the send queue; a sending connection names by it
// the packet it wrote in part. The packets of one receiving instance lie
// together, its acknowledgement packets first, then its data packets in id
// order.
struct OutKey {
  NetID to;                // the receiving instance
  std::int32_t packet_id;  // 0 for an acknowledgement packet
  std::int32_t ack_id;     // 0 for a data packet
  friend auto operator<=>(const OutKey&, const OutKey&) = default;
};

class TransportBase {
 protected:
  // `lock` is the link's lock; the state of every part lives under it.
  TransportBase(RecursiveMutex& lock, TransportEnv env);
  TransportBase(const TransportBase&) = delete;
  TransportBase& operator=(const TransportBase&) = delete;
  ~TransportBase() = default;

  std::int32_t Now() const REQUIRES(lock_);
  void OnEngineThread(QUILLMAR_CODE_PLACE_DEFAULTS) const REQUIRES(lock_) {
    env_.engine->AssertInEngineThread(file_, line_, function_);
  }
  // Every close of a connection checks it: only the engine thread closes
  // (while it runs), as its reads and writes let go of the lock trusting
  // their connection to stay.
  void MayClose(QUILLMAR_CODE_PLACE_DEFAULTS) const REQUIRES(lock_) {
    env_.engine->AssertMayClose(file_, line_, function_);
  }
  bool ClosesHere() const REQUIRES(lock_) { return env_.engine->MayClose(); }

  RecursiveMutex& lock_;
  TransportEnv env_ GUARDED_BY(lock_);
  // Buffers of queued and waiting packets, reused: one pool for both sides.
  BufferPool pool_ GUARDED_BY(lock_){128, kMaxDataPacket};
};

// Dotted form of a host-order IPv4 address.
std::string DottedAddress(std::uint32_t ip);
// Host-order address of a dotted text; nullopt when it is not one.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text);

}  // namespace quillmar::peerlink
