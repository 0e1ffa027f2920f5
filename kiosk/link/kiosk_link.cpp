#include "kiosk/link/kiosk_link.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <QTimer>
#include <algorithm>
#include <thread>

#include "peerlink/codes.h"
#include "peerlink/kiosk_services.h"
#include "peerlink/wire_format.h"
#include "platform/mutex.h"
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

}  // namespace

std::string AddressHost(std::string_view address) {
  address = Trim(address);
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return std::string(address.substr(0, address.find_first_of(":/")));
}

// The fixed server's address and, once resolved, its IPv4 address.
struct KioskLink::Expected {
  std::string address;  // the configured base address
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
  std::string ip;
  {
    MutexLock lock(expected_->mutex);
    if (!expected_->resolved) return false;
    ip = expected_->ip;
  }
  if (ip.empty()) return false;
  peerlink::NetServiceType service{};
  PutField(service.service_name, peerlink::kAddressService);
  std::vector<peerlink::NetPublicServicesQType> servers;
  if (net_->PeerNetGetServer(service, &servers) != peerlink::kOk) return false;
  for (const peerlink::NetPublicServicesQType& s : servers) {
    if (peerlink::ListText(s.ip_str) == ip) {
      set_server(ServerPeer{std::string(peerlink::ListText(s.net_name)), s.net_id, ip, expected_->address});
      return true;
    }
  }
  return false;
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
