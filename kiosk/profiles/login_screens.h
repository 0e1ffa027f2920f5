// The login screens of profile mode: TouchLogin (on-screen keyboard, stage
// name then password) and KeyboardLogin (both fields on one screen). Both
// end with the login call of ProfileScreen.
#pragma once

#include <QLabel>
#include <string>

#include "kiosk/keys/key_engine.h"
#include "kiosk/touchkeys/keyboard_panel.h"
#include "kiosk/profiles/profile_screen.h"
#include "kiosk/profiles/profile_screens.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace quillmar::kiosk {

inline constexpr const char* kLoginNamePrompt = "Please enter YOUR \"Stage Name\" and touch \"NEXT\"";
inline constexpr const char* kLoginPasswordPrompt = "Enter Your \"Password\" and touch \"NEXT\"";
inline constexpr const char* kNamesUnreachableText = "OOPS, unable to access Brevatine Server at this time.";
inline constexpr const char* kKeyboardLoginPrompt = "Please enter your Login Credentials and click \"Next\"";

// GUI thread only.
class TouchLogin : public ProfileScreen {
  Q_OBJECT

 public:
  TouchLogin(ScreenContext& ctx, QWidget* parent, ProfileHooks::PickPastPerformer pick);

  // 1 stage name, 2 password.
  int step() const { return step_; }
  bool admin_mode() const { return admin_; }
  const KeyEngine& keys() const;
  KeyboardPanel* keyboard() const { return keyboard_; }
  QLineEdit* entry() const { return entry_; }
  QPushButton* select_button() const { return select_; }

  // "Select from Past Performers".
  void SelectPastPerformer();
  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  void OnTick() override;
  void OnKey(KeyEngine::Effect effect) override;

 private:
  void EnterNameStep();
  void EnterPasswordStep();
  void StartAdminEntry();
  void CheckAdminPassword();
  // Every step begins with the keyboard as at opening and an empty entry,
  // masked in the password step and in administrator entry.
  void ResetKeyboard();
  bool MayStep();

  ProfileHooks::PickPastPerformer pick_;
  QPushButton* select_;
  int step_ = 1;
  bool admin_ = false;
};

// GUI thread only.
class KeyboardLogin : public ProfileScreen {
  Q_OBJECT

 public:
  KeyboardLogin(ScreenContext& ctx, QWidget* parent, ProfileHooks::LoadNames load);

  QComboBox* name_field() const { return name_; }
  QLineEdit* password_field() const { return password_; }
  bool loading() const { return loading_; }

  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  void OnTick() override;
  void EnterPressed() override { Next(); }

 private:
  bool BothGiven() const;
  void NamesLoaded(bool ok, std::vector<std::string> names);

  ProfileHooks::LoadNames load_;
  QComboBox* name_;
  QLineEdit* password_;
  QWidget* wait_ = nullptr;
  bool loading_ = false;
};

}  // namespace quillmar::kiosk
