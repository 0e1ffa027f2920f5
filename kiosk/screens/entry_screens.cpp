/*
 * Builds the two typed-entry screens on a shared base that lays out the heading, prompt, entry
 * line and navigation bar, and on each tick refreshes NEXT, advances the bar and blinks the
 * prompt. SearchEntry stores the search text in the globals and hands over to the song list,
 * keeping its own inactivity countdown and broad-match hints. NameEntry checks the stage name and
 * either hands over to confirmation or shows a reminder. Each screen leaves through HandOver with
 * a verb, and RegisterEntryScreens adds both factories to the screen table.
 */
#include "kiosk/screens/entry_screens.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "kiosk/keys/entry_rules.h"
#include "kiosk/screens/fit_text.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The constructor reads exactly six lines from whichever table it picks, so both tables must keep
// six entries.
const char* const kTitleHints[] = {
    "Broadmatch searches allow you to search for songs with greater flexability. ",
    "Your search will result in a list of Song Titles that contain ALL of the keywords you provide in ANY order.",
    "EXAMPLE: Using the keywords \"My Way\" will find \"My Way\" as well as \"Always On My Mind\". If you wish to narrow your",
    "search results to songs containing \"My Way\" in exact order, simply enclose the keywords in quotes EX:\"My Way\"",
    "POWER USER HINT: You may further narrow your Search Results by adding part of the desired Artist Name and/or the Brand/Version!",
    "EXAMPLE: Using the extended keywords \"My Way Dravio CB\" will locate the \"CB\" version of \"My Way\" by \"Dravio Kestrune\".",
};
// Used only when the clipped SEARCHBY is exactly "Artist"; any other value gets the title hints.
const char* const kArtistHints[] = {
    "Broadmatch searches allow you to search for songs with greater flexability. ",
    "Your search will result in a list of Artist Names that contain ALL of the keywords you provide in ANY order.",
    "EXAMPLE: Using the keywords \"Dravio Kestrune\" will find \"Dravio Kestrune\" as well as \"Kestrune, Dravio\". If you wish to narrow your",
    "search results to songs containing \"Dravio Kestrune\" in exact order, simply enclose the keywords in quotes EX: \"Dravio Kestrune\"",
    "POWER USER HINT: You may further narrow your Search Results by adding part of the desired Song Title and/or the Brand/Version!",
    "EXAMPLE: Using the extended keywords \"My Way Dravio CB\" will locate the \"CB\" version of \"My Way\" by \"Dravio Kestrune\".",
};

}  // namespace

EntryScreen::EntryScreen(ScreenContext& ctx, std::string name, QWidget* parent)
    : PerformerScreen(ctx, std::move(name), parent) {
  heading_ = AddText("", QRect(0, 40, 1024, 50), 36, "#ffc43d");
  heading_->setObjectName("STRING2");
  prompt_ = AddText("", QRect(0, 110, 1024, 44), 24);
  prompt_->setObjectName("STRING1");
  entry_ = new QLineEdit(this);
  entry_->setObjectName("ASSTRING");
  // The entry takes at most 250 characters, and 162 + 700 + 162 centres it on the 1024-pixel
  // width.
  entry_->setMaxLength(250);
  entry_->setGeometry(162, 170, 700, 56);
  entry_->setStyleSheet("font: bold 30px 'DejaVu Sans';");
  nav_ = AddNavBar(NavBar::Set::Next, [this] { Next(); }, [this] { Back(); });
  // NEXT starts unavailable; OnTick sets it from NextAvailableNow().
  nav_->SetNextAvailable(false);
  TakeEnterFrom(entry_);
}

std::string EntryScreen::Text() const { return FromQt(entry_->text()); }

void EntryScreen::OnTick() {
  // While a region of the bar is hovered, NEXT keeps its last availability.
  if (nav_->hovered() == NavBar::Region::None) nav_->SetNextAvailable(NextAvailableNow());
  nav_->Tick(now_ms());
  // With the default 6 on and 1 off, at 100 ms ticks, the prompt shows for 600 ms and hides for
  // 100 ms.
  prompt_->setVisible(blink_.Step(now_ms()));
}

void EntryScreen::EnterPressed() {
  // Next() checks the text again, so Enter never bypasses that check.
  if (EnterActsAsNext(Text())) Next();
}

// --- SearchEntry -------------------------------------------------------------

SearchEntry::SearchEntry(ScreenContext& ctx, QWidget* parent)
    : EntryScreen(ctx, std::string(screen::kSearchEntry), parent) {
  KioskGlobals& g = glo();
  std::string by(Clip(g.SEARCHBY));
  prompt_->setText(Display("Enter All or Part of the " + by + " Name you wish to find, then click NEXT."));
  heading_->setText(Display(by + " Search"));
  // The entry stays disabled until the third tick.
  entry_->setEnabled(false);  // keys typed before the screen settled are not taken
  // The search entry keeps a countdown of its own (see OnTick).
  SetIdleRule(IdleRule::None);

  // The hints fill the room between the entry and the navigation bar, in
  // text as small as reads from a metre away.
  hints_ = new QWidget(this);
  hints_->setObjectName("HINTGROUP");
  hints_->setGeometry(24, 234, 976, 320);
  hints_->setStyleSheet("QWidget#HINTGROUP { border: 2px solid #9fc3ff; }");
  auto* layout = new QVBoxLayout(hints_);
  layout->setContentsMargins(10, 6, 10, 6);
  layout->setSpacing(3);
  auto* title = new FitLabel(Display("BroadMatch Search Hints/Instructions"), ScreenFont(kReadablePixels), hints_);
  title->setStyleSheet("color: #ffc43d;");
  layout->addWidget(title);
  const char* const* lines = by == "Artist" ? kArtistHints : kTitleHints;
  for (int i = 0; i < 6; ++i) {
    auto* l = new FitLabel(Display(lines[i]), ScreenFont(kReadablePixels, false), hints_);
    l->setWordWrap(true);
    l->setStyleSheet("color: white;");
    layout->addWidget(l);
  }
  layout->addStretch(1);
  // The hints show only when BROADMATCH is 0.
  hints_->setVisible(g.settings.BROADMATCH == 0);
}

