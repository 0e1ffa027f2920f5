/*
 * Builds the confirmation and sending screens of a request, plus PictureRegion, a label that shows
 * a built-in picture and emits touched() on a click or on Space/Enter. ConfirmRequest shows the
 * stage name and song from the globals and lets two PictureRegions change PITCHCHANGE; SEND hands
 * over "Submit", and ConfirmBackStep picks where BACK goes. SendRequestWindow, when opened, copies
 * the globals into a SongRequest, shows a waiting box and starts an HTTP call. Answered then
 * records the outcome, counts the request and adds the stage name to the rotation names. OnTick
 * afterwards counts seconds towards an automatic reset, with a limit that depends on the outcome.
 */
#include "kiosk/screens/request_screens.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr int kResetLineTop = 704;

// A sign is added only to positive values: 3 gives "+3", -2 gives "-2" and 0 gives "0".
std::string Signed(int value) { return value > 0 ? "+" + std::to_string(value) : std::to_string(value); }

}  // namespace

PictureRegion::PictureRegion(const std::string& picture, const std::string& hover_picture,
                             QWidget* parent)
    : QLabel(parent), picture_(picture), hover_picture_(hover_picture) {
  setPixmap(DrawPicture(picture_));
  // The label takes the picture's size, so the touch area is the picture itself.
  adjustSize();
  setAttribute(Qt::WA_Hover);
}

void PictureRegion::SetHover(bool over) {
  // The picture is redrawn only when the hover state really changes.
  if (over == hover_) return;
  hover_ = over;
  setPixmap(DrawPicture(picture()));
}

void PictureRegion::enterEvent(QEnterEvent*) { SetHover(true); }
void PictureRegion::leaveEvent(QEvent*) { SetHover(false); }
// Any mouse button fires touched() on press; no release is waited for.
void PictureRegion::mousePressEvent(QMouseEvent*) { emit touched(); }

void PictureRegion::TakeKeyboardFocus() { setFocusPolicy(Qt::StrongFocus); }

void PictureRegion::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Space, Return and the keypad's Enter touch the region; every other key goes on to QLabel.
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    emit touched();
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

// Repaints on every focus change, so paintEvent adds or removes the frame.
void PictureRegion::focusInEvent(QFocusEvent*) { update(); }
void PictureRegion::focusOutEvent(QFocusEvent*) { update(); }

void PictureRegion::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  // The frame is painted over the picture after QLabel has drawn it, and only while the region has
  // the focus.
  if (!hasFocus()) return;
  QPainter p(this);
  PaintFocusFrame(p, size());
}

// --- ConfirmRequest ----------------------------------------------------------

ConfirmRequest::ConfirmRequest(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kConfirmRequest), parent) {
  KioskGlobals& g = glo();
  // The pitch starts from the history's pitch only for a song picked from the history, and from 0
  // otherwise; this happens when the screen is built.
  g.PITCHCHANGE = g.FROMHISTORY == 1 ? g.HISTORYPITCH : 0;

  AddText("Your Stage Name is...", QRect(0, 24, 1024, 36), 26, "#9fc3ff");
  name_ = AddText(g.SINGERNAME, QRect(20, 62, 984, 56), 44);
  AddText("And you are requesting...", QRect(0, 134, 1024, 36), 26, "#9fc3ff");
  title_ = AddText(g.song.title, QRect(20, 172, 984, 56), 40);
  by_ = AddText("by", QRect(0, 230, 1024, 30), 22, "#9fc3ff");
  artist_ = AddText(g.song.artist, QRect(20, 262, 984, 50), 34);
  // No "by" over a missing artist (a rotation request has none).
  if (g.song.request_number() == 0 && Clip(g.song.artist).empty()) by_->hide();

  AddText("Optional Pitch Change (1/2 Key Increments):", QRect(0, 330, 1024, 36), 26, "#ffc43d");
  down_ = new PictureRegion("~pitchdown.bmp", "~pitchdown2.bmp", this);
  // Centred on x 512: the down region's right edge is 90 px left of the centre, and the up region
  // starts 90 px right of it. The 160 px pitch text runs from 432 to 592 between them.
  down_->move(512 - 90 - down_->width(), 376);
  pitch_ = AddText("", QRect(512 - 80, 376, 160, 72), 52);
  up_ = new PictureRegion("~pitchup.bmp", "~pitchup2.bmp", this);
  up_->move(512 + 90, 376);
  connect(up_, &PictureRegion::touched, this, &ConfirmRequest::PitchUp);
  connect(down_, &PictureRegion::touched, this, &ConfirmRequest::PitchDown);
  ShowPitch();

  // KEYMETHOD 1 means a touch screen and says "Touch"; every other value says "Click".
  prompt_ = AddText(g.settings.KEYMETHOD == 1 ? "Please CONFIRM Your Request and Touch SEND."
                                              : "Please CONFIRM Your Request and Click SEND.",
                    QRect(0, 470, 1024, 60), 30, "#ffffff");
  prompt_->setObjectName("STRING1");

  nav_ = AddNavBar(NavBar::Set::Send, [this] { Next(); }, [this] { Back(); });
  reset_line()->move(0, kResetLineTop);
}

