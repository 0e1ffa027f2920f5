// While one of the kiosk's own message screens or boxes covers a performer
// screen, no key reaches the screen beneath it: Tab, Shift+Tab and the
// arrows keep the keyboard on the cover (on its buttons, where it has
// some), so a guest cannot move on, go back or send from under a reminder,
// a refused login, the locked selection's notice or a box of the server's.
// Once the cover has gone, the screen takes keys as before.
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
#include "kiosk/app/tests/server_replies.h"
#include "kiosk/profiles/tests/profile_test_util.h"
#include "kiosk/notices/notice_listener.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/screens/cover.h"
#include "kiosk/screens/kiosk_box.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/song_browser.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"
#include "platform/message_box.h"
#include "platform/mutex.h"
#include "platform/qt/qt_owner_loop.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

void PublishCoveredSongs() {
  SongListBuilder b({});
  b.Add({.number = 1, .title = "Angel Eyes", .artist = "Mara Vell", .makeid = "OV", .disc_id = "OV77",
         .locked = true});
  b.Add({.number = 57, .title = "Angel", .artist = "Shaggy", .makeid = "CB", .disc_id = "CB1001-03"});
  PublishSongList(b.Build());
}

// The server of the screens' calls, which refuses every login, and the
// addresses it was asked for.
class LoginRefusingServer {
 public:
  HttpRunner::CallFunction call() {
    return [this](const std::string& url, const HttpCallOptions& options) {
      {
        MutexLock lock(mutex_);
        urls_.push_back(url);
      }
      if (url.find("/login.html?Name=") != std::string::npos) {
        HttpResult r;
        r.reply = "USER NOT FOUND";
        r.http_code = 200;
        r.status = options.missing_marker_status;
        return r;
      }
      return testing::ServerReply(url, options);
    };
  }
  // The calls to `path` so far.
  int Calls(const std::string& path) const {
    MutexLock lock(mutex_);
    int n = 0;
    for (const std::string& u : urls_) n += u.find(path) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable Mutex mutex_;
  std::vector<std::string> urls_ GUARDED_BY(mutex_);
};

class CoverKeysTest : public ::testing::Test, public testing::GuestKeys {
 public:  // the cases reach their screens through these
  CoverKeysTest() : GuestKeys(frame_, gui_) {}
  void SetUp() override {
    PublishCoveredSongs();
    RegisterKioskScreens(table_);
  }
  void TearDown() override { PublishSongList(nullptr); }

  void Open(std::uint8_t touch, std::uint8_t profiles) {
    glo_ = KioskGlobals{};
    glo_.settings.KEYMETHOD = touch;
    glo_.settings.LOGINACTIVATED = profiles;
    glo_.settings.RESETTIME = 3000;
    glo_.settings.MAXREQUESTS = 3;
    glo_.settings.SERVERADDRESS = "http://server.test";
    http_ = std::make_unique<HttpRunner>(server_.call());
    FrameHooks hooks;
    hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
    frame_ = std::make_unique<MainFrame>(glo_, *http_, [] { return std::int16_t{0}; }, table_, hooks, false);
    boxes_ = std::make_unique<KioskMessageProvider>(frame_.get());
    SetMessageProvider(boxes_.get());
    frame_->show();
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    notices_ = std::make_unique<GuiNotices>(gui_, glo_, *frame_);
    const char* first = profiles ? "ProfileQuestion" : "StartScreen";
    ASSERT_TRUE(ProcessUntil([&] { return Current() == first; }));
  }
  void Close() {
    notices_.reset();
    if (http_) http_->WaitForAll();
    SetMessageProvider(nullptr);
    boxes_.reset();
    frame_.reset();
    http_.reset();
  }
  // The cover showing over the stage or the frame now: a message screen
  // or box of the screen, the locked selection's notice, a box of the
  // frame's.
  QWidget* ShownCover() const {
    for (Cover* c : frame_->findChildren<Cover*>()) {
      if (c->isVisible()) return c;
    }
    return nullptr;
  }

