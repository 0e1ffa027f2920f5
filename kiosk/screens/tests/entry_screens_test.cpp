// The physical-keyboard entry screens.
#include "kiosk/screens/entry_screens.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include "kiosk/keys/entry_rules.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

// sendEvent delivers Return synchronously to the screen itself, skipping the entry widget; the
// later tests use QTest::keyClick on the entry to go through it.
void Enter(QWidget* w) {
  QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Open clears SEARCHTEXT and builds the heading and prompt from SEARCHBY. The entry stays disabled
// for the first two ticks.
TEST(SearchEntryTest, EntryOpensAtTheThirdTickAndNextNeedsTwoCharacters) {
  testing::ScreenFixture f;
  f.glo.SEARCHBY = "Title";
  f.glo.SEARCHTEXT = "old";
  auto* s = new SearchEntry(f.ctx, &f.stage);
  s->Open();
  EXPECT_EQ(f.glo.SEARCHTEXT, "");
  EXPECT_EQ(s->heading()->text().toStdString(), "Title Search");
  EXPECT_EQ(s->prompt()->text().toStdString(),
            "Enter All or Part of the Title Name you wish to find, then click NEXT.");
  EXPECT_TRUE(s->hints()->isVisibleTo(s));
  EXPECT_FALSE(s->entry()->isEnabled());
  s->Tick();
  s->Tick();
  EXPECT_FALSE(s->entry()->isEnabled());
  s->Tick();
  EXPECT_TRUE(s->entry()->isEnabled());

  // One character leaves NEXT unavailable; two make it available, checked after the next tick.
  s->entry()->setText("a");
  s->Tick();
  EXPECT_FALSE(s->nav()->next_available());
  s->entry()->setText("ab");
  s->Tick();
  EXPECT_TRUE(s->nav()->next_available());
  // With "ab", NEXT is available but Return needs three characters, so no verb is posted.
  Enter(s);  // Enter needs three characters
  EXPECT_TRUE(f.navigator.verbs.empty());
  s->entry()->setText("  my way ");
  // The text is trimmed on both sides before it is stored: "  my way " becomes "my way".
  Enter(s);
  EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"ListSongs"});
  EXPECT_EQ(f.glo.SEARCHTEXT, "my way");
}

TEST(SearchEntryTest, HintsOnlyWithBroadMatchAndBackByMode) {
  struct Case {
    std::uint8_t broadmatch, profiles;
    bool hints;
    std::string back;
  };
  // BROADMATCH 0 shows the hints and 1 hides them. BACK posts "Reset" without profiles and
  // "DoStartScreen" with them.
  for (const Case& c : {Case{0, 0, true, "Reset"}, Case{1, 1, false, "DoStartScreen"}}) {
    testing::ScreenFixture f;
    f.glo.SEARCHBY = "Artist";
    f.glo.settings.BROADMATCH = c.broadmatch;
    f.glo.settings.LOGINACTIVATED = c.profiles;
    auto* s = new SearchEntry(f.ctx, &f.stage);
    s->Open();
    EXPECT_EQ(s->hints()->isVisibleTo(s), c.hints);
    s->Back();
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.back});
  }
}

TEST(SearchEntryTest, OwnInactivityAlertBlinksWithThePrompt) {
  testing::ScreenFixture f;
  f.glo.SEARCHBY = "Title";
  auto* s = new SearchEntry(f.ctx, &f.stage);
  s->Open();
  // Active: the line is blank, but blinks with the prompt all the same.
  f.idle = 3;
  for (int i = 0; i < 7; ++i) {
    s->Tick();
    EXPECT_EQ(s->reset_line()->text().toStdString(), "");
    EXPECT_EQ(s->reset_line()->isVisibleTo(s), s->prompt()->isVisibleTo(s));
  }
  // The idle value stays fixed, so the countdown text is the same on every tick. The wording is
  // this screen's own "ALERT", not the shared "DETECTED" line.
  f.idle = 11;
  for (int i = 0; i < 7; ++i) {
    s->Tick();
    EXPECT_EQ(s->reset_line()->text().toStdString(),
              "INACTIVITY ALERT: System will automatically reset in 9 seconds!");
    EXPECT_EQ(s->reset_line()->isVisibleTo(s), s->prompt()->isVisibleTo(s)) << i;
  }
  f.idle = 0;  // a key: blank at the next event
  s->Tick();
  EXPECT_EQ(s->reset_line()->text().toStdString(), "");
  EXPECT_TRUE(f.navigator.verbs.empty());
  // 20 idle seconds is the reset deadline here.
  f.idle = 20;
  s->Tick();
  EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Reset"});
}

