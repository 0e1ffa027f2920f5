/*
 * Runs the two login screens of profile mode, each storing the stage name and password in the
 * globals before the shared login call. TouchLogin walks one on-screen keyboard through a name
 * step and then a password step. It can fill the name from the past-performer picker, and it can
 * switch into administrator-password entry and return to the same step afterwards. KeyboardLogin
 * takes both fields at once, and its name box offers the stage names that a load hook returns.
 * Actions are ignored while a call is running or the screen is closed.
 */
#include "kiosk/profiles/login_screens.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "kiosk/keys/entry_rules.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/pictures.h"
#include "kiosk/touchkeys/keyboard_screens.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {


// NEXT counts as available with two or more characters left after Trim: "A " does not qualify, but
// "Al" does.
bool NextAvailableFor(std::string_view typed) { return Trim(typed).size() >= 2; }

}  // namespace

// --- TouchLogin --------------------------------------------------------------

TouchLogin::TouchLogin(ScreenContext& ctx, QWidget* parent, ProfileHooks::PickPastPerformer pick)
    : ProfileScreen(ctx, std::string(screen::kTouchLogin), parent), pick_(std::move(pick)) {
  AddKeyboard(KeyboardKind::kSearch);  // the keyboard with CTRL
  select_ = WordPictureButton("Select from Past Performers", QSize(330, 60), this);
  select_->setObjectName("SELECTBUTTON");
  select_->move(582, 100);
  connect(select_, &QPushButton::clicked, this, &TouchLogin::SelectPastPerformer);
}

const KeyEngine& TouchLogin::keys() const { return keyboard_->engine(); }

void TouchLogin::OnOpen() {
  step_ = 1;
  EnterNameStep();
}

bool TouchLogin::MayStep() {
  // A verb stored meanwhile (a reset from the server's notice) stops the
  // steps.
  return Clip(glo().ACTION) == verb::kLogin && !calling();
}

void TouchLogin::ResetKeyboard() {
  KeyEngine& k = keyboard_->engine();
  // The modes are set after Reset, which returns the keyboard to its opening state.
  const bool masked = admin_ || step_ == 2;
  k.Reset();
  k.set_admin_mode(masked);
  k.set_auto_capitals(!masked);
  keyboard_->Refresh();
}

void TouchLogin::EnterNameStep() {
  admin_ = false;
  ResetKeyboard();
  // The entry leaves room for the past-performer button.
  select_->setVisible(static_cast<bool>(pick_));
  // Without a picker hook the button is hidden and the entry takes the full 800 pixels.
  entry_->setFixedWidth(pick_ ? 450 : 800);
  keyboard_->special_key(SpecialKey::kSpace)->show();
  // Returning to the name step forgets both values, so Back from the password step starts the
  // login over.
  glo().SINGERNAME.clear();
  glo().PASSWORD.clear();
  SetPrompt(kLoginNamePrompt);
}

void TouchLogin::EnterPasswordStep() {
  ResetKeyboard();
  select_->hide();
  entry_->setFixedWidth(800);
  keyboard_->special_key(SpecialKey::kSpace)->hide();
  glo().PASSWORD.clear();
  SetPrompt(kLoginPasswordPrompt);
}

void TouchLogin::OnKey(KeyEngine::Effect effect) {
  if (effect == KeyEngine::Effect::kAdminRequested) {
    StartAdminEntry();
  } else if (effect == KeyEngine::Effect::kNext && !Trim(keys().text()).empty()) {
    // The NEXT key acts as the NEXT region as soon as anything is typed.
    Next();
  }
}

void TouchLogin::SelectPastPerformer() {
  if (!pick_ || step_ != 1 || calling() || closed()) return;
  keyboard_->engine().Touch();
  // The picker opens with the trimmed typed text as its start name.
  pick_(ctx(), this, std::string(Trim(keys().text())), [this](const std::string& name) {
    // The screen may have closed while the picker was up. An empty name (cancel, failure or
    // time-out) leaves the typed text as it is.
    if (closed() || Clip(name).empty()) return;
    KeyEngine& k = keyboard_->engine();
    k.ClearText();
    k.Type(Clip(name));
    keyboard_->Refresh();
  });
}

void TouchLogin::StartAdminEntry() {
  KioskGlobals& g = glo();
  // With no administrator password set, the request is granted at once and the performer's step
  // goes on with a fresh keyboard.
  if (Clip(g.settings.ADMINPASSWORD).empty()) {
    g.AdminVerified = 1;
    ctx().navigator.PostLeaveSecureMode();
    ResetKeyboard();
    return;
  }
  admin_ = true;
  SetPrompt(kAdminPasswordPrompt);
  ResetKeyboard();
}

void TouchLogin::CheckAdminPassword() {
  KioskGlobals& g = glo();
  if (!Clip(g.settings.ADMINPASSWORD).empty() &&
      !AdminPasswordMatches(keys().password(), g.settings.ADMINPASSWORD)) {
    MessageRequest box;
    box.text = kInvalidPassword;
    // A wrong password keeps admin_ set; the keyboard is cleared once the box closes, ready for
    // another try.
    OpenBox(box, [this](int) { ResetKeyboard(); });  // administrator entry goes on
    return;
  }
  admin_ = false;
  g.AdminVerified = 1;
  ctx().navigator.PostLeaveSecureMode();
  // Resetting clears what was typed, so after administrator entry the performer retypes the step;
  // step_ itself is unchanged.
  ResetKeyboard();
  // Back to the step the performer was on.
  SetPrompt(step_ == 1 ? kLoginNamePrompt : kLoginPasswordPrompt);
}

