// Profile creation: TouchAddUser (on-screen keyboard; stage name, password
// and, when the operator asks for it, e-mail address in steps) and
// KeyboardAddUser (all fields on one screen). Both check the name with the
// server, make the account and go on to the start menu logged in.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

#include "kiosk/keys/key_engine.h"
#include "kiosk/profiles/profile_screen.h"
#include "kiosk/touchkeys/keyboard_panel.h"

class QLineEdit;
class QPushButton;

namespace quillmar::kiosk {

inline constexpr const char* kAddNamePrompt = "Enter enter YOUR desired \"Stage Name\" and touch \"NEXT\"";
inline constexpr const char* kAddNameAgainPrompt = "Please enter YOUR desired \"Stage Name\", then touch NEXT.";
inline constexpr const char* kAddPasswordPrompt =
    "Enter a \"Password\" you'll use to access your profile and touch \"NEXT\"";
inline constexpr const char* kAddEmailPrompt = "(OPTIONAL) Please enter your \"Email Address\" and touch \"NEXT\"";
inline constexpr const char* kEmailOptInText =
    "By providing your Email Address. you are agreeing to OPT-IN to our Email Newsletter.";
inline constexpr const char* kKeyboardAddPrompt =
    "Please enter your desired Login Credentials below and click \"Next\"";
inline constexpr const char* kKeyboardEmailPrompt =
    "Email (Optional):  (By providing your Email you are agreeing to OPT-IN to our Mailing List.)";

// The e-mail step's own keys.
enum class EmailKey { kAt, kDotCom, kDotNet };

// What the profile-creation screens share: the name check and the account
// creation, each with its message screen.
class AddUserScreen : public ProfileScreen {
  Q_OBJECT

 public:
  using ProfileScreen::ProfileScreen;

 protected:
  // Asks the server whether `GLO:SINGERNAME` is free. On a failure its
  // message shows until the fourth timer event; `done` runs after it (or
  // at once when the name is free) with the outcome (0 free, 1 no reply,
  // 2 taken).
  void CheckUserName(ProfileTwin twin, std::function<void(int status)> done);
  // Makes the account of `GLO:SINGERNAME`, `GLO:PASSWORD` and
  // `GLO:EMAIL`; its message (welcome or failure) shows until the fourth
  // timer event, then `done` runs with the outcome.
  void AddUserToServer(ProfileTwin twin, std::function<void(int status)> done);
};

// GUI thread only.
class TouchAddUser : public AddUserScreen {
  Q_OBJECT

 public:
  TouchAddUser(ScreenContext& ctx, QWidget* parent);

  // 1 stage name, 2 password, 3 e-mail address.
  int step() const { return step_; }
  const KeyEngine& keys() const;
  KeyboardPanel* keyboard() const { return keyboard_; }
  QLineEdit* entry() const { return entry_; }
  QPushButton* email_key(EmailKey key) const;
  QLabel* opt_in_text() const { return opt_in_; }

  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  void OnTick() override;
  void OnKey(KeyEngine::Effect effect) override;

 private:
  void PressEmailKey(EmailKey key);
  // The keyboard and the keys of each step: masked input and no automatic
  // capitals for the password, the e-mail keys and lower-case letters for
  // the address, SPACE for the stage name only.
  void SetUpStep(int step);
  void EnterNameStep(const char* prompt);
  void Finish();
  bool MayStep();

  QLabel* opt_in_;
  QPushButton* at_;
  QPushButton* dot_com_;
  QPushButton* dot_net_;
  int step_ = 1;
};

// GUI thread only.
class KeyboardAddUser : public AddUserScreen {
  Q_OBJECT

 public:
  KeyboardAddUser(ScreenContext& ctx, QWidget* parent);

  QLineEdit* name_field() const { return name_; }
  QLineEdit* password_field() const { return password_; }
  QLineEdit* email_field() const { return email_; }

  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  void OnTick() override;
  void EnterPressed() override { Next(); }

 private:
  bool BothGiven() const;

  QLineEdit* name_;
  QLineEdit* password_;
  QLineEdit* email_;
  QLabel* email_prompt_;
};

}  // namespace quillmar::kiosk
