#include "kiosk/app/kiosk_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QSocketNotifier>
#include <QUrl>
#include <filesystem>

#include "common/terminate_processes.h"
#include "kiosk/app/kiosk_screens_all.h"
#include "kiosk/link/kiosk_link.h"
#include "kiosk/notices/notice_listener.h"
#include "kiosk/screens/about_window.h"
#include "kiosk/screens/kiosk_box.h"
#include "kiosk/secure/admin_password_window.h"
#include "kiosk/secure/grab_focus_filter.h"
#include "kiosk/secure/qt_secure_frame.h"
#include "kiosk/setup/setup_window.h"
#include "kiosk/sync/peer_sync_peers.h"
#include "kiosk/sync/song_list_sync.h"
#include "platform/clock.h"
#include "platform/desktop_display.h"
#include "platform/handover.h"
#include "platform/headless_display.h"
#include "platform/message_box.h"
#include "platform/program_switches.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/offscreen_messages.h"
#include "platform/qt/qt_message_box.h"

namespace quillmar::kiosk {
namespace {

// Every key and pointer event of the program's own windows counts as input
// for the idle time when the desktop cannot tell it.
class InputWatch : public QObject {
 public:
  explicit InputWatch(DesktopDisplay& display) : display_(display) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter reads every event, the owner loop's tasks among them,
    // before their target has taken their hand-over.
    AcquireQtQueue();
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
  DesktopDisplay& display_;
};

// SIGTERM and SIGINT close the frame without its question, as a session
// that ends does; the rest of the shutdown then runs as usual.
int g_signal_pipe[2] = {-1, -1};
void OnStopSignal(int) {
  char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
}

void CloseFrameOnStopSignals(MainFrame& frame) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &frame);
  QObject::connect(notifier, &QSocketNotifier::activated, &frame, [&frame] { frame.ForceClose(); });
  struct sigaction sa {};
  sa.sa_handler = &OnStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Before the QApplication: whether windows can be seen (else they are drawn
// off screen, without Qt's warnings about it).
bool PrepareDisplayForQt() {
  const bool display = PrepareDisplay();
  if (!display) DropOffscreenWindowWarnings();
  return display;
}

}  // namespace

KioskProgram::KioskProgram(int argc, char** argv)
    : argc_(argc), display_(PrepareDisplayForQt()), app_(argc_, argv), registry_(Registry::FromEnvironment()) {
  if (display_) {
    boxes_ = std::make_unique<QtMessageProvider>();
    SetMessageProvider(boxes_.get());
  }
  desktop_ = OpenDesktopDisplay();
  input_watch_ = std::make_unique<InputWatch>(*desktop_);
  app_.installEventFilter(input_watch_.get());
  RegisterKioskScreens(screens_);

  env_.args.assign(argv + 1, argv + argc);
  env_.registry = &registry_;
  std::error_code ec;
  env_.folder = std::filesystem::current_path(ec);
  if (ec) env_.folder = ".";
  // The kiosk's instance of the peer link, for the whole run: the song-list
  // sync finds the server and downloads the song book through it, and the
  // notices arrive on it. Its objects live on this (the GUI) thread.
  peerlink::LinkConfig link_config;
  link_config.registry = &registry_;
  link_config.identity_under_hklm = HasSwitch(env_.args, "/nethklm");
  link_ = std::make_unique<KioskLink>(std::move(link_config));
  env_.run_frame = [this] { return RunFrame(); };
  env_.close_engine = [this] { link_->Close(); };
  env_.terminate_processes = [] { TerminateProcessesByName("cantavel"); };
}

KioskProgram::~KioskProgram() {
  SetMessageProvider(nullptr);
  app_.removeEventFilter(input_watch_.get());
}

int KioskProgram::Run() {
  AssertInGuiThread();
  return ProgramMain(env_, glo_);
}

SecureModeSettings KioskProgram::SecureSettings() const {
  const KioskSettings& s = glo_.settings;
  return SecureModeSettings{s.LOADINKIOSKMODE, s.KEYMETHOD, s.LOGINACTIVATED, s.ADMINPASSWORD};
}

FrameHooks KioskProgram::Hooks() {
  FrameHooks hooks;
  hooks.about = [this] {
    AboutWindow about(glo_.VERSION, frame_);
    about.exec();
  };
  hooks.help = [] {
    // The help file lies beside the program; the desktop opens it with
    // whatever reader it has for it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/Solvaren.chm"));
  };
  hooks.setup = [this] {
    SetupWindow setup(glo_, registry_, frame_);
    setup.exec();
  };
  hooks.start_song_list_sync = [this](Navigator& navigator) { StartSongListSync(navigator); };
  hooks.enter_secure_mode = [this] { secure_->Enter(SecureSettings()); };
  hooks.leave_secure_mode = [this] { secure_->Leave(SecureSettings(), glo_.AdminVerified); };
  hooks.may_close = [this] { return secure_->MayClose(SecureSettings(), glo_.AdminVerified); };
  return hooks;
}

void KioskProgram::StartSongListSync(Navigator& navigator) {
  AssertInGuiThread();
  // A window over the frame's stage, one at a time (at the frame's opening
  // and from the Connect menu item).
  if (sync_) {
    sync_->raise();
    return;
  }
  SyncSetup setup{glo_,       navigator,      http_, std::make_unique<PeerSyncPeers>(*link_), env_.folder,
                  &SystemClock(), [this] { ListenToNotices(); }, true};
  sync_ = new SongListSync(std::move(setup), frame_ ? frame_->stage() : nullptr);
  sync_->Open();
}

void KioskProgram::ListenToNotices() {
  AssertInGuiThread();
  if (!notices_) return;
  listening_ = true;
  notices_->Listen(SentByPeer(link_->server().id));
}

int KioskProgram::RunFrame() {
  // A server known only later (a fixed "ServerIP" whose song book was
  // already in step) is listened to from then on.
  link_->OnServerKnown([this] {
    if (listening_ && notices_) notices_->Listen(SentByPeer(link_->server().id));
  });
  if (glo_.settings.AUTOIP == 2) link_->ExpectServerAt(glo_.settings.SERVERADDRESS);

  MainFrame frame(glo_, http_, [this] { return desktop_->VUIDLETIME(); }, screens_, Hooks());
  frame_ = &frame;
  // From now on the kiosk's boxes are drawn in its own style over the
  // frame; the operator's windows keep the desktop's boxes.
  std::unique_ptr<KioskMessageProvider> kiosk_boxes;
  if (boxes_) {
    kiosk_boxes = std::make_unique<KioskMessageProvider>(&frame);
    SetMessageProvider(kiosk_boxes.get());
  }
  // The screens blink by the clock, so a busy moment of the GUI thread
  // does not stretch a hidden phase.
  frame.context().monotonic_ms = [] { return SystemClock().MonotonicMs(); };
  notice_sink_ = std::make_unique<GuiNotices>(link_->gui_loop(), glo_, frame);
  notices_ = std::make_unique<NoticeListener>(link_->net(), *notice_sink_);
  QtSecureFrame secure_frame(frame, [&frame] { frame.RedisplayScreens(); });
  AdminPasswordWindowPrompt password_prompt(&frame);
  KeyHook hook = LibraryKeyHook();
  // While the hook holds the keyboard the frame stays the active window,
  // so the screens draw their focus as outside the mode.
  GrabFocusFilter grab_focus(hook.installed);
  app_.installNativeEventFilter(&grab_focus);
  secure_ = std::make_unique<SecureMode>(secure_frame, *desktop_, std::move(hook), registry_, password_prompt);
  CloseFrameOnStopSignals(frame);

  frame.show();
  // Where no window manager hands out the keyboard (a bare X session), the
  // kiosk takes it itself, so that a keyboard kiosk's keys and focus frame
  // are its own from the first screen on.
  frame.activateWindow();
  desktop_->SetKioskWindow(static_cast<std::uint64_t>(frame.winId()));
  const int code = app_.exec();
  http_.WaitForAll();
  // The listener stops before the frame it posts to goes.
  notices_.reset();
  notice_sink_.reset();
  secure_.reset();
  app_.removeNativeEventFilter(&grab_focus);
  if (kiosk_boxes) SetMessageProvider(boxes_.get());
  frame_ = nullptr;
  return code;
}

}  // namespace quillmar::kiosk
