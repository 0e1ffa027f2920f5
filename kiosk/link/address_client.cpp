#include "kiosk/link/address_client.h"

#include <QTimer>
#include <cstring>

#include "peerlink/kiosk_services.h"
#include "peerlink/wire_format.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// A decimal number of 1 to `max_digits` digits, at most `max`.
bool TakeNumber(std::string_view& text, std::size_t max_digits, long max, long* value) {
  std::size_t n = 0;
  long v = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    // A digit run longer than max_digits fails rather than stopping, so "1234" is refused with 3
    // digits; leading zeros pass ("007" is 7).
    if (n == max_digits) return false;
    v = v * 10 + (text[n] - '0');
    ++n;
  }
  // On failure neither text nor value changes.
  if (n == 0 || v > max) return false;
  text.remove_prefix(n);
  *value = v;
  return true;
}

}  // namespace

std::optional<std::string> ParseServerAddress(std::string_view text, std::string* ip) {
  text = Clip(text);
  constexpr std::string_view kScheme = "http://";
  if (text.size() > kServerAddressWidth || !text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  const std::string_view host_start = rest;
  long part = 0;
  for (int i = 0; i < 4; ++i) {
    if (!TakeNumber(rest, 3, 255, &part)) return std::nullopt;
    const char want = i < 3 ? '.' : ':';
    if (rest.empty() || rest.front() != want) return std::nullopt;
    if (i < 3) rest.remove_prefix(1);
  }
  // rest starts at the ':' here, so the host runs from just after the scheme up to, but not
  // including, that colon.
  const std::string_view host = host_start.substr(0, host_start.size() - rest.size());
  rest.remove_prefix(1);  // ':'
  long port = 0;
  // A port of 0, more than 5 digits, or anything after the port fails.
  if (!TakeNumber(rest, 5, 65535, &port) || port == 0 || !rest.empty()) return std::nullopt;
  if (ip) *ip = std::string(host);
  return std::string(text);
}

AddressClient::AddressClient(KioskLink& link, std::function<void(const ServerPeer&)> on_address)
    : NetClient(link.net()), link_(link), on_address_(std::move(on_address)) {
  link_.Join(this);
}

AddressClient::~AddressClient() {
  AssertInGuiThread();
  link_.Leave(this);
}

void AddressClient::AskForServer() {
  AssertInGuiThread();
  set_broadcast(true);
  GetServers();
  peerlink::NetPacketType& p = packet();
  PutField(p.to_net_name, "");
  p.command = peerlink::kWhereIsTheServer;
  // The request carries no data: the payload is blanked and its length set to 0.
  std::memset(p.bin_data, ' ', sizeof p.bin_data);
  p.bin_data_len = 0;
  p.options = 0;
  Send();
}

void AddressClient::Process() {
  AssertInGuiThread();
  NetClient::Process();
  const peerlink::NetPacketType& p = packet();
  switch (p.command) {
    case peerlink::kServerAddress:
      TakeAddress(p);
      break;
    case peerlink::kImmediateShutdown:
    case peerlink::kShutdownSoon: {
      // Opened after the packet is handled, over the frame; it never
      // holds the object.
      const char* text = p.command == peerlink::kImmediateShutdown ? "Immediate Shutdown"
                                                                    : "Shutdown in 15 minutes";
      // The zero timer defers the box until control returns to the event loop after Process(). The
      // lambda holds only a pointer to a string literal.
      QTimer::singleShot(0, [text] {
        MessageRequest box;
        box.text = text;
        OpenMessage(box, nullptr);
      });
      break;
    }
    default:
      break;
  }
}

void AddressClient::TakeAddress(const peerlink::NetPacketType& p) {
  const std::string from(FieldText(p.from_net_name));
  // A negative length becomes 0 and a large one the buffer size, so the view never reaches past
  // bin_data.
  const std::size_t length =
      p.bin_data_len < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(p.bin_data_len),
                                                       sizeof p.bin_data);
  const std::string_view data(p.bin_data, length);
  const peerlink::LinkLog& log = net_.link().log();
  // Once the one server named itself, the others are not listened to. A
  // server only seen at a fixed address may be another server on its host:
  // their answers tell (KioskLink::HeardAddress).
  if (link_.server().confirmed && !link_.FromServer(p)) {
    log.Error("Address answer of another peer dropped: " + from);
    return;
  }
  std::string ip;
  const std::optional<std::string> address = ParseServerAddress(data, &ip);
  if (!address) {
    log.Error("Address answer that is no server address dropped, from " + from);
    return;
  }
  // The sender must offer the address service itself: a server answers
  // from its own address object.
  GetServers();
  bool offers = false;
  for (const peerlink::NetPublicServicesQType& s : servers()) {
    // An empty sender name never matches, so unnamed answers are dropped.
    if (!from.empty() && peerlink::ListText(s.net_name) == from) offers = true;
  }
  if (!offers) {
    log.Error("Address answer of a peer without the address service dropped: " + from);
    return;
  }
  const ServerPeer answer{from, p.direct_response, ip, *address, true};
  // The link records the answer before the callback runs.
  link_.HeardAddress(answer);
  if (on_address_) on_address_(answer);
}

}  // namespace quillmar::kiosk
