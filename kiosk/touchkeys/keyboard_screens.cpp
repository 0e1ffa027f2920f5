/*
 * Builds the two touch-keyboard screens on one shared base. KeyboardScreen places a prompt, a
 * read-only entry, a KeyboardPanel bound to that entry and a NavBar, and routes bar presses and
 * handled keys into the virtual Next, Back and OnKey. Each screen clears its global (SEARCHTEXT or
 * SINGERNAME) on open and allows NEXT only while NextAvailable accepts the engine's text. On NEXT
 * it stores the entry's value and hands over a verb. The search screen also turns CTRL then A into
 * an administrator request and checks the typed password before leaving secure mode.
 */
#include "kiosk/touchkeys/keyboard_screens.h"

#include "kiosk/keys/entry_rules.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// Pixel places on a 1024-pixel-wide screen; the bar is centred across that width at kNavTop.
constexpr int kNavTop = 560;
const QRect kPromptPlace(0, 48, 1024, 44);
const QRect kEntryPlace(112, 100, 800, 60);
const QRect kKeyboardPlace(24, 178, 976, 370);

}  // namespace

KeyboardScreen::KeyboardScreen(ScreenContext& ctx, std::string name, KeyboardKind kind, QWidget* parent)
    : PerformerScreen(ctx, std::move(name), parent) {
  prompt_ = AddText("", kPromptPlace, 26);
  prompt_->setObjectName("STRING1");
  entry_ = new QLineEdit(this);
  entry_->setObjectName("ASSTRING");
  entry_->setGeometry(kEntryPlace);
  // Read-only and without focus, so the panel is the only writer of the entry.
  entry_->setReadOnly(true);
  entry_->setFocusPolicy(Qt::NoFocus);
  entry_->setStyleSheet("font: bold 32px 'DejaVu Sans Mono';");
  keyboard_ = new KeyboardPanel(kind, this);
  keyboard_->setGeometry(kKeyboardPlace);
  keyboard_->set_entry(entry_);
  nav_ = new NavBar(NavBar::Set::Next, this);
  nav_->setObjectName("NAVIMAGE");
  nav_->move((1024 - nav_->width()) / 2, kNavTop);
  // NEXT starts greyed until the typed text qualifies.
  nav_->SetNextAvailable(false);
  connect(nav_, &NavBar::pressed, this, [this](NavBar::Region r) {
    // Any bar press counts as a touch, which stops the prompt blinking in OnTick.
    keyboard_->engine().Touch();
    if (r == NavBar::Region::Next) Next();
    if (r == NavBar::Region::Back) Back();
    if (r == NavBar::Region::Reset) HandOver(verb::kReset);
  });
  connect(keyboard_, &KeyboardPanel::keyHandled, this, [this](KeyEngine::Effect e) {
    // Once the screen has closed, a late key touch does nothing more.
    if (closed()) return;
    // Availability is brought up to date first, because OnKey decides by next_available whether
    // the NEXT key acts.
    UpdateNext();
    OnKey(e);
  });
}

void KeyboardScreen::UpdateNext() {
  // Not while the pointer rests on a region: its hover picture stays.
  if (nav_->hovered() == NavBar::Region::None) {
    nav_->SetNextAvailable(NextAvailable(keyboard_->engine().text()));
  }
}

void KeyboardScreen::OnKey(KeyEngine::Effect effect) {
  // The keyboard's NEXT key does what the NEXT region does, while the
  // region takes touches.
  if (effect == KeyEngine::Effect::kNext && nav_->next_available()) nav_->Press(NavBar::Region::Next);
}

void KeyboardScreen::OnTick() {
  UpdateNext();
  nav_->Tick(now_ms());
  // The prompt blinks until the performer first touches something.
  prompt_->setVisible(keyboard_->engine().touched() ? true : blink_.Step(now_ms()));
}

// --- SearchKeyboard ----------------------------------------------------------

SearchKeyboard::SearchKeyboard(ScreenContext& ctx, QWidget* parent)
    : KeyboardScreen(ctx, std::string(screen::kSearchKeyboard), KeyboardKind::kSearch, parent) {
  // The prompt takes SEARCHBY as it stands when the screen is made.
  prompt_->setText(Display(SearchPrompt()));
}

std::string SearchKeyboard::SearchPrompt() {
  return "Enter All or Part of the " + std::string(Clip(glo().SEARCHBY)) +
         " Name you wish to find, then touch NEXT.";
}

void SearchKeyboard::OnOpen() {
  glo().SEARCHTEXT.clear();
  ResetKeyboard();
}

void SearchKeyboard::ResetKeyboard() {
  keyboard_->engine().Reset();
  keyboard_->Refresh();
  UpdateNext();
}

