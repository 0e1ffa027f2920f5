// A performer's profile from end to end: the request server runs under the
// stand-in host; at a kiosk with profiles on, a new profile is made, its
// request reaches the host program, and once the host's history file holds
// that song the history screen offers it again with its key change after a
// fresh login. Runs in a private network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstdio>

#include "kiosk/profiles/add_user_screens.h"
#include "kiosk/profiles/browse_history.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/profiles/past_performers.h"
#include "kiosk/profiles/profile_question.h"
#include "kiosk/profiles/profile_screens.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/song_browser.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/songlist/song_list_loader.h"
#include "kiosk/testing/road_kiosk.h"
#include "kiosk/testing/road_server.h"
#include "platform/record_file.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "common/records/layouts.h"
#include "tools/standin/host_session.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

constexpr int kPort = 18082;

// The song book's record of song `number`.
data::SongListRecord BookSong(const std::filesystem::path& book, std::int32_t number) {
  RecordFile file(data::kSongListLayout);
  data::SongListRecord rec{};
  EXPECT_TRUE(file.Open(book, Access::ReadOnly).ok());
  Status s = file.Set();
  while (s.ok() && (s = file.Next(&rec)).ok()) {
    if (rec.SONGNUMBER == number) return rec;
  }
  ADD_FAILURE() << "no song " << number;
  return rec;
}

TEST(ProfileRoadTest, NewProfileRequestsAndFindsTheSongInItsHistory) {
  QUILLMAR_REQUIRE_PRIVATE_NETWORK();
  testing::RoadSite site("kiosk-profile-road");
  const std::filesystem::path data_dir = site.root / "data";
  ASSERT_TRUE(site.StartServer({.listening_port = kPort}));
  const std::filesystem::path book = data_dir / data::kSongListFileName;

  // The kiosk's own copy of the song book.
  std::filesystem::copy_file(book, site.root / "KioskSongList.tps");
  std::shared_ptr<const KioskSongList> songs;
  ASSERT_TRUE(LoadSongListFile(site.root / "KioskSongList.tps", {}, {}, &songs).ok());
  PublishSongList(songs);

  // A kiosk with profiles on and a physical keyboard.
  KioskGlobals glo = testing::FixedAddressKiosk("http://127.0.0.1:" + std::to_string(kPort));
  glo.settings.LOGINACTIVATED = 1;
  glo.settings.KEYMETHOD = 0;
  glo.settings.RESETTIME = 600;
  glo.settings.MAXREQUESTS = 3;
  testing::RoadKiosk kiosk(glo, [](ScreenTable& table) {
    RegisterRequestScreens(table);
    RegisterStartScreen(table);
    RegisterSongBrowser(table);
    RegisterProfileScreens(table, PastPerformerHooks());
    RegisterHistoryScreen(table);
  });
  MainFrame& frame = *kiosk.frame;
  auto wait_for = [&](std::string_view name) {
    EXPECT_TRUE(ProcessUntil([&] {
      auto* s = frame.current_screen();
      return s && s->name() == name && !s->closed();
    })) << name;
    return frame.current_screen();
  };

  // A new profile.
  static_cast<ProfileQuestion*>(wait_for(screen::kProfileQuestion))->No();
  auto* add = static_cast<KeyboardAddUser*>(wait_for(screen::kKeyboardAddUser));
  add->name_field()->setText("Road Runner");
  add->password_field()->setText("be&p#1%");
  add->Next();

  // Logged in: a song from the book, two half steps down.
  auto* start = static_cast<StartScreen*>(wait_for(screen::kStartScreen));
  EXPECT_EQ(glo.SINGERNAME, "Road Runner");
  QTest::mouseClick(start->browse_button(), Qt::LeftButton);
  auto* browser = static_cast<SongBrowser*>(wait_for(screen::kSongBrowser));
  browser->ChooseRow(0);
  const std::int32_t number = glo.song.request_number();
  const std::string title = glo.song.title;
  ASSERT_GT(number, 0);
  browser->Next();
  auto* confirm = static_cast<ConfirmRequest*>(wait_for(screen::kConfirmRequest));
  confirm->PitchDown();
  confirm->PitchDown();
  confirm->Next();
  SendRequestWindow* sent = testing::AwaitAnswer(frame);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->http_status(), kHttpOk);

  testing::HostPrintout printed;
  ASSERT_TRUE(testing::AwaitRequest(site.host, ProcessUntil, &printed));
  std::fputs(printed.text.c_str(), stdout);
  EXPECT_NE(printed.text.find("name=\"Road Runner\" songnumber=" + std::to_string(number)), std::string::npos)
      << printed.text;
  EXPECT_NE(printed.text.find("key=-2"), std::string::npos) << printed.text;

  // The host program performed it: its history file holds the song.
  {
    const data::SongListRecord song = BookSong(book, number);
    RecordFile history(data::kHistoryLayout);
    ASSERT_TRUE(history.Open(data_dir / data::kHistoryFileName, Access::ReadWrite, Create::IfMissing).ok());
    data::HistoryRecord h;
    ClearRecord(data::kHistoryLayout, &h);
    PutField(h.NAME, "Road Runner");
    PutField(h.TITLE, FieldText(song.TITLE));
    PutField(h.ARTIST, FieldText(song.ARTIST));
    h.SONGNUMBER = song.SONGNUMBER;
    h.KEYCHANGE = -2;
    h.FILESIZE = song.FILESIZE;
    ASSERT_TRUE(history.Add(&h).ok());
  }

  // The session ends; the performer logs in again and opens the history.
  QTest::mouseClick(sent->finish_button(), Qt::LeftButton);
  static_cast<ProfileQuestion*>(wait_for(screen::kProfileQuestion))->Yes();
  auto* login = static_cast<KeyboardLogin*>(wait_for(screen::kKeyboardLogin));
  ASSERT_TRUE(ProcessUntil([&] { return !login->loading(); }));
  login->name_field()->setEditText("road runner");
  login->password_field()->setText("BE&P#1%");
  login->Next();
  start = static_cast<StartScreen*>(wait_for(screen::kStartScreen));
  QTest::mouseClick(start->history_button(), Qt::LeftButton);
  auto* history = static_cast<BrowseHistory*>(wait_for(screen::kBrowseHistory));
  ASSERT_TRUE(ProcessUntil([&] { return !history->loading() || history->message(); }));
  ASSERT_FALSE(history->message()) << history->message()->text();
  ASSERT_EQ(history->rows().size(), 1u);
  EXPECT_EQ(history->rows()[0].song_number, number);
  EXPECT_EQ(history->rows()[0].key_change, -2);
  history->ChooseRow(0);
  history->Next();
  wait_for(screen::kConfirmRequest);
  EXPECT_EQ(glo.PITCHCHANGE, -2);
  EXPECT_EQ(glo.song.title, title);
  PublishSongList(nullptr);
}

}  // namespace
}  // namespace quillmar::kiosk
