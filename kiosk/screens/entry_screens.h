// The physical-keyboard entry screens: SearchEntry takes the search text
// (with hints on broad matching), NameEntry the performer's stage name.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"

namespace quillmar::kiosk {

void RegisterEntryScreens(ScreenTable& table);

// The search entry's own inactivity line.
inline constexpr std::string_view kInactivityAlert = "INACTIVITY ALERT: System will automatically reset in ";

// What both screens share: the entry, the prompt, the heading, the bar.
class EntryScreen : public PerformerScreen {
  Q_OBJECT

 public:
  EntryScreen(ScreenContext& ctx, std::string name, QWidget* parent);
  QLineEdit* entry() const { return entry_; }
  NavBar* nav() const { return nav_; }
  QLabel* prompt() const { return prompt_; }
  QLabel* heading() const { return heading_; }
  virtual void Next() = 0;
  virtual void Back() = 0;

 protected:
  std::string Text() const;
  void OnTick() override;
  // Enter acts as NEXT once the text is long enough.
  void EnterPressed() override;
  virtual bool NextAvailableNow() = 0;

  QLineEdit* entry_;
  NavBar* nav_;
  QLabel* prompt_;
  QLabel* heading_;
  Blinker blink_;
};

class SearchEntry : public EntryScreen {
  Q_OBJECT

 public:
  SearchEntry(ScreenContext& ctx, QWidget* parent);
  QWidget* hints() const { return hints_; }
  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  void OnTick() override;
  bool NextAvailableNow() override;
  // Left acts as BACK, Right as NEXT while NEXT is available.
  bool EntryKey(QKeyEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* hints_;
  int ticks_ = 0;
};

class NameEntry : public EntryScreen {
  Q_OBJECT

 public:
  NameEntry(ScreenContext& ctx, QWidget* parent);
  void Next() override;
  void Back() override;

 protected:
  void OnOpen() override;
  bool NextAvailableNow() override;
};

}  // namespace quillmar::kiosk
