// The frame: the verb table, "Reset", hand-overs in bursts from several
// threads, the close question.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <map>
#include <thread>

#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

// ScreenForVerb picks a screen name from the verb and the globals, and may clear BACKTONAME. An
// unknown verb, or one in another case, gives "".
TEST(VerbTableTest, ScreenByVerbKeyMethodProfilesAndTexts) {
  struct Case {
    std::string verb;
    std::uint8_t touch, profiles, release, accepted, optin, done, back_to_name;
    std::string screen;
    std::uint8_t back_to_name_after;
  };
  // A traced Confirm on a physical keyboard: release present but not accepted gives
  // AppearanceRelease; once accepted, an opt-in not yet done gives EmailOptIn; with both done it
  // gives ConfirmRequest. BACKTONAME 1 with no release sends the flow back to NameEntry and clears
  // the flag; when EmailOptIn is chosen instead, the flag stays.
  const Case cases[] = {
      {"AddUser", 1, 0, 0, 0, 0, 0, 0, "TouchAddUser", 0},
      {"AddUser", 0, 0, 0, 0, 0, 0, 0, "KeyboardAddUser", 0},
      {"DoStartScreen", 0, 0, 0, 0, 0, 0, 0, "StartScreen", 0},
      {"Login", 1, 1, 0, 0, 0, 0, 0, "TouchLogin", 0},
      {"Login", 0, 1, 0, 0, 0, 0, 0, "KeyboardLogin", 0},
      {"ListHistory", 1, 1, 0, 0, 0, 0, 0, "BrowseHistory", 0},
      {"Search", 1, 0, 0, 0, 0, 0, 0, "SearchKeyboard", 0},
      {"Search", 0, 0, 0, 0, 0, 0, 0, "SearchEntry", 0},
      {"ListSongs", 0, 0, 0, 0, 0, 0, 0, "SongBrowser", 0},
      {"Request", 1, 1, 0, 0, 0, 0, 0, "ConfirmRequest", 0},  // the name comes from the login
      {"Request", 1, 0, 0, 0, 0, 0, 0, "NameKeyboard", 0},
      {"Request", 0, 0, 0, 0, 0, 0, 0, "NameEntry", 0},
      // A touch screen always confirms, texts or not.
      {"Confirm", 1, 0, 1, 0, 1, 0, 0, "ConfirmRequest", 0},
      // Physical keyboard: release first, then opt-in, then confirmation.
      {"Confirm", 0, 0, 1, 0, 1, 0, 0, "AppearanceRelease", 0},
      {"Confirm", 0, 0, 1, 1, 1, 0, 0, "EmailOptIn", 0},
      {"Confirm", 0, 0, 1, 1, 1, 1, 0, "ConfirmRequest", 0},
      {"Confirm", 0, 0, 0, 0, 1, 0, 1, "NameEntry", 0},  // back to the name, once
      {"Confirm", 0, 0, 1, 1, 1, 0, 1, "EmailOptIn", 1},
      {"Confirm", 0, 0, 0, 0, 0, 0, 0, "ConfirmRequest", 0},
      {"Submit", 0, 0, 0, 0, 0, 0, 0, "SendRequestWindow", 0},
      {"submit", 0, 0, 0, 0, 0, 0, 0, "", 0},  // exact case
      {"Nonsense", 0, 0, 0, 0, 0, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    KioskGlobals glo;
    glo.settings.KEYMETHOD = c.touch;
    glo.settings.LOGINACTIVATED = c.profiles;
    glo.RELEASEPRESENT = c.release;
    glo.RELEASEACCEPTED = c.accepted;
    glo.OPTINPRESENT = c.optin;
    glo.OPTINDONE = c.done;
    glo.BACKTONAME = c.back_to_name;
    EXPECT_EQ(ScreenForVerb(c.verb, glo), c.screen) << c.verb << " touch=" << int(c.touch);
    EXPECT_EQ(glo.BACKTONAME, c.back_to_name_after) << c.verb;
  }
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glo_.settings.RESETTIME = 10;
    glo_.settings.MAXREQUESTS = 1;
    // Message boxes go to the scripted answers instead of real windows.
    SetMessageProvider(&boxes_);
    // A test registers the real screens it needs over these.
    testing::FillWithPlaceholders(table_);
  }
  void TearDown() override {
    // The frame goes first, while the scripted provider is still installed.
    frame_.reset();
    SetMessageProvider(nullptr);
  }
  MainFrame& Open(FrameHooks hooks = {}) {
    // on_verb is always replaced here, so every verb the frame handles, known or not, is recorded
    // in verbs_.
    hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
    if (!hooks.start_song_list_sync) {
      hooks.start_song_list_sync = [](Navigator&) {};  // the test posts "Reset"
    }
    // The frame reads idle seconds through this function, so tests drive inactivity through idle_.
    frame_ = std::make_unique<MainFrame>(glo_, http_, [this] { return idle_; }, table_, hooks, false);
    frame_->show();
    return *frame_;
  }
  // Posts a verb as a screen would and waits until the frame handled it.
  void Navigate(std::string_view verb) {
    // PostVerb is asynchronous; Navigate waits until on_verb has recorded one more verb.
    std::size_t before = verbs_.size();
    frame_->PostVerb(verb);
    ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() > before; }));
  }
  std::string Current() const {
    auto* s = frame_->current_screen();
    return s ? s->name() : "";
  }

  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable table_;
  std::int16_t idle_ = 0;
  ScriptedMessages boxes_{{2, 1}};  // No, then Yes
  std::vector<std::string> verbs_;
  std::unique_ptr<MainFrame> frame_;
};

