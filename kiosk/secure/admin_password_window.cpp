#include "kiosk/secure/admin_password_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/take_keyboard.h"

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
  // The box has gone, and without a window manager the keyboard went with
  // it to the desktop: the window takes it back for the next try.
  TakeKeyboard(this, entry_);
}

// The administrator types at once, with or without a window manager.
void AdminPasswordWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  TakeKeyboard(this, entry_);
}

bool AdminPasswordWindowPrompt::Ask(const std::function<bool(std::string_view)>& matches) {
  bool ok = false;
  {
    AdminPasswordWindow window(matches, parent_);
    window.exec();
    ok = window.AdminPasswordOK() == 1;
  }
  // The window that asked gets the keyboard back, also when the password
  // was refused and the mode stays (it went to the desktop with the
  // password window where no window manager hands it on).
  if (parent_) TakeKeyboard(parent_->window());
  return ok;
}

}  // namespace quillmar::kiosk
