// What the request server tells its kiosks on "ShutdownService": requests
// stopped (14) and taken again (15), and the two shutdown warnings (1, 30)
// that a kiosk shows. The kiosk listens for the rest of its run, once its
// song list is in step with the server.
//
// ShutdownClient is the peer object; it takes notices only from the
// kiosk's own request server (the one its song list came from): a packet of
// any other peer is logged and dropped. It hands what it heard to a
// NoticeSink and never blocks: no message box and no modal loop runs
// inside the link's callback.
//
// NoticeListener runs the object on a thread of its own, so a busy screen
// never delays a notice. GuiNotices is the kiosk's sink: it turns each
// notice into a task of the GUI thread, which sets the shared flag
// `RequestsClosedByServer`, posts "Reset" to the frame, or shows a box.
//
// How the program wires it (the link and the frame already made):
//   GuiNotices sink(gui_loop, glo, frame);
//   NoticeListener listener(net, sink);
//   ...                                   // the song list is in step
//   listener.Listen(SentByPeer(server_id));
//   ...                                   // the frame closed
//   (the listener goes before the link)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kiosk/screens/screen_context.h"
#include "kiosk/state/kiosk_globals.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "platform/message_box.h"
#include "platform/owner_loop.h"
#include "platform/thread_check.h"

namespace quillmar::kiosk {

// Which peer is the kiosk's request server: true for a packet it sent.
using ServerCheck = std::function<bool(const peerlink::NetPacketType&)>;

// Packets of the link instance `server`, or of a later run of it (the same
// machine and ports: the server restarted), whatever net name they carry:
// several programs on one machine share one net name.
ServerCheck SentByPeer(const peerlink::NetID& server);

// Where the notices go. Called on the listener's thread; an implementation
// hands the work on and returns at once.
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void RequestsStopped() = 0;
  virtual void RequestsResumed() = 0;
  // A message box for the operator (the shutdown warnings, the object's
  // own errors).
  virtual void Show(const MessageRequest& box) = 0;
};

// Texts of the two shutdown warnings (boxes without a title).
inline constexpr const char* kImmediateShutdownText = "Immediate Shutdown";
inline constexpr const char* kShutdownSoonText = "Shutdown in 15 minutes";

// The kiosk's object on "ShutdownService". Its owner thread only: the one
// that calls Init (every other call after that, and every event, there).
class ShutdownClient : public peerlink::NetClient {
 public:
  ShutdownClient(peerlink::PeerNet& net, NoticeSink& sink, ServerCheck server);

  void Init(std::string_view service_name, std::int32_t options) override;
  // HandleServerNotice: acts on the notice in packet(); sends no reply.
  void Process() override;
  // The object's errors reach the operator through the sink, so a failure
  // never holds the listener in a message box either.
  void ErrorTrap(std::string_view error_text, std::string_view function_name) override;

  // Takes notices from this server from now on.
  void set_server(ServerCheck server);
  // Packets dropped because another peer sent them.
  int dropped() const { return dropped_; }

 private:
  NoticeSink& sink_;
  ServerCheck server_;
  int dropped_ = 0;
  ThreadOwner owner_;
};

// ShutdownClient on a thread of its own, for the rest of the run. The
// thread that makes the listener owns it and calls every method; destroy
// it before the link.
class NoticeListener {
 public:
  NoticeListener(peerlink::PeerNet& net, NoticeSink& sink);
  // Stops the service (announced once) and ends the thread.
  ~NoticeListener();
  NoticeListener(const NoticeListener&) = delete;
  NoticeListener& operator=(const NoticeListener&) = delete;

  // The first call starts listening to notices of `server`; a later one
  // (the operator linked again) points the running listener at the server
  // found now, so each notice still acts once. Returns at once.
  void Listen(ServerCheck server);
  // Runs `task` on the listener's thread with its object (null before the
  // first Listen) and waits for it.
  void Inspect(const std::function<void(ShutdownClient*)>& task);

 private:
  peerlink::PeerNet& net_;
  NoticeSink& sink_;
  ThreadOwner owner_;
  peerlink::TaskLoop loop_;
  peerlink::OwnerLoopTarget target_;  // the link's events, onto loop_
  // Listener thread only.
  std::int32_t thread_ = 0;
  std::unique_ptr<ShutdownClient> client_;
};

// The kiosk's sink: every notice becomes a task of the GUI thread. Made,
// used by the frame's tasks and destroyed on the GUI thread; the listener
// calls the NoticeSink methods from its thread. Tasks still queued when it
// is destroyed do nothing.
class GuiNotices : public NoticeSink {
 public:
  GuiNotices(OwnerLoop& gui, KioskGlobals& glo, Navigator& navigator);
  ~GuiNotices() override;
  GuiNotices(const GuiNotices&) = delete;
  GuiNotices& operator=(const GuiNotices&) = delete;

  // 14: the flag is set and the frame gets "Reset", which shows the
  // requests-closed screen.
  void RequestsStopped() override;
  // 15: the flag is cleared; the requests-closed screen notices it.
  void RequestsResumed() override;
  void Show(const MessageRequest& box) override;

 private:
  void OnGui(std::function<void(KioskGlobals&, Navigator&)> task);

  OwnerLoop& gui_;
  KioskGlobals& glo_;
  Navigator& navigator_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillmar::kiosk
