// The services layer of one link instance: what the peer objects call.
// It keeps this instance's services and the threads that want notices
// (LocalServices), discovery with the peer table (Discovery), and offers
// the calls of the peer objects: registering and withdrawing services,
// notices, collecting received packets, sending a packet to a named peer or
// back to the sender of a request, the peers of a service, discovery
// broadcasts and event numbers.
//
// A program creates it right after the link:
//   PeerLink link(LinkConfig{...});
//   link.DLLStartUp();
//   PeerNet net(link);
// and destroys it before the link, on any thread but the engine's: its
// destruction closes the link down (peers hear that this instance offers
// nothing now) and waits for the engine to have done so. The owner thread
// of peer objects attaches itself with AttachThread before it initialises
// them.
//
// Threads: any thread may call; every call takes the link's lock (calls
// made with it held are fine).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "peerlink/discovery.h"
#include "peerlink/link.h"
#include "peerlink/local_services.h"
#include "peerlink/wire_format.h"

namespace quillmar::peerlink {

class PeerNet {
 public:
  explicit PeerNet(PeerLink& link, DiscoveryOptions options = {});
  ~PeerNet();
  PeerNet(const PeerNet&) = delete;
  PeerNet& operator=(const PeerNet&) = delete;

  PeerLink& link() { return link_; }
  Discovery& discovery() { return discovery_; }
  LocalServices& local_services() { return local_; }

  // --- Owner threads ----------------------------------------------------------
  // Gives the calling thread a thread number (1..64) whose events go to
  // `target`; 0 when all are taken. The target must outlive DetachThread.
  std::int32_t AttachThread(EventTarget* target);
  void DetachThread(std::int32_t thread);
  // The number of the calling thread; 0 when it is not attached.
  std::int32_t CurrentThread();
  void PostToThread(std::int32_t thread, std::int32_t event);
  void PostToThreadFirst(std::int32_t thread, std::int32_t event);

  // --- Services, notices, delivery --------------------------------------------
  // PeerNetSetService: registers (option 1) or withdraws (option 2 without 1)
  // the comma-separated services of the record for its THREAD; a blank
  // name removes every service of the instance. Starts the engine and binds
  // the ports first. 0, -22 (a name longer than 79), -31, or the engine's
  // or the ports' start error.
  int PeerNetSetService(const NetServiceType& service);
  // PeerNetNotify: option 1 registers THREAD and EVENT for notices about
  // the service (every service when blank), option 2 removes the thread's
  // registrations. 0, -22 or -56.
  int PeerNetNotify(const NetServiceType& service);
  // Removes the one registration of a peer object.
  void RemoveNotifyOf(std::int32_t thread, std::int32_t event);
  // PeerNetReceive: the next packet ready for the record's SERVICENAME and
  // FROMNETNAME (blank matches any). 0, -13, -14 or -56.
  int PeerNetReceive(NetPacketType* packet);
  // The caller has done with a numbered set it receives (the sender's
  // instance and thread, the service, the set number): members of it
  // still waiting are dropped, and so are members that come later. For a
  // set the caller gave up on; one whose last member came is done anyway.
  void FinishReceivedSet(const NetID& from, std::int32_t from_thread,
                         std::string_view service_name, std::int32_t set_number);
  // Synchronous sending is not supported: -38.
  int PeerNetSendSync();
  std::int32_t NetGetUniqueEvent();
  void NetFreeUniqueEvent(std::int32_t first_event);

  // --- Sending and discovery ---------------------------------------------------------
  // NetSend: a reply (option 1024) goes to DIRECTRESPONSE with names and
  // threads swapped, and the option is cleared in *packet; any other packet
  // to the peer whose unique net name is TONETNAME. 0, -12, -18, -56, or
  // the transport's error (the peer's services are then marked inactive).
  // With a watch, the packet counts for the sender's pacing until it is
  // acknowledged (see QueueWatch).
  int NetSend(NetPacketType* packet, const QueueWatch& watch = {});
  // A new watch number for a sender that paces itself, and the number of
  // its packets still queued (unsent or unacknowledged).
  std::uint32_t NewQueueWatch();
  std::size_t QueuedFor(std::uint32_t watch);
  // The watch's receiver has gone (see QueueWatch); and the sender is done
  // with a watch (its packets still queued leave the queue).
  bool WatchGone(std::uint32_t watch);
  void DropWatched(std::uint32_t watch);
  // The sender no longer follows the watch; its packets stay queued.
  void Unwatch(std::uint32_t watch);
  // PeerNetGetServer: refreshes `list` with the active peers of the
  // record's service. 0, -16, -22 or -56 (0 without change after close-down).
  int PeerNetGetServer(const NetServiceType& service, std::vector<NetPublicServicesQType>* list);
  void PeerNetSendBroadCast(std::int32_t packet_type, std::int32_t options);
  // The announce mark of a thread: set by the first Announce(once) after
  // an Init or Kill on that thread.
  bool TakeAnnounceMark(std::int32_t thread);
  void ClearAnnounceMark(std::int32_t thread);

 private:
  // The services table is kept under the link's lock (given to it at
  // construction, checked there): holding the link's lock holds the
  // table's, which this tells the compiler for the rest of the caller's scope.
  void LocalHeld() const REQUIRES(link_.mutex()) ASSERT_CAPABILITY(local_.lock()) {}

  PeerLink& link_;
  LocalServices local_;
  Discovery discovery_;
  bool first_service_ GUARDED_BY(link_.mutex()) = true;
  std::map<std::thread::id, std::int32_t> owner_threads_ GUARDED_BY(link_.mutex());
  std::set<std::int32_t> announce_marks_ GUARDED_BY(link_.mutex());
};

}  // namespace quillmar::peerlink
