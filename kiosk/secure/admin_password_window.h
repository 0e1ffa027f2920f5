// The administrator password window: "Enter the Administration Password:",
// one entry of up to 20 characters, "&OK" and "&Cancel". A wrong password
// shows "INVALID PASSWORD!" and the window stays for another try.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string_view>

#include "kiosk/secure/secure_mode.h"

class QLineEdit;
class QPushButton;

namespace quillmar::kiosk {

class AdminPasswordWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 20;
  explicit AdminPasswordWindow(std::function<bool(std::string_view)> matches,
                               QWidget* parent = nullptr);

  // 1 when the password matched (the window closed with OK), else 0.
  int AdminPasswordOK() const { return ok_; }

  QLineEdit* entry() const { return entry_; }
  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnOk();

  std::function<bool(std::string_view)> matches_;
  QLineEdit* entry_;
  QPushButton* ok_button_;
  QPushButton* cancel_button_;
  int ok_ = 0;
};

// The prompt the kiosk runs: the window, modal on the frame.
class AdminPasswordWindowPrompt : public AdminPasswordPrompt {
 public:
  explicit AdminPasswordWindowPrompt(QWidget* parent) : parent_(parent) {}
  bool Ask(const std::function<bool(std::string_view)>& matches) override;

 private:
  QWidget* parent_;
};

}  // namespace quillmar::kiosk
