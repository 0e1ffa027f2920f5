// The link's identity and options, the calls its owners make to set it up
// and read it: DLLStartUp (the identity from the registry, the host name and
// the machine's addresses), the state getters, and NetOptions with the text
// codecs of its buffer. Kept apart from link.cpp, which runs the engine: its
// timer, close-down, ports, sends and socket notices. Any thread; each call
// takes the link's lock.
#include "peerlink/link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "peerlink/codes.h"
#include "peerlink/identity.h"
#include "peerlink/let_go.h"
#include "platform/message_box.h"
#include "platform/net_interfaces.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

// Reads the buffer as text up to its first NUL, or the whole span when none is present, and passes
// that through Clip; for example "abc\0zz" becomes Clip("abc").
std::string InText(std::span<const char> buffer) {
  std::string_view v(buffer.data(), buffer.size());
  v = v.substr(0, v.find('\0'));
  return std::string(Clip(v));
}

// Blank-pads the whole buffer with spaces and writes no terminating NUL; text longer than the
// buffer is cut off. For example, "4.39" in an 8-byte buffer gives "4.39" followed by four spaces.
// An empty span is left untouched.
void OutText(std::span<char> buffer, std::string_view text) {
  std::fill(buffer.begin(), buffer.end(), ' ');
  std::copy_n(text.begin(), std::min(text.size(), buffer.size()), buffer.begin());
}

// Saturates instead of wrapping: a parsed value past the int32 range becomes INT32_MIN or
// INT32_MAX.
std::int32_t InNumber(std::span<const char> buffer) {
  long long v = ToNumber(InText(buffer));
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Decimal text, space-padded by OutText; for example, 2326 in a 10-byte buffer becomes "2326" and
// six spaces.
void OutNumber(std::span<char> buffer, long long n) { OutText(buffer, std::to_string(n)); }

// Passing one byte less than the array keeps the zeroed last byte as a terminator even if the name
// is cut short. A failed call yields an empty name, which option 12 then reports as not initiated.
std::string MachineHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The machine's addresses by the one rule the whole system shows them by.
std::vector<std::uint32_t> LocalAddresses() {
  // Entries that ParseDottedAddress rejects are skipped, so the result may be empty; option 13
  // then tries again on demand.
  std::vector<std::uint32_t> out;
  for (const std::string& address : MachineAddresses()) {
    if (auto ip = ParseDottedAddress(address)) out.push_back(*ip);
  }
  return out;
}

}  // namespace

// A configured host name wins over the machine's own, and either is cut to kNameWidth characters.
void PeerLink::ReadHostName() {
  host_name_ = config_.host_name.empty() ? MachineHostName() : config_.host_name;
  host_name_ = host_name_.substr(0, kNameWidth);
}

// Reads identity_under_hklm_ at this point, so option 51 has to come before this call to choose
// the hive.
void PeerLink::DLLStartUp() {
  RecursiveMutexLock lock(mutex_);
  std::uint32_t random = 0;
  if (config_.random) {
    random = config_.random();
  } else {
    std::random_device rd;
    random = rd();
  }
  MachineIdentity id = LoadMachineIdentity(
      *registry_, identity_under_hklm_ ? Hive::LocalMachine : Hive::CurrentUser, *clock_, random,
      log_);
  // Both ports are reset to their defaults here, so options 14 and 17 only last when given after
  // this call.
  own_id_ = NetID{id.guid1, id.guid2, id.runid, kDefaultStreamPort, kDefaultDatagramPort};
  description_ = id.description;
  must_not_start_ = id.must_not_start;
  ReadHostName();
  // A net name set earlier through option 10 is kept; a blank one falls back to the host name.
  if (Trim(net_name_).empty()) net_name_ = host_name_;
  local_addresses_ = LocalAddresses();
}

// --- State -------------------------------------------------------------------

