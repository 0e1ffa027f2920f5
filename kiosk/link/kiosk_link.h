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
// address service (or, with a fixed "ServerIP", the peer at that
// address). Until it is known, server() is empty; packets of any other
// peer are logged and dropped by the objects that read them.
//
// Threads: made, used and destroyed on the GUI thread (checked).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/link.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "platform/qt/qt_owner_loop.h"

namespace quillmar::kiosk {

// The request server as the link knows it.
struct ServerPeer {
  std::string net_name;  // the peer's net name on the link
  peerlink::NetID id;    // the peer's link instance (its notices are checked against it)
  std::string ip;        // dotted address of the peer
  std::string address;   // base address of its web server, "http://a.b.c.d:port"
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

  std::unique_ptr<peerlink::PeerLink> link_;
  std::unique_ptr<peerlink::PeerNet> net_;
  QtOwnerLoop gui_loop_;
  std::unique_ptr<peerlink::OwnerLoopTarget> target_;
  std::int32_t thread_ = 0;
  std::vector<peerlink::NetServer*> objects_;
  ServerPeer server_;
};

}  // namespace quillmar::kiosk