TEST_F(FrameTest, FrameIsOneFramelessWindowWithTitleAndMenus) {
  MainFrame& f = Open();
  EXPECT_EQ(f.size(), QSize(1024, 768));
  EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(f.windowTitle().toStdString(),
            "Cantavel SongBook Search and Request Submission System v.1.10.01");
  EXPECT_FALSE(f.connect_action()->isEnabled());
}

TEST_F(FrameTest, ResetClearsTheRequestValuesAndOpensTheFirstScreen) {
  struct Case {
    std::uint8_t profiles;
    std::string screen;
  };
  // Each Open replaces frame_, so every case starts with a new frame.
  for (const Case& c : {Case{0, "StartScreen"}, Case{1, "ProfileQuestion"}}) {
    glo_.settings.LOGINACTIVATED = c.profiles;
    Open();
    glo_.REQUESTCOUNT = 3;
    glo_.song = ChosenSong::Listed(1, "Angel", "Shaggy", "SC1", true);
    glo_.RELEASEACCEPTED = glo_.OPTINDONE = glo_.BACKTONAME = 1;
    glo_.PASSWORD = "secret";
    glo_.SINGERNAME = "Mary Jo";
    Navigate("Reset");
    EXPECT_EQ(Current(), c.screen);
    EXPECT_EQ(glo_.REQUESTCOUNT, 0);
    // A Listed song is forgotten on Reset, while the Book and Rotation songs below survive it.
    EXPECT_FALSE(glo_.song.chosen());  // a locked selection is forgotten
    EXPECT_EQ(glo_.RELEASEACCEPTED + glo_.OPTINDONE + glo_.BACKTONAME, 0);
    EXPECT_EQ(glo_.PASSWORD, "");
    // SINGERNAME survives Reset, while PASSWORD and the request flags are cleared.
    EXPECT_EQ(glo_.SINGERNAME, "Mary Jo");  // written anew by the screens that follow
  }
  // Any other choice stays: the screens that follow choose anew, and a
  // screen left under the requests-closed screen keeps what it shows.
  for (const ChosenSong& song : {ChosenSong::Book(57, "Angel", "Shaggy"), ChosenSong::Rotation()}) {
    glo_.song = song;
    Navigate("Reset");
    EXPECT_EQ(glo_.song, song);
  }
}