NetID PeerLink::own_id() { RecursiveMutexLock l(mutex_); return own_id_; }
std::string PeerLink::net_name() { RecursiveMutexLock l(mutex_); return net_name_; }
std::string PeerLink::host_name() { RecursiveMutexLock l(mutex_); return host_name_; }
std::string PeerLink::description() { RecursiveMutexLock l(mutex_); return description_; }
bool PeerLink::engine_running() { RecursiveMutexLock l(mutex_); return engine_running_; }
bool PeerLink::shut_down() { RecursiveMutexLock l(mutex_); return shut_down_; }
void PeerLink::ClearShutDown() { RecursiveMutexLock l(mutex_); shut_down_ = false; }
bool PeerLink::ports_bound() { RecursiveMutexLock l(mutex_); return ports_bound_; }
bool PeerLink::must_not_start() { RecursiveMutexLock l(mutex_); return must_not_start_; }
bool PeerLink::service_mode() { RecursiveMutexLock l(mutex_); return service_mode_; }
bool PeerLink::broadcast_one_socket() { RecursiveMutexLock l(mutex_); return broadcast_one_socket_; }
std::int32_t PeerLink::reply_transport() { RecursiveMutexLock l(mutex_); return reply_transport_; }
std::uint16_t PeerLink::base_datagram_port() { RecursiveMutexLock l(mutex_); return base_datagram_port_; }
int PeerLink::max_instances() { RecursiveMutexLock l(mutex_); return max_instances_; }
std::vector<std::uint32_t> PeerLink::local_addresses() { RecursiveMutexLock l(mutex_); return local_addresses_; }
// Kept as text from option 48 and parsed on each read; blank or unparsable text gives 0.
std::uint32_t PeerLink::listening_ip() {
  RecursiveMutexLock l(mutex_);
  return ParseDottedAddress(Trim(listening_ip_)).value_or(0);
}
RecoverySettings PeerLink::settings() { RecursiveMutexLock l(mutex_); return settings_; }
LinkStatistics PeerLink::statistics() { RecursiveMutexLock l(mutex_); return stats_; }

// --- Options -------------------------------------------------------------------

