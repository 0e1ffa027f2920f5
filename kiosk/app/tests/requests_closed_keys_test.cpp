// Behind the requests-closed screen nothing takes a key or a touch. On a
// keyboard and on a touch kiosk, with the song list (a row chosen), the
// name entry (a name typed) or the confirmation under it, the server stops
// requests (command 14) and a guest then presses Tab and Right, Tab and
// Return, types a name and presses on, and touches where the list's rows
// and NEXT were: no request leaves the kiosk and the screen beneath stays
// as it was, also after secure kiosk mode brought the screens forward.
// Once requests are taken again, the first screen takes keys as before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "kiosk/app/kiosk_screens_all.h"
#include "kiosk/app/tests/guest_keys.h"
#include "kiosk/notices/notice_listener.h"
#include "kiosk/notices/requests_closed.h"
#include "kiosk/profiles/tests/profile_test_util.h"
#include "kiosk/screens/entry_screens.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/result_list_screen.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"
#include "kiosk/touchkeys/keyboard_screens.h"
#include "platform/message_box.h"
#include "platform/qt/qt_owner_loop.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

void PublishTwoSongs() {
  SongListBuilder b({});
  b.Add({.number = 56, .title = "Angel Eyes", .artist = "Mara Vell", .makeid = "CB", .disc_id = "CB1001-02"});
  b.Add({.number = 57, .title = "Angel", .artist = "Shaggy", .makeid = "CB", .disc_id = "CB1001-03"});
  PublishSongList(b.Build());
}

// Where the stage's NEXT arrow and the song list's second row are.
constexpr QPoint kNextPlace(229 + 470, 560 + 70);
constexpr QPoint kRowPlace(200, 36 + 36 + 18);

class RequestsClosedKeysTest : public ::testing::Test, public testing::GuestKeys {
 public:  // the cases reach their screens through these
  RequestsClosedKeysTest() : GuestKeys(frame_, gui_) {}
  void SetUp() override {
    PublishTwoSongs();
    SetMessageProvider(&boxes_);
    RegisterKioskScreens(table_);
  }
  void TearDown() override {
    notices_.reset();
    frame_.reset();
    http_.reset();
    SetMessageProvider(nullptr);
    PublishSongList(nullptr);
  }
  void Open(std::uint8_t touch) {
    glo_ = KioskGlobals{};
    glo_.settings.KEYMETHOD = touch;
    glo_.settings.RESETTIME = 3000;
    glo_.settings.SERVERADDRESS = "http://server.test";
    server_ = testing::ScriptedServer{};
    server_.Answer({testing::Page("Thank You!<br>Your Request Has Been Sent!")});
    http_ = std::make_unique<HttpRunner>(server_.call());
    FrameHooks hooks;
    hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
    frame_ = std::make_unique<MainFrame>(glo_, *http_, [] { return std::int16_t{0}; }, table_, hooks, false);
    frame_->show();
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    notices_ = std::make_unique<GuiNotices>(gui_, glo_, *frame_);
    ASSERT_TRUE(ProcessUntil([&] { return Current() == "StartScreen"; }));
  }
  // A touch at a place of the stage, on whatever is drawn there on top.
  void Touch(QPoint at) {
    QWidget* w = frame_->stage()->childAt(at);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(frame_->stage(), at));
    Flush();
  }
  void FromListener(const std::function<void()>& notice) {
    auto done = std::async(std::launch::async, notice);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Flush();
  }
  std::vector<std::string> RequestsSent() const {
    std::vector<std::string> sent;
    for (const std::string& url : server_.urls()) {
      if (url.find("/postrequest.htm") != std::string::npos) sent.push_back(url);
    }
    return sent;
  }

  KioskGlobals glo_;
  testing::ScriptedServer server_;
  std::unique_ptr<HttpRunner> http_;
  ScreenTable table_;
  QtOwnerLoop gui_;
  ScriptedMessages boxes_;
  std::vector<std::string> verbs_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<GuiNotices> notices_;
};

