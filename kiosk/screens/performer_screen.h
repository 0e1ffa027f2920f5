// The base of every performer screen: the timer, the inactivity reset, the
// prompt that blinks, the hand-over to the next screen through the frame,
// message screens, and CTRL-A on the first screens.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "kiosk/screens/blinker.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/screen_context.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"

class QLabel;
class QTimer;

namespace quillmar::kiosk {

// How a screen treats a performer who stopped touching it.
enum class IdleRule {
  Reset,        // countdown after "ResetTime" idle seconds, then "Reset"
  ProfileOnly,  // the same, but only in profile mode (the start menu)
  None,         // no inactivity reset
};

// The screen's own lines of the inactivity countdown.
inline constexpr std::string_view kInactivityText =
    "INACTIVITY DETECTED: System will automatically reset in ";

// A screen lives on the GUI thread from its start by the frame to its
// hand-over; every method is GUI thread only.
class PerformerScreen : public QWidget {
  Q_OBJECT

 public:
  PerformerScreen(ScreenContext& ctx, std::string name, QWidget* parent);
  ~PerformerScreen() override;

  const std::string& name() const { return name_; }
  // Starts the screen's timer (when the context runs timers), shows it and
  // takes the keyboard focus.
  void Open();
  // One timer event (a tenth of a second).
  void Tick();
  // Whether the screen has handed over (or was closed by the frame).
  bool closed() const { return closed_; }
  // Closes without handing over (the frame, when another screen must open).
  void CloseScreen();

  // The inactivity line (`RESETSTRING`) and the message screen showing now.
  QLabel* reset_line() const { return reset_line_; }
  MessageScreen* message() const { return message_; }

  void SetIdleRule(IdleRule rule) { idle_rule_ = rule; }
  // The first screens that show the logo draw it again, after the
  // operator changed it in the setup window; the others have none.
  virtual void ReloadLogo() {}
  // CTRL-A asks the frame to leave secure kiosk mode (first screens only).
  void SetAdminKey(bool on) { admin_key_ = on; }

 protected:
  ScreenContext& ctx() { return ctx_; }
  // The performer's values that the screens share. They have no lock: every
  // screen runs on the GUI thread, and work a screen hands to another
  // thread (an HTTP call) brings its result back there before it touches
  // them. The check keeps it so.
  KioskGlobals& glo(QUILLMAR_CODE_PLACE_DEFAULTS) {
    AssertInGuiThread(file_, line_, function_);
    return ctx_.glo;
  }

  // The screen's opening routine, run once when the frame opens it.
  virtual void OnOpen() {}
  // The screen's own part of a timer event, after the inactivity check
  // (not called once the screen handed over).
  virtual void OnTick() {}
  // The three steps of every hand-over: store the verb, post it to the
  // frame, close. A screen hands over once; later calls do nothing.
  void HandOver(std::string_view verb);
  // Opens a message screen that closes after `close_after` one-second
  // events and then runs `done`. The screen's own timer rests meanwhile.
  void ShowMessageScreen(const std::string& text, int close_after, std::function<void()> done = {});
  // Opens a message box (in the kiosk's style, over this screen) without
  // waiting for it: `then` runs with the button chosen when it is
  // answered, and only while this screen is still on show. The screen's
  // timer goes on meanwhile, so the idle reset can still close it (and the
  // box with it).
  void OpenBox(const MessageRequest& request, std::function<void(int button)> then = {});
  // While a screen waits for a server call its timer rests, as a window
  // whose thread is blocked in the call would: no countdown, no blinking.
  void SetWaiting(bool waiting) { waiting_ = waiting; }
  bool waiting_for_call() const { return waiting_; }

  // A label of the screen's usual look, placed at `geometry`.
  QLabel* AddText(const std::string& text, QRect geometry, int pixel_size, const char* colour = "white",
                  Qt::Alignment align = Qt::AlignCenter);
  static QString Display(std::string_view cp1252);
  // The time of the timer event being handled (see ScreenContext), for the
  // screen's blinking.
  std::int64_t now_ms() const { return now_ms_; }
  // The navigation bar ("NAVIMAGE") centred at the foot of the screen: its
  // NEXT region (SEND, AGREE) runs `next`, BACK runs `back`, and RESET
  // hands over "Reset".
  NavBar* AddNavBar(NavBar::Set set, std::function<void()> next, std::function<void()> back);

  // The Enter key (the screens' hidden default button) has one way in,
  // whichever control has the focus: the screen's entries hand it here
  // instead of acting on it themselves, so one key press is one step.
  virtual void EnterPressed() {}
  void TakeEnterFrom(QWidget* entry);
  // Keys an entry would otherwise take for itself (Left and Right on the
  // search entry); true when the screen acted on the key.
  virtual bool EntryKey(QKeyEvent*) { return false; }
  bool eventFilter(QObject* watched, QEvent* event) override;

  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void CheckInactivity();

  ScreenContext& ctx_;
  std::string name_;
  IdleRule idle_rule_ = IdleRule::Reset;
  bool admin_key_ = false;
  bool closed_ = false;
  bool opened_ = false;
  bool reset_shown_ = false;
  bool waiting_ = false;
  std::int64_t ticks_ = 0;
  std::int64_t now_ms_ = 0;
  QLabel* reset_line_;
  QTimer* timer_ = nullptr;
  QPointer<MessageScreen> message_;
};

}  // namespace quillmar::kiosk