void ConfirmRequest::ShowPitch() { pitch_->setText(Display(Signed(glo().PITCHCHANGE))); }

void ConfirmRequest::PitchUp() {
  // The bounds let the buttons move the pitch from -7 to +7: at 7 PitchUp leaves it at 7, while
  // PitchDown from -6 still reaches -7 and stops there.
  if (glo().PITCHCHANGE < 7) ++glo().PITCHCHANGE;
  ShowPitch();
}

void ConfirmRequest::PitchDown() {
  if (glo().PITCHCHANGE >= -6) --glo().PITCHCHANGE;
  ShowPitch();
}

void ConfirmRequest::Next() {
  // SEND is ignored for a song no request may carry.
  if (!glo().song.requestable()) return;
  HandOver(verb::kSubmit);
}

ConfirmBack ConfirmBackStep(const ChosenSong& song, bool profiles, bool from_history, bool get_email) {
  // The checks run in order, so a missing song number wins over everything. With profiles on, a
  // song from the history goes back to ListHistory; with profiles off and GETEMAIL set, BACK goes
  // to "Confirm" with the opt-in to be asked again.
  if (song.request_number() == 0) return {verb::kDoStartScreen};
  if (profiles) return {from_history ? verb::kListHistory : verb::kListSongs};
  if (get_email) return {verb::kConfirm, true};
  return {verb::kRequest};
}

void ConfirmRequest::Back() {
  KioskGlobals& g = glo();
  const ConfirmBack back = ConfirmBackStep(g.song, g.settings.LOGINACTIVATED != 0, g.FROMHISTORY == 1,
                                           g.settings.GETEMAIL != 0);
  // Clearing OPTINDONE makes the opt-in screen show again.
  if (back.redo_opt_in) g.OPTINDONE = 0;
  HandOver(back.verb);
}

void ConfirmRequest::OnTick() {
  const bool shown = blink_.Step(now_ms());
  // Name, prompt, title and artist flash together; the pitch and the bar stay put.
  for (QLabel* l : {name_, prompt_, title_, artist_}) l->setVisible(shown);
  nav_->Tick(now_ms());
}

void ConfirmRequest::keyPressEvent(QKeyEvent* event) {
  // The right arrow sends and the left arrow goes back; other keys get the base screen's handling.
  if (event->key() == Qt::Key_Right) {
    Next();
  } else if (event->key() == Qt::Key_Left) {
    Back();
  } else {
    PerformerScreen::keyPressEvent(event);
  }
}

// --- SendRequestWindow -------------------------------------------------------

HttpCallOptions SubmitRequestOptions() {
  HttpCallOptions o;
  // The call may take 5 s to connect and 15 s in all, and keeps at most 16384 bytes of the reply.
  // A reply without the marker gets kHttpFailed.
  o.connect_timeout_ms = 5000;
  o.total_timeout_ms = 15000;
  o.reply_cap = 16384;
  o.marker = kRequestSentMarker;
  o.missing_marker_status = kHttpFailed;
  return o;
}

SendRequestWindow::SendRequestWindow(ScreenContext& ctx, QWidget* parent)
    : PerformerScreen(ctx, std::string(screen::kSendRequestWindow), parent) {
  // Counts its own seconds since the reply instead of the idle time.
  SetIdleRule(IdleRule::None);
  logo_ = new QLabel(this);
  logo_->setGeometry(0, 30, 1024, 200);
  logo_->setAlignment(Qt::AlignCenter);
  result_ = AddText("", QRect(20, 250, 984, 110), 34);
  countdown_ = AddText("", QRect(0, 370, 1024, 40), 24, "#ff4040");
  countdown_->hide();
  finish_ = PictureButton("endsession.bmp", this);
  // The finish button's left edge is at x 192 and the other button's at 532, 20 px right of the
  // centre.
  finish_->move(512 - 320, 450);
  another_ = PictureButton("anotherrequest.bmp", this);
  another_->move(512 + 20, 450);
  another_->hide();
  // Finishing hands over "Reset"; another request goes back to the start menu.
  connect(finish_, &QPushButton::clicked, this, [this] { HandOver(verb::kReset); });
  connect(another_, &QPushButton::clicked, this, [this] { HandOver(verb::kDoStartScreen); });
}