void SearchEntry::OnOpen() {
  // Both the stored search text and the entry are cleared, so an earlier search never carries
  // over.
  glo().SEARCHTEXT.clear();
  entry_->clear();
}

void SearchEntry::OnTick() {
  // The count runs from construction and equals 3 only once, so later ticks never pull focus back
  // to the entry.
  if (++ticks_ == 3) {
    entry_->setEnabled(true);
    entry_->setFocus();
  }
  // Its inactivity line is blank while the performer is active, counts
  // down after "ResetTime" idle seconds, and blinks with the prompt.
  const int idle = ctx().idle_seconds ? ctx().idle_seconds() : 0;
  const int limit = glo().settings.RESETTIME;
  // With RESETTIME 60 and 65 idle seconds, the line reads "...reset in 5 seconds!". At 60 or fewer
  // idle seconds it is blank.
  reset_line()->setText(idle > limit ? Display(std::string(kInactivityAlert) + std::to_string(limit + 10 - idle) +
                                               " seconds!")
                                     : QString());
  // With RESETTIME 60, the reset comes at 70 idle seconds, and the return skips the base tick.
  if (idle >= limit + 10) {
    HandOver(verb::kReset);
    return;
  }
  EntryScreen::OnTick();
  // This must follow the base OnTick, which steps blink_, so that both lines share the same phase.
  reset_line()->setVisible(blink_.shown());
}

bool SearchEntry::NextAvailableNow() { return NextAvailable(Text()); }

bool SearchEntry::EntryKey(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left) {
    Back();
    return true;
  }
  if (event->key() == Qt::Key_Right) {
    Next();  // only while NEXT is available
    return true;
  }
  return false;
}

void SearchEntry::keyPressEvent(QKeyEvent* event) {
  // Also before the entry takes keys.
  if (EntryKey(event)) {
    event->accept();
    return;
  }
  // Keys other than the arrows go to the base handling.
  EntryScreen::keyPressEvent(event);
}

void SearchEntry::Next() {
  // The closed() guard keeps a second NEXT from handing over twice, and the recheck makes Right
  // arrow and Enter do nothing while the text is too short.
  if (closed() || !NextAvailable(Text())) return;
  // What is stored is EntryValue() of the text, not the raw text.
  glo().SEARCHTEXT = EntryValue(Text());
  HandOver(verb::kListSongs);
}

void SearchEntry::Back() {
  if (closed()) return;
  // LOGINACTIVATED 1 goes back to the start screen; any other value resets.
  HandOver(glo().settings.LOGINACTIVATED == 1 ? verb::kDoStartScreen : verb::kReset);
}

// --- NameEntry ---------------------------------------------------------------

NameEntry::NameEntry(ScreenContext& ctx, QWidget* parent)
    : EntryScreen(ctx, std::string(screen::kNameEntry), parent) {
  const bool full = glo().settings.REQUIREFULLNAME == 1;
  prompt_->setText(full ? "Enter your FULL NAME, then click NEXT." : "Enter your NAME, then click NEXT.");
  heading_->setText(full ? "Please enter your FULL Name" : "Please enter your Name");
}

void NameEntry::OnOpen() {
  KioskGlobals& g = glo();
  g.SINGERNAME.clear();
  // The release and opt-in steps are asked after every name entry.
  g.RELEASEACCEPTED = 0;
  g.OPTINDONE = 0;
  entry_->clear();
  entry_->setFocus();
}

bool NameEntry::NextAvailableNow() {
  return NextAvailable(Text(), glo().settings.REQUIREFULLNAME == 1);
}

void NameEntry::Next() {
  // Nothing happens while the reminder shows, so repeated NEXT presses cannot stack messages.
  if (closed() || message()) return;
  KioskGlobals& g = glo();
  NameOutcome name = TakeStageName(Text(), g.settings.REQUIREFULLNAME == 1);
  if (name.accepted) {
    g.SINGERNAME = name.name;
    HandOver(verb::kConfirm);
    return;
  }
  // A rejected name is cleared at once. When the reminder's callback runs, it clears the name and
  // the entry again and refocuses the entry.
  g.SINGERNAME.clear();
  ShowMessageScreen(kFullNameReminder, 4, [this] {
    glo().SINGERNAME.clear();
    entry_->clear();
    entry_->setFocus();
  });
}

void NameEntry::Back() {
  // While a rotation is set, BACK resets; otherwise it returns to the song list.
  HandOver(glo().song.rotation() ? verb::kReset : verb::kListSongs);
}

// Each factory creates its screen with the given context and parent, under the screen's name.
void RegisterEntryScreens(ScreenTable& table) {
  table.Register(screen::kSearchEntry,
                 [](ScreenContext& ctx, QWidget* parent) { return new SearchEntry(ctx, parent); });
  table.Register(screen::kNameEntry,
                 [](ScreenContext& ctx, QWidget* parent) { return new NameEntry(ctx, parent); });
}

}  // namespace quillmar::kiosk
