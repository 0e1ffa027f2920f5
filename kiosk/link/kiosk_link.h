// The kiosk's instance of the peer link, and the one request server it
// talks to.
//
// Made at start-up and ended by the engine close of the shutdown, it owns
// the link, its services layer and the GUI thread's place on it: the peer
// objects of the kiosk (the song-list sync's address and file clients,
// the notice listener's client) all live on the GUI thread, and every
// event of the link reaches each of them there through Qt's event queue.
//
// "The one server": the kiosk takes its address, its song book and its
// notices from one request server only, the peer that answered on the
// address service. With a fixed "ServerIP" it is the peer at that address:
// the peer whose own answer on the address service names that host (the
// host is resolved once, a host name too) and port. Until such an answer
// comes, the only peer at that host that offers the address service is
// taken for it, unconfirmed; where several servers share the host, none
// is. Until it is known, server() is empty; packets of any other peer are
// logged and dropped by the objects that read them.
//
// Threads: made, used and destroyed on the GUI thread (checked).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/link.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "platform/qt/qt_owner_loop.h"

class QTimer;

namespace quillmar::kiosk {

// The host of a base address ("http://host:port/..."): "host".
std::string AddressHost(std::string_view base_address);
// The port of a base address: 80 when it names none, 0 when what it names
// is no port.
int AddressPort(std::string_view base_address);

// The request server as the link knows it.
struct ServerPeer {
  std::string net_name;  // the peer's net name on the link
  peerlink::NetID id;    // the peer's link instance (its notices are checked against it)
  std::string ip;        // dotted address of the peer
  std::string address;   // base address of its web server, "http://a.b.c.d:port"
  // The peer named its address itself, in its answer on the address
  // service (not only seen at the configured host).
  bool confirmed = false;
  bool known() const { return !net_name.empty(); }
};

class KioskLink {
 public:
  // Starts the link instance (identity from the registry, the default
  // ports raised per instance on this machine; the engine and the ports
  // start with the first service).
  explicit KioskLink(peerlink::LinkConfig config = {});
  // Closes the link down if Close() has not.
  ~KioskLink();
  KioskLink(const KioskLink&) = delete;
  KioskLink& operator=(const KioskLink&) = delete;

  peerlink::PeerNet& net() { return *net_; }
  peerlink::PeerLink& link() { return *link_; }
  // The GUI thread's loop, through which the link's events arrive.
  OwnerLoop& gui_loop() { return gui_loop_; }

  // Peer objects of the GUI thread join before their Init and leave
  // before they are destroyed; each event of the link goes to every
  // object that has joined, in the order they joined.
  void Join(peerlink::NetServer* object);
  void Leave(peerlink::NetServer* object);

  // The one server; empty until the address service named it.
  const ServerPeer& server() const { return server_; }
  void set_server(ServerPeer server);
  // Runs each time the one server becomes known or changes.
  void OnServerKnown(std::function<void()> hook) { on_server_.push_back(std::move(hook)); }

  // A kiosk with a fixed "ServerIP" ("http://host:port"): the peer at that
  // address becomes the one server. The host is resolved once, off the GUI
  // thread; the link looks for the peer now and then once a second until
  // it knows one.
  void ExpectServerAt(const std::string& base_address);
  bool expects_server() const { return expected_ != nullptr; }
  // Looks for the expected server among the link's peers now: the only
  // peer at the configured host that offers the address service, taken
  // unconfirmed. True when the one server is known.
  bool SeekServer();
  // An answer on the address service, from the peer it names: with a fixed
  // "ServerIP", the answer that names that address makes its sender the
  // one server, confirmed.
  void HeardAddress(const ServerPeer& answer);
  // True for a packet that came from the one server's link instance (or a
  // later run of it). While none is known, nothing is from it.
  bool FromServer(const peerlink::NetPacketType& packet) const;

  // The engine close of the shutdown: every peer hears that this kiosk
  // offers nothing now, the link's sockets close and its engine ends.
  // Objects still joined are told nothing more. Safe to call twice.
  void Close();
  bool closed() const { return net_ == nullptr; }

 private:
  void TakeEvent(std::int32_t event);
  // The peers that offer the address service; empty when the link cannot
  // say.
  std::vector<peerlink::NetPublicServicesQType> AddressServicePeers();
  // The expected server's resolved IP address; empty until resolved (or
  // when its host has none).
  std::string ExpectedIp();

  std::unique_ptr<peerlink::PeerLink> link_;
  std::unique_ptr<peerlink::PeerNet> net_;
  QtOwnerLoop gui_loop_;
  std::unique_ptr<peerlink::OwnerLoopTarget> target_;
  std::int32_t thread_ = 0;
  std::vector<peerlink::NetServer*> objects_;
  ServerPeer server_;
  std::vector<std::function<void()>> on_server_;
  struct Expected;
  std::shared_ptr<Expected> expected_;  // shared with the resolving thread
  std::unique_ptr<QTimer> seek_timer_;
};

}  // namespace quillmar::kiosk