void SearchKeyboard::OnKey(KeyEngine::Effect effect) {
  // The administrator request is handled here and not passed on, so CTRL then A never counts as a
  // NEXT.
  if (effect == KeyEngine::Effect::kAdminRequested) {
    AdminRequested();
    return;
  }
  KeyboardScreen::OnKey(effect);
}

void SearchKeyboard::AdminRequested() {
  KeyEngine& k = keyboard_->engine();
  glo().SEARCHTEXT.clear();
  // With no stored password there is nothing to ask for: secure mode is left at once and the
  // keyboard starts over, staying on this screen.
  if (Clip(glo().settings.ADMINPASSWORD).empty()) {
    LeaveSecureMode();
    ResetKeyboard();
    return;
  }
  prompt_->setText(Display(kAdminPasswordPrompt));
  // Admin mode is set before the reset, and the following password entry is typed in that mode.
  k.set_admin_mode(true);
  ResetKeyboard();
}

void SearchKeyboard::LeaveSecureMode() {
  // The password was compared here, so the frame does not ask again.
  glo().AdminVerified = 1;
  ctx().navigator.PostLeaveSecureMode();
}

void SearchKeyboard::Next() {
  KeyEngine& k = keyboard_->engine();
  // Next can be reached by pressing the bar's region directly, so the text is checked again here.
  if (!NextAvailable(k.text())) return;
  if (!k.admin_mode()) {
    // The stored value is EntryValue of the engine's text, never the entry, so the cursor mark is
    // never part of it.
    glo().SEARCHTEXT = EntryValue(k.text());
    HandOver(verb::kListSongs);
    return;
  }
  // The password the engine collected is compared, not the entry, which shows the typed characters
  // masked.
  if (!AdminPasswordMatches(k.password(), glo().settings.ADMINPASSWORD)) {
    MessageRequest box;
    box.text = kInvalidPassword;
    // The entry goes on once the box is answered.
    OpenBox(box, [this](int) {
      keyboard_->engine().ClearText();
      keyboard_->Refresh();
      UpdateNext();
    });
    return;
  }
  // On a match the keyboard drops admin mode, secure mode is left, and the screen starts over as a
  // plain search keyboard.
  k.set_admin_mode(false);
  LeaveSecureMode();
  glo().SEARCHTEXT.clear();
  ResetKeyboard();
  prompt_->setText(Display(SearchPrompt()));
}

void SearchKeyboard::Back() {
  // With logins active, BACK returns to the start screen; otherwise it resets.
  HandOver(glo().settings.LOGINACTIVATED != 0 ? verb::kDoStartScreen : verb::kReset);
}

// --- NameKeyboard ------------------------------------------------------------

NameKeyboard::NameKeyboard(ScreenContext& ctx, QWidget* parent)
    : KeyboardScreen(ctx, std::string(screen::kNameKeyboard), KeyboardKind::kName, parent) {
  prompt_->setText("Enter your NAME, then touch NEXT.");
}

void NameKeyboard::OnOpen() {
  glo().SINGERNAME.clear();
  keyboard_->engine().Reset();
  keyboard_->Refresh();
  UpdateNext();
}

void NameKeyboard::Next() {
  KeyEngine& k = keyboard_->engine();
  if (!NextAvailable(k.text())) return;
  KioskGlobals& g = glo();
  // A full name is demanded only when REQUIREFULLNAME is exactly 1.
  NameOutcome name = TakeStageName(k.text(), g.settings.REQUIREFULLNAME == 1);
  if (name.accepted) {
    g.SINGERNAME = name.name;
    HandOver(verb::kConfirm);
    return;
  }
  g.SINGERNAME.clear();
  // The reminder runs for 4 ticks; its callback clears both the global and the typed text so the
  // performer starts over.
  ShowMessageScreen(kFullNameReminderTouch, 4, [this] {
    glo().SINGERNAME.clear();
    KeyEngine& engine = keyboard_->engine();
    engine.ClearText();
    keyboard_->Refresh();
    UpdateNext();
  });
}

void NameKeyboard::Back() {
  // A rotation pick has no song list to return to, so BACK resets; a book song goes back to the
  // list.
  HandOver(glo().song.rotation() ? verb::kReset : verb::kListSongs);
}

// Each factory creates a new screen on the given parent for its screen name.
void RegisterKeyboardScreens(ScreenTable& table) {
  table.Register(screen::kSearchKeyboard,
                 [](ScreenContext& ctx, QWidget* parent) { return new SearchKeyboard(ctx, parent); });
  table.Register(screen::kNameKeyboard,
                 [](ScreenContext& ctx, QWidget* parent) { return new NameKeyboard(ctx, parent); });
}

}  // namespace quillmar::kiosk
