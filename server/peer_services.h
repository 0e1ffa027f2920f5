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
#include <vector>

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

// Peers that only announced themselves an answer to the address question
// goes to, at most, besides the asker and the peers that proved their
// address. A kiosk waiting for the address asks itself, over a stream, so
// it has proved its address when it is answered; a few others still hear
// the answer, as they would in a venue whose server has just restarted and
// knows its running kiosks only from their announcements. Announcements
// cost nothing to forge: without the bound, each question would cost a
// connection to every forged peer in the table, a thousand of them.
inline constexpr std::size_t kAnnouncedOnlyAnswers = 8;

// Of the peers that offer the address service, in their order, those an
// answer goes to: the asker (always, when it offers the service), every
// peer that proved its address (`proved`, one flag per entry), and the
// first kAnnouncedOnlyAnswers of the others.
std::vector<peerlink::NetPublicServicesQType> AddressAnswerReceivers(
    const std::vector<peerlink::NetPublicServicesQType>& offered, const peerlink::NetID& asker,
    const std::vector<bool>& proved);

// Answers "where is the request server?" with its base address, to the
// asking kiosk and the other kiosks that offer "GetIPService"
// (AddressAnswerReceivers). A peer that cannot be reached is logged, not
// shown: it may have left since the list was read, and nothing is wrong
// with this program.
class AddressServer : public peerlink::NetClient {
 public:
  AddressServer(peerlink::PeerNet& net, const std::string& server_url)
      : NetClient(net), server_url_(server_url) {}
  void Init(std::string_view service_name, std::int32_t options) override;
  void Process() override;
  // The peers the last answer was sent to.
  std::size_t last_answer_receivers() const { return last_answer_receivers_; }

 private:
  const std::string& server_url_;
  std::size_t last_answer_receivers_ = 0;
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
