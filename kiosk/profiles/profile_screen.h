// What the profile screens share: the prompt, the navigation bar, the
// server calls with their waiting box, and the login call itself, which
// both login screens end with.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

#include "kiosk/http/http_call.h"
#include "kiosk/keys/key_engine.h"
#include "kiosk/profiles/profile_calls.h"
#include "kiosk/screens/blinker.h"
#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"

class QLineEdit;
class QPushButton;

namespace quillmar::kiosk {

class KeyboardPanel;

// GUI thread only, as every screen.
class ProfileScreen : public PerformerScreen {
  Q_OBJECT

 public:
  ProfileScreen(ScreenContext& ctx, std::string name, QWidget* parent);

  NavBar* nav() const { return nav_; }
  QLabel* prompt() const { return prompt_; }
  // Whether a server call runs (its waiting box shows).
  bool calling() const { return wait_ != nullptr; }
  // The outcome of the last server call, as the screens' `HttpStatus`.
  int http_status() const { return http_status_; }

  virtual void Next() = 0;
  virtual void Back() = 0;

 protected:
  // Starts a call off the GUI thread with a waiting box over the screen;
  // the screen's timer rests until `done` runs with the result.
  void Call(const std::string& url, const HttpCallOptions& options, const std::string& heading,
            const std::string& line, std::function<void(const HttpResult&)> done);

  // Asks the server whether `GLO:SINGERNAME` and `GLO:PASSWORD` belong to
  // an account. Success: a short "Login successful!" and on to the start
  // menu with the stage name; any failure: its message, then "Reset".
  void LoginToServer(ProfileTwin twin);

  // The prompt blinks (six events shown, one hidden); NEXT availability is
  // shown on the bar unless the pointer is over it.
  void TickPromptAndBar(bool next_available, bool prompt_blinks = true);

  void SetPrompt(const std::string& text);

  // The touch screens' entry (`ASSTRING`) and on-screen keyboard; every
  // key the keyboard handled comes to OnKey().
  void AddKeyboard(KeyboardKind kind);
  virtual void OnKey(KeyEngine::Effect) {}
  KeyboardPanel* keyboard_ = nullptr;
  QLineEdit* entry_ = nullptr;

  NavBar* nav_;
  QLabel* prompt_;
  Blinker prompt_blink_;
  int http_status_ = kHttpOk;

 private:
  QWidget* wait_ = nullptr;
};

}  // namespace quillmar::kiosk
