// Fixed stand-ins for the peer table and the local service table: two
// instances that are told each other's address exchange packets without
// discovery. The transport's tests and its throughput benchmark use them;
// programs use Discovery and LocalServices (peer_net.h).
//
// Threads: use them with the link's lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peerlink/interfaces.h"
#include "platform/clock.h"

namespace quillmar::peerlink {

class StaticPeerTable : public PeerDirectory {
 public:
  explicit StaticPeerTable(const Clock& clock) : clock_(clock) {}

  // Enters a peer as if its ICanDo had just been heard.
  void Add(const NetID& id, std::uint32_t ip, std::string net_name);
  // Stamps the time of the peer's last ICanDo (0: never).
  void SetLastICanDo(const NetID& id, std::int32_t time);
  // Keeps every peer's last ICanDo at "now", as if discovery ran all along.
  void set_always_fresh(bool on) { always_fresh_ = on; }
  void SetInactive(const NetID& id, bool inactive);
  std::optional<NetID> FindByName(std::string_view net_name) const;

  std::uint32_t AddressOf(const NetID& id) override;
  int FileSender(const NetID& id, std::string_view net_name, std::uint32_t ip, bool over_stream,
                 bool* older_run) override;
  void TryRestoreInactiveServices(const NetID& id) override;
  void CheckIfServiceIsInactive(const NetID&) override {}
  void HandleSendError(int error, const NetID& id) override;
  PeerState StateOf(const NetID& id) override;
  void Forget(const NetID& id) override;

  // What the transport told the table.
  const std::vector<int>& send_errors() const { return send_errors_; }
  const std::vector<NetID>& forgotten() const { return forgotten_; }

 private:
  struct Peer {
    std::uint32_t ip = 0;
    std::string net_name;
    std::int32_t last_icando = 0;
    bool inactive = false;
  };
  const Clock& clock_;
  bool always_fresh_ = false;
  std::map<NetID, Peer> peers_;
  std::vector<int> send_errors_;
  std::vector<NetID> forgotten_;
};

class LocalServiceTable : public LocalServiceDirectory {
 public:
  static constexpr std::int32_t kPrivate = 4;
  void Add(std::string name, std::int32_t thread, std::int32_t event, std::int32_t options = 0);
  void Remove(const std::string& name, std::int32_t thread);
  std::optional<ServiceTarget> FindReceiver(std::string_view service_name,
                                            std::int32_t to_thread) override;

 private:
  struct Entry {
    std::int32_t thread, event, options;
  };
  std::multimap<std::string, Entry> entries_;  // in name order
};

}  // namespace quillmar::peerlink