// While RequestsClosedByServer is set, Reset shows the closed screen above the start screen, does
// not clear PASSWORD, and reuses the same closed screen on later resets.
TEST_F(FrameTest, ResetWhileRequestsAreClosedShowsTheClosedScreenOnce) {
  Open();
  Navigate("Reset");
  PerformerScreen* start = frame_->current_screen();
  glo_.RequestsClosedByServer = 1;
  glo_.PASSWORD = "kept";
  Navigate("Reset");
  ASSERT_NE(frame_->requests_closed_screen(), nullptr);
  PerformerScreen* closed = frame_->requests_closed_screen();
  Navigate("Reset");
  EXPECT_EQ(frame_->requests_closed_screen(), closed);  // nothing new opens
  EXPECT_EQ(frame_->current_screen(), start);
  EXPECT_EQ(glo_.PASSWORD, "kept");
}

// The Connect item is enabled exactly when LinkCancelled was set at the last Reset.
TEST_F(FrameTest, ConnectItemFollowsTheLastReset) {
  Open();
  glo_.LinkCancelled = 1;
  Navigate("Reset");
  EXPECT_TRUE(frame_->connect_action()->isEnabled());
  glo_.LinkCancelled = 0;
  Navigate("Reset");
  EXPECT_FALSE(frame_->connect_action()->isEnabled());
}

TEST_F(FrameTest, OnePerformerScreenAtATime) {
  Open();
  Navigate("Reset");
  QPointer<PerformerScreen> first = frame_->current_screen();
  Navigate("Search");  // from outside: the start menu did not hand over
  EXPECT_EQ(Current(), "SearchEntry");
  // The replaced screen is deleted later, so the test waits for the QPointer to turn null.
  ASSERT_TRUE(ProcessUntil([&] { return first.isNull(); }));
  Navigate("Nonsense");  // ignored: the screen stays
  EXPECT_EQ(Current(), "SearchEntry");
  int visible = 0;
  // Counts visible performer screens on the stage; only the current one may show.
  for (auto* s : frame_->stage()->findChildren<PerformerScreen*>()) visible += s->isVisible();
  EXPECT_EQ(visible, 1);
}

TEST_F(FrameTest, VerbsPostedInBurstsFromSeveralThreadsArriveOnceInOrder) {
  Open();
  // Four threads post 300 verbs each and the GUI thread posts 300 more: 1500 in all.
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Verbs of no row: the frame reads them and starts nothing.
      for (int i = 0; i < kEach; ++i) frame_->PostVerb("T" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (int i = 0; i < kEach; ++i) frame_->PostVerb("G-" + std::to_string(i));
  for (auto& th : threads) th.join();
  ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() >= (kThreads + 1) * kEach; }));
  // One more round of events lets any duplicate arrive before the exact count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(verbs_.size(), static_cast<std::size_t>((kThreads + 1) * kEach));
  std::map<std::string, int> next;
  for (const std::string& v : verbs_) {
    // "T2-17" splits into source "T2" and number 17. next[source] starts at 0, so each source must
    // arrive as 0, 1, 2, and so on with no gap or repeat.
    std::string source = v.substr(0, v.find('-'));
    int n = std::stoi(v.substr(v.find('-') + 1));
    EXPECT_EQ(n, next[source]) << v;
    next[source] = n + 1;
  }
}

TEST_F(FrameTest, TwoQuickHandOversAreBothActedOn) {
  Open();
  // Both verbs are posted before any event runs; each must be handled, in order, ending on the
  // song browser.
  frame_->PostVerb("Reset");
  frame_->PostVerb("ListSongs");
  ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() == 2; }));
  EXPECT_EQ(verbs_, (std::vector<std::string>{"Reset", "ListSongs"}));
  EXPECT_EQ(Current(), "SongBrowser");
}

