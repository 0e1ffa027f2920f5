#include "platform/qt/take_keyboard.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/qt/gui_thread.h"

namespace quillmar {
namespace {

constexpr int kTries = 50;
constexpr int kRetryMs = 100;

void Ask(const QPointer<QWidget>& window, const QPointer<QWidget>& focus, int tries_left, bool first) {
  if (!window || !window->isVisible()) return;
  // A modal window opened over it since (a box) has the better claim.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != window) return;
  // The first ask puts the focus on `focus`; a later one only where the
  // window has none. The display server hands the keyboard over before the
  // toolkit sees the window active, so keys can arrive in between: a user
  // who has tabbed on by then keeps the place the keys took him to.
  const bool place_focus = focus && (first || window->focusWidget() == nullptr);
  if (window->isActiveWindow()) {
    if (place_focus) focus->setFocus();
    return;
  }
  window->activateWindow();
  window->raise();
  if (place_focus) focus->setFocus();
  if (tries_left > 0) {
    QTimer::singleShot(kRetryMs, window, [window, focus, tries_left] { Ask(window, focus, tries_left - 1, false); });
  }
}

}  // namespace

void TakeKeyboard(QWidget* window, QWidget* focus) {
  AssertInGuiThread();
  Ask(QPointer<QWidget>(window), QPointer<QWidget>(focus), kTries - 1, /*first=*/true);
}

}  // namespace quillmar
