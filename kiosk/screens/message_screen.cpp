/*
 * MessageScreen and WaitBox are both Covers that paint the same dimmed backdrop and centred
 * rounded panel, with a fitted, word-wrapped label placed inside that panel. When its timer runs,
 * MessageScreen counts one tick per second and, after close_after ticks, hides itself, schedules
 * its own deletion and calls done. WaitBox has no timer and stays until it is destroyed elsewhere;
 * it repaints as soon as it is built.
 */
#include "kiosk/screens/message_screen.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "kiosk/screens/fit_text.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// At most 760 wide, and 40 narrower than the widget, 260 high and centred: a 1024 by 700 widget
// gives 760 by 260 at (132, 220).
QRect BoxRect(const QWidget* w) {
  QSize box(std::min(760, w->width() - 40), 260);
  return QRect(QPoint((w->width() - box.width()) / 2, (w->height() - box.height()) / 2), box);
}

void PaintBox(QWidget* w) {
  QPainter p(w);
  p.fillRect(w->rect(), QColor(0, 0, 0, 140));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 196, 61), 4));
  p.setBrush(QColor(24, 32, 48));
  p.drawRoundedRect(BoxRect(w), 24, 24);
}

// Converts through Cp1252ToUtf8 before building the QString.
QString Display(const std::string& cp1252) { return QString::fromUtf8(Cp1252ToUtf8(cp1252)); }

}  // namespace

MessageScreen::MessageScreen(QWidget* parent, const std::string& text, int close_after,
                             bool run_timer, std::function<void()> done)
    : Cover(parent), close_after_(close_after), done_(std::move(done)) {
  AssertInGuiThread();
  setObjectName("ERRORWINDOW");
  text_ = new FitLabel(Display(text), ScreenFont(30), this);
  text_->setObjectName("COMPLETESTRING");
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignCenter);
  text_->setStyleSheet("color: white;");
  // The label sits inside the panel with 30- and 20-pixel insets, computed from the size the cover
  // has at this point.
  text_->setGeometry(BoxRect(this).adjusted(30, 20, -30, -20));
  if (run_timer) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MessageScreen::Tick);
    timer_->start(1000);
  }
  ShowOnTop();
}

void MessageScreen::Tick() {
  AssertInGuiThread();
  // Once closed, later ticks do nothing. A close_after of 0 or less never closes on the timer;
  // with 3, the third tick closes.
  if (ticks_ >= close_after_) return;
  if (++ticks_ < close_after_) return;
  if (timer_) timer_->stop();
  hide();
  // done is moved out before deleteLater, so it runs after the screen is hidden and scheduled for
  // deletion.
  auto done = std::move(done_);
  deleteLater();
  if (done) done();
}

std::string MessageScreen::text() const { return FromQt(text_->text()); }

void MessageScreen::paintEvent(QPaintEvent*) { PaintBox(this); }

WaitBox::WaitBox(QWidget* parent, const std::string& heading, const std::string& line, const char* name)
    : Cover(parent) {
  AssertInGuiThread();
  setObjectName(name);
  auto* label = new FitLabel(Display(heading) + "\n" + Display(line), ScreenFont(34), this);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet("color: white;");
  label->setGeometry(BoxRect(this).adjusted(30, 20, -30, -20));
  ShowOnTop();
  // Drawn now: the work it announces may hold the GUI thread at once.
  repaint();
}

void WaitBox::paintEvent(QPaintEvent*) { PaintBox(this); }

}  // namespace quillmar::kiosk
