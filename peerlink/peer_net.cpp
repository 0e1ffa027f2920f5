/*
 * Ties the link to its local service table and to discovery, and offers the program's calls on
 * them: service and notify registration, sending, receiving, server lists, event numbers and queue
 * watches. Most methods take the link's recursive lock first and reach the transport, the local
 * table or discovery from there. Sending lets go of the lock only around SendData. Construction
 * hooks both tables into the link. Destruction closes down first and then unhooks them in reverse
 * order.
 */
#include "peerlink/peer_net.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "peerlink/codes.h"
#include "peerlink/let_go.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

// Splits a comma list into clipped names and drops empty ones: "a,,b" and "a,b," both give a and
// b.
std::vector<std::string_view> SplitNames(std::string_view list) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view name =
        Clip(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    if (!name.empty()) names.push_back(name);
    if (comma == std::string_view::npos) return names;
    start = comma + 1;
  }
}

}  // namespace

PeerNet::PeerNet(PeerLink& link, DiscoveryOptions options)
    : link_(link),
      local_(link.mutex(), link.threads(), link.log()),
      discovery_(link, local_, std::move(options)) {
  link_.SetPeerDirectory(&discovery_);
  link_.SetServiceDirectory(&local_);
  link_.SetDiscovery(&discovery_);
}

PeerNet::~PeerNet() {
  // The close-down runs while discovery is still hooked in, so every peer
  // hears the closing answer (an empty service list); the link only then
  // forgets the tables that are about to go.
  link_.CloseDownAndWait();
  RecursiveMutexLock lock(link_.mutex());
  link_.SetDiscovery(nullptr);
  link_.SetServiceDirectory(nullptr);
  link_.SetPeerDirectory(nullptr);
}

std::int32_t PeerNet::AttachThread(EventTarget* target) {
  RecursiveMutexLock lock(link_.mutex());
  const std::int32_t thread = link_.threads().Attach(target);
  // Only a successful attach, a number above 0, is remembered for the calling OS thread, so
  // CurrentThread returns 0 for threads never attached. A second attach from the same OS thread
  // replaces the earlier number.
  if (thread > 0) owner_threads_[std::this_thread::get_id()] = thread;
  return thread;
}

void PeerNet::DetachThread(std::int32_t thread) {
  RecursiveMutexLock lock(link_.mutex());
  link_.threads().Detach(thread);
  // Every OS thread mapped to this number loses the mapping, and the announce mark goes as well,
  // so TakeAnnounceMark returns true again for the number.
  std::erase_if(owner_threads_, [thread](const auto& e) { return e.second == thread; });
  announce_marks_.erase(thread);
}

std::int32_t PeerNet::CurrentThread() {
  RecursiveMutexLock lock(link_.mutex());
  auto it = owner_threads_.find(std::this_thread::get_id());
  return it == owner_threads_.end() ? 0 : it->second;
}

void PeerNet::PostToThread(std::int32_t thread, std::int32_t event) {
  link_.threads().Post(thread, event);
}

void PeerNet::PostToThreadFirst(std::int32_t thread, std::int32_t event) {
  link_.threads().PostFront(thread, event);
}

