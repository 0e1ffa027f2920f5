#include "kiosk/link/kiosk_link.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <optional>
#include <thread>

#include "peerlink/codes.h"
#include "peerlink/kiosk_services.h"
#include "peerlink/wire_format.h"
#include "platform/mutex.h"
#include "platform/net_interfaces.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The first IPv4 address of `host` in dotted form; empty when it has none.
std::string ResolveIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  return ok ? std::string(text) : std::string();
}

// Whether dotted addresses reach the machine at `ip`: they are equal, or
// both are this machine's own, a loopback address or one of its
// interfaces' (a server on the kiosk's machine answers with one of its
// addresses, which the kiosk may know by another, "localhost" for one).
// The machine's addresses are read once, when the first address needs them.
class SameHostAs {
 public:
  explicit SameHostAs(std::string ip) : ip_(std::move(ip)) {}

  bool operator()(const std::string& other) {
    if (ip_.empty() || other.empty()) return false;
    return other == ip_ || (Own(ip_) && Own(other));
  }

 private:
  bool Own(const std::string& ip) {
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
    if ((ntohl(a.s_addr) >> 24) == 127) return true;
    if (!machine_) machine_ = MachineAddresses();
    return std::find(machine_->begin(), machine_->end(), ip) != machine_->end();
  }

  const std::string ip_;
  std::optional<std::vector<std::string>> machine_;
};

// What a base address names between its scheme and its path: the host,
// and the port when it has one.
std::string_view Authority(std::string_view address) {
  address = Trim(address);
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return address.substr(0, address.find('/'));
}

}  // namespace

std::string AddressHost(std::string_view address) {
  const std::string_view authority = Authority(address);
  return std::string(authority.substr(0, authority.find(':')));
}

int AddressPort(std::string_view address) {
  address = Authority(address);
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return 80;
  const std::string_view digits = address.substr(colon + 1);
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) return 0;
  return port;
}

// The fixed server's address and, once resolved, its IPv4 address.
struct KioskLink::Expected {
  std::string address;  // the configured base address
  int port = 0;         // its port
  Mutex mutex;
  bool resolved GUARDED_BY(mutex) = false;
  std::string ip GUARDED_BY(mutex);  // empty: the host has none
};

KioskLink::KioskLink(peerlink::LinkConfig config) {
  AssertInGuiThread();
  link_ = std::make_unique<peerlink::PeerLink>(std::move(config));
  link_->DLLStartUp();
  net_ = std::make_unique<peerlink::PeerNet>(*link_);
  target_ = std::make_unique<peerlink::OwnerLoopTarget>(
      gui_loop_, [this](std::int32_t event) { TakeEvent(event); });
  thread_ = net_->AttachThread(target_.get());
}

KioskLink::~KioskLink() { Close(); }

void KioskLink::Join(peerlink::NetServer* object) {
  AssertInGuiThread();
  if (std::find(objects_.begin(), objects_.end(), object) == objects_.end()) {
    objects_.push_back(object);
  }
}

void KioskLink::Leave(peerlink::NetServer* object) {
  AssertInGuiThread();
  std::erase(objects_, object);
}

void KioskLink::set_server(ServerPeer server) {
  AssertInGuiThread();
  server_ = std::move(server);
  if (seek_timer_ && server_.known()) seek_timer_->stop();
  for (const auto& hook : on_server_) hook();
}

void KioskLink::ExpectServerAt(const std::string& base_address) {
  AssertInGuiThread();
  expected_ = std::make_shared<Expected>();
  expected_->address = std::string(Clip(base_address));
  expected_->port = AddressPort(base_address);
  const std::string host = AddressHost(base_address);
  // A host name may take the resolver a while: never on the GUI thread.
  std::thread([expected = expected_, host] {
    std::string ip = host.empty() ? std::string() : ResolveIPv4(host);
    MutexLock lock(expected->mutex);
    expected->ip = std::move(ip);
    expected->resolved = true;
  }).detach();
  if (!seek_timer_) {
    seek_timer_ = std::make_unique<QTimer>();
    QObject::connect(seek_timer_.get(), &QTimer::timeout, [this] { SeekServer(); });
  }
  seek_timer_->start(1000);
}

bool KioskLink::SeekServer() {
  AssertInGuiThread();
  if (server_.known()) return true;
  if (!expected_ || !net_) return false;
  const std::string ip = ExpectedIp();
  if (ip.empty()) return false;
  // Two servers on one host are told apart only by their answers
  // (HeardAddress): until one comes, a host with several is left alone.
  const std::vector<peerlink::NetPublicServicesQType> peers = AddressServicePeers();
  SameHostAs at_host(ip);
  const peerlink::NetPublicServicesQType* only = nullptr;
  for (const peerlink::NetPublicServicesQType& s : peers) {
    if (!at_host(std::string(peerlink::ListText(s.ip_str)))) continue;
    if (only) return false;
    only = &s;
  }
  if (!only) return false;
  set_server(ServerPeer{std::string(peerlink::ListText(only->net_name)), only->net_id, ip, expected_->address, false});
  return true;
}

void KioskLink::HeardAddress(const ServerPeer& answer) {
  AssertInGuiThread();
  if (!expected_ || !net_ || server_.confirmed || !answer.known()) return;
  const std::string ip = ExpectedIp();
  if (ip.empty() || AddressPort(answer.address) != expected_->port) return;
  // The host it names, or the one the link knows it at: a server with
  // several networks names one of them.
  SameHostAs same_host(ip);
  bool at_host = same_host(answer.ip);
  if (!at_host) {
    for (const peerlink::NetPublicServicesQType& s : AddressServicePeers()) {
      if (peerlink::ListText(s.net_name) == answer.net_name &&
          same_host(std::string(peerlink::ListText(s.ip_str)))) {
        at_host = true;
        break;
      }
    }
  }
  if (!at_host) return;
  ServerPeer server = answer;
  server.address = expected_->address;
  server.confirmed = true;
  set_server(std::move(server));
}

std::vector<peerlink::NetPublicServicesQType> KioskLink::AddressServicePeers() {
  std::vector<peerlink::NetPublicServicesQType> servers;
  peerlink::NetServiceType service{};
  PutField(service.service_name, peerlink::kAddressService);
  if (net_->PeerNetGetServer(service, &servers) != peerlink::kOk) servers.clear();
  return servers;
}

std::string KioskLink::ExpectedIp() {
  MutexLock lock(expected_->mutex);
  return expected_->resolved ? expected_->ip : std::string();
}

bool KioskLink::FromServer(const peerlink::NetPacketType& packet) const {
  return server_.known() && packet.direct_response.SameSlot(server_.id);
}

void KioskLink::TakeEvent(std::int32_t event) {
  AssertInGuiThread();
  // An object may leave (or another join) while it handles the event.
  const std::vector<peerlink::NetServer*> objects = objects_;
  for (peerlink::NetServer* object : objects) {
    if (std::find(objects_.begin(), objects_.end(), object) != objects_.end()) {
      object->TakeEvent(event);
    }
  }
}

void KioskLink::Close() {
  AssertInGuiThread();
  if (seek_timer_) seek_timer_->stop();
  if (!net_) return;
  objects_.clear();
  if (thread_ != 0) net_->DetachThread(thread_);
  thread_ = 0;
  // The services layer closes the link down on the engine (the peers hear
  // the closing answer) and waits for it; then the engine ends.
  net_.reset();
  link_->NetCloseCallBackWindow();
  target_.reset();
  link_.reset();
}

}  // namespace quillmar::kiosk