int PeerLink::NetOptions(int code, std::span<char> buffer) {
  RecursiveMutexLock lock(mutex_);
  // Taken once under the lock; most setters of identity, ports and socket version refuse with
  // kAlreadyActive while the engine runs.
  const bool running = engine_running_;
  switch (code) {
    case kOptSetNetName:
      if (running) return kAlreadyActive;
      net_name_ = InText(buffer).substr(0, kNameWidth);
      return kOk;
    case kOptGetNetName:
      if (!running) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      OutText(buffer, net_name_);
      return kOk;
    case kOptGetHostName:
      // While the engine is stopped, the host name is read again on every request; while it runs,
      // the name read earlier is served.
      if (!running) ReadHostName();
      if (Trim(host_name_).empty()) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      OutText(buffer, host_name_);
      return kOk;
    case kOptGetHostIpList: {
      // Asking for the address list starts the engine when it is stopped; the lock is re-entrant,
      // so LoadCallBackWindow can take it again. If the start fails, an empty list is returned.
      if (!running && LoadCallBackWindow() != kOk) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      if (local_addresses_.empty()) local_addresses_ = LocalAddresses();
      std::string list;
      for (std::uint32_t ip : local_addresses_) {
        if (!list.empty()) list += ' ';
        list += DottedAddress(ip);
      }
      OutText(buffer, list);
      return kOk;
    }
    case kOptSetDgPort:
      if (running) return kAlreadyActive;
      // The port is cast to 16 bits without a range check, so 70000 is stored as 4464; the same
      // value goes to the identity and to the base port.
      own_id_.dgport = base_datagram_port_ = static_cast<std::uint16_t>(InNumber(buffer));
      return kOk;
    case kOptGetDgPort: OutNumber(buffer, own_id_.dgport); return kOk;
    case kOptGetSPort: OutNumber(buffer, own_id_.sport); return kOk;
    case kOptSetSPort:
      if (running) return kAlreadyActive;
      own_id_.sport = static_cast<std::uint16_t>(InNumber(buffer));
      return kOk;
    case kOptGetMaxInstances: OutNumber(buffer, max_instances_); return kOk;
    case kOptSetMaxInstances:
      // Only a warning is logged while running; the new value is still taken.
      if (running) log_.Error("Warning. Changing the maximum instances while the engine runs.");
      max_instances_ = InNumber(buffer);
      return kOk;
    case kOptLogOff:
      // The log is turned off only when the buffer's text is empty; any text leaves the mode
      // unchanged.
      if (InText(buffer).empty()) log_.set_mode(LinkLog::Mode::kOff);
      return kOk;
    case kOptLogAll:
      log_.set_mode(InNumber(buffer) != 0 ? LinkLog::Mode::kAll : LinkLog::Mode::kOff);
      return kOk;
    case kOptLogErrors:
      log_.set_mode(InNumber(buffer) != 0 ? LinkLog::Mode::kErrors : LinkLog::Mode::kOff);
      return kOk;
    case kOptGetBackProtocol: OutNumber(buffer, reply_transport_); return kOk;
    case kOptSetBackProtocol: {
      const std::int32_t value = InNumber(buffer);
      // The message box waits for the operator; the engine must not.
      LetGo(mutex_, LetGoPoint::kOptionMessage, [] {
        ShowMessage("Changing the Back Protocol is not supported in this version of the NetKit DLL");
      });
      // Stored only after the message has returned, and stored even though the message says the
      // change is not supported.
      reply_transport_ = value;
      return kOk;
    }
    case kOptSetSockVersion:
      if (running) return kAlreadyActive;
      socket_version_ = InNumber(buffer);
      return kOk;
    case kOptGetSInstance:
      if (!running) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      OutNumber(buffer, stream_instance_);
      return kOk;
    case kOptGetDgInstance:
      if (!running) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      OutNumber(buffer, datagram_instance_);
      return kOk;
    case kOptGetInactiveServiceTimer:
      OutNumber(buffer, settings_.inactive_services_timer_min);
      return kOk;
    case kOptSetInactiveServiceTimer:
      settings_.inactive_services_timer_min = InNumber(buffer);
      return kOk;
    case kOptStatistics: {
      // Needed before the transport's counters are read: it lets the analysis see that the link's
      // lock also covers the transport's.
      TransportHeld();
      std::string s =
          "qAutoOutGoingPacketsList=" + std::to_string(transport_->outgoing_count()) +
          ";qAutoSendingSockets=" + std::to_string(transport_->sending_connection_count()) +
          ";qAutoListeningSockets=" + std::to_string(transport_->accepted_connection_count()) +
          ";qReceivedPacketsList=" + std::to_string(transport_->received_ids_count()) +
          ";qAutoInMsg=" + std::to_string(transport_->in_msg_count()) +
          ";qOrderInfo=" + std::to_string(transport_->order_info_count()) +
          ";AUTODATAPACKETSSENT=" + std::to_string(stats_.data_packets_sent) +
          ";AUTOACKPACKETSSENT=" + std::to_string(stats_.ack_packets_sent) +
          ";AUTODATAPACKETSRECEIVED=" + std::to_string(stats_.data_packets_received) +
          ";AUTODATAPACKETSDUPLICATESRECEIVED=" +
              std::to_string(stats_.duplicates_received) +
          ";AUTODATAPACKETSACKED=" + std::to_string(stats_.data_packets_acked) +
          ";AUTORESENTOUTGOINGPACKETS=" + std::to_string(stats_.resent_outgoing_packets) +
          ";AUTOACKPACKETSRECEIVED=" + std::to_string(stats_.ack_packets_received) +
          ";ALLBYTESSENT=" + std::to_string(stats_.all_bytes_sent) +
          ";ALLBYTESRECEIVED=" + std::to_string(stats_.all_bytes_received) + ";";
      // The first field of statm counts pages, which are multiplied by the page size. If the file
      // cannot be read, pages stays 0 and VirtualMemory=0 is reported.
      std::ifstream statm("/proc/self/statm");
      long long pages = 0;
      statm >> pages;
      s += "VirtualMemory=" + std::to_string(pages * ::sysconf(_SC_PAGESIZE)) + ";";
      // Keys are separated by semicolons; text past the buffer's end is dropped by OutText.
      OutText(buffer, s);
      return kOk;
    }
    case kOptVersion: OutText(buffer, kLinkVersion); return kOk;
    case kOptGetNetID: {
      // A binary option: the buffer is left unwritten when it is shorter than an encoded NetID.
      if (buffer.size() < kNetIDSize) return kInvalidStructureSize;
      EncodeNetID(own_id_, reinterpret_cast<std::uint8_t*>(buffer.data()));
      return kOk;
    }
    case kOptGetDescription: OutText(buffer, description_); return kOk;
    case kOptStoreDescription: {
      // The description serves this run either way; a failed write is not
      // a success (the next start would bring the old one back).
      description_ = InText(buffer).substr(0, kNameWidth);
      const Hive hive = identity_under_hklm_ ? Hive::LocalMachine : Hive::CurrentUser;
      if (Status st = registry_->Set(hive, kIdentityKey, "Description", description_); !st.ok()) {
        log_.Error(std::string("NetOptions(34) : Error. Could not store the description in the "
                               "registry (") + HiveName(hive) + "\\Software\\Corvane\\NetKit\\GUID). " +
                   st.text());
        return kRegistryWriteFailed;
      }
      return kOk;
    }
    case kOptSetDescription:
      // Unlike option 34, this only changes the description for this run; nothing is written to
      // the registry.
      description_ = InText(buffer).substr(0, kNameWidth);
      return kOk;
    case kOptPlainSocketPackets:
    case kOptPlainSocketPacketsAndBytes:
      // Plain sockets of the networking kit are not part of the link: no
      // packet waits on any of them here.
      std::fill(buffer.begin(), buffer.end(), '\0');
      return kOk;
    case kOptSetCipherKey: {
      // The key is always exactly 24 characters: "abc" becomes "abc" followed by 21 spaces, and
      // longer text is cut.
      std::string key = InText(buffer).substr(0, 24);
      key.resize(24, ' ');
      cipher_key_ = key;
      return kOk;
    }
    case kOptGetCloseBeforeResend:
      OutNumber(buffer, settings_.resend_close_connection_before_resend);
      return kOk;
    case kOptSetCloseBeforeResend:
      settings_.resend_close_connection_before_resend = InNumber(buffer);
      return kOk;
    case kOptGetOnlyIfHostActive:
      OutNumber(buffer, settings_.resend_only_send_if_host_active);
      return kOk;
    case kOptSetOnlyIfHostActive:
      settings_.resend_only_send_if_host_active = InNumber(buffer);
      return kOk;
    case kOptGetDnsList: {
      // Each line that begins with "nameserver" adds its trimmed remainder. The list is
      // comma-separated, unlike the space-separated list of option 13. A missing file gives
      // kNoRuntimeProcedures.
      std::ifstream in("/etc/resolv.conf");
      if (!in) {
        OutText(buffer, "");
        return kNoRuntimeProcedures;
      }
      std::string line, list;
      while (std::getline(in, line)) {
        std::string_view v = Trim(line);
        if (v.substr(0, 10) != "nameserver") continue;
        std::string_view addr = Trim(v.substr(10));
        if (!list.empty()) list += ',';
        list += addr;
      }
      OutText(buffer, list);
      return kOk;
    }
    case kOptSetRecoveryOptions:
      // Binary recovery settings. The countdowns are restarted afterwards so that the new
      // intervals apply from the next tick.
      if (buffer.size() < RecoverySettings::kWireSize) return kInvalidStructureSize;
      settings_ = RecoverySettings::Decode(reinterpret_cast<const std::uint8_t*>(buffer.data()));
      RestartCountdowns();
      return kOk;
    // Only the text is stored, cut to 128 characters; it is parsed when listening_ip() is read.
    case kOptSetListeningIp: listening_ip_ = InText(buffer).substr(0, 128); return kOk;
    // Only the exact value 1 turns this on; 0, 2 or text that does not parse turns it off.
    case kOptBroadcastOneSocket: broadcast_one_socket_ = InNumber(buffer) == 1; return kOk;
    // The buffer is ignored, and no option code turns service mode off again.
    case kOptServiceMode: service_mode_ = true; return kOk;
    case kOptIdentityUnderHklm:
      if (running) return kAlreadyActive;
      // One way as well; it affects the next DLLStartUp and where option 34 writes.
      identity_under_hklm_ = true;
      return kOk;
    case kOptDnsLookup: {
      if (!running) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      // The name is copied out of the caller's buffer before the lock is let go for the lookup.
      const std::string name = InText(buffer);
      // A name lookup can take seconds; the engine thread must not wait on
      // this caller meanwhile.
      const std::string address = LetGo(mutex_, LetGoPoint::kNameLookup, [&name] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        std::string found;
        // Only the first IPv4 result is used; a failed lookup leaves found empty.
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result) {
          found = DottedAddress(ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr));
        }
        if (result) ::freeaddrinfo(result);
        return found;
      });
      OutText(buffer, address);
      // The buffer has already been blanked by OutText on the empty address.
      if (address.empty()) return kWsaHostNotFound;
      return kOk;
    }
    // Unknown codes succeed without touching the buffer.
    default:
      return kOk;
  }
}

}  // namespace quillmar::peerlink
