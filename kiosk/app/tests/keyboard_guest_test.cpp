// A guest at a kiosk with only a physical keyboard ("KeyMethod" 0) passes
// every performer screen such a kiosk shows with keys alone. Each row opens
// one screen of the program's table, with the values the screens before it
// left, types what the guest types, presses the key that moves on, and
// names the verb the screen hands over and the screen the frame starts for
// it. (The requests-closed screen moves on only when requests are taken
// again; its keys are tested with the frame.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "kiosk/app/kiosk_screens_all.h"
#include "kiosk/app/tests/server_replies.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/screens/entry_screens.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/result_list_screen.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

// In title order: Always On My Mind, Angel, Angel Eyes (a locked catalog
// selection), My Way; the history the server keeps names songs 1 to 12.
void PublishSongs() {
  SongListBuilder b({});
  b.Add({.number = 2, .title = "Always On My Mind", .artist = "Dravio Kestrune", .makeid = "CB",
         .disc_id = "CB1001-01"});
  b.Add({.number = 3, .title = "Angel", .artist = "Shaggy", .makeid = "CB", .disc_id = "CB1001-03"});
  b.Add({.number = 1, .title = "Angel Eyes", .artist = "Mara Vell", .makeid = "OV", .disc_id = "OV77",
         .locked = true});
  b.Add({.number = 4, .title = "My Way", .artist = "Dravio Kestrune", .makeid = "CB", .disc_id = "CB1001-04"});
  PublishSongList(b.Build());
}

// One key, or a text typed key by key.
struct Step {
  Qt::Key key = Qt::Key_unknown;
  const char* text = nullptr;
};
Step K(Qt::Key key) { return {key, nullptr}; }
Step T(const char* text) { return {Qt::Key_unknown, text}; }

struct Row {
  const char* what;
  std::string_view screen;
  std::uint8_t profiles;
  std::function<void(KioskGlobals&)> before;  // what the screens before it left
  // The screen takes keys (its entry enabled, its server call answered).
  std::function<bool(PerformerScreen*)> ready;
  std::vector<Step> keys;
  std::string verb;
  std::string next;  // the screen the frame starts for the verb
};

void Song(KioskGlobals& g) {
  g.SINGERNAME = "Mary Jo";
  g.song = ChosenSong::Book(57, "Angel", "Shaggy");
}

class KeyboardGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterKioskScreens(table_);
    PublishSongs();
  }
  void TearDown() override { PublishSongList(nullptr); }

  ScreenTable table_;
};

