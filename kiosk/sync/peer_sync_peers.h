// The song-list sync's side of the kiosk's link: AddressClient on
// "GetIPService" and FileTransferClient, a NetGetFile on
// "NetFileTransfervmKiosk" in silent mode.
//
// Threads: the GUI thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "kiosk/link/address_client.h"
#include "kiosk/link/kiosk_link.h"
#include "kiosk/sync/sync_peers.h"
#include "peerlink/file_client.h"

namespace quillmar::kiosk {

class PeerSyncPeers : public SyncPeers {
 public:
  explicit PeerSyncPeers(KioskLink& link);
  ~PeerSyncPeers() override;

  void Start(Events events) override;
  void AskForServer() override;
  void Announce() override;
  void UseServer(const ServerPeer& server) override;
  void Download(const std::filesystem::path& local, const std::string& server_address,
                peerlink::TransferProgress* progress) override;
  void CancelDownload() override;
  void CheckIdle() override;
  void Stop() override;

  AddressClient& address_client() { return address_client_; }

 private:
  class FileTransferClient;
  // Starts the download asked for, once the one server is known.
  void StartPending();

  struct Pending {
    std::filesystem::path local;
    peerlink::TransferProgress* progress;
  };
  std::optional<Pending> pending_;
  KioskLink& link_;
  Events events_;
  AddressClient address_client_;
  std::unique_ptr<FileTransferClient> file_client_;
  bool started_ = false;
};

}  // namespace quillmar::kiosk
