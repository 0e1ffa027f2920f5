#include "kiosk/secure/qt_secure_frame.h"

#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/handover.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

// Sees every window of the program change its state or come up.
class QtSecureFrame::MinimiseWatch : public QObject {
 public:
  explicit MinimiseWatch(QtSecureFrame& frame) : frame_(frame) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application filter reads every event, those other threads posted
    // among them, before their target has taken their hand-over.
    AcquireQtQueue();
    // Only windows matter here: the frame and those shown over it, not the
    // widgets inside them, which layouts move all the time.
    if (!watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow()) return false;
    switch (event->type()) {
      case QEvent::WindowStateChange:
        if (window->isMinimized() && !frame_.bringing_back_) {
          // Once the state change is done: a window is shown again from
          // the event loop, not from inside its own state change. One pass
          // brings back all the windows minimised together.
          frame_.bringing_back_ = true;
          QTimer::singleShot(0, &frame_.guard_, [frame = &frame_] { frame->BringBack(); });
        }
        break;
      case QEvent::Polish:
        // A window is polished once, as it is first shown and before its
        // native window is mapped: it comes up bare. (Every window the
        // kiosk shows over the frame is made anew: the password window, a
        // box.)
        frame_.Bare(window);
        break;
      case QEvent::Move:
        // The program's own moves; those the window system reports come
        // spontaneous.
        if (!event->spontaneous()) frame_.Placed(window);
        break;
      case QEvent::Show:
        // Seen before the window's own show handler places it.
        if (!event->spontaneous()) frame_.SteadyUnder(window);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QtSecureFrame& frame_;
};

QtSecureFrame::QtSecureFrame(QMainWindow& window, std::function<void()> focus_first_screen)
    : window_(window),
      focus_first_screen_(std::move(focus_first_screen)),
      title_(window.windowTitle()),
      size_(window.size()),
      min_size_(window.minimumSize()),
      max_size_(window.maximumSize()) {
  AssertInGuiThread();
  // The toolkit reports the program inactive once the keyboard has gone to
  // a window not its own (it waits for a moment, so a move between the
  // program's own windows is not taken for that).
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &guard_, [this](Qt::ApplicationState state) {
    if (covering_ && state != Qt::ApplicationActive) TakeBackKeyboard();
  });
}

QtSecureFrame::~QtSecureFrame() {
  if (minimise_watch_) qApp->removeEventFilter(minimise_watch_.get());
}

void QtSecureFrame::HideTitle() { window_.setWindowTitle(QString()); }

void QtSecureFrame::SetMenusVisible(bool visible) {
  for (QAction* menu : window_.menuBar()->actions()) {
    if (menu->text() == "&File" || menu->text() == "&Help") menu->setVisible(visible);
  }
  // With its menus hidden the bar would be an empty strip of the desktop's
  // look across the top of the kiosk.
  window_.menuBar()->setVisible(visible);
}

void QtSecureFrame::Maximize() {
  // A window of fixed size cannot grow: the limits go while the mode lasts.
  window_.setMinimumSize(0, 0);
  window_.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window_.update();
  window_.showMaximized();
  // The whole screen, not only the part a window manager gives maximised
  // windows (and with none, maximising changes nothing): where the display
  // has no 1024 by 768 mode the kiosk's screens sit centred on the frame's
  // backdrop, and no part of the desktop is left to touch.
  // Maximising takes effect once the platform has acted on it, so the
  // frame looks after the events waiting now.
  covering_ = true;
  QTimer::singleShot(0, &guard_, [this] { Cover(); });
  if (!minimise_watch_) {
    minimise_watch_ = std::make_unique<MinimiseWatch>(*this);
    qApp->installEventFilter(minimise_watch_.get());
  }
  if (QScreen* screen = window_.screen(); screen && !watching_) {
    // The display may change its mode after this (the switch to 1024 by 768
    // is reported later): the frame follows.
    watching_ = true;
    QObject::connect(screen, &QScreen::geometryChanged, &guard_, [this] { Cover(); });
  }
}

void QtSecureFrame::Cover() {
  if (!covering_) return;
  // Only where maximising fell short, so a maximised window that covers the
  // screen stays maximised.
  QScreen* screen = window_.screen();
  if (screen && window_.geometry() != screen->geometry()) window_.setGeometry(screen->geometry());
}

