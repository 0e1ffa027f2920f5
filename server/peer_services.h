// The request server's three peer services, on the peer link: the song
// book for the kiosks (FileServer on "NetFileTransfervmKiosk", serving
// only "SongList.tps" from the data folder), the server's address for
// kiosks that ask for it (AddressServer on "GetIPService": command 10 is
// answered with 11 and the server's base address, to every kiosk), and the
// notices that requests stopped or resumed (NoticeSender on
// "ShutdownService": 14 and 15 to every kiosk).
//
// How the server program wires it:
//   PeerLink link(LinkConfig{&registry, &clock, &engine, hklm});
//   link.DLLStartUp();
//   PeerNet net(link);
//   QtOwnerLoop gui;                       // platform/qt: the GUI thread's loop
//   ServerPeerServices peers(net, gui, std::filesystem::current_path());
//   parts.peers = &peers;                  // the main window drives it
//   ...                                    // window closed
//   link.NetCloseCallBackWindow();
//
// Threads: everything here belongs to the GUI thread. Start attaches that
// thread to the link; the link's events reach the three objects through
// the owner loop, in this order: FileServer, AddressServer, NoticeSender.
// Destroy it on the GUI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "peerlink/file_server.h"
#include "peerlink/kiosk_services.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "server/peer_services_interface.h"

namespace quillmar::server {

// The services' names and commands are shared with the kiosks.
using peerlink::kAddressService;
using peerlink::kFileService;
using peerlink::kMaxServerUrl;
using peerlink::kNoticeService;
using peerlink::kRequestsResumed;
using peerlink::kRequestsStopped;
using peerlink::kServerAddress;
using peerlink::kSongBookFile;
using peerlink::kStartQuietly;
using peerlink::kStopQuietly;
using peerlink::kWhereIsTheServer;

// Answers "where is the request server?" with its base address, to every
// peer that offers "GetIPService" (the asking kiosk among them).
class AddressServer : public peerlink::NetClient {
 public:
  AddressServer(peerlink::PeerNet& net, const std::string& server_url)
      : NetClient(net), server_url_(server_url) {}
  void Init(std::string_view service_name, std::int32_t options) override;
  void Process() override;

 private:
  const std::string& server_url_;
};

class ServerPeerServices : public PeerServices {
 public:
  ServerPeerServices(peerlink::PeerNet& net, peerlink::OwnerLoop& gui_loop,
                     std::filesystem::path data_folder);
  ~ServerPeerServices() override;
  ServerPeerServices(const ServerPeerServices&) = delete;
  ServerPeerServices& operator=(const ServerPeerServices&) = delete;

  // Starts the three services and announces them once; false when the
  // file service could not start (the window says so).
  bool Start() override;
  void SendNotice(int command) override;
  // Ends the three services and announces once that they are gone.
  void Stop() override;
  void SetServerUrl(const std::string& url) override;

  // One event of the link, handed to the three objects in turn.
  void TakeEvent(std::int32_t event);

  peerlink::NetFileServer& file_server() { return file_server_; }
  AddressServer& address_server() { return address_server_; }
  peerlink::NetClient& notice_sender() { return notice_sender_; }
  const std::string& server_url() const { return server_url_; }

 private:
  peerlink::PeerNet& net_;
  peerlink::OwnerLoopTarget target_;
  std::int32_t attached_thread_ = 0;  // the GUI thread, when Start attached it
  std::string server_url_;
  peerlink::NetFileServer file_server_;
  AddressServer address_server_;
  peerlink::NetClient notice_sender_;
};

}  // namespace quillmar::server
