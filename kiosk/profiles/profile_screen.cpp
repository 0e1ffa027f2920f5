/*
 * Shared base of the profile screens: a prompt at the top, a navigation bar with NEXT, and for
 * touch screens a read-only entry fed by an on-screen keyboard. Call shows a waiting box, marks
 * the screen as waiting and starts the request; when the result arrives it removes the box before
 * running the caller's handler. While a call runs, calling() is true and both bar presses and
 * keyboard keys are ignored. LoginToServer is built on Call and ends either in the start menu or
 * in a reset.
 */
#include "kiosk/profiles/profile_screen.h"

#include <QLineEdit>

#include "kiosk/screens/message_screen.h"
#include "kiosk/touchkeys/keyboard_panel.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr int kNavTop = 590;

}  // namespace

ProfileScreen::ProfileScreen(ScreenContext& ctx, std::string name, QWidget* parent)
    : PerformerScreen(ctx, std::move(name), parent) {
  prompt_ = AddText("", QRect(0, 50, 1024, 44), 24);
  prompt_->setObjectName("STRING1");
  nav_ = new NavBar(NavBar::Set::Next, this);
  nav_->setObjectName("NAVIMAGE");
  nav_->move((1024 - nav_->width()) / 2, kNavTop);
  // NEXT starts unavailable; TickPromptAndBar turns it on once a subclass reports its input
  // complete.
  nav_->SetNextAvailable(false);
  connect(nav_, &NavBar::pressed, this, [this](NavBar::Region r) {
    if (calling()) return;
    if (r == NavBar::Region::Next) Next();
    if (r == NavBar::Region::Back) Back();
    if (r == NavBar::Region::Reset) HandOver(verb::kReset);
  });
  reset_line()->move(0, 6);
}

void ProfileScreen::AddKeyboard(KeyboardKind kind) {
  entry_ = new QLineEdit(this);
  entry_->setObjectName("ASSTRING");
  entry_->setGeometry(112, 100, 800, 60);
  // Read-only and never focused, so neither clicks nor physical keys edit the field directly.
  entry_->setReadOnly(true);
  entry_->setFocusPolicy(Qt::NoFocus);
  entry_->setStyleSheet("font: bold 32px 'DejaVu Sans Mono';");
  keyboard_ = new KeyboardPanel(kind, this);
  keyboard_->setGeometry(24, 182, 976, 370);
  keyboard_->set_entry(entry_);
  connect(keyboard_, &KeyboardPanel::keyHandled, this, [this](KeyEngine::Effect e) {
    // Keys are dropped once the screen has closed or while a server call runs, so the text cannot
    // change under a request that is already on its way.
    if (!closed() && !calling()) OnKey(e);
  });
  connect(nav_, &NavBar::pressed, keyboard_, [this] { keyboard_->engine().Touch(); });
}

void ProfileScreen::SetPrompt(const std::string& text) { prompt_->setText(Display(text)); }

void ProfileScreen::TickPromptAndBar(bool next_available, bool prompt_blinks) {
  if (nav_->hovered() == NavBar::Region::None) nav_->SetNextAvailable(next_available);
  nav_->Tick(now_ms());
  // With prompt_blinks false the prompt stays shown, even if an earlier step left it hidden.
  prompt_->setVisible(prompt_blinks ? prompt_blink_.Step(now_ms()) : true);
}

void ProfileScreen::Call(const std::string& url, const HttpCallOptions& options, const std::string& heading,
                         const std::string& line, std::function<void(const HttpResult&)> done) {
  AssertInGuiThread();
  wait_ = new WaitBox(this, heading, line);
  wait_->show();
  SetWaiting(true);
  ctx().http.Start(url, options, this, [this, done = std::move(done)](const HttpResult& result) {
    // The box is removed and waiting cleared before `done` runs, so inside `done` calling() is
    // already false and the handler may start another Call without finding the old box in place.
    delete wait_;
    wait_ = nullptr;
    SetWaiting(false);
    done(result);
  });
}

void ProfileScreen::LoginToServer(ProfileTwin twin) {
  KioskGlobals& g = glo();
  std::string url = LoginUrl(g.settings.SERVERADDRESS, g.SINGERNAME, g.PASSWORD);
  // Reset before the call, so http_status() does not report an earlier failure while this one is
  // waiting.
  http_status_ = kHttpOk;
  Call(url, LoginOptions(twin), "Accessing your Profile!", "One moment please...",
       [this](const HttpResult& result) {
         http_status_ = LoginStatus(result);
         if (http_status_ == kHttpOk) {
           ShowMessageScreen("Login successful!", 1, [this] {
             // The stored name takes the server's form (trimmed, "+" as "&", cut to 80) only after
             // the success message, so it matches the name the login just sent.
             glo().SINGERNAME = ProfileName(glo().SINGERNAME);
             HandOver(verb::kDoStartScreen);
           });
           return;
         }
         // Every failure, unreachable, invalid or suspended, shows its text and then resets; none
         // returns the performer to the entry.
         ShowMessageScreen(LoginFailureText(http_status_), 4, [this] { HandOver(verb::kReset); });
       });
}

}  // namespace quillmar::kiosk
