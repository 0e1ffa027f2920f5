// The two touch-keyboard screens: SearchKeyboard takes the search text
// (and is the way out of secure kiosk mode: CTRL, then A), NameKeyboard the
// performer's stage name before a request.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"
#include "kiosk/touchkeys/keyboard_panel.h"

namespace quillmar::kiosk {

void RegisterKeyboardScreens(ScreenTable& table);

inline constexpr const char* kAdminPasswordPrompt = "Enter Administrator Password?";
inline constexpr const char* kInvalidPassword = "INVALID PASSWORD!";

// What both screens share: the prompt, the entry, the keyboard, the bar.
// GUI thread only.
class KeyboardScreen : public PerformerScreen {
  Q_OBJECT

 public:
  KeyboardScreen(ScreenContext& ctx, std::string name, KeyboardKind kind, QWidget* parent);

  KeyboardPanel* keyboard() const { return keyboard_; }
  QLineEdit* entry() const { return entry_; }
  QLabel* prompt() const { return prompt_; }
  NavBar* nav() const { return nav_; }

  // The NEXT region (and the NEXT key, while the region takes touches).
  virtual void Next() = 0;
  virtual void Back() = 0;

 protected:
  void OnTick() override;
  // A key the panel handled; the NEXT key acts as the NEXT region.
  virtual void OnKey(KeyEngine::Effect effect);
  // NEXT needs two characters of trimmed text.
  void UpdateNext();

  KeyboardPanel* keyboard_;
  QLineEdit* entry_;
  QLabel* prompt_;
  NavBar* nav_;
  Blinker blink_;
};

class SearchKeyboard : public KeyboardScreen {
  Q_OBJECT

 public:
  SearchKeyboard(ScreenContext& ctx, QWidget* parent);
  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  void OnKey(KeyEngine::Effect effect) override;

 private:
  std::string SearchPrompt();
  void AdminRequested();
  // The keyboard as at opening: digits, cursor 1, shift on, no text.
  void ResetKeyboard();
  void LeaveSecureMode();
};

class NameKeyboard : public KeyboardScreen {
  Q_OBJECT

 public:
  NameKeyboard(ScreenContext& ctx, QWidget* parent);
  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
};

}  // namespace quillmar::kiosk
