/*
 * Gives each performer screen its life cycle. Open starts an optional 100 ms timer, shows the
 * screen, takes focus and runs OnOpen once. Each Tick is skipped while the screen is closed, under
 * a message screen or waiting on a call; otherwise it records the time, runs the inactivity
 * countdown, then the subclass's OnTick. Every way out goes through HandOver, which stores the
 * verb in the shared globals, posts it to the navigator and closes; after that, closed_ silences
 * ticks, Enter, entry keys and box answers.
 */
#include "kiosk/screens/performer_screen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "kiosk/screens/kiosk_box.h"
#include "kiosk/screens/fit_text.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {

PerformerScreen::PerformerScreen(ScreenContext& ctx, std::string name, QWidget* parent)
    : QWidget(parent), ctx_(ctx), name_(std::move(name)) {
  AssertInGuiThread();
  setObjectName(QString::fromStdString(name_));
  // The screen takes its parent's whole area.
  if (parent) setGeometry(parent->rect());
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  // The inactivity line spans the top 44 pixels of the 1024-wide screen and stays hidden until the
  // countdown starts.
  reset_line_ = AddText("", QRect(0, 0, 1024, 44), 24, "#ff4040");
  reset_line_->setObjectName("RESETSTRING");
  reset_line_->hide();
}

PerformerScreen::~PerformerScreen() = default;

QString PerformerScreen::Display(std::string_view cp1252) {
  return QString::fromUtf8(Cp1252ToUtf8(cp1252));
}

QLabel* PerformerScreen::AddText(const std::string& text, QRect geometry, int pixel_size,
                                 const char* colour, Qt::Alignment align) {
  // The size given is the largest: a text that would not fit is drawn
  // smaller, down to the readable floor.
  auto* label = new FitLabel(Display(text), ScreenFont(pixel_size), this);
  label->setGeometry(geometry);
  label->setAlignment(align);
  label->setWordWrap(true);
  label->setStyleSheet(QString("color: %1;").arg(colour));
  return label;
}

NavBar* PerformerScreen::AddNavBar(NavBar::Set set, std::function<void()> next, std::function<void()> back) {
  constexpr int kNavTop = 560;
  auto* nav = new NavBar(set, this);
  nav->setObjectName("NAVIMAGE");
  // Centres the 565-wide bar: (1024 - 565) / 2 = 229 pixels from the left, with its top at y 560.
  nav->move((1024 - nav->width()) / 2, kNavTop);
  // The lambda owns the moved callbacks for the bar's life. RESET needs no callback, because it
  // always hands over the reset verb.
  connect(nav, &NavBar::pressed, this, [this, next = std::move(next), back = std::move(back)](NavBar::Region r) {
    if (r == NavBar::Region::Next) next();
    if (r == NavBar::Region::Back) back();
    if (r == NavBar::Region::Reset) HandOver(verb::kReset);
  });
  return nav;
}

void PerformerScreen::Open() {
  AssertInGuiThread();
  // The timer is made only once, so a second Open shows the screen again without a second timer.
  // With run_timers false, tests call Tick by hand.
  if (ctx_.run_timers && !timer_) {
    timer_ = new QTimer(this);
    // On a fixed grid of tenths: an event that came late does not push the
    // next one back, so a hidden blink lasts its one tenth.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &PerformerScreen::Tick);
    timer_->start(100);
  }
  show();
  raise();
  setFocus();
  // A repeated Open only raises and refocuses the screen; OnOpen runs on the first Open alone.
  if (!opened_) {
    opened_ = true;
    OnOpen();
  }
}

void PerformerScreen::Tick() {
  AssertInGuiThread();
  // A message screen is modal: the screen beneath waits for it.
  if (closed_ || message_ || waiting_) return;
  // With no clock, now_ms_ is the count of unskipped ticks times kTickMs, so the first unskipped
  // tick reads 0.
  now_ms_ = ctx_.monotonic_ms ? ctx_.monotonic_ms() : ticks_ * Blinker::kTickMs;
  ++ticks_;
  // CheckInactivity may hand over, so OnTick is not run for a screen that closed in this tick.
  CheckInactivity();
  if (!closed_) OnTick();
}

void PerformerScreen::CheckInactivity() {
  if (idle_rule_ == IdleRule::None) return;
  // ProfileOnly screens count idle time only while LOGINACTIVATED is nonzero.
  if (idle_rule_ == IdleRule::ProfileOnly && glo().settings.LOGINACTIVATED == 0) return;
  const int idle = ctx_.idle_seconds ? ctx_.idle_seconds() : 0;
  const int limit = glo().settings.RESETTIME;
  // The countdown runs for ten seconds past RESETTIME. With RESETTIME 60 and 63 idle seconds the
  // line reads "... 7 seconds!", and at 70 the screen resets. The line toggles on each tick, so it
  // blinks, and it hides once idle time drops back to the limit.
  if (idle > limit) {
    reset_line_->setText(Display(std::string(kInactivityText) + std::to_string(limit + 10 - idle) +
                                 " seconds!"));
    reset_shown_ = !reset_shown_;
    reset_line_->setVisible(reset_shown_);
  } else {
    reset_shown_ = false;
    reset_line_->hide();
  }
  if (idle >= limit + 10) HandOver(verb::kReset);
}

void PerformerScreen::HandOver(std::string_view verb) {
  AssertInGuiThread();
  // Only the first hand-over posts a verb; later calls return here.
  if (closed_) return;
  glo().ACTION = std::string(verb);
  ctx_.navigator.PostVerb(verb);
  CloseScreen();
}

void PerformerScreen::CloseScreen() {
  AssertInGuiThread();
  // Returns early only when the screen is both closed and hidden.
  if (closed_ && !isVisible()) return;
  closed_ = true;
  if (timer_) timer_->stop();
  hide();
  // Deletion waits for the event loop, so callers may still use the object after this returns.
  deleteLater();
}

void PerformerScreen::ShowMessageScreen(const std::string& text, int close_after,
                                        std::function<void()> done) {
  AssertInGuiThread();
  // message_ is a QPointer, so it turns null once the message screen is deleted, and Tick resumes
  // then.
  message_ = new MessageScreen(this, text, close_after, ctx_.run_timers, std::move(done));
}

void PerformerScreen::OpenBox(const MessageRequest& request, std::function<void(int)> then) {
  AssertInGuiThread();
  // Through the guard, `then` is skipped if the screen was deleted or closed before the box was
  // answered.
  QPointer<PerformerScreen> self(this);
  kiosk::OpenBox(this, request, [self, then = std::move(then)](int button) {
    if (self && !self->closed() && then) then(button);
  });
}

void PerformerScreen::TakeEnterFrom(QWidget* entry) { entry->installEventFilter(this); }

// Enter is swallowed even after closing, so the entry never acts on it itself. Other keys reach
// EntryKey and fall through to the entry when it declines them.
bool PerformerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (!closed_) EnterPressed();
      return true;
    }
    if (!closed_ && EntryKey(key)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void PerformerScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (!closed_) EnterPressed();
    event->accept();
    return;
  }
  // CTRL-A does anything only after SetAdminKey(true).
  if (admin_key_ && event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
    // The screen stays open; the frame asks for the password.
    ctx_.navigator.PostLeaveSecureMode();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PerformerScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintScreenBackdrop(p, rect());
}

}  // namespace quillmar::kiosk