void TouchLogin::Next() {
  if (calling() || closed()) return;
  if (admin_) {
    CheckAdminPassword();
    return;
  }
  if (!MayStep()) return;
  KioskGlobals& g = glo();
  if (step_ == 1) {
    g.SINGERNAME = EntryValue(keys().text());
    step_ = 2;
    EnterPasswordStep();
    return;
  }
  // Leading and trailing blanks of the password are trimmed before the login call.
  g.PASSWORD = std::string(Trim(keys().password()));
  LoginToServer(ProfileTwin::kTouch);
}

void TouchLogin::Back() {
  if (calling() || closed() || !MayStep()) return;
  // From the password step this returns to the name step; from the name step it resets the kiosk.
  if (--step_ <= 0) {
    HandOver(verb::kReset);
    return;
  }
  EnterNameStep();
}

void TouchLogin::OnTick() {
  TickPromptAndBar(NextAvailableFor(keys().text()), !keys().touched());
}

// --- KeyboardLogin -----------------------------------------------------------

KeyboardLogin::KeyboardLogin(ScreenContext& ctx, QWidget* parent, ProfileHooks::LoadNames load)
    : ProfileScreen(ctx, std::string(screen::kKeyboardLogin), parent), load_(std::move(load)) {
  SetPrompt(kKeyboardLoginPrompt);
  AddText("Stage Name:", QRect(112, 200, 250, 50), 26, "#ffc43d", Qt::AlignRight | Qt::AlignVCenter);
  AddText("Password:", QRect(112, 280, 250, 50), 26, "#ffc43d", Qt::AlignRight | Qt::AlignVCenter);
  name_ = new QComboBox(this);
  name_->setObjectName("SINGERNAME");
  name_->setEditable(true);
  name_->setInsertPolicy(QComboBox::NoInsert);
  name_->lineEdit()->setMaxLength(80);
  name_->setGeometry(380, 200, 480, 50);
  name_->setStyleSheet("font: bold 24px 'DejaVu Sans';");
  password_ = new QLineEdit(this);
  password_->setObjectName("PASSWORD");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(80);
  password_->setGeometry(380, 280, 480, 50);
  password_->setStyleSheet("font: bold 24px 'DejaVu Sans';");
  TakeEnterFrom(name_->lineEdit());
  TakeEnterFrom(password_);
}

void KeyboardLogin::OnOpen() {
  KioskGlobals& g = glo();
  g.SINGERNAME.clear();
  g.PASSWORD.clear();
  name_->setFocus();
  // Without a load hook, the name box stays an empty editable field and no wait box shows.
  if (!load_) return;
  loading_ = true;
  SetWaiting(true);
  wait_ = new WaitBox(this, "Initializing", "One moment please...");
  wait_->show();
  load_(ctx(), this, [this](bool ok, std::vector<std::string> names) { NamesLoaded(ok, std::move(names)); });
}

void KeyboardLogin::NamesLoaded(bool ok, std::vector<std::string> names) {
  AssertInGuiThread();
  delete wait_;
  wait_ = nullptr;
  loading_ = false;
  SetWaiting(false);
  if (!ok) {
    // If the names cannot be loaded, the screen ends: after the message the kiosk resets.
    ShowMessageScreen(kNamesUnreachableText, 4, [this] { HandOver(verb::kReset); });
    return;
  }
  // Sorted without regard to case, and stably, so names that differ only in case keep the server's
  // order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  // Adding the first item to an empty editable combo box makes it current and replaces the edit
  // text. What was typed meanwhile is therefore saved and put back.
  const QString typed = name_->currentText();
  int widest = 0;
  const QFontMetrics metrics(name_->font());
  for (const std::string& n : names) {
    name_->addItem(Display(n));
    widest = std::max(widest, metrics.horizontalAdvance(Display(n)));
  }
  // The drop-down list is as wide as its longest stage name needs, up to
  // the screen's width, so that names show whole.
  name_->view()->setMinimumWidth(std::min(widest + 40, 984));
  name_->setCurrentText(typed);
  name_->setFocus();
}

bool KeyboardLogin::BothGiven() const {
  // The name needs a non-blank character, but any password text counts as given, even blanks
  // alone.
  return !Trim(FromQt(name_->currentText())).empty() && !password_->text().isEmpty();
}

void KeyboardLogin::Next() {
  if (calling() || loading_ || closed() || !BothGiven()) return;
  KioskGlobals& g = glo();
  g.SINGERNAME = CutText(FromQt(name_->currentText()), 80);
  g.PASSWORD = CutText(FromQt(password_->text()), 80);
  LoginToServer(ProfileTwin::kKeyboard);
}

void KeyboardLogin::Back() {
  if (calling() || closed()) return;
  HandOver(verb::kReset);
}

void KeyboardLogin::OnTick() { TickPromptAndBar(BothGiven()); }


}  // namespace quillmar::kiosk