void SendRequestWindow::SubmitRequest() {
  AssertInGuiThread();
  const KioskGlobals& g = glo();
  // The logo is loaded again on every opening, fitted into 1000 by 200.
  logo_->setPixmap(LoadLogo(g.settings.LOGO, QSize(1000, 200)));
  if (!g.song.requestable()) {
    // Nothing to ask for: no request leaves the kiosk, and the performer
    // is told it was not submitted.
    NotSent();
    return;
  }

  SongRequest r;
  r.server = g.settings.SERVERADDRESS;
  r.name = g.SINGERNAME;
  r.song_number = g.song.request_number();
  r.title = g.song.title;
  r.artist = g.song.artist;
  // The key sent is the pitch chosen on the confirmation screen.
  r.key = g.PITCHCHANGE;
  r.locked_selection = g.song.locked();
  r.disc_id = g.song.disc_id;

  // wait_ stays set until Answered deletes it, and waiting() reports it.
  wait_ = new WaitBox(this, "Sending Request...", "One moment please");
  // The reply comes back through Answered, with this screen as the call's context.
  ctx().http.Start(PostRequestUrl(r), SubmitRequestOptions(), this,
                   [this](const HttpResult& result) { Answered(result); });
}

void SendRequestWindow::Answered(const HttpResult& result) {
  AssertInGuiThread();
  delete wait_;
  wait_ = nullptr;
  answered_ = true;
  // Any status other than kHttpOk is stored as kHttpFailed.
  status_ = result.status == kHttpOk ? kHttpOk : kHttpFailed;
  result_->setText(Display(status_ == kHttpOk ? kSubmittedText : kNotSubmittedText));

  KioskGlobals& g = glo();
  ++g.REQUESTCOUNT;  // also after a failure
  // "Another request" is offered only after a success, with profiles on, a song number and the
  // count still below MAXREQUESTS. With MAXREQUESTS 3, it shows after the second request (count 2)
  // and not after the third.
  if (status_ == kHttpOk && g.settings.LOGINACTIVATED != 0 && g.REQUESTCOUNT < g.settings.MAXREQUESTS &&
      g.song.request_number() > 0) {
    another_->show();
  }
  TakeButtonKeys();
  // The name reads as the server got it: a typed "+" became "&".
  std::string name = SentStageName(Clip(g.SINGERNAME));
  g.SINGERNAME = name;
  bool known = false;
  // The name joins RotationNames only if no entry equals it exactly.
  for (const auto& n : g.RotationNames) known = known || n == name;
  if (!known) g.RotationNames.push_back(name);
}

// Ends like a failed reply, but REQUESTCOUNT and the stage name are left alone.
void SendRequestWindow::NotSent() {
  answered_ = true;
  status_ = kHttpFailed;
  result_->setText(Display(kNotSubmittedText));
  TakeButtonKeys();
}

void SendRequestWindow::TakeButtonKeys() {
  // A keyboard kiosk chooses with Tab or the arrows and Space or Enter:
  // the finish button has the focus, the other is a key away. Only once
  // the reply is in, so a key still pressed from the confirmation ends
  // nothing early.
  if (glo().settings.KEYMETHOD != 0) return;
  TakeKeyboardFocus(finish_);
  TakeKeyboardFocus(another_);
  // The focus proxy sends focus given to the screen on to the finish button.
  setFocusProxy(finish_);
  finish_->setFocus();
}

void SendRequestWindow::OnTick() {
  if (!answered_) return;
  // seconds_ goes up once every 11 calls: ticks_ reaches 11, and is then reset to 0.
  if (++ticks_ > 10) {
    ticks_ = 0;
    ++seconds_;
  }
  const int s = seconds_;
  if (status_ != kHttpOk) {
    // After a failure the countdown shows steadily: it reads 5 at s 0 and 0 at s 5, and the reset
    // comes at s 6.
    if (s >= 6) {
      HandOver(verb::kReset);
      return;
    }
    countdown_->setText(Display("System will automatically reset in " + std::to_string(5 - s) + " seconds!"));
    countdown_->show();
    return;
  }
  if (another_->isHidden()) {
    // After a success with nothing more to offer, the reset comes at s 5, and the countdown
    // flashes by toggling on every tick.
    if (s >= 5) {
      HandOver(verb::kReset);
      return;
    }
    countdown_->setText(Display("System will automatically reset in " + std::to_string(5 - s) + " seconds!"));
    countdown_shown_ = !countdown_shown_;
    countdown_->setVisible(countdown_shown_);
    return;
  }
  const int limit = glo().settings.RESETTIME;
  // With "another request" offered, RESETTIME seconds pass quietly, and then a flashing ten-second
  // countdown runs. With RESETTIME 30 it reads 9 at s 31, and the reset comes at s 40.
  if (s >= limit + 10) {
    HandOver(verb::kReset);
    return;
  }
  if (s > limit) {
    countdown_->setText(Display(std::string(kInactivityText) + std::to_string(limit + 10 - s) + " seconds!"));
    countdown_shown_ = !countdown_shown_;
    countdown_->setVisible(countdown_shown_);
  } else {
    countdown_shown_ = false;
    countdown_->hide();
  }
}

void RegisterRequestScreens(ScreenTable& table) {
  table.Register(screen::kConfirmRequest,
                 [](ScreenContext& ctx, QWidget* parent) { return new ConfirmRequest(ctx, parent); });
  table.Register(screen::kSendRequestWindow, [](ScreenContext& ctx, QWidget* parent) {
    auto* w = new SendRequestWindow(ctx, parent);
    return w;
  });
}

}  // namespace quillmar::kiosk