int PeerNet::PeerNetSetService(const NetServiceType& service) {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  if (link_.must_not_start()) return kCouldNotLoad;
  link_.TransportHeld();
  // Packet numbering restarts at 1, once, on the first service call of this PeerNet.
  if (first_service_) {
    link_.transport().SetCurrentPacketId(1);
    first_service_ = false;
  }
  const std::int32_t options = service.options;
  // A stop needs the stop bit without the start bit, and the stop bit is never stored. Options 2
  // withdraw the service. Options 3 register it, but the broadcast below tests the stop bit alone,
  // so it still goes out as kICanDoBack.
  const bool stop = (options & kServiceStop) && !(options & kServiceStart);
  const std::int32_t stored = options & ~kServiceStop;
  const std::string_view list = FieldText(service.service_name);
  // A start with names lifts an earlier shut-down. A stop or an empty list made while shut down is
  // ignored, and kOk is returned.
  if (!stop && !list.empty()) link_.ClearShutDown();
  if (link_.shut_down()) {
    link_.log().Info("DLL already shutdown. Ignoring StopService for ServiceName = " +
                     std::string(list));
    return kOk;
  }
  if (int rc = link_.LoadCallBackWindow(); rc != kOk) return rc;
  if (int rc = link_.StartPeerNetListeningPorts(); rc != kOk) return rc;

  const std::vector<std::string_view> names = SplitNames(list);
  // Every name is checked before any is applied, so one name over the limit refuses the whole list
  // and nothing changes.
  for (std::string_view name : names) {
    if (name.size() > kMaxServiceName) {
      link_.log().Error("Service name longer than " + std::to_string(kMaxServiceName) +
                        " characters refused: " + std::string(name));
      return kBadParameters;
    }
  }
  int changes = 0;
  // An empty list withdraws every service of every thread and always counts as a change.
  if (list.empty()) {
    local_.Clear();
    changes = 1;
  } else {
    for (std::string_view name : names) {
      const bool changed = stop ? local_.Stop(name, service.thread)
                                : local_.Start(name, service.thread, service.event, stored);
      changes += changed ? 1 : 0;
    }
  }
  // Packets that waited for a service now gone would wait for ever.
  if (stop || list.empty()) link_.transport().DropUndeliverable();
  // The first call always announces, since broadcast_sent starts false. After that, only calls
  // that changed something announce, and calls with kServiceNoAnnounce never do. Restarting the
  // same name on the same thread with unchanged private and keep-own bits counts 0 changes, so it
  // stays silent.
  if ((changes == 0 && local_.broadcast_sent()) || (options & kServiceNoAnnounce)) return kOk;
  local_.set_broadcast_sent(true);
  discovery_.PeerNetSendBroadCast((options & kServiceStop) ? kICanDoBack : kICanDo, 0);
  return kOk;
}

int PeerNet::PeerNetNotify(const NetServiceType& service) {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  if (!link_.engine_running()) return kNotInitiated;
  const std::string_view name = FieldText(service.service_name);
  // Both bits together are refused. With neither bit set, kOk is returned and nothing changes.
  if ((service.options & kServiceStart) && (service.options & kServiceStop)) {
    link_.log().Error("You can't start and stop a service in one go!");
    return kBadParameters;
  }
  if (service.options & kServiceStart) local_.AddNotify(service.thread, service.event, name);
  if (service.options & kServiceStop) local_.RemoveNotify(service.thread, name);
  return kOk;
}

void PeerNet::RemoveNotifyOf(std::int32_t thread, std::int32_t event) {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  local_.RemoveNotifyOf(thread, event);
}

int PeerNet::PeerNetReceive(NetPacketType* packet) {
  // Both names are copied out of the fixed-width fields into strings, which the link receives
  // separately from the packet.
  const std::string service(FieldText(packet->service_name));
  const std::string from(FieldText(packet->from_net_name));
  return link_.Receive(service, from, packet);
}

void PeerNet::FinishReceivedSet(const NetID& from, std::int32_t from_thread,
                                std::string_view service_name, std::int32_t set_number) {
  RecursiveMutexLock lock(link_.mutex());
  link_.TransportHeld();
  link_.transport().FinishSet(from, from_thread, service_name, set_number);
}

int PeerNet::PeerNetSendSync() {
  link_.log().Error("This function is no longer supported");
  return kNoLongerSupported;
}

std::int32_t PeerNet::NetGetUniqueEvent() {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  return local_.TakeEvent();
}

void PeerNet::NetFreeUniqueEvent(std::int32_t first_event) {
  RecursiveMutexLock lock(link_.mutex());
  LocalHeld();
  local_.GiveEvent(first_event);
}

// Each queue-watch call forwards to the transport under the link's lock.
std::uint32_t PeerNet::NewQueueWatch() {
  RecursiveMutexLock lock(link_.mutex());
  link_.TransportHeld();
  return link_.transport().NewQueueWatch();
}

std::size_t PeerNet::QueuedFor(std::uint32_t watch) {
  RecursiveMutexLock lock(link_.mutex());
  link_.TransportHeld();
  return link_.transport().QueuedFor(watch);
}

bool PeerNet::WatchGone(std::uint32_t watch) {
  RecursiveMutexLock lock(link_.mutex());
  link_.TransportHeld();
  return link_.transport().WatchGone(watch);
}

