#include "server/peer_services.h"

#include <cstring>

#include "platform/text.h"

namespace quillmar::server {

using peerlink::NetPacketType;

void AddressServer::Init(std::string_view service_name, std::int32_t options) {
  NetClient::Init(service_name, options);
  set_broadcast(true);
}

std::vector<peerlink::NetPublicServicesQType> AddressAnswerReceivers(
    const std::vector<peerlink::NetPublicServicesQType>& offered, const peerlink::NetID& asker,
    const std::vector<bool>& proved) {
  std::vector<peerlink::NetPublicServicesQType> out;
  std::size_t announced_only = 0;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (offered[i].net_id == asker || (i < proved.size() && proved[i])) {
      out.push_back(offered[i]);
    } else if (announced_only < kAnnouncedOnlyAnswers) {
      ++announced_only;
      out.push_back(offered[i]);
    }
  }
  return out;
}

void AddressServer::Process() {
  NetClient::Process();
  NetPacketType& p = packet();
  if (p.command != kWhereIsTheServer) return;
  GetServers();
  std::vector<peerlink::NetID> ids;
  ids.reserve(servers().size());
  for (const peerlink::NetPublicServicesQType& e : servers()) ids.push_back(e.net_id);
  servers() = AddressAnswerReceivers(servers(), p.direct_response,
                                     net_.discovery().ProvedTheirAddress(ids));
  last_answer_receivers_ = servers().size();
  const std::string_view url = Clip(server_url_).substr(0, kMaxServerUrl);
  PutField(p.to_net_name, "");
  p.command = kServerAddress;
  std::memcpy(p.bin_data, url.data(), url.size());
  p.bin_data_len = static_cast<std::int32_t>(url.size());
  p.options = 0;
  // To each of them, the asker among them; no reply besides. A failure is
  // logged, never a box: a box on the GUI thread for each peer that left
  // between the look-up and the send would hold the window for every
  // forged peer a flood puts in the list.
  SendQuietly();
}

ServerPeerServices::ServerPeerServices(peerlink::PeerNet& net, peerlink::OwnerLoop& gui_loop,
                                       std::filesystem::path data_folder)
    : net_(net),
      target_(gui_loop, [this](std::int32_t event) { TakeEvent(event); }),
      file_server_(net, std::move(data_folder), {kSongBookFile}),
      address_server_(net, server_url_),
      notice_sender_(net) {}

ServerPeerServices::~ServerPeerServices() {
  // The objects withdraw their services as they go; then nothing may post
  // to this object any more.
  file_server_.set_suppress_error_msg(true);
  address_server_.set_suppress_error_msg(true);
  notice_sender_.set_suppress_error_msg(true);
  file_server_.Kill(kStopQuietly);
  address_server_.Kill(kStopQuietly);
  notice_sender_.Kill(kStopQuietly);
  if (attached_thread_ != 0) net_.DetachThread(attached_thread_);
}

bool ServerPeerServices::Start() {
  if (net_.CurrentThread() == 0) attached_thread_ = net_.AttachThread(&target_);
  file_server_.Init(kFileService, kStartQuietly);
  const bool file_service_started = file_server_.error() == 0;
  address_server_.Init(kAddressService, kStartQuietly);
  notice_sender_.Init(kNoticeService, kStartQuietly);
  file_server_.Announce(true);
  address_server_.Announce(true);
  notice_sender_.Announce(true);
  return file_service_started;
}

void ServerPeerServices::SendNotice(int command) {
  if (!notice_sender_.initialised()) return;
  notice_sender_.set_broadcast(true);
  notice_sender_.GetServers();
  NetPacketType& p = notice_sender_.packet();
  p.command = command;
  PutField(p.to_net_name, "");
  std::memset(p.bin_data, ' ', sizeof p.bin_data);
  p.bin_data_len = 0;
  p.options = 0;
  // A kiosk that cannot be reached is logged, not shown: forged peers in
  // the list, or peers that left since it was read, would each hold the
  // window with a box of its own.
  notice_sender_.SendQuietly();
}

void ServerPeerServices::Stop() {
  file_server_.Kill(kStopQuietly);
  address_server_.Kill(kStopQuietly);
  notice_sender_.Kill(kStopQuietly);
  file_server_.Announce(true);
  address_server_.Announce(true);
  notice_sender_.Announce(true);
}

void ServerPeerServices::SetServerUrl(const std::string& url) {
  server_url_ = url.substr(0, kMaxServerUrl);
}

void ServerPeerServices::TakeEvent(std::int32_t event) {
  file_server_.TakeEvent(event);
  address_server_.TakeEvent(event);
  notice_sender_.TakeEvent(event);
}

}  // namespace quillmar::server
