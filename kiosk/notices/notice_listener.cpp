/*
 * ShutdownClient checks each packet's sender against a ServerCheck, turns the four notice commands
 * into NoticeSink calls, and sends its own errors to the sink instead of a box. NoticeListener
 * hosts that client on its own TaskLoop: it attaches a link thread number on the first Listen, and
 * tears both down on that loop before stopping it. GuiNotices queues each sink call onto the GUI
 * loop, where a shared alive flag makes tasks that outlive it do nothing.
 */
#include "kiosk/notices/notice_listener.h"

#include "peerlink/codes.h"
#include "peerlink/kiosk_services.h"
#include "platform/text.h"

namespace quillmar::kiosk {

using peerlink::NetPacketType;

// The NetID is copied into the closure, and only its slot is compared, never the net name.
ServerCheck SentByPeer(const peerlink::NetID& server) {
  return [server](const NetPacketType& p) { return p.direct_response.SameSlot(server); };
}

// --- ShutdownClient -------------------------------------------------------------

ShutdownClient::ShutdownClient(peerlink::PeerNet& net, NoticeSink& sink, ServerCheck server)
    : NetClient(net), sink_(sink), server_(std::move(server)) {}

// Binding first makes the thread that runs Init the owner that every later Check expects.
void ShutdownClient::Init(std::string_view service_name, std::int32_t options) {
  owner_.Bind();
  NetClient::Init(service_name, options);
}

void ShutdownClient::set_server(ServerCheck server) {
  owner_.Check("the listener's thread only");
  server_ = std::move(server);
}

void ShutdownClient::Process() {
  owner_.Check("the listener's thread only");
  const NetPacketType& p = packet();
  // An empty check drops the packet too, so a client given no server takes nothing.
  if (!server_ || !server_(p)) {
    // Only the kiosk's own server may stop its requests.
    ++dropped_;
    net_.link().log().Error("ShutdownService: dropped command " + std::to_string(p.command) +
                            " from " + std::string(FieldText(p.from_net_name)) + " at " +
                            std::string(FieldText(p.from_ip)) + ", which is not this kiosk's server");
    return;
  }
  switch (p.command) {
    case peerlink::kRequestsStopped:
      sink_.RequestsStopped();
      break;
    case peerlink::kRequestsResumed:
      sink_.RequestsResumed();
      break;
    case peerlink::kImmediateShutdown:
      sink_.Show(MessageRequest{kImmediateShutdownText, "", MessageIcon::None});
      break;
    case peerlink::kShutdownSoon:
      sink_.Show(MessageRequest{kShutdownSoonText, "", MessageIcon::None});
      break;
    // Other commands reach no sink but still pass to the base Process below; only dropped packets
    // skip it.
    default:
      break;
  }
  NetClient::Process();
}

void ShutdownClient::ErrorTrap(std::string_view error_text, std::string_view function_name) {
  // Recorded and logged as every object does; the box goes through the sink.
  const bool quiet = suppress_error_msg();
  // The flag is raised only around the base call, so that call records and logs without its own
  // box. It is then restored to the caller's setting, which also decides whether the sink shows a
  // box; kNotInitiated never gets one.
  set_suppress_error_msg(true);
  NetClient::ErrorTrap(error_text, function_name);
  set_suppress_error_msg(quiet);
  if (!quiet && error() != peerlink::kNotInitiated) sink_.Show(ErrorBox(error_text, function_name));
}

// --- NoticeListener -------------------------------------------------------------

NoticeListener::NoticeListener(peerlink::PeerNet& net, NoticeSink& sink)
    : net_(net), sink_(sink), target_(loop_, [this](std::int32_t event) {
        // Events that arrive before the first Listen has made the client are discarded.
        if (client_) client_->TakeEvent(event);
      }) {
  owner_.Bind();
}

NoticeListener::~NoticeListener() {
  owner_.Check("the listener's owner only");
  // Teardown runs on the listener thread, which owns the client. The client is silenced, killed,
  // announced and freed before the thread number is detached, and only then is the loop stopped.
  loop_.RunAndWait([this] {
    if (client_) {
      client_->set_suppress_error_msg(true);  // the program is ending
      client_->Kill(peerlink::kStopQuietly);
      client_->Announce(true);
      client_.reset();
    }
    if (thread_ != 0) net_.DetachThread(thread_);
    thread_ = 0;
  });
  loop_.Stop();
}

void NoticeListener::Listen(ServerCheck server) {
  owner_.Check("the listener's owner only");
  loop_.RunOnOwner([this, server = std::move(server)]() mutable {
    if (client_) {
      client_->set_server(std::move(server));
      return;
    }
    thread_ = net_.AttachThread(&target_);
    // On failure client_ stays null, so a later Listen tries to attach again.
    if (thread_ == 0) {
      net_.link().log().Error("ShutdownService: no thread number left for the notice listener");
      return;
    }
    client_ = std::make_unique<ShutdownClient>(net_, sink_, std::move(server));
    // Init runs here, so the listener thread becomes the client's owner.
    client_->Init(peerlink::kNoticeService, peerlink::kStartQuietly);
    client_->Announce(true);
  });
}

void NoticeListener::Inspect(const std::function<void(ShutdownClient*)>& task) {
  owner_.Check("the listener's owner only");
  loop_.RunAndWait([&] { task(client_.get()); });
}

// --- GuiNotices -----------------------------------------------------------------

GuiNotices::GuiNotices(OwnerLoop& gui, KioskGlobals& glo, Navigator& navigator)
    : gui_(gui), glo_(glo), navigator_(navigator) {}

GuiNotices::~GuiNotices() { *alive_ = false; }

void GuiNotices::OnGui(std::function<void(KioskGlobals&, Navigator&)> task) {
  // The flag lives on the GUI thread, and a box there may take its time:
  // the listener only queues.
  gui_.RunOnOwner([alive = alive_, this, task = std::move(task)] {
    // alive is a copy of the shared flag, so it can still be read after GuiNotices is gone; this
    // is used only while the flag is true.
    if (*alive) task(glo_, navigator_);
  });
}

void GuiNotices::RequestsStopped() {
  OnGui([](KioskGlobals& glo, Navigator& navigator) {
    glo.RequestsClosedByServer = 1;
    glo.ACTION = std::string(verb::kReset);
    navigator.PostVerb(verb::kReset);
  });
}

void GuiNotices::RequestsResumed() {
  OnGui([](KioskGlobals& glo, Navigator&) { glo.RequestsClosedByServer = 0; });
}

void GuiNotices::Show(const MessageRequest& box) {
  // Opened over the frame without waiting: a box never holds the kiosk.
  OnGui([box](KioskGlobals&, Navigator&) { OpenMessage(box, nullptr); });
}

}  // namespace quillmar::kiosk
