// The two optional steps between the name entry and the confirmation on
// kiosks with a physical keyboard: the appearance release the performer
// agrees to, and the opt-in to the e-mail list.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <filesystem>

#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

void RegisterReleaseScreens(ScreenTable& table);

class AppearanceRelease : public PerformerScreen {
  Q_OBJECT

 public:
  AppearanceRelease(ScreenContext& ctx, QWidget* parent);
  NavBar* nav() const { return nav_; }
  QLabel* release_text() const { return text_; }
  void Agree();
  void Back();

 protected:
  void OnOpen() override;
  void OnTick() override;
  // The window's hidden button: Enter agrees, as AGREE does.
  void EnterPressed() override { Agree(); }

 private:
  NavBar* nav_;
  QLabel* prompt_;
  QLabel* text_;
  Blinker blink_;
};

class EmailOptIn : public PerformerScreen {
  Q_OBJECT

 public:
  EmailOptIn(ScreenContext& ctx, QWidget* parent);
  NavBar* nav() const { return nav_; }
  QLineEdit* entry() const { return entry_; }
  QLabel* optin_text() const { return text_; }
  // NEXT: stores an address with an "@" in "EmailList.txt" and goes on;
  // a blank entry goes on without it; anything else shows the reminder.
  void Next();
  void Back();

 protected:
  void OnOpen() override;
  void OnTick() override;
  // Enter acts as NEXT while the text is acceptable.
  void EnterPressed() override;

 private:
  std::filesystem::path ListPath();

  NavBar* nav_;
  QLineEdit* entry_;
  QLabel* prompt_;
  QLabel* text_;
  Blinker blink_;
};

}  // namespace quillmar::kiosk