void QtSecureFrame::BringBack() {
  bringing_back_ = false;
  if (!covering_) return;
  if (window_.isMinimized()) {
    window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    window_.show();
    QTimer::singleShot(0, &guard_, [this] { Cover(); });
  }
  window_.raise();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == &window_ || !w->isVisible() || !w->isMinimized()) continue;
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
  }
  // The keyboard goes where it was.
  QWidget* front = FrontWindow();
  front->raise();
  front->activateWindow();
}

QWidget* QtSecureFrame::FrontWindow() {
  QWidget* front = QApplication::activeModalWidget();
  return front != nullptr ? front : &window_;
}

void QtSecureFrame::TakeBackKeyboard() {
  QWidget* front = FrontWindow();
  // A minimised window comes back through BringBack, with the keyboard.
  if (!front->isVisible() || front->isMinimized()) return;
  front->raise();
  // On X the kiosk sets the input focus itself, dated now: without a
  // window manager the toolkit's own request carries the time of the last
  // event it saw, and the X server ignores a request older than the other
  // program's focus change.
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    xcb_connection_t* connection = x11->connection();
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(front->winId()),
                        XCB_CURRENT_TIME);
    xcb_flush(connection);
  }
  front->activateWindow();
}

void QtSecureFrame::Bare(QWidget* w) {
  if (!covering_ || w == &window_ || (w->windowFlags() & Qt::FramelessWindowHint)) return;
  // The windows a window manager decorates; menus, tooltips and the like
  // it leaves alone anyway.
  const Qt::WindowType type = w->windowType();
  if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool) return;
  // A window that asks for no decorations gets none from the window
  // manager, buttons included, whatever else the window manager would
  // offer. Not shown yet, the window takes the change as it is.
  w->setWindowFlag(Qt::FramelessWindowHint, true);
  std::erase_if(bared_, [](const BareWindow& gone) { return gone.window.isNull(); });
  bared_.push_back({w, std::nullopt});
}

QtSecureFrame::BareWindow* QtSecureFrame::FindBare(QWidget* w) {
  for (BareWindow& bare : bared_) {
    if (bare.window == w) return &bare;
  }
  return nullptr;
}

void QtSecureFrame::Placed(QWidget* w) {
  if (BareWindow* bare = FindBare(w)) bare->placed = w->pos();
}

void QtSecureFrame::SteadyUnder(QWidget* w) {
  if (!covering_ || w->parentWidget() == nullptr) return;
  QWidget* under = w->parentWidget()->window();
  BareWindow* bare = FindBare(under);
  if (bare == nullptr || !bare->placed || under->windowHandle() == nullptr) return;
  // A window manager puts a bare window where the program asked (it has
  // no frame to shift it by), but may leave the program believing it
  // elsewhere: it reports where it put a window only when that differs
  // from the request, and the program's own look at a window the manager
  // has just taken in can come before the manager has moved it into place
  // (openbox, on a busy machine: the password window then seems to sit at
  // the corner of the screen). A box centred over that belief would open
  // at the corner, away from the window it belongs to. The window beneath
  // is where the kiosk put it; a window without a window manager is
  // where the program believes anyway.
  const QPoint placed = *bare->placed;
  const bool moved = under->testAttribute(Qt::WA_Moved);
  if (under->pos() != placed) under->move(placed);
  if (under->windowHandle()->position() != placed) under->windowHandle()->setPosition(placed);
  // Not a position of its own choosing: shown again, it is centred anew.
  under->setAttribute(Qt::WA_Moved, moved);
}

void QtSecureFrame::RestoreTitleAndSize() {
  covering_ = false;
  if (minimise_watch_) {
    qApp->removeEventFilter(minimise_watch_.get());
    minimise_watch_.reset();
  }
  // A closed window that is kept wears its own decorations again when it
  // shows next. One still showing keeps them off until it is closed:
  // changing a window's kind hides it, which would end a box's wait.
  for (const BareWindow& bare : bared_) {
    if (bare.window && !bare.window->isVisible()) bare.window->setWindowFlag(Qt::FramelessWindowHint, false);
  }
  bared_.clear();
  window_.showNormal();
  window_.setWindowTitle(title_);
  window_.setMinimumSize(min_size_);
  window_.setMaximumSize(max_size_);
  window_.resize(size_);
}

void QtSecureFrame::FocusFirstScreen() {
  window_.raise();
  window_.activateWindow();
  if (focus_first_screen_) focus_first_screen_();
}

std::uint64_t QtSecureFrame::WindowId() { return static_cast<std::uint64_t>(window_.winId()); }

}  // namespace quillmar::kiosk
