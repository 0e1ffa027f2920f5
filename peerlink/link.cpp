#include "peerlink/link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <system_error>

#include "peerlink/asio_sockets.h"
#include "peerlink/codes.h"
#include "peerlink/identity.h"
#include "peerlink/let_go.h"
#include "platform/message_box.h"
#include "platform/net_interfaces.h"
#include "platform/text.h"

namespace quillmar::peerlink {
namespace {

std::string InText(std::span<const char> buffer) {
  std::string_view v(buffer.data(), buffer.size());
  v = v.substr(0, v.find('\0'));
  return std::string(Clip(v));
}

void OutText(std::span<char> buffer, std::string_view text) {
  std::fill(buffer.begin(), buffer.end(), ' ');
  std::copy_n(text.begin(), std::min(text.size(), buffer.size()), buffer.begin());
}

std::int32_t InNumber(std::span<const char> buffer) {
  long long v = ToNumber(InText(buffer));
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

void OutNumber(std::span<char> buffer, long long n) { OutText(buffer, std::to_string(n)); }

std::string MachineHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The machine's addresses by the one rule the whole system shows them by.
std::vector<std::uint32_t> LocalAddresses() {
  std::vector<std::uint32_t> out;
  for (const std::string& address : MachineAddresses()) {
    if (auto ip = ParseDottedAddress(address)) out.push_back(*ip);
  }
  return out;
}

}  // namespace

PeerLink::PeerLink(LinkConfig config)
    : config_(std::move(config)),
      own_engine_(config_.engine ? nullptr : std::make_unique<NetEngine>()),
      engine_(config_.engine ? config_.engine : own_engine_.get()),
      clock_(config_.clock ? config_.clock : &SystemClock()),
      registry_(config_.registry),
      timer_(engine_->context()) {
  if (!registry_) {
    own_registry_.emplace(Registry::FromEnvironment());
    registry_ = &*own_registry_;
  }
  identity_under_hklm_ = config_.identity_under_hklm;
  const SocketContext sc{*engine_, engine_->context(), mutex_, handlers_};
  sockets_ = config_.make_sockets ? config_.make_sockets(sc) : std::make_unique<AsioSocketLayer>(sc);
  {
    // No other thread sees the link yet; the layer's calls are made with
    // the lock held all the same.
    RecursiveMutexLock lock(mutex_);
    sockets_->SetEvents(this);
  }
  Transport::Env env;
  env.sockets = sockets_.get();
  env.peers = &null_peers_;
  env.threads = &threads_;
  env.clock = clock_;
  env.settings = &settings_;
  env.stats = &stats_;
  env.log = &log_;
  env.own_id = &own_id_;
  env.own_net_name = &net_name_;
  env.engine = engine_;
  // The transport calls its hooks with the link's lock held.
  env.bring_short_pass_forward = [this] { BringShortPassForward(); };
  // The owner that collected runs on its own thread; connections are read
  // on the engine thread only.
  env.resume_reading = [this] {
    RunAfter(0, [this] {
      mutex_.AssertHeld();  // RunAfter runs its task with the lock held
      TransportHeld();
      transport_->ResumePausedReaders();
    });
  };
  if (config_.write_on_engine) env.write_soon = [this] {
    mutex_.AssertHeld();
    if (!engine_running_) return false;
    engine_->Post(handlers_.Wrap([this] {
      // Held once, by `l`: the write pass lets go of it while bytes go out.
      RecursiveMutexLock l(mutex_);
      TransportHeld();
      if (engine_running_) transport_->RunWritePass(true);
    }));
    return true;
  };
  transport_ = std::make_unique<Transport>(mutex_, std::move(env));
  RestartCountdowns();
}

PeerLink::~PeerLink() {
  if (engine_->running() && !engine_->InEngineThread()) {
    RunOnEngineAndDrain([this] { Teardown(); });
  } else {
    Teardown();
  }
  sockets_.reset();
  if (own_engine_) own_engine_->Stop();
}

void PeerLink::Teardown() {
  RecursiveMutexLock lock(mutex_);
  handlers_.Close();
  engine_running_ = false;
  closing_ = false;
  ++timer_generation_;
  timer_.cancel();
  delayed_.clear();
  wake_ups_.clear();
  TransportHeld();
  transport_->CloseAll();
  sockets_->CloseEverything();
  ports_bound_ = false;
  sockets_->SetEvents(nullptr);
}

void PeerLink::DrainThen(std::promise<void>* done) {
  engine_->AssertInEngineThread();
  // Closing a socket or a timer queues its handler (cancelled) behind this
  // one; posting again goes behind those, until none is left.
  if (handlers_.pending() == 0) {
    done->set_value();
    return;
  }
  engine_->Post([this, done] { DrainThen(done); });
}

void PeerLink::RunOnEngineAndDrain(const std::function<void()>& work) {
  std::promise<void> drained;
  engine_->Post([this, &work, &drained] {
    work();
    DrainThen(&drained);
  });
  drained.get_future().wait();
}

void PeerLink::CloseDownAndWait() {
  auto close = [this] {
    RecursiveMutexLock lock(mutex_);
    if (engine_running_) {
      CloseDown();
    } else {
      CloseAll();
    }
    sockets_->CloseEverything();
  };
  if (engine_->running() && !engine_->InEngineThread()) {
    RunOnEngineAndDrain(close);
  } else {
    close();
  }
}

void PeerLink::PostAfter(std::int64_t ms, std::int32_t thread, std::int32_t event) {
  RecursiveMutexLock lock(mutex_);
  wake_ups_.push_back({clock_->MonotonicMs() + std::max<std::int64_t>(ms, 0), thread, event});
}

void PeerLink::RunOnEngineAndWait(const std::function<void()>& task) {
  engine_->Start();
  if (engine_->InEngineThread()) {
    RecursiveMutexLock lock(mutex_);
    task();
    return;
  }
  std::promise<void> done;
  engine_->Post([this, &task, &done] {
    {
      RecursiveMutexLock lock(mutex_);
      task();
    }
    done.set_value();
  });
  done.get_future().wait();
}

void PeerLink::RunAfter(int ms, std::function<void()> task) {
  RecursiveMutexLock lock(mutex_);
  if (!engine_running_) return;
  const std::uint64_t id = ++next_delayed_;
  auto timer = std::make_unique<boost::asio::steady_timer>(engine_->context());
  timer->expires_after(std::chrono::milliseconds(std::max(ms, 0)));
  timer->async_wait(handlers_.Wrap([this, id](const boost::system::error_code& ec) {
    RecursiveMutexLock l(mutex_);
    auto it = delayed_.find(id);
    if (it == delayed_.end()) return;  // cancelled by a close-down
    const std::function<void()> due = std::move(it->second.task);
    delayed_.erase(it);
    if (!ec && engine_running_) due();
  }));
  delayed_.emplace(id, Delayed{std::move(timer), std::move(task)});
}

void PeerLink::SetPeerDirectory(PeerDirectory* peers) {
  RecursiveMutexLock lock(mutex_);
  peers_ = peers;
  TransportHeld();
  transport_->SetSeams(peers_ ? peers_ : &null_peers_, services_, discovery_);
}

void PeerLink::SetServiceDirectory(LocalServiceDirectory* services) {
  RecursiveMutexLock lock(mutex_);
  services_ = services;
  TransportHeld();
  transport_->SetSeams(peers_ ? peers_ : &null_peers_, services_, discovery_);
}

void PeerLink::SetDiscovery(DiscoveryHandler* discovery) {
  RecursiveMutexLock lock(mutex_);
  discovery_ = discovery;
  TransportHeld();
  transport_->SetSeams(peers_ ? peers_ : &null_peers_, services_, discovery_);
}

void PeerLink::ReadHostName() {
  host_name_ = config_.host_name.empty() ? MachineHostName() : config_.host_name;
  host_name_ = host_name_.substr(0, kNameWidth);
}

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
  own_id_ = NetID{id.guid1, id.guid2, id.runid, kDefaultStreamPort, kDefaultDatagramPort};
  description_ = id.description;
  must_not_start_ = id.must_not_start;
  ReadHostName();
  if (Trim(net_name_).empty()) net_name_ = host_name_;
  local_addresses_ = LocalAddresses();
}

int PeerLink::LoadCallBackWindow() {
  RecursiveMutexLock lock(mutex_);
  if (engine_running_) return kOk;
  try {
    engine_->Start();
  } catch (const std::system_error&) {
    log_.Error("Error. Could not create a new thread.");
    CloseAll();
    return kNoThread;
  }
  closing_ = false;
  RestartCountdowns();
  engine_running_ = true;
  const std::uint64_t generation = ++timer_generation_;
  if (config_.engine_timer) engine_->Post(handlers_.Wrap([this, generation] {
    RecursiveMutexLock l(mutex_);
    ArmTimer(generation);
  }));
  return kOk;
}

std::int32_t PeerLink::Period(std::int32_t interval) const {
  // A GENERALTIMER below 1 would divide by zero and spin the engine; the
  // timer never ticks faster than every hundredth.
  return interval / std::max<std::int32_t>(settings_.general_timer, 1);
}

void PeerLink::ArmTimer(std::uint64_t generation) {
  if (generation != timer_generation_ || !engine_running_) return;
  const std::int32_t period = std::max<std::int32_t>(settings_.general_timer, 1);
  timer_.expires_after(std::chrono::milliseconds(period * 10));
  timer_.async_wait(handlers_.Wrap([this, generation](const boost::system::error_code& ec) {
    if (ec) return;
    RecursiveMutexLock lock(mutex_);
    if (generation != timer_generation_ || !engine_running_) return;
    TimerTick();
    ArmTimer(generation);
  }));
}

void PeerLink::RestartCountdowns() {
  RecursiveMutexLock lock(mutex_);
  inactive_services_timer_curr_ = settings_.inactive_services_timer_min;
  countdowns_.inactive_services = Period(inactive_services_timer_curr_) + 1;
  countdowns_.short_pass = Period(settings_.short_timer_interval) + 1;
  countdowns_.medium = std::max(Period(settings_.medium_timer_interval) + 1, 1);
  countdowns_.long_pass = std::max(Period(settings_.long_timer_interval) + 1, 1);
}

void PeerLink::TimerTick() {
  engine_->AssertInEngineThread();
  RecursiveMutexLock lock(mutex_);
  if (startup_enabled_ && !startup_done_) {
    ++startup_ticks_;
    static constexpr std::int32_t kMarks[] = {30, 60, 300};
    if (startup_fired_ < 3 && startup_ticks_ > kMarks[startup_fired_]) {
      ++startup_fired_;
      if (discovery_) discovery_->StartupBroadcast();
      if (startup_fired_ == 3) startup_done_ = true;
    }
  }
  TransportHeld();
  transport_->CheckPausedReaders();
  if (!wake_ups_.empty()) {
    const std::int64_t now = clock_->MonotonicMs();
    std::erase_if(wake_ups_, [&](const WakeUp& w) {
      if (w.due_ms > now) return false;
      threads_.Post(w.thread, w.event);
      return true;
    });
  }
  if (--countdowns_.inactive_services <= 0) {
    if (discovery_) discovery_->SendICanDoToInactivePeerNetServices();
    countdowns_.inactive_services = Period(inactive_services_timer_curr_) + 1;
  }
  if (--countdowns_.short_pass <= 0) {
    transport_->CloseInActivePeerNetConnections();
    transport_->SendPeerNetAcknowledges();
    transport_->CheckForPeerNetResends();
    countdowns_.short_pass = Period(settings_.short_timer_interval) + 1;
  }
  if (--countdowns_.medium <= 0) {
    // The medium job belongs to the plain sockets of the networking kit,
    // which the link does not carry.
    countdowns_.medium = std::max(Period(settings_.medium_timer_interval), 1);
  }
  if (--countdowns_.long_pass <= 0) {
    if (discovery_) discovery_->ReSendCanDoPackets();
    countdowns_.long_pass = std::max(Period(settings_.long_timer_interval) + 1, 1);
  }
}

PeerLink::Countdowns PeerLink::countdowns() {
  RecursiveMutexLock lock(mutex_);
  return countdowns_;
}

int PeerLink::NetCloseCallBackWindow() {
  RecursiveMutexLock lock(mutex_);
  if (!engine_running_ || closing_) {
    log_.Info("NetCloseCallBackWindow already closed");
    return kAlreadyClosed;
  }
  closing_ = true;
  engine_->Post(handlers_.Wrap([this] { CloseDown(); }));
  return kOk;
}

void PeerLink::CloseDown() {
  RecursiveMutexLock lock(mutex_);
  if (!engine_running_) return;
  if (discovery_) discovery_->CloseDown();
  CloseAll();
  shut_down_ = true;
  engine_running_ = false;
  closing_ = false;
  ++timer_generation_;
  timer_.cancel();
}

void PeerLink::CloseAll() {
  delayed_.clear();
  wake_ups_.clear();
  if (discovery_) discovery_->CloseAll();
  sockets_->CloseListeners();
  ports_bound_ = false;
  TransportHeld();
  transport_->CloseAll();
  local_addresses_.clear();
}

int PeerLink::StartPeerNetListeningPorts() {
  RecursiveMutexLock lock(mutex_);
  if (ports_bound_) return kOk;
  const std::uint32_t ip = ParseDottedAddress(Trim(listening_ip_)).value_or(0);
  datagram_instance_ = 0;
  for (;;) {
    if (datagram_instance_ >= max_instances_) {
      log_.Error("Error: Max Instances Reached! Up to " + std::to_string(max_instances_) +
                 " instances are allowed");
      return kTooManyInstances;
    }
    const int rc = sockets_->BindDatagram(ip, own_id_.dgport);
    if ((rc == kWsaAddressInUse || rc == kWsaInvalid) && own_id_.dgport < 65535) {
      ++own_id_.dgport;
      ++datagram_instance_;
      continue;
    }
    if (rc != 0) return rc;
    break;
  }
  int backlog = 0;
  if (socket_version_ == 257) {
    backlog = 5;
  } else if (socket_version_ == 2) {
    backlog = SOMAXCONN;
  }
  stream_instance_ = 0;
  for (;;) {
    int rc = sockets_->BindStream(ip, own_id_.sport);
    if (rc == 0 && backlog == 0) {
      sockets_->CloseListeners();
      return kWrongSocketVersion;
    }
    // Two instances that start together may both bind the same port (the
    // address stays reusable for restarts); only one of them can listen on
    // it, so the other learns it here and walks on like a refused bind.
    if (rc == 0) rc = sockets_->Listen(backlog);
    if (rc == kWsaAddressInUse && own_id_.sport < 65535) {
      ++own_id_.sport;
      ++stream_instance_;
      continue;
    }
    if (rc != 0) return rc;
    break;
  }
  if (stream_instance_ > 0) net_name_ += std::to_string(stream_instance_ + 1);
  if (int rc = sockets_->StartNotifications(); rc != 0) return rc;
  ports_bound_ = true;
  return kOk;
}

int PeerLink::SendData(const NetID& to, const NetPacketType& packet,
                       const QueueWatch& watch) {
  RecursiveMutexLock lock(mutex_);
  if (!engine_running_) return kNotInitiated;
  TransportHeld();
  return transport_->SendDataPacket(to, packet, watch, true);
}

int PeerLink::Receive(std::string_view service_name, std::string_view from_net_name,
                      NetPacketType* out) {
  std::size_t blank_from = 0;
  int rc = kOk;
  {
    RecursiveMutexLock lock(mutex_);
    if (!engine_running_) return kNotInitiated;
    TransportHeld();
    rc = transport_->Collect(service_name, from_net_name, out, true, &blank_from);
  }
  // The caller's record is its own: its field is blanked past the payload
  // without the link's lock, so the engine thread hands over the next
  // packets meanwhile.
  if (rc == kOk) BlankPastPayload(*out, blank_from);
  return rc;
}

int PeerLink::SendPeerNetUDPMsg(std::uint32_t ip, std::uint16_t port,
                                std::span<const std::uint8_t> bytes) {
  RecursiveMutexLock lock(mutex_);
  if (bytes.size() > 512) {
    log_.Info("Warning. DataGram Packet size = " + std::to_string(bytes.size()) +
              ". This is larger than recommended size of 512. Fragmentation may occur.");
  }
  const int rc = sockets_->SendDatagram(ip, port, bytes);
  if (rc == 0) {
    stats_.all_bytes_sent += static_cast<std::int64_t>(bytes.size());
  } else {
    log_.Error("Error Sending UDP Packet Error = " + std::to_string(rc) + " " + ErrorText(rc));
  }
  return rc;
}

void PeerLink::OnDatagram(std::span<const std::uint8_t> bytes, std::uint32_t from_ip, int error) {
  engine_->AssertInEngineThread();
  mutex_.AssertHeld();
  if (error != 0) {
    // A reset or refusal only tells that an earlier datagram found nobody.
    if (error != kWsaConnectionReset && error != kWsaConnectionRefused) {
      log_.Error("DG Accept Error = " + std::to_string(error));
    }
    if (error == kWsaMessageSize) ++stats_.packets_refused;
    return;
  }
  stats_.all_bytes_received += static_cast<std::int64_t>(bytes.size());
  TransportHeld();
  transport_->AcceptNewMsg(bytes, from_ip);
}

void PeerLink::OnAcceptReady(int error) {
  engine_->AssertInEngineThread();
  mutex_.AssertHeld();
  TransportHeld();
  transport_->SSPeerNet_AsyncAccept(error);
}
void PeerLink::OnSendingConnected(int conn, int error) {
  engine_->AssertInEngineThread();
  mutex_.AssertHeld();
  TransportHeld();
  transport_->SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kConnected, error);
}
void PeerLink::OnSendingWritable(int conn, int error) {
  engine_->AssertInEngineThread();
  mutex_.AssertHeld();
  TransportHeld();
  transport_->SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kWritable, error);
}
void PeerLink::OnSendingClosed(int conn, int error) {
  engine_->AssertInEngineThread();
  mutex_.AssertHeld();
  TransportHeld();
  transport_->SSPeerNet_AsyncWrite(conn, Transport::SendingEvent::kClosed, error);
}
void PeerLink::OnReadable(int conn) {
  engine_->AssertInEngineThread();
  mutex_.AssertHeld();
  TransportHeld();
  transport_->PeerNet_SS_AsyncReadDetails(conn);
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
std::uint32_t PeerLink::listening_ip() {
  RecursiveMutexLock l(mutex_);
  return ParseDottedAddress(Trim(listening_ip_)).value_or(0);
}
RecoverySettings PeerLink::settings() { RecursiveMutexLock l(mutex_); return settings_; }
LinkStatistics PeerLink::statistics() { RecursiveMutexLock l(mutex_); return stats_; }
std::int32_t PeerLink::inactive_services_timer_curr() {
  RecursiveMutexLock l(mutex_);
  return inactive_services_timer_curr_;
}
void PeerLink::set_inactive_services_timer_curr(std::int32_t value) {
  RecursiveMutexLock l(mutex_);
  inactive_services_timer_curr_ = value;
}
void PeerLink::EnableStartupBroadcasts() {
  RecursiveMutexLock l(mutex_);
  startup_enabled_ = true;
}
void PeerLink::BringShortPassForward() {
  RecursiveMutexLock l(mutex_);
  countdowns_.short_pass = 0;
}

// --- Options -------------------------------------------------------------------

int PeerLink::NetOptions(int code, std::span<char> buffer) {
  RecursiveMutexLock lock(mutex_);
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
      if (!running) ReadHostName();
      if (Trim(host_name_).empty()) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      OutText(buffer, host_name_);
      return kOk;
    case kOptGetHostIpList: {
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
      if (running) log_.Error("Warning. Changing the maximum instances while the engine runs.");
      max_instances_ = InNumber(buffer);
      return kOk;
    case kOptLogOff:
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
      std::ifstream statm("/proc/self/statm");
      long long pages = 0;
      statm >> pages;
      s += "VirtualMemory=" + std::to_string(pages * ::sysconf(_SC_PAGESIZE)) + ";";
      OutText(buffer, s);
      return kOk;
    }
    case kOptVersion: OutText(buffer, kLinkVersion); return kOk;
    case kOptGetNetID: {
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
      description_ = InText(buffer).substr(0, kNameWidth);
      return kOk;
    case kOptPlainSocketPackets:
    case kOptPlainSocketPacketsAndBytes:
      // Plain sockets of the networking kit are not part of the link: no
      // packet waits on any of them here.
      std::fill(buffer.begin(), buffer.end(), '\0');
      return kOk;
    case kOptSetCipherKey: {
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
      if (buffer.size() < RecoverySettings::kWireSize) return kInvalidStructureSize;
      settings_ = RecoverySettings::Decode(reinterpret_cast<const std::uint8_t*>(buffer.data()));
      RestartCountdowns();
      return kOk;
    case kOptSetListeningIp: listening_ip_ = InText(buffer).substr(0, 128); return kOk;
    case kOptBroadcastOneSocket: broadcast_one_socket_ = InNumber(buffer) == 1; return kOk;
    case kOptServiceMode: service_mode_ = true; return kOk;
    case kOptIdentityUnderHklm:
      if (running) return kAlreadyActive;
      identity_under_hklm_ = true;
      return kOk;
    case kOptDnsLookup: {
      if (!running) {
        OutText(buffer, "");
        return kNotInitiated;
      }
      const std::string name = InText(buffer);
      // A name lookup can take seconds; the engine thread must not wait on
      // this caller meanwhile.
      const std::string address = LetGo(mutex_, LetGoPoint::kNameLookup, [&name] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        std::string found;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result) {
          found = DottedAddress(ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr));
        }
        if (result) ::freeaddrinfo(result);
        return found;
      });
      OutText(buffer, address);
      if (address.empty()) return kWsaHostNotFound;
      return kOk;
    }
    default:
      return kOk;
  }
}

}  // namespace quillmar::peerlink
