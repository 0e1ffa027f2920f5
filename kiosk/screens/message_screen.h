// Message screens: a small box with one text over the screen that opened
// it, closing by itself after a fixed number of one-second timer events.
// The performer cannot dismiss it. Also the waiting box ("Sending
// Request..."), which has no timer and is closed by its screen. Both are
// covers: the screen beneath takes no key or touch while they show.
#pragma once

#include <functional>
#include <string>

#include "kiosk/screens/cover.h"

class QLabel;
class QTimer;

namespace quillmar::kiosk {

// GUI thread only.
class MessageScreen : public Cover {
  Q_OBJECT

 public:
  // Covers `parent`; closes after `close_after` timer events and then runs
  // `done`. With `run_timer` false the test calls Tick().
  MessageScreen(QWidget* parent, const std::string& text, int close_after, bool run_timer,
                std::function<void()> done);

  // One timer event (one second).
  void Tick();
  std::string text() const;  // the COMPLETESTRING text
  int ticks() const { return ticks_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* text_;
  QTimer* timer_ = nullptr;
  int close_after_;
  int ticks_ = 0;
  std::function<void()> done_;
};

// A box with a heading and a line, shown while the screen waits for
// something (no timer of its own). It is painted before the constructor
// returns, so it shows even while the caller then blocks the GUI thread
// (a long search).
class WaitBox : public Cover {
 public:
  WaitBox(QWidget* parent, const std::string& heading, const std::string& line,
          const char* name = "SENDWINDOW");

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace quillmar::kiosk
