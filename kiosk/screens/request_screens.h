// The last two screens of a request: ConfirmRequest shows the stage name
// and the song and lets the performer pick a key change; SendRequestWindow
// sends the request and says whether it arrived.
#pragma once

#include <QLabel>
#include <string>
#include <string_view>

#include "kiosk/http/http_call.h"
#include "kiosk/http/query.h"
#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/performer_screen.h"
#include "kiosk/screens/screen_table.h"

class QPushButton;

namespace quillmar::kiosk {

// Adds both screens to the frame's table.
void RegisterRequestScreens(ScreenTable& table);

// A picture with a touch region over it; the pointer over it swaps the
// picture for its highlighted one.
class PictureRegion : public QLabel {
  Q_OBJECT

 public:
  PictureRegion(const std::string& picture, const std::string& hover_picture, QWidget* parent);
  void SetHover(bool over);
  const std::string& picture() const { return hover_ ? hover_picture_ : picture_; }
  // The region takes the keyboard focus, wears the yellow frame of a
  // keyboard kiosk while it has it, and Space or Enter touch it. The frame
  // is the focus's own mark: the pointer's highlighted picture tells
  // nothing of where Space goes, so the two never stand for each other.
  void TakeKeyboardFocus();

 signals:
  void touched();

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string picture_, hover_picture_;
  bool hover_ = false;
};

// Where BACK goes from the confirmation: to the start menu for a request
// without a song number (a rotation request, a locked selection); in
// profile mode to the list the song came from; otherwise to the opt-in
// screen again when e-mail addresses are asked for, else to the name.
struct ConfirmBack {
  std::string_view verb;
  bool redo_opt_in = false;  // the opt-in screen shows again (OPTINDONE := 0)
};
ConfirmBack ConfirmBackStep(const ChosenSong& song, bool profiles, bool from_history, bool get_email);

class ConfirmRequest : public PerformerScreen {
  Q_OBJECT

 public:
  ConfirmRequest(ScreenContext& ctx, QWidget* parent);

  // The key-change regions, the navigation bar and the texts, for tests.
  PictureRegion* pitch_up() const { return up_; }
  PictureRegion* pitch_down() const { return down_; }
  NavBar* nav() const { return nav_; }
  QLabel* pitch_text() const { return pitch_; }
  QLabel* prompt() const { return prompt_; }
  QLabel* by_text() const { return by_; }
  // Whether the blinking group (name, prompt, title, artist) shows now.
  bool blink_shown() const { return blink_.shown(); }

  void PitchUp();
  void PitchDown();
  // SEND: hands over "Submit" while a song is chosen that a request may
  // carry (ChosenSong::requestable); otherwise it does nothing.
  void Next();
  void Back();

 protected:
  void OnTick() override;
  // The window's hidden button: Enter sends, as the right arrow does.
  void EnterPressed() override { Next(); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowPitch();

  PictureRegion* up_;
  PictureRegion* down_;
  NavBar* nav_;
  QLabel* name_;
  QLabel* title_;
  QLabel* artist_;
  QLabel* by_;
  QLabel* pitch_;
  QLabel* prompt_;
  Blinker blink_;
};

// The reply text that tells the kiosk its request arrived.
inline constexpr const char* kRequestSentMarker = "YOUR REQUEST HAS BEEN SENT";
inline constexpr const char* kSubmittedText = "Thanks! Your request has been submitted!";
inline constexpr const char* kNotSubmittedText =
    "OOPS! Unfortunately your Request could NOT be submitted at this time.";

class SendRequestWindow : public PerformerScreen {
  Q_OBJECT

 public:
  SendRequestWindow(ScreenContext& ctx, QWidget* parent);

  // The opening: builds the address, shows the waiting box and starts the
  // call; the rest happens when the reply is in.
  void SubmitRequest();
  // Whether the reply is in and the countdown runs.
  bool answered() const { return answered_; }
  int http_status() const { return status_; }
  QLabel* result_text() const { return result_; }
  QLabel* countdown() const { return countdown_; }
  QPushButton* finish_button() const { return finish_; }
  QPushButton* another_button() const { return another_; }
  bool waiting() const { return wait_ != nullptr; }

 protected:
  void OnOpen() override { SubmitRequest(); }
  void OnTick() override;

 private:
  void Answered(const HttpResult& result);
  // A song no request may carry (ChosenSong::requestable): nothing is sent.
  void NotSent();
  void TakeButtonKeys();

  QLabel* logo_;
  QLabel* result_;
  QLabel* countdown_;
  QPushButton* finish_;
  QPushButton* another_;
  QWidget* wait_ = nullptr;
  bool answered_ = false;
  int status_ = kHttpFailed;
  int ticks_ = 0;
  int seconds_ = 0;
  bool countdown_shown_ = false;
};

// The options of the request call: 5 s to connect, 16384 bytes kept, the
// success marker; a reply without it is a failure.
HttpCallOptions SubmitRequestOptions();

}  // namespace quillmar::kiosk
