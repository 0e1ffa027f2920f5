#include "kiosk/screens/cover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {
namespace {

// Whether `w` lies on a cover that shows (any cover: each takes every key).
bool OnACover(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<Cover*>(w) != nullptr && w->isVisible()) return true;
    if (w->isWindow()) return false;
  }
  return false;
}

}  // namespace

Cover::Cover(QWidget* parent) : QWidget(parent), before_(QApplication::focusWidget()) {
  AssertInGuiThread();
  setGeometry(parent->rect());
  setFocusPolicy(Qt::StrongFocus);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { Watch(now); });
}

Cover::~Cover() {
  // Deleted while it holds the keyboard (a waiting box, once its call is
  // answered), the keyboard goes back. Not when the screen beneath goes
  // too: a parent that deletes its children has already let go of the
  // one it deletes, and what the keyboard would go back to is going.
  disconnect(qApp, nullptr, this, nullptr);  // it no longer keeps the keyboard
  QWidget* covered = parentWidget();
  if (covered != nullptr && covered->children().contains(this)) GiveBack();
}

bool Cover::HasKeyboard() const {
  QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && (focus == this || isAncestorOf(focus));
}

void Cover::ShowOnTop(QWidget* focus) {
  show();
  raise();
  if (focus == nullptr) focus = this;
  last_ = focus;
  focus->setFocus();
}

void Cover::Watch(QWidget* now) {
  if (!isVisible() || now == nullptr) return;
  if (now == this || isAncestorOf(now)) {
    last_ = now;
    return;
  }
  // Only what the cover lies over, and not another cover (which keeps the
  // keys from the screens as well).
  QWidget* covered = parentWidget();
  if (now != covered && !covered->isAncestorOf(now)) return;
  if (OnACover(now)) return;
  QWidget* back = last_ && last_->isVisible() && last_->isEnabled() ? last_.data() : this;
  back->setFocus();
}

bool Cover::focusNextPrevChild(bool next) {
  // Hidden, it gives the keyboard back instead (see hideEvent).
  if (!isVisible()) return QWidget::focusNextPrevChild(next);
  QWidget* from = QApplication::focusWidget();
  if (from == nullptr || (from != this && !isAncestorOf(from))) from = this;
  // The focus chain runs through the whole window: the next of the
  // cover's own buttons that takes Tab, else the keyboard stays put.
  for (QWidget* w = from;;) {
    w = next ? w->nextInFocusChain() : w->previousInFocusChain();
    if (w == from) break;
    if (w != this && isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  from->setFocus();
  return true;
}

void Cover::mousePressEvent(QMouseEvent* event) { event->accept(); }

void Cover::keyPressEvent(QKeyEvent* event) { event->accept(); }

void Cover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  GiveBack();
}

void Cover::GiveBack() {
  if (!HasKeyboard()) return;
  // Not into a screen that is closing (hidden along with the cover).
  if (before_ && before_->isVisible() && before_->isEnabled()) before_->setFocus();
}

}  // namespace quillmar::kiosk
