// One link instance on real sockets for socket tests: its own owner thread
// (a TaskLoop) on which the link is created and every peer object lives,
// so a test that moves the thread into another network namespace first
// gets the whole instance there. Use only inside a private network.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/link.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "platform/registry.h"

namespace quillmar::peerlink::testing {

// Timer passes a hundred times faster than by default, so that resends
// and retries happen within a test's time.
inline RecoverySettings FastRecovery() {
  RecoverySettings r;
  r.general_timer = 1;
  r.short_timer_interval = 10;
  r.resend_after_interval = 50;
  r.inactive_services_timer_min = 10;
  return r;
}

class LiveNode {
 public:
  struct Options {
    std::string host_name;
    std::filesystem::path registry;  // shared: one machine, one identity
    std::function<void()> on_thread;  // first thing on the owner thread
    RecoverySettings recovery = FastRecovery();
    std::string listening_ip;
    std::function<std::unique_ptr<SocketLayer>(const SocketContext&)>
        make_sockets;
  };

  explicit LiveNode(Options options) {
    loop_.RunAndWait([&] {
      if (options.on_thread) options.on_thread();
      registry_.emplace(options.registry);
      LinkConfig config;
      config.registry = &*registry_;
      config.host_name = options.host_name;
      config.make_sockets = options.make_sockets;
      link_ = std::make_unique<PeerLink>(std::move(config));
      link_->DLLStartUp();
      char bytes[RecoverySettings::kWireSize];
      options.recovery.Encode(reinterpret_cast<std::uint8_t*>(bytes));
      link_->NetOptions(kOptSetRecoveryOptions, bytes);
      if (!options.listening_ip.empty()) {
        std::string ip = options.listening_ip;
        ip.resize(128, ' ');
        link_->NetOptions(kOptSetListeningIp, ip);
      }
      net_ = std::make_unique<PeerNet>(*link_);
      target_ = std::make_unique<OwnerLoopTarget>(loop_, [this](std::int32_t event) {
        for (NetServer* o : std::vector<NetServer*>(objects_)) o->TakeEvent(event);
      });
      thread_ = net_->AttachThread(target_.get());
    });
  }

  ~LiveNode() {
    loop_.RunAndWait([&] {
      objects_.clear();
      owned_.clear();
      net_->DetachThread(thread_);
      target_.reset();
    });
    net_.reset();
    link_.reset();
    loop_.Stop();
  }

  // Runs `f` on the owner thread and waits for it.
  void Run(const std::function<void()>& f) { loop_.RunAndWait(f); }

  // Binds the ports now (the first service would do it otherwise).
  void StartLink() {
    Run([&] {
      EXPECT_EQ(link_->LoadCallBackWindow(), kOk);
      EXPECT_EQ(link_->StartPeerNetListeningPorts(), kOk);
    });
  }

  // A peer object of the node, created on its thread; it gets every event.
  template <typename T, typename... Args>
  T& Make(Args&&... args) {
    T* made = nullptr;
    Run([&] {
      auto o = std::make_unique<T>(*net_, std::forward<Args>(args)...);
      made = o.get();
      objects_.push_back(made);
      owned_.push_back(std::move(o));
    });
    return *made;
  }

  // Polls `done` on the owner thread until it holds.
  bool WaitFor(const std::function<bool()>& done, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool ok = false;
      Run([&] { ok = done(); });
      if (ok) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  PeerLink& link() { return *link_; }
  PeerNet& net() { return *net_; }
  std::int32_t thread() const { return thread_; }

 private:
  TaskLoop loop_;
  std::optional<Registry> registry_;
  std::unique_ptr<PeerLink> link_;
  std::unique_ptr<PeerNet> net_;
  std::unique_ptr<OwnerLoopTarget> target_;
  std::int32_t thread_ = 0;
  std::vector<NetServer*> objects_;
  std::vector<std::unique_ptr<NetServer>> owned_;
};

}  // namespace quillmar::peerlink::testing
