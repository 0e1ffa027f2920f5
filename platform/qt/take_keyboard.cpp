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

void Ask(const QPointer<QWidget>& window, const QPointer<QWidget>& focus, int tries_left) {
  if (!window || !window->isVisible()) return;
  // A modal window opened over it since (a box) has the better claim.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != window) return;
  if (window->isActiveWindow()) {
    if (focus) focus->setFocus();
    return;
  }
  window->activateWindow();
  window->raise();
  if (focus) focus->setFocus();
  if (tries_left > 0) {
    QTimer::singleShot(kRetryMs, window, [window, focus, tries_left] { Ask(window, focus, tries_left - 1); });
  }
}

}  // namespace

void TakeKeyboard(QWidget* window, QWidget* focus) {
  AssertInGuiThread();
  Ask(QPointer<QWidget>(window), QPointer<QWidget>(focus), kTries - 1);
}

}  // namespace quillmar