  LoginRefusingServer server_;
  KioskGlobals glo_;
  std::unique_ptr<HttpRunner> http_;
  ScreenTable table_;
  QtOwnerLoop gui_;
  std::vector<std::string> verbs_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<KioskMessageProvider> boxes_;
  std::unique_ptr<GuiNotices> notices_;
};

TEST_F(CoverKeysTest, NoKeyReachesTheScreenUnderACover) {
  struct Case {
    const char* what;
    std::uint8_t touch;
    std::uint8_t profiles;
    // Reaches the screen and brings up the cover over it.
    std::function<void(CoverKeysTest&)> cover;
    // Whether Return and Space answer the cover itself (its buttons).
    bool answers_keys;
    // Then, with the cover up, the screen beneath hands over (as its idle
    // reset does) and the next one opens; none when empty.
    std::function<void(CoverKeysTest&)> meanwhile;
    // Ends the cover as the guest or its timer does; none when empty (it
    // hands over).
    std::function<void(CoverKeysTest&)> end;
  };
  const auto start_over = [](CoverKeysTest& t) {
    t.frame_->PostVerb("Reset");
    ASSERT_TRUE(ProcessUntil([&] { return t.Current() == "StartScreen"; }));
  };
  const auto answer_box = [](CoverKeysTest& t) { t.Press(Qt::Key_Return); };
  const auto cancel_notice = [](CoverKeysTest& t) {
    static_cast<SongBrowser*>(t.frame_->current_screen())->AnswerNotice(false);
  };
  const auto song_list_notice = [](CoverKeysTest& t) {
    t.glo_.SEARCHBY = "All";
    t.glo_.settings.DISPLAYORVTEXT = 1;
    t.glo_.settings.ORVTEXT = "This selection is locked.";
    t.Navigate("ListSongs", "SongBrowser");
    if (t.glo_.settings.KEYMETHOD == 0) {
      t.Press(Qt::Key_Down);
      t.Press(Qt::Key_Down);
      t.Press(Qt::Key_Return);
    } else {
      auto* list = t.frame_->current_screen()->findChild<QTableWidget*>("LIST1");
      const QRect row = list->visualRect(list->model()->index(1, 0));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
      QTest::mouseClick(t.frame_->current_screen()->findChild<QWidget*>("NAVIMAGE"), Qt::LeftButton, {},
                        QPoint(470, 70));
      t.Flush();
    }
  };
  const auto box_over_confirmation = [](CoverKeysTest& t) {
    t.glo_.song = ChosenSong::Book(57, "Angel", "Shaggy");
    t.glo_.SINGERNAME = "Joe Smith";
    t.Navigate("Confirm", "ConfirmRequest");
    MessageRequest box;
    box.text = "Immediate Shutdown";
    auto done = std::async(std::launch::async, [&] { t.notices_->Show(box); });
    done.wait();
    t.Flush();
  };
  const Case cases[] = {
      {"the name reminder over the name entry", 0, 0,
       [](CoverKeysTest& t) {
         t.glo_.settings.REQUIREFULLNAME = 1;
         t.glo_.song = ChosenSong::Book(57, "Angel", "Shaggy");
         t.Navigate("Request", "NameEntry");
         t.Type("Joe");
         t.Press(Qt::Key_Return);
       },
       false, {},
       [](CoverKeysTest& t) { testing::TickMessage(*t.frame_->current_screen(), 4); }},
      {"a refused login over the keyboard login", 0, 1,
       [](CoverKeysTest& t) {
         t.Navigate("Login", "KeyboardLogin");
         auto* login = static_cast<KeyboardLogin*>(t.frame_->current_screen());
         ASSERT_TRUE(ProcessUntil([&] { return !login->loading(); }));
         t.Type("Mary Jo");
         t.Press(Qt::Key_Tab);
         t.Type("secret");
         t.Press(Qt::Key_Return);
         ASSERT_TRUE(ProcessUntil([&] { return login->message() != nullptr; }));
       },
       false, {}, {}},
      {"the locked selection's notice over the song list, keyboard", 0, 0, song_list_notice, true, {},
       cancel_notice},
      {"the locked selection's notice over the song list, touch", 1, 0, song_list_notice, false, {}, cancel_notice},
      {"a box over the confirmation, keyboard", 0, 0, box_over_confirmation, true, {}, answer_box},
      {"a box over the confirmation, touch", 1, 0, box_over_confirmation, true, {}, answer_box},
      {"a box over the frame while the screen beneath starts over", 0, 0, box_over_confirmation, true,
       start_over, answer_box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.touch, c.profiles);
    c.cover(*this);
    QPointer<QWidget> cover = ShownCover();
    ASSERT_NE(cover.data(), nullptr);
    if (c.meanwhile) c.meanwhile(*this);
    QPointer<PerformerScreen> beneath = frame_->current_screen();
    ASSERT_FALSE(beneath.isNull());
    const std::size_t verbs_before = verbs_.size();
    const int logins = server_.Calls("/login.html?Name=");
    const int requests = server_.Calls("/postrequest.htm");

    std::vector<Qt::Key> keys = {Qt::Key_Tab,  Qt::Key_Right, Qt::Key_Backtab, Qt::Key_Right,
                                 Qt::Key_Tab,  Qt::Key_Left,  Qt::Key_Tab,     Qt::Key_Down,
                                 Qt::Key_Tab,  Qt::Key_Up,    Qt::Key_Backtab, Qt::Key_Left};
    if (!c.answers_keys) keys.insert(keys.end(), {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Backtab, Qt::Key_Space});
    for (Qt::Key key : keys) {
      Press(key);
      ASSERT_FALSE(cover.isNull()) << "the cover went at key " << key;
      QWidget* focus = QApplication::focusWidget();
      EXPECT_TRUE(focus == cover || cover->isAncestorOf(focus))
          << "after key " << key << " the keyboard is on " << (focus ? focus->metaObject()->className() : "nothing")
          << " " << (focus ? focus->objectName().toStdString() : "");
    }
    http_->WaitForAll();
    EXPECT_EQ(verbs_.size(), verbs_before) << verbs_.back();
    EXPECT_EQ(server_.Calls("/login.html?Name="), logins);
    EXPECT_EQ(server_.Calls("/postrequest.htm"), requests);
    EXPECT_EQ(frame_->current_screen(), beneath.data());
    EXPECT_FALSE(beneath->closed());
    EXPECT_TRUE(cover->isVisible());

    // Gone, it gives the keyboard back to the screen.
    if (c.end) {
      c.end(*this);
      Flush();
      ASSERT_TRUE(ProcessUntil([&] { return cover.isNull() || !cover->isVisible(); }));
      QWidget* focus = QApplication::focusWidget();
      EXPECT_TRUE(focus == beneath || beneath->isAncestorOf(focus))
          << "the keyboard is on " << (focus ? focus->metaObject()->className() : "nothing");
    }
    Close();
  }
}

}  // namespace
}  // namespace quillmar::kiosk
