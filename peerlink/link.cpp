// The engine side of the link: construction and teardown, the engine thread
// and its timer with the countdown jobs, close-down, binding the two ports,
// the owners' sends and collects, and the socket notices handed on to the
// transport. The identity and option calls live in link_options.cpp.
#include "peerlink/link.h"

#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <system_error>

#include "peerlink/asio_sockets.h"
#include "peerlink/codes.h"
#include "platform/text.h"

namespace quillmar::peerlink {

// Uses the engine, clock and registry from the config when given and otherwise supplies its own:
// own_engine_ stays null when the config brings an engine, and the registry falls back to one read
// from the environment.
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
  // Peers go to null_peers_ until SetPeerDirectory supplies a directory.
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
    // RunAfter drops the task when the engine is not running, so a resume asked for then does
    // nothing.
    RunAfter(0, [this] {
      mutex_.AssertHeld();  // RunAfter runs its task with the lock held
      TransportHeld();
      transport_->ResumePausedReaders();
    });
  };
  // Returns false, posting nothing, when the engine is not running; the posted pass checks
  // engine_running_ again, since a close-down may come between posting and running.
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
  // The countdowns start from the current settings; LoadCallBackWindow restarts them.
  RestartCountdowns();
}

PeerLink::~PeerLink() {
  // From another thread the teardown runs on the engine thread, and this waits until no wrapped
  // handler is pending, so none runs after the link is destroyed; on the engine thread, or with
  // the engine stopped, it runs here directly.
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
  // Raising the generation makes a tick handler already queued return without rearming.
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
  // The posted task holds references to `work` and `drained`; they stay alive because this waits
  // on the future until DrainThen sets it.
  engine_->Post([this, &work, &drained] {
    work();
    DrainThen(&drained);
  });
  drained.get_future().wait();
}

