// The search and name keyboard screens: NEXT and its availability, BACK,
// the name rules, and CTRL then A for the administrator.
#include "kiosk/touchkeys/keyboard_screens.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "common/password_hash.h"
#include "kiosk/keys/entry_rules.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "platform/message_box.h"

namespace quillmar::kiosk {
namespace {

using Strings = std::vector<std::string>;

// Touches the character keys that show the characters of `text` now, and
// SPACE for a blank.
void Type(KeyboardPanel* k, std::string_view text) {
  for (char c : text) {
    if (c == ' ') {
      k->special_key(SpecialKey::kSpace)->click();
      continue;
    }
    bool found = false;
    for (int key = 1; key <= kCharacterKeys && !found; ++key) {
      // The caption is compared exactly, so the character's case must match what the keys show
      // now, and '&', captioned "&&", is never found.
      if (k->character_key(key)->text() == QString(QChar(c))) {
        k->character_key(key)->click();
        found = true;
      }
    }
    // A character no key shows fails the test but the remaining characters are still typed.
    EXPECT_TRUE(found) << "no key shows " << c;
  }
}

void Press(KeyboardPanel* k, SpecialKey key) { k->special_key(key)->click(); }

// Installs scripted message boxes for one test.
struct Boxes {
  // The script is installed for the object's lifetime; declared before the fixture, it outlives
  // the screens the fixture holds.
  ScriptedMessages script;
  Boxes() { SetMessageProvider(&script); }
  ~Boxes() { SetMessageProvider(nullptr); }
};

TEST(SearchKeyboardTest, OpensBlankAndNextTakesTheTrimmedText) {
  testing::ScreenFixture f;
  f.glo.SEARCHBY = "Artist";
  // A stale value, to show that opening clears it.
  f.glo.SEARCHTEXT = "old";
  auto* s = new SearchKeyboard(f.ctx, &f.stage);
  s->Open();
  EXPECT_EQ(f.glo.SEARCHTEXT, "");
  EXPECT_EQ(s->prompt()->text().toStdString(),
            "Enter All or Part of the Artist Name you wish to find, then touch NEXT.");
  EXPECT_FALSE(s->nav()->next_available());

  // The prompt blinks until the first touch, then stays.
  for (int i = 0; i < 7; ++i) s->Tick();
  EXPECT_FALSE(s->prompt()->isVisibleTo(s));
  Type(s->keyboard(), "M");
  for (int i = 0; i < 7; ++i) {
    s->Tick();
    EXPECT_TRUE(s->prompt()->isVisibleTo(s));
  }

  // One character: NEXT is greyed and the NEXT key does nothing.
  Press(s->keyboard(), SpecialKey::kNext);
  EXPECT_FALSE(s->nav()->next_available());
  EXPECT_TRUE(f.navigator.verbs.empty());
  // Shift turns off after M, so the keys show lower case; the trailing SPACE stays in the entry
  // but not in the value.
  Type(s->keyboard(), "y Way ");
  EXPECT_EQ(s->entry()->text().toStdString(), "My Way _");
  EXPECT_TRUE(s->nav()->next_available());
  Press(s->keyboard(), SpecialKey::kNext);
  EXPECT_EQ(f.navigator.verbs, Strings{"ListSongs"});
  EXPECT_EQ(f.glo.SEARCHTEXT, "My Way");  // no cursor mark, no blanks around
  EXPECT_TRUE(s->closed());
}

TEST(SearchKeyboardTest, SearchTextKeepsItsFirstEightyCharacters) {
  testing::ScreenFixture f;
  auto* s = new SearchKeyboard(f.ctx, &f.stage);
  s->Open();
  // After the first capital, shift is off and the keys show "b"; 120 characters are typed, and
  // only the first 80 reach SEARCHTEXT.
  for (int i = 0; i < 120; ++i) Type(s->keyboard(), i == 0 ? "A" : "b");
  // The region is pressed directly, the way a touch on the bar reaches Next.
  s->nav()->Press(NavBar::Region::Next);
  EXPECT_EQ(f.glo.SEARCHTEXT, "A" + std::string(79, 'b'));
}

TEST(KeyboardScreensTest, BackAndResetHandOverByModeAndSong) {
  struct Case {
    const char* screen;
    std::uint8_t profiles;
    std::string title;
    NavBar::Region region;
    std::string verb;
  };
  // profiles becomes LOGINACTIVATED, and a title equal to kRotationTitle picks a rotation song
  // instead of a book song.
  const Case cases[] = {
      {"SearchKeyboard", 0, "", NavBar::Region::Back, "Reset"},
      {"SearchKeyboard", 1, "", NavBar::Region::Back, "DoStartScreen"},
      {"SearchKeyboard", 1, "", NavBar::Region::Reset, "Reset"},
      {"NameKeyboard", 0, "My Way", NavBar::Region::Back, "ListSongs"},
      {"NameKeyboard", 0, kRotationTitle, NavBar::Region::Back, "Reset"},
      {"NameKeyboard", 0, "My Way", NavBar::Region::Reset, "Reset"},
  };
  ScreenTable table;
  RegisterKeyboardScreens(table);
  for (const Case& c : cases) {
    testing::ScreenFixture f;
    f.glo.settings.LOGINACTIVATED = c.profiles;
    f.glo.song = c.title == kRotationTitle ? ChosenSong::Rotation() : ChosenSong::Book(5, c.title, "");
    // Created through the registered factories, so the names the table maps are exercised as well.
    auto* s = static_cast<KeyboardScreen*>(table.Create(c.screen, f.ctx, &f.stage));
    s->Open();
    s->nav()->Press(c.region);
    EXPECT_EQ(f.navigator.verbs, Strings{c.verb}) << c.screen << " " << c.title;
  }
}

TEST(SearchKeyboardTest, CtrlThenAWithoutPasswordLeavesSecureModeAtOnce) {
  testing::ScreenFixture f;
  auto* s = new SearchKeyboard(f.ctx, &f.stage);
  s->Open();
  // After "A" the keys show lower case, so CTRL is followed by the "a" key that shows then.
  Type(s->keyboard(), "Ab");
  Press(s->keyboard(), SpecialKey::kCtrl);
  Type(s->keyboard(), "a");
  EXPECT_EQ(f.navigator.leave_requests, 1);
  EXPECT_EQ(f.glo.AdminVerified, 1);
  EXPECT_EQ(s->keyboard()->engine().text(), "");  // the keyboard starts over
  EXPECT_FALSE(s->keyboard()->engine().admin_mode());
  EXPECT_FALSE(s->closed());  // and stays a search keyboard
  EXPECT_TRUE(f.navigator.verbs.empty());
}

TEST(SearchKeyboardTest, AdministratorPasswordIsCheckedOnTheKeyboard) {
  Boxes boxes;
  testing::ScreenFixture f;
  f.glo.SEARCHBY = "Title";
  // A hashed password is stored, so the keyboard must compare the typed text against a hash.
  f.glo.settings.ADMINPASSWORD = HashPassword("Secret");
  ASSERT_FALSE(f.glo.settings.ADMINPASSWORD.empty());
  auto* s = new SearchKeyboard(f.ctx, &f.stage);
  s->Open();
  KeyboardPanel* k = s->keyboard();
  Press(k, SpecialKey::kCtrl);
  Type(k, "A");
  EXPECT_EQ(s->prompt()->text().toStdString(), kAdminPasswordPrompt);
  EXPECT_EQ(f.navigator.leave_requests, 0);

  // A single character cannot be given: NEXT needs two.
  Type(k, "S");
  EXPECT_EQ(s->entry()->text().toStdString(), "*_");
  Press(k, SpecialKey::kNext);
  // One character is too short for NEXT, so no box appears.
  EXPECT_TRUE(boxes.script.shown().empty());

  // A character removed with Backspace is not part of the password.
  Type(k, "ecrx");
  Press(k, SpecialKey::kBackspace);
  Type(k, "et");
  EXPECT_EQ(s->entry()->text().toStdString(), "******_");
  // Wrong: the box, then an empty field; the entry goes on.
  Press(k, SpecialKey::kBackspace);
  Press(k, SpecialKey::kNext);
  ASSERT_EQ(boxes.script.shown().size(), 1u);
  EXPECT_EQ(boxes.script.shown()[0].text, kInvalidPassword);
  EXPECT_EQ(boxes.script.shown()[0].buttons, Strings{"&OK"});
  // After the box the field starts over at cursor 1, still in admin mode and without leaving
  // secure mode.
  EXPECT_EQ(k->engine().text(), "");
  EXPECT_EQ(k->engine().cursor(), 1);
  EXPECT_TRUE(k->engine().admin_mode());
  EXPECT_EQ(f.navigator.leave_requests, 0);

  // Right, in other letter case (shift off for every letter).
  Press(k, SpecialKey::kShift);
  Type(k, "secret");
  Press(k, SpecialKey::kNext);
  // Still one box: the right password shows none.
  EXPECT_EQ(boxes.script.shown().size(), 1u);
  EXPECT_EQ(f.navigator.leave_requests, 1);
  EXPECT_EQ(f.glo.AdminVerified, 1);
  EXPECT_FALSE(k->engine().admin_mode());
  EXPECT_EQ(k->engine().text(), "");
  EXPECT_EQ(s->prompt()->text().toStdString(),
            "Enter All or Part of the Title Name you wish to find, then touch NEXT.");
  EXPECT_TRUE(f.navigator.verbs.empty());
  EXPECT_FALSE(s->closed());
}

TEST(NameKeyboardTest, OneWordNameWithFullNameRequiredShowsTheReminderAndStartsOver) {
  testing::ScreenFixture f;
  f.glo.settings.REQUIREFULLNAME = 1;
  // A stale name, to show that opening clears it.
  f.glo.SINGERNAME = "Previous";
  auto* s = new NameKeyboard(f.ctx, &f.stage);
  s->Open();
  EXPECT_EQ(f.glo.SINGERNAME, "");
  EXPECT_EQ(s->prompt()->text().toStdString(), "Enter your NAME, then touch NEXT.");
  // One word with a full name required is refused on NEXT, and the reminder screen opens instead.
  Type(s->keyboard(), "Bob");
  Press(s->keyboard(), SpecialKey::kNext);
  ASSERT_NE(s->message(), nullptr);
  EXPECT_EQ(s->message()->text(), kFullNameReminderTouch);
  // Three ticks leave the reminder up with the text kept; the fourth ends it, and the posted
  // deferred deletions are delivered before the keyboard is checked.
  for (int i = 0; i < 3; ++i) s->message()->Tick();
  EXPECT_EQ(s->keyboard()->engine().text(), "Bob");  // still showing the reminder
  s->message()->Tick();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(s->keyboard()->engine().text(), "");
  EXPECT_EQ(s->keyboard()->engine().cursor(), 1);
  // Starting over also turns shift back on and puts the cursor at 1, as at opening.
  EXPECT_TRUE(s->keyboard()->engine().shift());
  EXPECT_EQ(s->entry()->text().toStdString(), "_");
  EXPECT_EQ(f.glo.SINGERNAME, "");
  EXPECT_TRUE(f.navigator.verbs.empty());

  // The trailing period is typed but is not part of the stored stage name.
  Type(s->keyboard(), "Mary Jo.");
  Press(s->keyboard(), SpecialKey::kNext);
  EXPECT_EQ(f.navigator.verbs, Strings{"Confirm"});
  EXPECT_EQ(f.glo.SINGERNAME, "Mary Jo");
}

TEST(NameKeyboardTest, NameOfEightyCharactersAtMost) {
  testing::ScreenFixture f;
  auto* s = new NameKeyboard(f.ctx, &f.stage);
  s->Open();
  // A leading blank is typed first; the stored name has no blank before the J and keeps 80
  // characters of the 100 typed.
  Type(s->keyboard(), " ");
  for (int i = 0; i < 100; ++i) Type(s->keyboard(), i == 0 ? "J" : "o");
  s->nav()->Press(NavBar::Region::Next);
  EXPECT_EQ(f.glo.SINGERNAME, "J" + std::string(79, 'o'));
}

}  // namespace
}  // namespace quillmar::kiosk
