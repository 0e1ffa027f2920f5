// AddressClient: the kiosk's object on the address service
// ("GetIPService"). It asks every server of the service where the request
// server is (command 10) and hears the answer (command 11, the server's
// base address), and shows the two shutdown messages (commands 1 and 30)
// that a server may send there.
//
// An answer is taken only when it is an address of the form
// "http://a.b.c.d:port" and comes from a peer that offers the address
// service itself; the link hears it first (with a fixed "ServerIP" it
// tells the one server), then the owner. Once the one server named itself
// (KioskLink::server()), answers of other peers are logged and dropped.
//
// Threads: the GUI thread, as every peer object of the kiosk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kiosk/link/kiosk_link.h"
#include "peerlink/peer_objects.h"

namespace quillmar::kiosk {

// The kiosk keeps at most this many characters of the server's address.
inline constexpr std::size_t kServerAddressWidth = 128;

// The base address when `text` is exactly "http://" with a dotted IPv4
// address (four numbers 0 to 255) and ":" with a port of 1 to 65535, and
// nothing else (blanks at the end aside); otherwise nothing. `ip` receives
// the dotted address.
std::optional<std::string> ParseServerAddress(std::string_view text, std::string* ip = nullptr);

class AddressClient : public peerlink::NetClient {
 public:
  // `on_address` hears each address taken, with the peer that sent it.
  AddressClient(KioskLink& link, std::function<void(const ServerPeer&)> on_address);
  ~AddressClient() override;

  // Command 10 to every server of the service, without data.
  void AskForServer();
  void Process() override;

 private:
  void TakeAddress(const peerlink::NetPacketType& p);

  KioskLink& link_;
  std::function<void(const ServerPeer&)> on_address_;
};

}  // namespace quillmar::kiosk