TEST_F(KeyboardGuestTest, EveryScreenMovesOnWithKeysAlone) {
  const auto entry_enabled = [](PerformerScreen* s) { return static_cast<EntryScreen*>(s)->entry()->isEnabled(); };
  const auto answered = [](PerformerScreen* s) { return static_cast<SendRequestWindow*>(s)->answered(); };
  const auto names_loaded = [](PerformerScreen* s) { return !static_cast<KeyboardLogin*>(s)->loading(); };
  const auto history_shown = [](PerformerScreen* s) {
    return static_cast<ResultListScreen*>(s)->list()->isVisible();
  };
  const Row rows[] = {
      // Without profiles, a release and an opt-in text in the folder.
      {"start menu", screen::kStartScreen, 0, {}, {}, {K(Qt::Key_Return)}, "Search", "SearchEntry"},
      {"start menu, browse all", screen::kStartScreen, 0, {}, {}, {K(Qt::Key_Tab), K(Qt::Key_Tab), K(Qt::Key_Space)},
       "ListSongs", "SongBrowser"},
      {"title search, Enter", screen::kSearchEntry, 0, [](KioskGlobals& g) { g.SEARCHBY = "Title"; }, entry_enabled,
       {T("angel"), K(Qt::Key_Return)}, "ListSongs", "SongBrowser"},
      {"title search, right arrow", screen::kSearchEntry, 0, [](KioskGlobals& g) { g.SEARCHBY = "Title"; },
       entry_enabled, {T("angel"), K(Qt::Key_Right)}, "ListSongs", "SongBrowser"},
      {"song list", screen::kSongBrowser, 0, [](KioskGlobals& g) { g.SEARCHBY = "All"; }, {},
       {K(Qt::Key_Down), K(Qt::Key_Down), K(Qt::Key_Return)}, "Request", "NameEntry"},
      {"song list, a locked selection's notice", screen::kSongBrowser, 0,
       [](KioskGlobals& g) {
         g.SEARCHBY = "All";
         g.settings.DISPLAYORVTEXT = 1;
         g.settings.ORVTEXT = "This selection is locked.";
       },
       {}, {K(Qt::Key_Down), K(Qt::Key_Down), K(Qt::Key_Down), K(Qt::Key_Return), K(Qt::Key_Return)}, "Request",
       "NameEntry"},
      {"name entry", screen::kNameEntry, 0, Song, {}, {T("Mary Jo"), K(Qt::Key_Return)}, "Confirm",
       "AppearanceRelease"},
      {"appearance release", screen::kAppearanceRelease, 0, Song, {}, {K(Qt::Key_Return)}, "Confirm",
       "EmailOptIn"},
      {"e-mail opt-in, left empty", screen::kEmailOptIn, 0,
       [](KioskGlobals& g) {
         Song(g);
         g.RELEASEACCEPTED = 1;
       },
       {}, {K(Qt::Key_Return)}, "Confirm", "ConfirmRequest"},
      {"e-mail opt-in, an address", screen::kEmailOptIn, 0,
       [](KioskGlobals& g) {
         Song(g);
         g.RELEASEACCEPTED = 1;
         g.APPPATH = ::testing::TempDir();
       },
       {}, {T("mary@example.com"), K(Qt::Key_Return)}, "Confirm", "ConfirmRequest"},
      {"confirmation, Enter", screen::kConfirmRequest, 0, Song, {}, {K(Qt::Key_Return)}, "Submit",
       "SendRequestWindow"},
      {"confirmation, right arrow", screen::kConfirmRequest, 0, Song, {}, {K(Qt::Key_Right)}, "Submit",
       "SendRequestWindow"},
      {"request sent", screen::kSendRequestWindow, 0, Song, answered, {K(Qt::Key_Return)}, "Reset", ""},
      // With profiles.
      {"profile question, yes", screen::kProfileQuestion, 1, {}, {}, {K(Qt::Key_Return)}, "Login",
       "KeyboardLogin"},
      {"profile question, no", screen::kProfileQuestion, 1, {}, {}, {K(Qt::Key_Right), K(Qt::Key_Return)},
       "AddUser", "KeyboardAddUser"},
      {"login", screen::kKeyboardLogin, 1, {}, names_loaded,
       {T("Mary Jo"), K(Qt::Key_Tab), T("secret"), K(Qt::Key_Return)}, "DoStartScreen", "StartScreen"},
      {"new profile", screen::kKeyboardAddUser, 1, {}, {},
       {T("Mary Jo"), K(Qt::Key_Tab), T("secret"), K(Qt::Key_Return)}, "DoStartScreen", "StartScreen"},
      {"start menu, my history", screen::kStartScreen, 1, {}, {},
       {K(Qt::Key_Down), K(Qt::Key_Down), K(Qt::Key_Down), K(Qt::Key_Return)}, "ListHistory", "BrowseHistory"},
      {"my history", screen::kBrowseHistory, 1, [](KioskGlobals& g) { g.SINGERNAME = "Mary Jo"; }, history_shown,
       {K(Qt::Key_Down), K(Qt::Key_Return)}, "Request", "ConfirmRequest"},
      {"confirmation with profiles", screen::kConfirmRequest, 1, Song, {}, {K(Qt::Key_Return)}, "Submit",
       "SendRequestWindow"},
      {"request sent, another request", screen::kSendRequestWindow, 1, Song,
       [](PerformerScreen* s) {
         return static_cast<SendRequestWindow*>(s)->answered() &&
                !static_cast<SendRequestWindow*>(s)->another_button()->isHidden();
       },
       {K(Qt::Key_Right), K(Qt::Key_Return)}, "DoStartScreen", "StartScreen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::ScreenFixture f(&testing::ServerReply);
    KioskGlobals& g = f.glo;
    g.settings.KEYMETHOD = 0;
    g.settings.LOGINACTIVATED = row.profiles;
    g.settings.MAXREQUESTS = 3;
    g.settings.SERVERADDRESS = "http://server.test";
    g.RELEASEPRESENT = 1;
    g.OPTINPRESENT = 1;
    if (row.before) row.before(g);
    f.stage.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.stage));
    QPointer<PerformerScreen> s = table_.Create(row.screen, f.ctx, &f.stage);
    s->Open();
    if (row.ready) {
      ASSERT_TRUE(ProcessUntil([&] {
        s->Tick();
        return row.ready(s);
      }));
    }
    for (const Step& step : row.keys) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      if (step.text) {
        QTest::keyClicks(focus, step.text);
      } else {
        QTest::keyClick(focus, step.key);
      }
      if (!s) break;
    }
    // A message screen ("Login successful!") closes after its seconds.
    EXPECT_TRUE(ProcessUntil([&] {
      if (s && s->message()) s->message()->Tick();
      return !f.navigator.verbs.empty();
    })) << "the keys did not move on";
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{row.verb});
    if (row.verb != "Reset") {
      EXPECT_EQ(ScreenForVerb(row.verb, g), row.next);
    }
    if (s) s->CloseScreen();
    f.http.WaitForAll();
  }
}

}  // namespace
}  // namespace quillmar::kiosk