void PeerNet::DropWatched(std::uint32_t watch) {
  RecursiveMutexLock lock(link_.mutex());
  link_.TransportHeld();
  link_.transport().DropWatched(watch);
}

void PeerNet::Unwatch(std::uint32_t watch) {
  RecursiveMutexLock lock(link_.mutex());
  link_.TransportHeld();
  link_.transport().Unwatch(watch);
}

int PeerNet::NetSend(NetPacketType* packet, const QueueWatch& watch) {
  RecursiveMutexLock lock(link_.mutex());
  if (!link_.engine_running()) {
    link_.log().Error("DLL not active. Use NetSetService before calling this function.");
    return kNotInitiated;
  }
  if (packet->options & kNetResponse) {
    const NetID to = packet->direct_response;
    // A response needs both guid1 and sport of the requester. If either is 0, the packet is
    // refused before the record is touched.
    if (to.guid1 == 0 || to.sport == 0) {
      link_.log().Error("Bad response address: GUID = " + std::to_string(to.guid1) +
                        " SPort = " + std::to_string(to.sport));
      return kBadResponseAddress;
    }
    // The reply names the requester as receiver and goes to its thread:
    // names and threads are swapped in the caller's record for the build
    // and swapped back after it (a copy of the whole record per reply
    // packet would cost more than the packet's own bytes).
    packet->options &= ~kNetResponse;
    auto swap_ends = [packet] {
      std::swap_ranges(packet->to_net_name, packet->to_net_name + kNameWidth,
                       packet->from_net_name);
      std::swap(packet->to_thread, packet->from_thread);
    };
    swap_ends();
    // SendData takes the lock itself and lets go of it while it copies the
    // packet's bytes, which it can only while nobody else holds it.
    const int rc = LetGo(link_.mutex(), LetGoPoint::kSendData,
                         [&] { return link_.SendData(to, *packet, watch); });
    // The swap back runs whatever SendData returned, so the caller's record is restored before a
    // failure is reported to discovery.
    swap_ends();
    if (rc != kOk) discovery_.HandleSendError(rc, to);
    return rc;
  }
  const std::string_view name = FieldText(packet->to_net_name);
  // A blank receiver name fails as not found without asking discovery.
  const std::optional<NetID> to =
      name.empty() ? std::nullopt : discovery_.FindReceiver(name);
  if (!to) {
    link_.log().Error("Error (" + std::to_string(kReceiverNotFound) +
                      "). Receiver not found in qNetServices.  ToNetName = " + std::string(name) +
                      " FromNetName = " + std::string(FieldText(packet->from_net_name)) +
                      " Command = " + std::to_string(packet->command));
    return kReceiverNotFound;
  }
  const int rc = LetGo(link_.mutex(), LetGoPoint::kSendData,
                       [&] { return link_.SendData(*to, *packet, watch); });
  if (rc != kOk) discovery_.HandleSendError(rc, *to);
  return rc;
}

int PeerNet::PeerNetGetServer(const NetServiceType& service,
                              std::vector<NetPublicServicesQType>* list) {
  RecursiveMutexLock lock(link_.mutex());
  if (!link_.engine_running()) {
    // While shutting down, the call succeeds and leaves `list` untouched. A null list is refused
    // only once the engine runs.
    if (link_.shut_down()) {
      link_.log().Info(
          "Shutdown in process. Call to function ignored (this is quite acceptable behaviour).");
      return kOk;
    }
    return kNotInitiated;
  }
  if (!list) return kBadParameters;
  return discovery_.FillServerList(FieldText(service.service_name), list);
}

void PeerNet::PeerNetSendBroadCast(std::int32_t packet_type, std::int32_t options) {
  discovery_.PeerNetSendBroadCast(packet_type, options);
}

bool PeerNet::TakeAnnounceMark(std::int32_t thread) {
  RecursiveMutexLock lock(link_.mutex());
  // Returns true only for the first take since the thread's mark was last cleared or the thread
  // was detached.
  return announce_marks_.insert(thread).second;
}

void PeerNet::ClearAnnounceMark(std::int32_t thread) {
  RecursiveMutexLock lock(link_.mutex());
  announce_marks_.erase(thread);
}

}  // namespace quillmar::peerlink