// The frame's own modal windows (setup, about, the secure-mode reminder,
// the administrator password) run event loops of their own; the verbs and
// leave requests that arrive meanwhile wait and are acted on afterwards, in
// the order posted.
TEST_F(FrameTest, VerbsWaitWhileTheFramesModalWindowsAreOpen) {
  enum class Modal { Setup, About, EnterSecureMode, LeaveSecureMode };
  for (Modal which : {Modal::Setup, Modal::About, Modal::EnterSecureMode, Modal::LeaveSecureMode}) {
    SCOPED_TRACE(static_cast<int>(which));
    verbs_.clear();
    int left = 0;
    bool inside = false;
    // A modal window: its loop runs events while it is open.
    auto modal = [&] {
      inside = true;
      const std::size_t verbs_before = verbs_.size();
      const int left_before = left;
      frame_->PostVerb("Search");
      frame_->PostLeaveSecureMode();
      frame_->PostVerb("ListSongs");
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(verbs_.size(), verbs_before);
      EXPECT_EQ(left, left_before);
      EXPECT_TRUE(frame_->holding());
      inside = false;
    };
    FrameHooks hooks;
    hooks.setup = modal;
    hooks.about = modal;
    hooks.enter_secure_mode = modal;
    // In the LeaveSecureMode case the first leave call opens the modal window, so the leave
    // request queued inside it becomes the second call.
    hooks.leave_secure_mode = [&] {
      ++left;
      if (which == Modal::LeaveSecureMode && left == 1) modal();
    };
    Open(hooks);
    Navigate("Reset");
    const int left_at_start = left;
    // Menu items are found by their QAction text.
    const char* item = which == Modal::Setup ? "Setup" : which == Modal::About ? "&About"
                                                                                : "Activate Secure (Kiosk) Mode";
    if (which == Modal::LeaveSecureMode) {
      frame_->PostLeaveSecureMode();
    } else {
      for (QAction* a : frame_->findChildren<QAction*>()) {
        if (a->text() == item) a->trigger();
      }
    }
    ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() == 3; }));
    EXPECT_FALSE(inside);
    EXPECT_FALSE(frame_->holding());
    EXPECT_EQ(verbs_, (std::vector<std::string>{"Reset", "Search", "ListSongs"}));
    // The queued leave request adds one call in every case; the LeaveSecureMode case also has the
    // first call that opened the modal window.
    EXPECT_EQ(left - left_at_start, which == Modal::LeaveSecureMode ? 2 : 1);
    EXPECT_EQ(Current(), "SongBrowser");
    // The hooks refer to loop locals such as left and inside, so the frame must go before they
    // leave scope.
    frame_.reset();
  }
}

TEST_F(FrameTest, LoadModeEntersSecureModeAndLeaveEventReachesTheFrame) {
  // With LOADINKIOSKMODE 1 the frame enters secure mode on its own once opened.
  glo_.settings.LOADINKIOSKMODE = 1;
  int entered = 0, left = 0;
  FrameHooks hooks;
  hooks.enter_secure_mode = [&] { ++entered; };
  hooks.leave_secure_mode = [&] { ++left; };
  Open(hooks);
  ASSERT_TRUE(ProcessUntil([&] { return entered == 1; }));
  Navigate("Reset");
  // Ctrl+A on the start screen reaches the frame's leave hook without showing any message box.
  QTest::keyClick(frame_->current_screen(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(ProcessUntil([&] { return left == 1; }));
  EXPECT_TRUE(boxes_.shown().empty());  // no reminder box
}

TEST_F(FrameTest, CloseAsksAndNoKeepsTheFrame) {
  Open();
  // The first scripted answer, 2, means No: close is refused and the frame stays visible.
  EXPECT_FALSE(frame_->close());  // No
  EXPECT_TRUE(frame_->isVisible());
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].caption, "CONFIRM");
  EXPECT_EQ(boxes_.shown()[0].text, "Are you sure you wish to shutdown the Brevatine Client?");
  // The question's default button is 2, No.
  EXPECT_EQ(boxes_.shown()[0].default_button, 2);
  EXPECT_TRUE(frame_->close());  // Yes
}

