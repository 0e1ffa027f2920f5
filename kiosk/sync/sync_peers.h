// What the song-list sync needs of the peer link: the question for the
// server's address, the download of the song book from the one server,
// and the end of both. The kiosk's real side is PeerSyncPeers (the
// address client and the file-transfer client on the kiosk's link);
// tests give a fake.
//
// Threads: the GUI thread, as the sync window that owns it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "kiosk/link/kiosk_link.h"
#include "peerlink/file_client.h"

namespace quillmar::kiosk {

class SyncPeers {
 public:
  struct Events {
    // An address answer that passed the address client's checks.
    std::function<void(const ServerPeer&)> address;
    // The end of a download: `why` says what failed (empty when it did not).
    std::function<void(bool failed, const std::string& why)> transfer_done;
  };

  virtual ~SyncPeers() = default;
  // Starts both objects and announces them once.
  virtual void Start(Events events) = 0;
  // Command 10 to every server of the address service.
  virtual void AskForServer() = 0;
  // Announces the kiosk's services again, asking every peer to answer with
  // its own: a server that missed the first announcement (or whose answer
  // was lost) learns of the kiosk, and the kiosk of it.
  virtual void Announce() = 0;
  // From now on the server named is the one server of the kiosk.
  virtual void UseServer(const ServerPeer& server) = 0;
  // Downloads the server's song book into `local`. With a fixed
  // "ServerIP", from the server whose own answer on the address service
  // names that address; until it answers, the servers are asked where they
  // are at each CheckIdle and the download waits.
  virtual void Download(const std::filesystem::path& local, const std::string& server_address,
                        peerlink::TransferProgress* progress) = 0;
  // Ends a download still open without a report.
  virtual void CancelDownload() = 0;
  // Ends a download that has heard nothing for its idle time-out.
  virtual void CheckIdle() = 0;
  // Stops both objects and announces once that they are gone.
  virtual void Stop() = 0;
};

}  // namespace quillmar::kiosk
