// cantavel: the touch-screen kiosk on which performers send song requests.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/terminate_processes.h"
#include "kiosk/app/kiosk_screens_all.h"
#include "kiosk/app/program_main.h"
#include "kiosk/link/kiosk_link.h"
#include "kiosk/notices/notice_listener.h"
#include "kiosk/sync/peer_sync_peers.h"
#include "kiosk/sync/song_list_sync.h"
#include "kiosk/screens/about_window.h"
#include "kiosk/screens/entry_screens.h"
#include "kiosk/screens/kiosk_box.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/secure/admin_password_window.h"
#include "kiosk/setup/setup_window.h"
#include "kiosk/secure/qt_secure_frame.h"
#include "kiosk/secure/secure_mode.h"
#include "kiosk/screens/main_frame.h"
#include "platform/clock.h"
#include "platform/desktop_display.h"
#include "platform/handover.h"
#include "platform/headless_display.h"
#include "platform/message_box.h"
#include "platform/program_switches.h"
#include "platform/qt/offscreen_messages.h"
#include "platform/qt/qt_message_box.h"
#include "platform/registry.h"

namespace {

// Every key and pointer event of the program's own windows counts as input
// for the idle time when the desktop cannot tell it.
class InputWatch : public QObject {
 public:
  explicit InputWatch(quillmar::DesktopDisplay& display) : display_(display) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter reads every event, the owner loop's tasks among them,
    // before their target has taken their hand-over.
    quillmar::AcquireQtQueue();
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::TouchBegin:
      case QEvent::Wheel:
        display_.NoteInput();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  quillmar::DesktopDisplay& display_;
};

// SIGTERM and SIGINT close the frame without its question, as a session
// that ends does; the rest of the shutdown then runs as usual.
int g_signal_pipe[2] = {-1, -1};
void OnStopSignal(int) {
  char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmar;
  using namespace quillmar::kiosk;
  bool display = PrepareDisplay();
  if (!display) DropOffscreenWindowWarnings();
  QApplication app(argc, argv);
  std::unique_ptr<QtMessageProvider> boxes;
  if (display) {
    boxes = std::make_unique<QtMessageProvider>();
    SetMessageProvider(boxes.get());
  }
  Registry registry = Registry::FromEnvironment();
  std::unique_ptr<DesktopDisplay> desktop = OpenDesktopDisplay();
  InputWatch watch(*desktop);
  app.installEventFilter(&watch);

  KioskGlobals glo;
  HttpRunner http;
  ScreenTable screens;
  RegisterKioskScreens(screens);

  ProgramEnvironment env;
  env.args.assign(argv + 1, argv + argc);
  // The kiosk's instance of the peer link, for the whole run: the song-list
  // sync finds the server and downloads the song book through it, and the
  // notices arrive on it. Its objects live on this (the GUI) thread.
  peerlink::LinkConfig link_config;
  link_config.registry = &registry;
  link_config.identity_under_hklm = HasSwitch(env.args, "/nethklm");
  KioskLink link(std::move(link_config));
  env.registry = &registry;
  std::error_code ec;
  env.folder = std::filesystem::current_path(ec);
  if (ec) env.folder = ".";
  env.run_frame = [&] {
    FrameHooks hooks;
    hooks.about = [&glo] {
      AboutWindow about(glo.VERSION);
      about.exec();
    };
    hooks.help = [] {
      // The help file lies beside the program; the desktop opens it with
      // whatever reader it has for it.
      QDesktopServices::openUrl(
          QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/Solvaren.chm"));
    };
    // Secure kiosk mode and the setup window work on the frame, which is
    // made after its hooks.
    MainFrame* frame_ptr = nullptr;
    hooks.setup = [&glo, &registry, &frame_ptr] {
      SetupWindow setup(glo, registry, frame_ptr);
      setup.exec();
    };
    // The song-list sync: a window over the frame's stage, one at a time
    // (at the frame's opening and from the Connect menu item).
    QPointer<SongListSync> sync;
    // The server's notices, heard from the end of the first synchronisation
    // on; the listener goes with the frame, before the link.
    std::unique_ptr<GuiNotices> notice_sink;
    std::unique_ptr<NoticeListener> notices;
    bool listening = false;
    std::function<void()> start_notice_listener = [&] {
      if (!notices) return;
      listening = true;
      notices->Listen(SentByPeer(link.server().id));
    };
    // A server known only later (a fixed "ServerIP" whose song book was
    // already in step) is listened to from then on.
    link.OnServerKnown([&] {
      if (listening && notices) notices->Listen(SentByPeer(link.server().id));
    });
    if (glo.settings.AUTOIP == 2) link.ExpectServerAt(glo.settings.SERVERADDRESS);
    hooks.start_song_list_sync = [&](Navigator& navigator) {
      if (sync) {
        sync->raise();
        return;
      }
      SyncSetup setup{glo, navigator, http, std::make_unique<PeerSyncPeers>(link), env.folder,
                      &SystemClock(), start_notice_listener, true};
      sync = new SongListSync(std::move(setup), frame_ptr ? frame_ptr->stage() : nullptr);
      sync->Open();
    };
    std::unique_ptr<SecureMode> secure;
    auto secure_settings = [&glo] {
      return SecureModeSettings{glo.settings.LOADINKIOSKMODE, glo.settings.KEYMETHOD,
                                glo.settings.LOGINACTIVATED, glo.settings.ADMINPASSWORD};
    };
    hooks.enter_secure_mode = [&] { secure->Enter(secure_settings()); };
    hooks.leave_secure_mode = [&] { secure->Leave(secure_settings(), glo.AdminVerified); };
    hooks.may_close = [&] { return secure->MayClose(secure_settings(), glo.AdminVerified); };
    MainFrame frame(glo, http, [&desktop] { return desktop->VUIDLETIME(); }, screens,
                    std::move(hooks));
    frame_ptr = &frame;
    // From now on the kiosk's boxes are drawn in its own style over the
    // frame; the operator's windows keep the desktop's boxes.
    std::unique_ptr<KioskMessageProvider> kiosk_boxes;
    if (boxes) {
      kiosk_boxes = std::make_unique<KioskMessageProvider>(&frame);
      SetMessageProvider(kiosk_boxes.get());
    }
    // The screens blink by the clock, so a busy moment of the GUI thread
    // does not stretch a hidden phase.
    frame.context().monotonic_ms = [] { return SystemClock().MonotonicMs(); };
    notice_sink = std::make_unique<GuiNotices>(link.gui_loop(), glo, frame);
    notices = std::make_unique<NoticeListener>(link.net(), *notice_sink);
    QtSecureFrame secure_frame(frame, [&frame] {
      if (PerformerScreen* screen = frame.current_screen()) {
        screen->raise();
        screen->setFocus();
      }
    });
    AdminPasswordWindowPrompt password_prompt(&frame);
    secure = std::make_unique<SecureMode>(secure_frame, *desktop, LibraryKeyHook(), registry,
                                          password_prompt);
    if (::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
      auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &frame);
      QObject::connect(notifier, &QSocketNotifier::activated, &frame, [&frame] { frame.ForceClose(); });
      struct sigaction sa {};
      sa.sa_handler = &OnStopSignal;
      sigaction(SIGTERM, &sa, nullptr);
      sigaction(SIGINT, &sa, nullptr);
    }
    frame.show();
    desktop->SetKioskWindow(static_cast<std::uint64_t>(frame.winId()));
    int code = app.exec();
    http.WaitForAll();
    // The listener stops before the frame it posts to goes.
    notices.reset();
    notice_sink.reset();
    if (kiosk_boxes) SetMessageProvider(boxes.get());
    return code;
  };
  env.close_engine = [&link] { link.Close(); };
  env.terminate_processes = [] { TerminateProcessesByName("cantavel"); };
  int code = ProgramMain(env, glo);
  SetMessageProvider(nullptr);
  return code;
}
