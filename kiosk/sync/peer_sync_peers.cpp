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

void PeerSyncPeers::UseServer(const ServerPeer& server) { link_.set_server(server); }

void PeerSyncPeers::Download(const std::filesystem::path& local, const std::string& server_address,
                             peerlink::TransferProgress* progress) {
  AssertInGuiThread();
  if (!link_.server().known()) {
    // A fixed address: the file server of the peer at that host becomes
    // the one server, when the link knows such a peer.
    std::string host = server_address;
    if (host.starts_with("http://")) host.erase(0, 7);
    host = host.substr(0, host.find_first_of(":/"));
    file_client_->GetServers();
    for (const peerlink::NetPublicServicesQType& s : file_client_->servers()) {
      if (!host.empty() && peerlink::ListText(s.ip_str) == host) {
        link_.set_server(ServerPeer{std::string(peerlink::ListText(s.net_name)), s.net_id, host, server_address});
        break;
      }
    }
  }
  file_client_->set_use_this_server(link_.server().net_name);
  file_client_->set_progress(progress);
  file_client_->Ask(local, peerlink::kSongBookFile);
}

void PeerSyncPeers::CancelDownload() {
  AssertInGuiThread();
  file_client_->Kill(kStopNow);
}

void PeerSyncPeers::CheckIdle() { file_client_->CheckIdle(); }

void PeerSyncPeers::Stop() {
  AssertInGuiThread();
  started_ = false;
  file_client_->set_progress(nullptr);
  file_client_->Kill(peerlink::kStopQuietly);
  address_client_.Kill(peerlink::kStopQuietly);
  file_client_->Announce(true);
  address_client_.Announce(true);
}

}  // namespace quillmar::kiosk