TEST(NameEntryTest, NameRulesAndReminder) {
  testing::ScreenFixture f;
  // With REQUIREFULLNAME 1, Open clears SINGERNAME, RELEASEACCEPTED and OPTINDONE, and the heading
  // asks for the full name.
  f.glo.settings.REQUIREFULLNAME = 1;
  f.glo.RELEASEACCEPTED = f.glo.OPTINDONE = 1;
  f.glo.SINGERNAME = "Previous";
  auto* s = new NameEntry(f.ctx, &f.stage);
  s->Open();
  EXPECT_EQ(f.glo.SINGERNAME, "");
  EXPECT_EQ(f.glo.RELEASEACCEPTED + f.glo.OPTINDONE, 0);
  EXPECT_EQ(s->heading()->text().toStdString(), "Please enter your FULL Name");
  s->entry()->setText("Bob");
  s->Tick();
  EXPECT_FALSE(s->nav()->next_available());  // a full name needs a blank
  // Return with a name lacking a blank shows kFullNameReminder instead of handing over.
  Enter(s);
  ASSERT_NE(s->message(), nullptr);
  EXPECT_EQ(s->message()->text(), kFullNameReminder);
  // Four ticks close the reminder; the entry is empty afterwards, so it has been cleared.
  for (int i = 0; i < 4; ++i) s->message()->Tick();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(s->entry()->text().isEmpty());
  s->entry()->setText("Mary Jo.");
  // "Mary Jo." has a blank and is accepted; the trailing period is stripped before it is stored in
  // SINGERNAME.
  s->Tick();
  EXPECT_TRUE(s->nav()->next_available());
  s->nav()->Press(NavBar::Region::Next);
  EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Confirm"});
  EXPECT_EQ(f.glo.SINGERNAME, "Mary Jo");
}

TEST(NameEntryTest, BackGoesToTheListOrResetsAfterARotationRequest) {
  struct Case {
    std::string title, verb;
  };
  for (const Case& c : {Case{"My Way", "ListSongs"}, Case{kRotationTitle, "Reset"}}) {
    testing::ScreenFixture f;
    // A rotation request has its own title, kRotationTitle; BACK from the name then resets instead
    // of returning to the list.
    f.glo.song = c.title == kRotationTitle ? ChosenSong::Rotation() : ChosenSong::Book(5, c.title, "");
    auto* s = new NameEntry(f.ctx, &f.stage);
    s->Open();
    s->Back();
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.verb});
  }
}

// One press of Return in the entry is one step: the entry hands the key to
// its screen, which alone acts on it, and does nothing once it has handed
// over or while its reminder shows.
TEST(EntryScreensTest, OneReturnIsOneStep) {
  struct Case {
    const char* screen;
    std::uint8_t full_name;
    const char* typed;
    std::vector<std::string> verbs;
    int reminders;
  };
  const Case cases[] = {
      {"SearchEntry", 0, "my way", {"ListSongs"}, 0},
      {"NameEntry", 0, "Bob Smith.", {"Confirm"}, 0},
      {"NameEntry", 1, "Bob", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    testing::ScreenFixture f;
    f.glo.SEARCHBY = "Title";
    f.glo.settings.REQUIREFULLNAME = c.full_name;
    // The cast gives the two branches of the conditional a common type.
    EntryScreen* s = std::string(c.screen) == "SearchEntry" ? static_cast<EntryScreen*>(new SearchEntry(f.ctx, &f.stage))
                                                             : new NameEntry(f.ctx, &f.stage);
    s->Open();
    // Three ticks enable the search entry; the name entry gets the same ticks so both start alike.
    for (int i = 0; i < 3; ++i) s->Tick();  // the search entry takes keys from the third
    s->entry()->setText(c.typed);
    // The key goes to the entry widget, which must pass it on so that the screen acts on it
    // exactly once.
    QTest::keyClick(s->entry(), Qt::Key_Return);
    EXPECT_EQ(f.navigator.verbs, c.verbs);
    EXPECT_EQ(static_cast<int>(s->findChildren<MessageScreen*>().size()), c.reminders);
    // Nothing more once the screen has handed over (or while its reminder
    // shows).
    s->Next();
    EXPECT_EQ(f.navigator.verbs, c.verbs);
    EXPECT_EQ(static_cast<int>(s->findChildren<MessageScreen*>().size()), c.reminders);
  }
}

// Left is BACK; Right is NEXT while NEXT is available, also in the entry,
// which would otherwise move its caret.
TEST(SearchEntryTest, LeftIsBackAndRightIsNext) {
  struct Case {
    std::uint8_t profiles;
    const char* typed;
    Qt::Key key;
    std::vector<std::string> verbs;
  };
  // Right with one character does nothing because NEXT is unavailable. Left posts the BACK verb
  // whatever was typed, even with an empty entry.
  const Case cases[] = {
      {0, "a", Qt::Key_Right, {}},
      {0, "ab", Qt::Key_Right, {"ListSongs"}},
      {0, "ab", Qt::Key_Left, {"Reset"}},
      {1, "", Qt::Key_Left, {"DoStartScreen"}},
  };
  for (const Case& c : cases) {
    testing::ScreenFixture f;
    f.glo.SEARCHBY = "Artist";
    f.glo.settings.LOGINACTIVATED = c.profiles;
    auto* s = new SearchEntry(f.ctx, &f.stage);
    s->Open();
    for (int i = 0; i < 3; ++i) s->Tick();
    s->entry()->setText(c.typed);
    QTest::keyClick(s->entry(), c.key);
    EXPECT_EQ(f.navigator.verbs, c.verbs) << c.typed << " " << c.key;
    // SEARCHTEXT holds the typed text only when the search went ahead.
    if (c.verbs == std::vector<std::string>{"ListSongs"}) {
      EXPECT_EQ(f.glo.SEARCHTEXT, c.typed);
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk
