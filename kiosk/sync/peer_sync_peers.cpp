#include "kiosk/sync/peer_sync_peers.h"

#include "peerlink/kiosk_services.h"
#include "peerlink/wire_format.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// Start, no announcement now, no message boxes.
constexpr std::int32_t kFileClientOptions = peerlink::kStartQuietly | peerlink::kGetFileSilent;
// Stop, with the announcement.
constexpr std::int32_t kStopNow = 2;

}  // namespace

class PeerSyncPeers::FileTransferClient : public peerlink::NetGetFile {
 public:
  FileTransferClient(KioskLink& link, PeerSyncPeers& owner)
      : NetGetFile(link.net()), link_(link), owner_(owner) {
    link_.Join(this);
  }
  ~FileTransferClient() override { link_.Leave(this); }

  void TransferDone(bool failed) override {
    if (owner_.events_.transfer_done) owner_.events_.transfer_done(failed, failed ? result_text() : "");
  }

 private:
  KioskLink& link_;
  PeerSyncPeers& owner_;
};

PeerSyncPeers::PeerSyncPeers(KioskLink& link)
    : link_(link),
      address_client_(link,
                      [this](const ServerPeer& server) {
                        if (events_.address) events_.address(server);
                        // The answer may have named the server a download
                        // waits for (only then: a download still waiting
                        // asks again, and every server answers).
                        if (link_.server().confirmed) StartPending();
                      }),
      file_client_(std::make_unique<FileTransferClient>(link, *this)) {}

PeerSyncPeers::~PeerSyncPeers() {
  AssertInGuiThread();
  if (started_) Stop();
}

void PeerSyncPeers::Start(Events events) {
  AssertInGuiThread();
  events_ = std::move(events);
  file_client_->Init(peerlink::kFileService, kFileClientOptions);
  address_client_.set_suppress_error_msg(true);
  address_client_.Init(peerlink::kAddressService, peerlink::kStartQuietly);
  file_client_->Announce(true);
  address_client_.Announce(true);
  started_ = true;
}

void PeerSyncPeers::AskForServer() { address_client_.AskForServer(); }

void PeerSyncPeers::Announce() { address_client_.Announce(false); }

void PeerSyncPeers::UseServer(const ServerPeer& server) { link_.set_server(server); }

// The address is the link's business: with a fixed "ServerIP" the link
// tells which peer is at it (KioskLink::ExpectServerAt).
void PeerSyncPeers::Download(const std::filesystem::path& local, const std::string&,
                             peerlink::TransferProgress* progress) {
  AssertInGuiThread();
  pending_ = Pending{local, progress};
  StartPending();
}

void PeerSyncPeers::StartPending() {
  if (!pending_) return;
  // With a fixed address only the song book of the server at that address
  // will do, and only that server's own answer on the address service
  // tells which peer it is where several servers share its host: the
  // servers are asked where they are (at most once a second, as the sync
  // looks), and the download waits for the answer (the sync's Cancel
  // stays the way out), instead of asking any server of the service.
  if (link_.expects_server() && !link_.server().confirmed) {
    address_client_.AskForServer();
    return;
  }
  const Pending p = *pending_;
  pending_.reset();
  file_client_->set_use_this_server(link_.server().net_name);
  file_client_->set_progress(p.progress);
  file_client_->Ask(p.local, peerlink::kSongBookFile);
}

void PeerSyncPeers::CancelDownload() {
  AssertInGuiThread();
  pending_.reset();
  file_client_->Kill(kStopNow);
}

void PeerSyncPeers::CheckIdle() {
  if (pending_) {
    StartPending();
    return;
  }
  file_client_->CheckIdle();
}

void PeerSyncPeers::Stop() {
  AssertInGuiThread();
  started_ = false;
  pending_.reset();
  file_client_->set_progress(nullptr);
  file_client_->Kill(peerlink::kStopQuietly);
  address_client_.Kill(peerlink::kStopQuietly);
  file_client_->Announce(true);
  address_client_.Announce(true);
}

}  // namespace quillmar::kiosk