// Secure mode without the administrator password keeps the frame open
// before any question; once it lets go, the question follows as usual.
TEST_F(FrameTest, CloseBoxWaitsForSecureModeToLetGo) {
  bool may_close = false;
  FrameHooks hooks;
  hooks.may_close = [&] { return may_close; };
  Open(hooks);
  // While may_close returns false, close is refused before any question is asked.
  EXPECT_FALSE(frame_->close());
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_TRUE(boxes_.shown().empty());
  may_close = true;
  EXPECT_FALSE(frame_->close());  // No
  EXPECT_TRUE(frame_->close());   // Yes
}

TEST_F(FrameTest, WithoutALinkTheFirstScreenOpensAtOnce) {
  FrameHooks hooks;
  hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
  // Built without Open, so there is no start_song_list_sync hook; the frame then opens the first
  // screen by itself, but only after show and once events run.
  frame_ = std::make_unique<MainFrame>(glo_, http_, [this] { return idle_; }, table_, hooks, false);
  EXPECT_EQ(frame_->current_screen(), nullptr);
  frame_->show();
  ASSERT_TRUE(ProcessUntil([&] { return frame_->current_screen() != nullptr; }));
  EXPECT_EQ(Current(), "StartScreen");
}

TEST_F(FrameTest, FirstScreensAreSingleAndRedisplayWhenStartedAgain) {
  for (std::uint8_t profiles : {0, 1}) {
    glo_.settings.LOGINACTIVATED = profiles;
    Open();
    Navigate("Reset");
    QPointer<PerformerScreen> first = frame_->current_screen();
    ASSERT_FALSE(first.isNull());
    Navigate("Reset");
    // Without profiles, DoStartScreen also has to reuse the same start menu.
    if (profiles == 0) Navigate("DoStartScreen");
    // Flushes deferred deletes, so a replaced menu would already be gone and fail the checks
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame_->current_screen(), first.data()) << int(profiles);
    EXPECT_FALSE(first->closed());
    EXPECT_EQ(frame_->stage()->findChildren<PerformerScreen*>().size(), 1u);
    // Another screen in between: the menu opens anew.
    Navigate("Search");
    Navigate("Reset");
    // After another screen in between, Reset builds a new first screen instead of reusing the old
    // one.
    EXPECT_NE(frame_->current_screen(), first.data());
  }
}

TEST_F(FrameTest, ClosingTheSetupWindowReloadsTheMenusLogo) {
  quillmar::testing::ScratchDir dir("kiosk-logo");
  const std::string logo = (dir / "ourlogo.png").string();
  QPixmap pm(40, 20);
  pm.fill(Qt::red);
  ASSERT_TRUE(pm.save(QString::fromStdString(logo)));
  // The real StartScreen replaces the placeholder, because the test casts the current screen to
  // StartScreen.
  RegisterStartScreen(table_);
  FrameHooks hooks;
  std::string next_logo = logo;
  hooks.setup = [&] { glo_.settings.LOGO = next_logo; };
  Open(hooks);
  Navigate("Reset");
  auto* menu = qobject_cast<StartScreen*>(frame_->current_screen());
  ASSERT_NE(menu, nullptr);
  // With no LOGO setting the menu shows the built-in "~logo.bmp".
  EXPECT_EQ(menu->logo_name(), "~logo.bmp");
  QAction* setup = nullptr;
  for (QAction* a : frame_->findChildren<QAction*>()) {
    if (a->text() == "Setup") setup = a;
  }
  ASSERT_NE(setup, nullptr);
  // Triggering Setup runs the hook, which changes LOGO; afterwards the menu must show that file at
  // its own 40 by 20 size.
  setup->trigger();
  EXPECT_EQ(menu->logo_name(), logo);
  EXPECT_EQ(menu->logo()->pixmap().size(), QSize(40, 20));
  next_logo.clear();  // a blank setting shows the built-in logo again
  setup->trigger();
  EXPECT_EQ(menu->logo_name(), "~logo.bmp");
}

}  // namespace
}  // namespace quillmar::kiosk
