#include "kiosk/screens/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>

#include "kiosk/screens/kiosk_box.h"
#include "platform/handover.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// Posted to the frame itself when a hold ends: the waiting verbs go on.
const QEvent::Type kReplayEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The frame's central area: the stage, at the size the frame opened with,
// centred on a plain backdrop. On a screen larger than the frame (secure
// kiosk mode covers the whole screen) the backdrop fills the rest, so no
// part of the desktop shows or takes a touch.
class Backdrop : public QWidget {
 public:
  using QWidget::QWidget;
  void SetStage(QWidget* stage) {
    stage_ = stage;
    Centre();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Centre();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x0e, 0x16, 0x28));
  }

 private:
  void Centre() {
    if (stage_) stage_->move((width() - stage_->width()) / 2, (height() - stage_->height()) / 2);
  }
  QWidget* stage_ = nullptr;
};

}  // namespace

std::string ScreenForVerb(std::string_view verb, KioskGlobals& glo) {
  const bool touch = glo.settings.KEYMETHOD == 1;
  const bool profiles = glo.settings.LOGINACTIVATED != 0;
  if (verb == verb::kAddUser) return std::string(touch ? screen::kTouchAddUser : screen::kKeyboardAddUser);
  if (verb == verb::kDoStartScreen) return std::string(screen::kStartScreen);
  if (verb == verb::kLogin) return std::string(touch ? screen::kTouchLogin : screen::kKeyboardLogin);
  if (verb == verb::kListHistory) return std::string(screen::kBrowseHistory);
  if (verb == verb::kSearch) return std::string(touch ? screen::kSearchKeyboard : screen::kSearchEntry);
  if (verb == verb::kListSongs) return std::string(screen::kSongBrowser);
  if (verb == verb::kRequest) {
    if (profiles) return std::string(screen::kConfirmRequest);  // the name comes from the login
    return std::string(touch ? screen::kNameKeyboard : screen::kNameEntry);
  }
  if (verb == verb::kConfirm) {
    if (glo.settings.KEYMETHOD != 0) return std::string(screen::kConfirmRequest);
    if (glo.RELEASEPRESENT == 1 && glo.RELEASEACCEPTED == 0) return std::string(screen::kAppearanceRelease);
    if (glo.OPTINPRESENT == 1 && glo.OPTINDONE == 0) {
      if (glo.RELEASEPRESENT == 0 && glo.BACKTONAME == 1) {
        glo.BACKTONAME = 0;
        return std::string(screen::kNameEntry);
      }
      return std::string(screen::kEmailOptIn);
    }
    return std::string(screen::kConfirmRequest);
  }
  if (verb == verb::kSubmit) return std::string(screen::kSendRequestWindow);
  return {};
}

MainFrame::MainFrame(KioskGlobals& glo, HttpRunner& http, std::function<std::int16_t()> idle_seconds,
                     const ScreenTable& screens, FrameHooks hooks, bool run_timers)
    : glo_(glo),
      ctx_{glo, *this, http, std::move(idle_seconds), run_timers},
      screens_(screens),
      hooks_(std::move(hooks)) {
  AssertInGuiThread();
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(QString::fromUtf8(Cp1252ToUtf8(std::string(kTitle) + std::string(Clip(glo_.VERSION)))));
  setFixedSize(1024, 768);
  BuildMenus();
  auto* backdrop = new Backdrop(this);
  backdrop->setObjectName("backdrop");
  setCentralWidget(backdrop);
  // The screens are laid out for the room below the menu bar of a 1024 by
  // 768 frame, and keep it when the frame grows.
  stage_ = new QWidget(backdrop);
  stage_->setObjectName("stage");
  stage_->setStyleSheet("QWidget#stage { background: #0e1628; }");
  stage_->setFixedSize(1024, 768 - menuBar()->sizeHint().height());
  backdrop->SetStage(stage_);
}

MainFrame::~MainFrame() = default;

void MainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  secure_ = file->addAction("Activate Secure (Kiosk) Mode", this, [this] {
    if (hooks_.enter_secure_mode) RunHeld(hooks_.enter_secure_mode);
  });
  file->addSeparator();
  file->addAction("Setup", this, [this] {
    if (hooks_.setup) RunHeld(hooks_.setup);
    update();
    ReloadLogo();
  });
  connect_ = file->addAction("&Connect to Pellmont", this, [this] {
    if (hooks_.start_song_list_sync) hooks_.start_song_list_sync(*this);
  });
  connect_->setEnabled(false);
  file->addSeparator();
  QAction* exit = file->addAction("E&xit", this, [this] { close(); });
  exit->setToolTip("Exit this application");
  exit->setStatusTip("Exit this application");
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Cantavel Help", this, [this] {
    if (hooks_.help) hooks_.help();
  });
  help->addAction("&About", this, [this] {
    if (hooks_.about) RunHeld(hooks_.about);
  });
}

void MainFrame::PostVerb(std::string_view verb) {
  // Qt's event queue keeps the order of posts and owns each event until it
  // is handled, so every verb arrives once, in the order posted.
  auto* event = new NavigateEvent(std::string(verb));
  HandOverThroughQtQueue(event);
  QCoreApplication::postEvent(this, event);
}

void MainFrame::PostLeaveSecureMode() {
  auto* event = new QEvent(kLeaveSecureModeEvent);
  HandOverThroughQtQueue(event);
  QCoreApplication::postEvent(this, event);
}

void MainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (opened_) return;
  opened_ = true;
  // No performer screen shows before the song list is ready ("Reset").
  if (hooks_.start_song_list_sync) {
    hooks_.start_song_list_sync(*this);
  } else {
    PostVerb(verb::kReset);
  }
  if (glo_.settings.LOADINKIOSKMODE == 1) {
    // As if the menu command were chosen, once the frame is up.
    QTimer::singleShot(0, secure_, &QAction::trigger);
  }
}

void MainFrame::customEvent(QEvent* event) {
  AssertInGuiThread();
  HandOverAcquire(event);
  if (event->type() == kReplayEvent) {
    replay_posted_ = false;
    // One at a time: a verb may hold again, and what arrives meanwhile
    // queues behind the rest.
    while (holds_ == 0 && !waiting_.empty()) {
      Waiting w = std::move(waiting_.front());
      waiting_.pop_front();
      Act(w);
    }
    return;
  }
  Waiting w;
  if (event->type() == kNavigateEvent) {
    w.verb = static_cast<NavigateEvent*>(event)->verb();
  } else if (event->type() == kLeaveSecureModeEvent) {
    w.leave = true;
  } else {
    return;
  }
  if (holds_ > 0 || !waiting_.empty()) {
    waiting_.push_back(std::move(w));
    return;
  }
  Act(w);
}

void MainFrame::Act(const Waiting& w) {
  if (!w.leave) {
    HandleVerb(w.verb);
  } else if (hooks_.leave_secure_mode) {
    RunHeld(hooks_.leave_secure_mode);  // the password window is modal
  }
}

void MainFrame::RunHeld(const std::function<void()>& modal) {
  AssertInGuiThread();
  Hold hold(this);
  modal();
}

void MainFrame::Release() {
  if (--holds_ > 0 || waiting_.empty() || replay_posted_) return;
  replay_posted_ = true;
  QCoreApplication::postEvent(this, new QEvent(kReplayEvent));
}

void MainFrame::HandleVerb(const std::string& raw) {
  std::string verb(Clip(raw));
  glo_.ACTION = verb;
  if (hooks_.on_verb) hooks_.on_verb(verb);
  if (verb == verb::kReset) {
    HandleReset();
    return;
  }
  std::string name = ScreenForVerb(verb, glo_);
  if (!name.empty()) StartScreen(name);  // a verb of no row does nothing
}

void MainFrame::HandleReset() {
  glo_.ClearForReset();
  if (glo_.RequestsClosedByServer == 1) {
    // Shown on top of whatever screen is open, once. One that has handed
    // over already (requests resumed and stopped again meanwhile) no
    // longer counts.
    if (ClosedScreenShowing()) return;
    requests_closed_ = screens_.Create(screen::kRequestsClosed, ctx_, stage_);
    ShieldScreens();
    requests_closed_->Open();
    return;
  }
  connect_->setEnabled(glo_.LinkCancelled == 1);
  update();
  StartScreen(glo_.settings.LOGINACTIVATED != 0 ? screen::kProfileQuestion : screen::kStartScreen);
}

void MainFrame::StartScreen(std::string_view name) {
  const bool first_screen = name == screen::kStartScreen || name == screen::kProfileQuestion;
  if (first_screen && current_ && !current_->closed() && current_->name() == name) {
    // The first screens are single: started again while showing, the
    // running one is redisplayed instead of a second one opening.
    ShieldScreens();
    current_->raise();
    current_->setFocus();
    current_->update();
  } else {
    // One performer screen at a time: one that did not hand over (a reset
    // from outside) closes before the next opens.
    if (current_ && !current_->closed()) current_->CloseScreen();
    current_ = screens_.Create(name, ctx_, stage_);
    if (first_screen) menu_screen_ = current_;
    ShieldScreens();  // before it opens, so that it takes no focus
    current_->Open();
  }
  KeepClosedScreenInFront();
}

bool MainFrame::ClosedScreenShowing() const { return requests_closed_ && !requests_closed_->closed(); }

void MainFrame::ShieldScreens() {
  // While requests are closed, the screens beneath take no key, no touch
  // and no focus: disabled, a Tab cannot reach them, and a screen that
  // gives itself the focus (an entry enabled late, a message screen
  // closing) gets none. They keep their timers, so each still resets
  // itself as it would.
  const bool shielded = ClosedScreenShowing();
  for (PerformerScreen* s : stage_->findChildren<PerformerScreen*>(Qt::FindDirectChildrenOnly)) {
    if (s != requests_closed_) s->setEnabled(!shielded);
  }
}

void MainFrame::KeepClosedScreenInFront() {
  if (!ClosedScreenShowing()) return;
  requests_closed_->raise();
  requests_closed_->setFocus();
}

void MainFrame::RedisplayScreens() {
  AssertInGuiThread();
  if (current_ && !current_->closed()) {
    current_->raise();
    current_->setFocus();
  }
  KeepClosedScreenInFront();
}

void MainFrame::ReloadLogo() {
  AssertInGuiThread();
  if (menu_screen_ && !menu_screen_->closed()) menu_screen_->ReloadLogo();
}

void MainFrame::ForceClose() {
  force_close_ = true;
  close();
}

void MainFrame::closeEvent(QCloseEvent* event) {
  AssertInGuiThread();
  if (!force_close_ && hooks_.may_close && !hooks_.may_close()) {
    event->ignore();
    return;
  }
  if (!force_close_) {
    const MessageRequest ask = KioskQuestion(kCloseQuestion);
    int answer = 2;
    RunHeld([&] { answer = ShowMessage(ask); });
    if (answer != 1) {
      event->ignore();
      return;
    }
  }
  event->accept();
}

}  // namespace quillmar::kiosk