TEST_F(RequestsClosedKeysTest, NothingBehindTheClosedScreenTakesAKeyOrATouch) {
  struct Case {
    const char* what;
    std::function<void(RequestsClosedKeysTest&, std::uint8_t touch)> reach;
  };
  const Case cases[] = {
      {"song list with a row chosen",
       [](RequestsClosedKeysTest& t, std::uint8_t touch) {
         t.glo_.SEARCHBY = "All";
         t.Navigate("ListSongs", "SongBrowser");
         if (touch) {
           t.Touch(kRowPlace);
         } else {
           t.Press(Qt::Key_Down);
         }
         ASSERT_TRUE(t.glo_.song.chosen());
       }},
      {"name entry with a name",
       [](RequestsClosedKeysTest& t, std::uint8_t touch) {
         t.glo_.song = ChosenSong::Book(57, "Angel", "Shaggy");
         if (touch) {
           t.Navigate("Request", "NameKeyboard");
           testing::TypeOn(static_cast<NameKeyboard*>(t.frame_->current_screen())->keyboard(), "joe smith");
         } else {
           t.Navigate("Request", "NameEntry");
           t.Type("Joe Smith");
         }
       }},
      {"confirmation",
       [](RequestsClosedKeysTest& t, std::uint8_t) {
         t.glo_.song = ChosenSong::Book(57, "Angel", "Shaggy");
         t.glo_.SINGERNAME = "Joe Smith";
         t.Navigate("Confirm", "ConfirmRequest");
       }},
  };
  for (std::uint8_t touch : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (touch ? ", touch kiosk" : ", keyboard kiosk"));
      Open(touch);
      c.reach(*this, touch);
      QPointer<PerformerScreen> beneath = frame_->current_screen();
      const ChosenSong chosen = glo_.song;

      FromListener([&] { notices_->RequestsStopped(); });
      ASSERT_TRUE(ProcessUntil([&] {
        PerformerScreen* shown = frame_->requests_closed_screen();
        return shown && !shown->closed();
      }));
      auto* closed = static_cast<RequestsClosed*>(frame_->requests_closed_screen());
      const std::size_t verbs_before = verbs_.size();
      // Secure kiosk mode starting or ending brings the screens forward
      // again: the closed screen stays in front, with the keyboard.
      frame_->RedisplayScreens();
      QWidget* on_top = frame_->stage()->childAt(kNextPlace);
      EXPECT_TRUE(on_top == closed || closed->isAncestorOf(on_top));
      EXPECT_EQ(QApplication::focusWidget(), closed);

      Press(Qt::Key_Tab);
      Press(Qt::Key_Right);
      Press(Qt::Key_Tab);
      Press(Qt::Key_Return);
      Type("Joe Smith");
      Press(Qt::Key_Return);
      Press(Qt::Key_Right);
      Press(Qt::Key_Backtab);
      Press(Qt::Key_Return);
      Touch(kRowPlace);
      Touch(kNextPlace);
      Touch(kNextPlace);
      http_->WaitForAll();

      EXPECT_EQ(RequestsSent(), std::vector<std::string>{});
      EXPECT_EQ(verbs_.size(), verbs_before) << verbs_.back();
      EXPECT_EQ(frame_->current_screen(), beneath.data());
      ASSERT_FALSE(beneath.isNull());
      EXPECT_FALSE(beneath->closed());
      EXPECT_EQ(glo_.song, chosen);  // "Reset" keeps the chosen song
      EXPECT_FALSE(closed->closed());
      EXPECT_TRUE(closed->isVisible());

      // Taken again: the first screen, which takes keys again.
      FromListener([&] { notices_->RequestsResumed(); });
      closed->Tick();
      ASSERT_TRUE(ProcessUntil([&] { return Current() == "StartScreen"; }));
      EXPECT_TRUE(frame_->current_screen()->isEnabled());
      if (!touch) {
        Press(Qt::Key_Return);
        ASSERT_TRUE(ProcessUntil([&] { return Current() == "SearchEntry"; }));
      }
      notices_.reset();
      frame_.reset();
      http_->WaitForAll();
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk
