/*
 * Runs the two add-profile screens, one on the touch keyboard and one on a physical keyboard. Both
 * gather a stage name, a password and, when GETEMAIL is 1, an e-mail address into the kiosk
 * globals. They then make two server calls in turn: first a name check, then the add. Each call's
 * result is shown on a message screen before the caller's continuation gets the status. The touch
 * screen walks steps 1 to 3 on one reconfigured on-screen keyboard, while the keyboard screen
 * reads all its fields at once, and both end by handing over a verb.
 */
#include "kiosk/profiles/add_user_screens.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "kiosk/keys/entry_rules.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/screen_table.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {


// Only a space left after trimming counts, so "Ann Lee " is true and " Ann " is false.
bool HasBlank(std::string_view text) { return Trim(text).find(' ') != std::string_view::npos; }

}  // namespace

// --- the two calls -----------------------------------------------------------

void AddUserScreen::CheckUserName(ProfileTwin twin, std::function<void(int)> done) {
  KioskGlobals& g = glo();
  // The status reads OK from the start of each call until its result arrives.
  http_status_ = kHttpOk;
  Call(CheckNameUrl(g.settings.SERVERADDRESS, g.SINGERNAME), CheckNameOptions(), "Validating Performer Name...",
       "One moment please", [this, twin, done = std::move(done)](const HttpResult& result) {
         http_status_ = CheckNameStatus(result);
         if (http_status_ == kHttpOk) {
           done(kHttpOk);
           return;
         }
         // A failed call gets the unreachable text on either screen; any other non-OK status gets
         // the name-taken text chosen by twin.
         const char* text = http_status_ == kHttpFailed ? kCheckUnreachableText
                            : twin == ProfileTwin::kTouch ? kNameTakenTouchText
                                                          : kNameTakenKeyboardText;
         // The value is copied because http_status_ is reset by the next call, which may start
         // before the message screen ends.
         const int status = http_status_;
         ShowMessageScreen(text, 4, [done, status] { done(status); });
       });
}

void AddUserScreen::AddUserToServer(ProfileTwin twin, std::function<void(int)> done) {
  KioskGlobals& g = glo();
  http_status_ = kHttpOk;
  Call(AddUserUrl(g.settings.SERVERADDRESS, g.SINGERNAME, g.PASSWORD, g.EMAIL), AddUserOptions(twin),
       "Adding your profile...", "One moment please",
       [this, twin, done = std::move(done)](const HttpResult& result) {
         http_status_ = AddUserStatus(result, twin);
         const int status = http_status_;
         // Success and failure alike go through a message screen, and done gets the status only
         // when that screen finishes.
         ShowMessageScreen(status == kHttpOk ? kWelcomeText : kNotAddedText, 4, [done, status] { done(status); });
       });
}

// --- TouchAddUser ------------------------------------------------------------

TouchAddUser::TouchAddUser(ScreenContext& ctx, QWidget* parent)
    : AddUserScreen(ctx, std::string(screen::kTouchAddUser), parent) {
  AddKeyboard(KeyboardKind::kName);  // no CTRL on the profile screens
  opt_in_ = AddText(kEmailOptInText, QRect(20, 160, 984, 22), 18, "#9fc3ff");
  opt_in_->setObjectName("EMAILOPTIN");
  opt_in_->hide();
  // The e-mail keys sit on the bottom row, left of where SPACE is.
  auto key = [this](const char* caption, int left, EmailKey which) {
    auto* b = new QPushButton(caption, this);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setGeometry(left, 486, 100, 56);
    b->setStyleSheet("font: bold 22px 'DejaVu Sans';");
    b->hide();
    connect(b, &QPushButton::clicked, this, [this, which] { PressEmailKey(which); });
    return b;
  };
  at_ = key("@", 40, EmailKey::kAt);
  dot_com_ = key(".com", 150, EmailKey::kDotCom);
  dot_net_ = key(".net", 260, EmailKey::kDotNet);
}

const KeyEngine& TouchAddUser::keys() const { return keyboard_->engine(); }

QPushButton* TouchAddUser::email_key(EmailKey key) const {
  switch (key) {
    case EmailKey::kAt: return at_;
    case EmailKey::kDotCom: return dot_com_;
    case EmailKey::kDotNet: return dot_net_;
  }
  return nullptr;
}

void TouchAddUser::OnOpen() {
  // An address typed for an earlier profile never goes with this one.
  glo().EMAIL.clear();
  EnterNameStep(kAddNamePrompt);
}

// Steps run only while the clipped ACTION is still the add-user verb and no call is in flight.
bool TouchAddUser::MayStep() { return Clip(glo().ACTION) == verb::kAddUser && !calling(); }

// Step 1 (name) shows SPACE with auto capitals. Step 2 (password) uses admin mode without auto
// capitals. Step 3 (e-mail) is lower case only and shows the e-mail keys and the opt-in line.
void TouchAddUser::SetUpStep(int step) {
  step_ = step;
  KeyEngine& k = keyboard_->engine();
  k.Reset();
  k.set_admin_mode(step == 2);
  k.set_auto_capitals(step != 2);
  k.set_lower_case_only(step == 3);
  keyboard_->Refresh();
  keyboard_->special_key(SpecialKey::kSpace)->setVisible(step == 1);
  for (QPushButton* b : {at_, dot_com_, dot_net_}) b->setVisible(step == 3);
  opt_in_->setVisible(step == 3);
}

void TouchAddUser::EnterNameStep(const char* prompt) {
  SetUpStep(1);
  glo().SINGERNAME.clear();
  glo().PASSWORD.clear();
  SetPrompt(prompt);
}

void TouchAddUser::OnKey(KeyEngine::Effect effect) {
  // The NEXT key acts as the NEXT region as soon as anything is typed.
  if (effect == KeyEngine::Effect::kNext && !Trim(keys().text()).empty()) Next();
}

void TouchAddUser::PressEmailKey(EmailKey key) {
  // E-mail keys do nothing outside step 3 or during a call, even if shown.
  if (calling() || closed() || step_ != 3) return;
  KeyEngine& k = keyboard_->engine();
  // Marks the keyboard as touched, which OnTick reads through keys().touched().
  k.Touch();
  switch (key) {
    case EmailKey::kAt: k.Type("@"); break;
    case EmailKey::kDotCom: k.Append(".com"); break;
    case EmailKey::kDotNet: k.Append(".net"); break;
  }
  keyboard_->Refresh();
}

void TouchAddUser::Next() {
  if (closed() || !MayStep()) return;
  KioskGlobals& g = glo();
  switch (step_) {
    case 1: {
      g.SINGERNAME = EntryValue(keys().text());
      // A one-word name fails when REQUIREFULLNAME is 1, and after the message step 1 starts over
      // with name and password cleared.
      if (g.settings.REQUIREFULLNAME == 1 && !HasBlank(g.SINGERNAME)) {
        ShowMessageScreen(kProfileFullNameText, 4, [this] { EnterNameStep(kAddNamePrompt); });
        return;
      }
      CheckUserName(ProfileTwin::kTouch, [this](int status) {
        // Any non-OK status, taken name or unreachable server, returns to step 1, because
        // CheckUserName has already shown its message.
        if (status != kHttpOk) {
          EnterNameStep(kAddNamePrompt);
          return;
        }
        SetUpStep(2);
        glo().PASSWORD.clear();
        SetPrompt(kAddPasswordPrompt);
      });
      return;
    }
    case 2:
      // Step 2 skips the e-mail step entirely unless GETEMAIL is 1.
      g.PASSWORD = std::string(Trim(keys().password()));
      if (g.settings.GETEMAIL == 1) {
        SetUpStep(3);
        g.EMAIL.clear();
        SetPrompt(kAddEmailPrompt);
      } else {
        Finish();
      }
      return;
    // Any step other than 1 or 2 is the e-mail step.
    default:
      g.EMAIL = EntryValue(keys().text());
      Finish();
      return;
  }
}

void TouchAddUser::Finish() {
  AddUserToServer(ProfileTwin::kTouch, [this](int status) {
    KioskGlobals& g = glo();
    // ProfileName is applied to the stored name whether or not the add succeeded.
    g.SINGERNAME = ProfileName(g.SINGERNAME);
    // A performer whose profile could not be made still goes on in profile
    // mode, under the name typed.
    HandOver(status == kHttpOk || g.settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
  });
}

void TouchAddUser::Back() {
  if (calling() || closed()) return;
  // Step 1 leaves the screen, step 2 goes back to the name with the "again" prompt, and step 3
  // goes back to the password, clearing it.
  switch (step_) {
    case 1:
      HandOver(verb::kReset);
      return;
    case 2:
      EnterNameStep(kAddNameAgainPrompt);
      return;
    default:
      SetUpStep(2);
      glo().PASSWORD.clear();
      SetPrompt(kAddPasswordPrompt);
      return;
  }
}

void TouchAddUser::OnTick() {
  // The first flag holds on step 3 or once at least two characters are typed after trimming, e.g.
  // "Al" but not " A ". The second holds until a key is touched.
  TickPromptAndBar(step_ == 3 || Trim(keys().text()).size() >= 2, !keys().touched());
}

// --- KeyboardAddUser ---------------------------------------------------------

KeyboardAddUser::KeyboardAddUser(ScreenContext& ctx, QWidget* parent)
    : AddUserScreen(ctx, std::string(screen::kKeyboardAddUser), parent) {
  SetPrompt(kKeyboardAddPrompt);
  AddText("YOUR Desired Stage Name: (This Stage Name is displayed publicly. Please keep it CLEAN!)",
          QRect(112, 130, 800, 56), 20, "#ffc43d", Qt::AlignLeft | Qt::AlignBottom);
  AddText("Password:", QRect(112, 270, 800, 30), 20, "#ffc43d", Qt::AlignLeft | Qt::AlignBottom);
  email_prompt_ = AddText(kKeyboardEmailPrompt, QRect(112, 370, 800, 50), 20, "#ffc43d",
                          Qt::AlignLeft | Qt::AlignBottom);
  email_prompt_->setObjectName("EMAILPROMPT");
  auto field = [this](const char* name, int top) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    // The limit of 80 matches the CutText limit in Next.
    e->setMaxLength(80);
    e->setGeometry(112, top, 800, 50);
    e->setStyleSheet("font: bold 24px 'DejaVu Sans';");
    TakeEnterFrom(e);
    return e;
  };
  name_ = field("SINGERNAME", 190);
  password_ = field("PASSWORD", 305);
  password_->setEchoMode(QLineEdit::Password);
  email_ = field("EMAIL", 425);
}

void KeyboardAddUser::OnOpen() {
  KioskGlobals& g = glo();
  g.SINGERNAME.clear();
  g.PASSWORD.clear();
  g.EMAIL.clear();
  // The e-mail field and its prompt appear only when GETEMAIL is 1, and otherwise Next stores an
  // empty address.
  const bool ask = g.settings.GETEMAIL == 1;
  email_->setVisible(ask);
  email_prompt_->setVisible(ask);
  name_->setFocus();
}

// Both name and password must be non-empty, and the same test gates Next and drives the tick.
bool KeyboardAddUser::BothGiven() const { return !name_->text().isEmpty() && !password_->text().isEmpty(); }

void KeyboardAddUser::Next() {
  if (calling() || closed() || !BothGiven()) return;
  KioskGlobals& g = glo();
  g.SINGERNAME = CutText(FromQt(name_->text()), 80);
  g.PASSWORD = CutText(FromQt(password_->text()), 80);
  g.EMAIL = g.settings.GETEMAIL == 1 ? CutText(FromQt(email_->text()), 80) : std::string();
  // A space inside the password or the e-mail clears both fields but keeps the name, e.g. password
  // "ab c". This check runs before the full-name check.
  if (HasBlank(g.PASSWORD) || HasBlank(g.EMAIL)) {
    g.PASSWORD.clear();
    g.EMAIL.clear();
    password_->clear();
    email_->clear();
    ShowMessageScreen(kNoSpacesText, 4, [this] { password_->setFocus(); });
    return;
  }
  if (g.settings.REQUIREFULLNAME == 1 && !HasBlank(g.SINGERNAME)) {
    g.SINGERNAME.clear();
    name_->clear();
    ShowMessageScreen(kProfileFullNameText, 4, [this] { name_->setFocus(); });
    return;
  }
  CheckUserName(ProfileTwin::kKeyboard, [this](int status) {
    // An unreachable server leaves the screen. A taken name clears only the name field and puts
    // focus there, with the message already shown by CheckUserName.
    if (status == kHttpFailed) {
      HandOver(verb::kReset);
      return;
    }
    if (status != kHttpOk) {
      glo().SINGERNAME.clear();
      name_->clear();
      name_->setFocus();
      return;
    }
    AddUserToServer(ProfileTwin::kKeyboard, [this](int added) {
      // A failed add always resets here, unlike the touch screen, which may still go on when
      // LOGINACTIVATED is 1.
      if (added != kHttpOk) {
        HandOver(verb::kReset);
        return;
      }
      glo().SINGERNAME = ProfileName(glo().SINGERNAME);
      HandOver(verb::kDoStartScreen);
    });
  });
}

void KeyboardAddUser::Back() {
  if (calling() || closed()) return;
  HandOver(verb::kReset);
}

void KeyboardAddUser::OnTick() { TickPromptAndBar(BothGiven()); }


}  // namespace quillmar::kiosk
