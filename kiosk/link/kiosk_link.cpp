#include "kiosk/link/kiosk_link.h"

#include <algorithm>

#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {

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
