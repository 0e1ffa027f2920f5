// The transport: what its parts share, and what crosses from one to another.
#include "peerlink/transport.h"

#include <arpa/inet.h>

#include <string>

namespace quillmar::peerlink {

std::string DottedAddress(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

std::optional<std::uint32_t> ParseDottedAddress(std::string_view text) {
  std::string s(text);
  in_addr a{};
  // inet_pton needs NUL-terminated text, hence the copy into s. It returns 1 only for a full
  // dotted IPv4 form.
  if (s.empty() || ::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  // s_addr is in network order; ntohl turns it into the host order DottedAddress takes.
  return ntohl(a.s_addr);
}

TransportBase::TransportBase(RecursiveMutex& lock, TransportEnv env)
    : lock_(lock), env_(std::move(env)) {
  // OnEngineThread, MayClose and ClosesHere all dereference env_.engine, so it is required up
  // front.
  if (!env_.engine) ThreadRuleBroken("a transport needs its engine", {__FILE__, __LINE__, __func__});
}

std::int32_t TransportBase::Now() const { return TimeOfDay(*env_.clock); }

Transport::Transport(RecursiveMutex& lock, Env env) : Connections(lock, std::move(env)) {}

int Transport::SSPeerNet_AsyncAccept(int error) {
  // The per-address cap on accepted connections comes from the receive side's holding limits.
  return Accept(error, holding_limits().connections_per_address);
}

void Transport::CloseInActivePeerNetConnections() {
  OnEngineThread();
  const std::int32_t now = Now();
  const std::int32_t timeout = env_.settings->inactive_connection_timeout;
  // Now is a time of day that restarts at midnight, so while it is below the timeout the pass is
  // skipped.
  if (now < timeout) return;  // just after midnight
  std::vector<int> idle_sending, idle_accepted;
  IdleConnections(now, timeout, &idle_sending, &idle_accepted);
  // Idle sending connections are closed first, then idle accepted ones.
  for (int conn : idle_sending) ClosePeerNetSendingSocket(conn);
  for (int conn : idle_accepted) ClosePeerNetListeningSockets(conn);
}

void Transport::DropPeer(const NetID& id) {
  OnEngineThread();
  DropReceivedFrom(id);
  DropQueuedFor(id);
}

void Transport::CloseAll() {
  CloseAllConnections();
  // Connections are closed before the queue and received tables are emptied.
  ClearQueue();
  ClearReceived();
}

void Transport::NotifyOwner(std::int32_t thread, std::int32_t event) { PostEvent(thread, event); }

void Transport::ForgetPeer(const NetID& id) {
  // The transport's own tables for the peer are dropped before the peer directory forgets it.
  DropPeer(id);
  env_.peers->Forget(id);
}

bool Transport::QueueAcks(const NetID& peer, std::vector<AckItem>& items) {
  return SendAckCollection(peer, items);
}

void Transport::Acknowledged(const NetID& from, const std::vector<AckItem>& items) {
  FreeAcknowledged(from, items);
}

}  // namespace quillmar::peerlink