void PeerLink::CloseDownAndWait() {
  auto close = [this] {
    RecursiveMutexLock lock(mutex_);
    // A running engine closes down through discovery first; a stopped one only empties the tables.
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
  // A negative delay counts as 0. The event is posted only by TimerTick, at the first tick at or
  // after the due time, so it can be late by up to one tick.
  wake_ups_.push_back({clock_->MonotonicMs() + std::max<std::int64_t>(ms, 0), thread, event});
}

void PeerLink::RunOnEngineAndWait(const std::function<void()>& task) {
  engine_->Start();
  // On the engine thread, waiting on its own post would never end, so the task runs at once.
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
  // Each task is keyed by its own id: clearing delayed_ cancels it, because the handler then finds
  // no entry.
  const std::uint64_t id = ++next_delayed_;
  auto timer = std::make_unique<boost::asio::steady_timer>(engine_->context());
  timer->expires_after(std::chrono::milliseconds(std::max(ms, 0)));
  timer->async_wait(handlers_.Wrap([this, id](const boost::system::error_code& ec) {
    RecursiveMutexLock l(mutex_);
    auto it = delayed_.find(id);
    if (it == delayed_.end()) return;  // cancelled by a close-down
    // The task is moved out and erased before it runs, so it may call RunAfter again; it is
    // dropped on a timer error or when the engine has stopped.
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
  // A null directory falls back to null_peers_, so the transport always has one.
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

int PeerLink::LoadCallBackWindow() {
  RecursiveMutexLock lock(mutex_);
  // A second call while running does nothing and returns kOk.
  if (engine_running_) return kOk;
  try {
    engine_->Start();
  } catch (const std::system_error&) {
    log_.Error("Error. Could not create a new thread.");
    // A thread that cannot start leaves the link emptied, as after a close-down.
    CloseAll();
    return kNoThread;
  }
  closing_ = false;
  RestartCountdowns();
  engine_running_ = true;
  // The new generation retires any timer chain left from an earlier start.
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
  // The period counts in tens of milliseconds: a GENERALTIMER of 10 ticks every 100 ms.
  timer_.expires_after(std::chrono::milliseconds(period * 10));
  timer_.async_wait(handlers_.Wrap([this, generation](const boost::system::error_code& ec) {
    if (ec) return;
    RecursiveMutexLock lock(mutex_);
    // A tick from a retired generation stops here and does not rearm.
    if (generation != timer_generation_ || !engine_running_) return;
    TimerTick();
    ArmTimer(generation);
  }));
}

void PeerLink::RestartCountdowns() {
  RecursiveMutexLock lock(mutex_);
  // Each countdown starts one tick above its period, so its job runs on the tick after the period
  // has passed; medium and long never start below 1.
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
    // kMarks holds the tick counts past which the three startup broadcasts go: the first on tick
    // 31, then tick 61, then tick 301, after which none follows.
    if (startup_fired_ < 3 && startup_ticks_ > kMarks[startup_fired_]) {
      ++startup_fired_;
      if (discovery_) discovery_->StartupBroadcast();
      if (startup_fired_ == 3) startup_done_ = true;
    }
  }
  TransportHeld();
  transport_->CheckPausedReaders();
  transport_->CheckSilentReceivers();
  if (!wake_ups_.empty()) {
    const std::int64_t now = clock_->MonotonicMs();
    // Due wake-ups are posted and removed; later ones stay for a following tick.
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
  // Example: with a period of 10 the reload is 11, so the short pass runs every eleventh tick.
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
  // closing_ keeps a second call from posting a second close-down before the first has run;
  // CloseDown clears it.
  closing_ = true;
  engine_->Post(handlers_.Wrap([this] { CloseDown(); }));
  return kOk;
}

void PeerLink::CloseDown() {
  RecursiveMutexLock lock(mutex_);
  if (!engine_running_) return;
  // Discovery's close-down runs before CloseAll empties its tables and closes the listeners.
  if (discovery_) discovery_->CloseDown();
  CloseAll();
  shut_down_ = true;
  engine_running_ = false;
  closing_ = false;
  // Raising the generation ends the timer chain; LoadCallBackWindow can start the engine again.
  ++timer_generation_;
  timer_.cancel();
}

// Takes no lock itself: every caller here holds the link's lock.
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
  // An unreadable or empty listening address binds every interface (0).
  const std::uint32_t ip = ParseDottedAddress(Trim(listening_ip_)).value_or(0);
  datagram_instance_ = 0;
  for (;;) {
    if (datagram_instance_ >= max_instances_) {
      log_.Error("Error: Max Instances Reached! Up to " + std::to_string(max_instances_) +
                 " instances are allowed");
      return kTooManyInstances;
    }
    const int rc = sockets_->BindDatagram(ip, own_id_.dgport);
    // Each refused bind walks one port up: with dgport 5000 taken, the next try is 5001 with
    // datagram_instance_ 1, until max_instances_ tries have failed.
    if ((rc == kWsaAddressInUse || rc == kWsaInvalid) && own_id_.dgport < 65535) {
      ++own_id_.dgport;
      ++datagram_instance_;
      continue;
    }
    if (rc != 0) return rc;
    break;
  }
  int backlog = 0;
  // Only these two socket versions give a backlog; any other leaves 0, and the bind below is
  // undone.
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
  // A second instance (stream_instance_ 1) appends "2" to its net name.
  if (stream_instance_ > 0) net_name_ += std::to_string(stream_instance_ + 1);
  if (int rc = sockets_->StartNotifications(); rc != 0) return rc;
  // ports_bound_ is set only when every step succeeded, so a failed call can be repeated; a repeat
  // after success returns at once.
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
  // A datagram over 512 bytes is still sent; it only draws a warning.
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
    // A datagram too long for the receive buffer counts as refused.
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

// --- The engine's timer state, shared with discovery ------------------------------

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
  // Zero makes the next tick's decrement go below 1, so the short pass runs on that tick.
  countdowns_.short_pass = 0;
}

}  // namespace quillmar::peerlink
