#include "kiosk/secure/qt_secure_frame.h"

#include <QAction>
#include <QMenuBar>

#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

QtSecureFrame::QtSecureFrame(QMainWindow& window, std::function<void()> focus_first_screen)
    : window_(window),
      focus_first_screen_(std::move(focus_first_screen)),
      title_(window.windowTitle()),
      size_(window.size()),
      min_size_(window.minimumSize()),
      max_size_(window.maximumSize()) {
  AssertInGuiThread();
}

void QtSecureFrame::HideTitle() { window_.setWindowTitle(QString()); }

void QtSecureFrame::SetMenusVisible(bool visible) {
  for (QAction* menu : window_.menuBar()->actions()) {
    if (menu->text() == "&File" || menu->text() == "&Help") menu->setVisible(visible);
  }
}

void QtSecureFrame::Maximize() {
  // A window of fixed size cannot grow: the limits go while the mode lasts.
  window_.setMinimumSize(0, 0);
  window_.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window_.update();
  window_.showMaximized();
}

void QtSecureFrame::RestoreTitleAndSize() {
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
