// The start menu and the release and opt-in steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <fstream>
#include <memory>
#include <sstream>

#include <QTest>

#include "kiosk/keys/email_list.h"
#include "kiosk/keys/entry_rules.h"
#include "kiosk/screens/about_window.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/release_screens.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

// The history button follows profiles. The rotation button needs ALLOWADDROTATION and, with
// profiles on, is hidden once the singer's name is on RotationNames; without profiles it shows
// even then. The greeting shows the name trimmed, "Mary Jo".
TEST(StartScreenTest, WhatTheMenuShows) {
  struct Case {
    std::uint8_t profiles, allow_rotation;
    bool already_sent;
    bool history, rotation;
    std::string greeting;
  };
  const Case cases[] = {
      {0, 0, false, false, false, "Please make a selection below..."},
      {0, 1, false, false, true, "Please make a selection below..."},
      {0, 1, true, false, true, "Please make a selection below..."},  // always without profiles
      {1, 0, false, true, false, "Are you Mary Jo? If not click here."},
      {1, 1, false, true, true, "Are you Mary Jo? If not click here."},
      {1, 1, true, true, false, "Are you Mary Jo? If not click here."},  // sent a request already
  };
  for (const Case& c : cases) {
    testing::ScreenFixture f;
    f.glo.settings.LOGINACTIVATED = c.profiles;
    f.glo.settings.ALLOWADDROTATION = c.allow_rotation;
    f.glo.SINGERNAME = "  Mary Jo ";
    if (c.already_sent) f.glo.RotationNames = {"Someone", "  Mary Jo "};
    auto* s = new StartScreen(f.ctx, &f.stage);
    s->Open();
    EXPECT_EQ(s->history_button()->isVisibleTo(s), c.history) << int(c.profiles);
    EXPECT_EQ(s->rotation_button()->isVisibleTo(s), c.rotation) << int(c.profiles) << c.already_sent;
    EXPECT_TRUE(s->title_button()->isVisibleTo(s));
    EXPECT_EQ(s->greeting()->text().toStdString(), c.greeting);
    EXPECT_EQ(s->logo_name(), "~logo.bmp");
  }
}

// Buttons are found by object name. The history and rotation buttons leave SEARCHBY empty. The
// song is preset to a locked listed selection so that ADDROTATION must replace it completely:
// equal to ChosenSong::Rotation, number 0, not locked.
TEST(StartScreenTest, EachButtonHandsOverWithItsValues) {
  struct Case {
    const char* button;
    std::string verb, search_by;
  };
  for (const Case& c : {Case{"BUTTON1", "Search", "Title"}, Case{"BUTTON2", "Search", "Artist"},
                        Case{"BUTTON3", "ListSongs", "All"}, Case{"BUTTON4", "ListHistory", ""},
                        Case{"ADDROTATION", "Request", ""}}) {
    testing::ScreenFixture f;
    f.glo.settings.LOGINACTIVATED = 1;
    f.glo.settings.ALLOWADDROTATION = 1;
    f.glo.song = ChosenSong::Listed(42, "Angel", "Shaggy", "SC1", true);
    auto* s = new StartScreen(f.ctx, &f.stage);
    s->Open();
    s->findChild<QPushButton*>(c.button)->click();
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.verb}) << c.button;
    EXPECT_EQ(f.glo.SEARCHBY, c.search_by) << c.button;
    EXPECT_TRUE(s->closed());
    if (c.verb == "Request") {
      EXPECT_EQ(f.glo.song, ChosenSong::Rotation());
      EXPECT_EQ(f.glo.song.title, kRotationTitle);
      EXPECT_EQ(f.glo.song.request_number(), 0);
      EXPECT_FALSE(f.glo.song.locked());
    }
  }
}

// A kiosk with a keyboard and no pointer: the first button has the focus
// when the menu opens, Tab and the arrows walk the buttons, Space and Enter
// choose. A touch screen's buttons take no focus.
TEST(StartScreenTest, AKeyboardWalksTheButtons) {
  struct Case {
    std::uint8_t profiles;
    std::vector<Qt::Key> keys;
    std::string verb, search_by;
  };
  // With profiles off, Tab and the arrows move from Title to Artist and to the third button. With
  // profiles on, the walk Right, Right, Down, Up, Down lands on the history button.
  const Case cases[] = {
      {0, {Qt::Key_Space}, "Search", "Title"},
      {0, {Qt::Key_Tab, Qt::Key_Return}, "Search", "Artist"},
      {0, {Qt::Key_Down, Qt::Key_Right, Qt::Key_Space}, "ListSongs", "All"},
      {1, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up, Qt::Key_Down, Qt::Key_Return}, "ListHistory", ""},
  };
  for (const Case& c : cases) {
    testing::ScreenFixture f;
    f.glo.settings.KEYMETHOD = 0;
    f.glo.settings.LOGINACTIVATED = c.profiles;
    // The stage must be the active window; otherwise hasFocus and focusWidget report no focus and
    // the keys go nowhere.
    f.stage.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.stage));
    auto* s = new StartScreen(f.ctx, &f.stage);
    s->Open();
    EXPECT_TRUE(s->title_button()->hasFocus());
    // The button with the focus wears the yellow frame, the others not.
    const auto edge = [](QPushButton* b) {
      const QImage shot = b->grab().toImage();
      return shot.pixelColor(4, shot.height() / 2);
    };
    EXPECT_EQ(edge(s->title_button()), kFocusFrame);
    EXPECT_NE(edge(s->artist_button()), kFocusFrame);
    for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.verb}) << c.verb;
    EXPECT_EQ(f.glo.SEARCHBY, c.search_by);
  }
  // On a touch kiosk (KEYMETHOD 1) the buttons take no focus at all.
  testing::ScreenFixture touch;
  touch.glo.settings.KEYMETHOD = 1;
  auto* s = new StartScreen(touch.ctx, &touch.stage);
  s->Open();
  EXPECT_EQ(s->title_button()->focusPolicy(), Qt::NoFocus);
}

