#include "kiosk/secure/admin_password_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {

AdminPasswordWindow::AdminPasswordWindow(std::function<bool(std::string_view)> matches,
                                         QWidget* parent)
    : QDialog(parent), matches_(std::move(matches)) {
  AssertInGuiThread();
  setWindowTitle("Enter the Administration Password:");
  setModal(true);
  entry_ = new QLineEdit(this);
  entry_->setMaxLength(kMaxLength);
  entry_->setEchoMode(QLineEdit::Password);
  ok_button_ = new QPushButton("&OK", this);
  ok_button_->setDefault(true);
  cancel_button_ = new QPushButton("&Cancel", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_button_);
  buttons->addWidget(cancel_button_);
  auto* layout = new QVBoxLayout(this);
  // A window of fixed size offers no maximise button.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(new QLabel("Enter the Administration Password:", this));
  layout->addWidget(entry_);
  layout->addLayout(buttons);
  connect(ok_button_, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] {
    ok_ = 0;
    reject();
  });
}

void AdminPasswordWindow::OnOk() {
  const QByteArray typed = entry_->text().toLatin1();
  if (matches_(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())))) {
    ok_ = 1;
    accept();
    return;
  }
  ok_ = 0;
  ShowMessage("INVALID PASSWORD!");
  entry_->setFocus();
}

void AdminPasswordWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  focus_tries_ = 0;
  TakeKeyboard();
}

// On a display without a window manager nobody hands a new window the
// keyboard: the window asks for it itself, and the X server ignores a
// request it takes as older than the last focus change (the kiosk frame's
// own). So the window asks again from the event loop until it has the
// focus, for a few seconds at most; the administrator types at once.
void AdminPasswordWindow::TakeKeyboard() {
  if (!isVisible()) return;
  if (isActiveWindow()) {
    entry_->setFocus();
    return;
  }
  activateWindow();
  raise();
  entry_->setFocus();
  if (++focus_tries_ < 50) QTimer::singleShot(100, this, [this] { TakeKeyboard(); });
}

bool AdminPasswordWindowPrompt::Ask(const std::function<bool(std::string_view)>& matches) {
  AdminPasswordWindow window(matches, parent_);
  window.exec();
  return window.AdminPasswordOK() == 1;
}

}  // namespace quillmar::kiosk