// The greeting is hidden on every seventh tick. Fourteen ticks give "++++++-" twice.
TEST(StartScreenTest, GreetingBlinksAndTheLogoFollowsTheSetting) {
  testing::ScreenFixture f;
  auto* s = new StartScreen(f.ctx, &f.stage);
  s->Open();
  std::string shown;
  for (int i = 0; i < 14; ++i) {
    s->Tick();
    shown += s->greeting()->isVisibleTo(s) ? '+' : '-';
  }
  EXPECT_EQ(shown, "++++++-++++++-");
  // A logo path that does not exist is still reported by logo_name, but the pixmap falls back to
  // the built-in logo.
  f.glo.settings.LOGO = "/nonexistent/logo.png";
  s->ReloadLogo();
  EXPECT_EQ(s->logo_name(), "/nonexistent/logo.png");
  EXPECT_FALSE(s->logo()->pixmap().isNull());  // the built-in logo stands in
  EXPECT_TRUE(f.navigator.verbs.empty());       // no reset without profiles
}

// Runs a real MainFrame with the start and release screens registered and every other verb filled
// by a placeholder. The on_verb hook records each verb the frame handles, so verbs_.size() counts
// hand-overs. The singer name holds a comma and quotes to test the e-mail list's quoting, and
// APPPATH points at the scratch directory the list is written to.
class ReleaseFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glo_.settings.RESETTIME = 10;
    glo_.settings.MAXREQUESTS = 1;
    glo_.settings.KEYMETHOD = 0;
    glo_.RELEASEPRESENT = 1;
    glo_.RELEASETEXT = "I agree to appear.";
    glo_.OPTINPRESENT = 1;
    glo_.EMAILTEXT = "Join our list.";
    glo_.APPPATH = dir_.path().string();
    glo_.SINGERNAME = "Mary, \"MJ\"";
    RegisterStartScreen(table_);
    RegisterReleaseScreens(table_);
    testing::FillWithPlaceholders(table_);
    SetMessageProvider(&boxes_);
    FrameHooks hooks;
    hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
    // The song list sync hook does nothing, so no sync starts alongside the screens.
    hooks.start_song_list_sync = [](Navigator&) {};
    frame_ = std::make_unique<MainFrame>(glo_, http_, [] { return std::int16_t{0}; }, table_, hooks, false);
    frame_->show();
  }
  // The frame is destroyed before the message provider is removed, the reverse of the order SetUp
  // installs them.
  void TearDown() override {
    frame_.reset();
    SetMessageProvider(nullptr);
  }
  // PostVerb is queued, so the helper runs events until at least one more verb has been recorded.
  void Navigate(std::string_view verb) {
    std::size_t before = verbs_.size();
    frame_->PostVerb(verb);
    ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() > before; }));
  }
  // Waits for the screen's own hand-over to reach the frame.
  void WaitForVerb(std::size_t count) { ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() >= count; })); }
  std::string Current() const {
    auto* s = frame_->current_screen();
    return s ? s->name() : "";
  }
  // Reads the file in binary so the "\r\n" line endings stay in the comparison.
  std::string EmailList() const {
    std::ifstream in(dir_ / kEmailListFileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ::quillmar::testing::ScratchDir dir_{"release-flow"};
  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable table_;
  ScriptedMessages boxes_;
  std::vector<std::string> verbs_;
  std::unique_ptr<MainFrame> frame_;
};

// RELEASEPRESENT is on and the release is not yet accepted, so "Confirm" shows the release first;
// NEXT accepts it and hands over, making the second verb. On the opt-in screen, Tick re-checks the
// address. Without a "." NEXT is unavailable and pressing it adds no verb. The stored address is
// trimmed, and each field is quoted with inner quotes doubled: Mary, "MJ" becomes "Mary, ""MJ""".
TEST_F(ReleaseFlowTest, AgreeThenOptInThenConfirm) {
  Navigate("Confirm");
  ASSERT_EQ(Current(), "AppearanceRelease");
  auto* release = static_cast<AppearanceRelease*>(frame_->current_screen());
  EXPECT_EQ(release->release_text()->text().toStdString(), "I agree to appear.");
  release->nav()->Press(NavBar::Region::Next);
  WaitForVerb(2);
  EXPECT_EQ(glo_.RELEASEACCEPTED, 1);
  ASSERT_EQ(Current(), "EmailOptIn");

  auto* optin = static_cast<EmailOptIn*>(frame_->current_screen());
  optin->entry()->setText("mary@example");  // no "." yet: NEXT greyed
  optin->Tick();
  EXPECT_FALSE(optin->nav()->next_available());
  optin->nav()->Press(NavBar::Region::Next);
  EXPECT_EQ(verbs_.size(), 2u);
  optin->entry()->setText("  mary@example.com ");
  optin->Tick();
  optin->nav()->Press(NavBar::Region::Next);
  WaitForVerb(3);
  EXPECT_EQ(glo_.OPTINDONE, 1);
  EXPECT_EQ(Current(), "ConfirmRequest");
  EXPECT_EQ(EmailList(), "\"Mary, \"\"MJ\"\"\",\"mary@example.com\"\r\n");
}

// With the release already accepted, "Confirm" goes straight to the opt-in. Its BACK shows the
// release again and sets BACKTONAME. The release's BACK then clears the acceptance, and nothing is
// written to the list.
TEST_F(ReleaseFlowTest, BackFromOptInShowsTheReleaseAgain) {
  glo_.RELEASEACCEPTED = 1;
  Navigate("Confirm");
  ASSERT_EQ(Current(), "EmailOptIn");
  static_cast<EmailOptIn*>(frame_->current_screen())->nav()->Press(NavBar::Region::Back);
  WaitForVerb(2);
  EXPECT_EQ(Current(), "AppearanceRelease");
  EXPECT_EQ(glo_.BACKTONAME, 1);
  // The release's BACK goes to the name entry.
  static_cast<AppearanceRelease*>(frame_->current_screen())->nav()->Press(NavBar::Region::Back);
  WaitForVerb(3);
  EXPECT_EQ(verbs_.back(), "Request");
  EXPECT_EQ(glo_.RELEASEACCEPTED, 0);
  EXPECT_EQ(EmailList(), "");
}

// Next is called without a Tick, so NEXT is still enabled and the address is checked on pressing:
// no "@" brings up kInvalidAddress and no verb. The reminder survives three ticks and closes on
// the fourth. Its deferred deletion must be run before message() returns null, and by then the
// entry has been emptied.
TEST_F(ReleaseFlowTest, OptInLeftEmptyOrRefused) {
  glo_.RELEASEACCEPTED = 1;
  Navigate("Confirm");
  auto* optin = static_cast<EmailOptIn*>(frame_->current_screen());
  // Text changed after the last timer event: NEXT still enabled, the
  // address refused with the reminder, the entry emptied afterwards.
  optin->entry()->setText("mary.example.com");
  optin->Next();
  ASSERT_NE(optin->message(), nullptr);
  EXPECT_EQ(optin->message()->text(), kInvalidAddress);
  EXPECT_EQ(verbs_.size(), 1u);
  for (int i = 0; i < 3; ++i) optin->message()->Tick();
  EXPECT_FALSE(optin->entry()->text().isEmpty());  // the reminder stays three seconds
  optin->message()->Tick();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(optin->message(), nullptr);
  EXPECT_TRUE(optin->entry()->text().isEmpty());
  // Empty: no record, the request goes on.
  optin->Tick();
  EXPECT_TRUE(optin->nav()->next_available());
  optin->nav()->Press(NavBar::Region::Next);
  WaitForVerb(2);
  EXPECT_EQ(glo_.OPTINDONE, 1);
  EXPECT_EQ(EmailList(), "");
}

// A real Return in the opt-in entry stores the address once.
TEST_F(ReleaseFlowTest, ReturnStoresTheAddressOnce) {
  // Exactly two verbs are expected: "Confirm" from Navigate and one from the screen. The extra
  // processEvents lets any second queued hand-over arrive, so a duplicate would show in verbs_ and
  // as a second row in the list.
  glo_.RELEASEACCEPTED = 1;
  Navigate("Confirm");
  auto* optin = static_cast<EmailOptIn*>(frame_->current_screen());
  optin->entry()->setText("mary@example.com");
  QTest::keyClick(optin->entry(), Qt::Key_Return);
  WaitForVerb(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(verbs_, (std::vector<std::string>{"Confirm", "Confirm"}));
  EXPECT_EQ(EmailList(), "\"Mary, \"\"MJ\"\"\",\"mary@example.com\"\r\n");
}

// Left and right clicks both accept and hide the window.
TEST(AboutWindowTest, ShowsTheVersionAndAnyClickCloses) {
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    AboutWindow about("v.1.10.01");
    about.show();
    EXPECT_EQ(about.version_text()->text().toStdString(), "v.1.10.01");
    QTest::mouseClick(&about, button, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
  }
}

}  // namespace
}  // namespace quillmar::kiosk
