// The history screen over a loopback server and a published song list:
// pages, letters and order, the choice handed over with its key change,
// and the messages when there is no history or no server.
#include "kiosk/profiles/browse_history.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

using testing::HttpStub;
using testing::ProcessUntil;
using testing::ScreenFixture;
using testing::StubReply;

// Songs 101 ... 140 titled "Song 01" ...; odd ones by "Odd Band", even ones
// by "Even Band"; a locked catalog selection with number 1 at the end.
void PublishSongs() {
  static std::vector<std::string> titles;
  titles.clear();
  for (int i = 1; i <= 40; ++i) titles.push_back((i < 10 ? "Song 0" : "Song ") + std::to_string(i));
  SongListBuilder b({});
  for (int i = 1; i <= 40; ++i) {
    b.Add({.number = 100 + i, .title = titles[static_cast<std::size_t>(i - 1)],
           .artist = i % 2 ? "Odd Band" : "Even Band", .makeid = "SC"});
  }
  b.Add({.number = 1, .title = "Locked", .artist = "Band", .makeid = "OV", .disc_id = "ZX1", .locked = true});
  PublishSongList(b.Build());
}

// A history of songs 101 ... 100 + count, song i sung with key change i % 5 - 2.
std::string History(int count) {
  std::string body = "<html><body>";
  for (int i = 1; i <= count; ++i) body += "[" + std::to_string(100 + i) + "][" + std::to_string(i % 5 - 2) + "]";
  return body + "</body></html>";
}

class BrowseHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { PublishSongs(); }
  void TearDown() override { PublishSongList(nullptr); }
  BrowseHistory* Open(const std::string& body, std::uint8_t profiles = 1) {
    stub_.Script({{StubReply::Kind::Whole, body}});
    f_.glo.settings.SERVERADDRESS = stub_.base();
    f_.glo.settings.LOGINACTIVATED = profiles;
    f_.glo.SINGERNAME = "Mary Jo & Co";
    f_.glo.FROMHISTORY = 1;
    f_.glo.HISTORYPITCH = 5;
    auto* s = new BrowseHistory(f_.ctx, &f_.stage);
    s->Open();
    EXPECT_TRUE(ProcessUntil([s] { return !s->loading() || s->message(); }));
    return s;
  }
  std::string Cell(BrowseHistory* s, int row, int column) {
    auto* item = s->list()->item(row, column);
    return item ? item->text().toStdString() : "";
  }
  static void Key(BrowseHistory* s, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(s, &e);
  }
  HttpStub stub_;
  ScreenFixture f_;
};

TEST_F(BrowseHistoryTest, PagesOfTen) {
  struct Case {
    int songs;
    std::vector<int> page_rows;
  };
  for (const Case& c : {Case{25, {10, 10, 5}}, Case{20, {10, 10}}, Case{10, {10}}}) {
    BrowseHistory* s = Open(History(c.songs));
    EXPECT_EQ(f_.glo.FROMHISTORY, 0);
    EXPECT_EQ(f_.glo.HISTORYPITCH, 0);
    EXPECT_EQ(f_.glo.SEARCHBY, "All");
    for (std::size_t p = 0; p < c.page_rows.size(); ++p) {
      EXPECT_EQ(s->pages().rows(), c.page_rows[p]) << c.songs << " page " << p + 1;
      EXPECT_EQ(s->next_page_control()->isVisibleTo(s), p + 1 < c.page_rows.size()) << c.songs;
      EXPECT_EQ(s->previous_page_control()->isVisibleTo(s), p > 0) << c.songs;
      Key(s, Qt::Key_PageDown);
    }
    EXPECT_EQ(s->pages().page(), static_cast<int>(c.page_rows.size()));
    Key(s, Qt::Key_Home);
    EXPECT_EQ(s->pages().page(), 1);
    Key(s, Qt::Key_End);  // the last page that holds songs, never an empty one
    EXPECT_EQ(s->pages().page(), static_cast<int>(c.page_rows.size()));
    s->CloseScreen();
  }
  EXPECT_EQ(stub_.targets().front(), "/gethistory.html?Name=Mary%20Jo%20%26%20Co");
}

TEST_F(BrowseHistoryTest, TheChosenSongGoesOnWithItsOwnKeyChange) {
  // Song 112 twice, with its own key change each time.
  BrowseHistory* s = Open("[112][3]" + History(25) + "[999][1]");
  ASSERT_EQ(s->rows().size(), 26u);  // 999 is no song of the list
  EXPECT_EQ(Cell(s, 0, 0), "Song 01");
  EXPECT_EQ(Cell(s, 0, 2), "SC");
  EXPECT_FALSE(s->nav()->next_available());
  Key(s, Qt::Key_PageDown);
  ASSERT_EQ(Cell(s, 0, 0), "Song 11");
  ASSERT_EQ(Cell(s, 1, 0), "Song 12");
  ASSERT_EQ(Cell(s, 2, 0), "Song 12");
  s->ChooseRow(1);
  const int first_key = f_.glo.HISTORYPITCH;
  s->ChooseRow(2);
  EXPECT_NE(first_key, f_.glo.HISTORYPITCH);
  EXPECT_TRUE((first_key == 3 && f_.glo.HISTORYPITCH == 0) || (first_key == 0 && f_.glo.HISTORYPITCH == 3));
  s->ChooseRow(0);
  EXPECT_EQ(f_.glo.song, ChosenSong::Book(111, "Song 11", "Odd Band"));
  EXPECT_EQ(f_.glo.HISTORYPITCH, 11 % 5 - 2);
  EXPECT_EQ(s->selection()->text().toStdString(), "Song 11 by Odd Band");
  EXPECT_TRUE(s->nav()->next_available());
  // A page move clears the choice; Up on the first row chooses the last
  // row of the page before.
  Key(s, Qt::Key_PageDown);
  EXPECT_FALSE(f_.glo.song.chosen());
  EXPECT_FALSE(s->nav()->next_available());
  Key(s, Qt::Key_PageUp);
  Key(s, Qt::Key_Down);
  Key(s, Qt::Key_Up);
  EXPECT_EQ(s->pages().page(), 1);
  EXPECT_EQ(f_.glo.song.number, 110);
  f_.glo.song.kind = ChosenSong::Kind::kLocked;  // left over from a locked selection chosen before
  s->ChooseRow(4);
  EXPECT_EQ(f_.glo.song.kind, ChosenSong::Kind::kBook);
  Key(s, Qt::Key_Return);
  EXPECT_EQ(f_.navigator.verbs, std::vector<std::string>{"Request"});
  EXPECT_EQ(f_.glo.FROMHISTORY, 1);
  EXPECT_EQ(f_.glo.song.request_number(), 105);
  EXPECT_EQ(f_.glo.HISTORYPITCH, 5 % 5 - 2);
}

TEST_F(BrowseHistoryTest, LettersAndOrder) {
  // Songs 101 to 104 ("Song 01" to "Song 04", by Odd and Even Band).
  BrowseHistory* s = Open(History(4));
  s->ChooseLetter('O');  // titles: none start with O
  EXPECT_EQ(s->rows().size(), 0u);
  s->Resort();  // the letter stays and now picks artists
  EXPECT_EQ(s->resort_button()->text().toStdString(), "RE-SORT BY TITLE (F5)");
  ASSERT_EQ(s->rows().size(), 2u);
  EXPECT_EQ(Cell(s, 0, 1), "Odd Band");
  s->ChooseLetter(' ');
  ASSERT_EQ(s->rows().size(), 4u);
  EXPECT_EQ(Cell(s, 0, 1), "Even Band");  // artist order
  EXPECT_EQ(Cell(s, 0, 0), "Song 02");
  Key(s, Qt::Key_F5);
  EXPECT_EQ(Cell(s, 0, 0), "Song 01");
  EXPECT_EQ(s->resort_button()->text().toStdString(), "RE-SORT BY ARTIST (F5)");
}

TEST_F(BrowseHistoryTest, NoHistoryAndNoServer) {
  struct Case {
    const char* what;
    std::string body;  // empty: no server
    std::uint8_t profiles;
    std::string text;
    const char* verb;
  };
  const Case cases[] = {
      {"no history, profile mode", "<html><body></body></html>", 1, kNoHistoryText, "DoStartScreen"},
      {"no history", "<html></html>", 0, kNoHistoryText, "Reset"},
      {"not a history page", "Welcome", 1, std::string(kHistoryFailedText) + "\nNetwork Error: 2", "DoStartScreen"},
      {"no server", "", 1, std::string(kHistoryFailedText) + "\nNetwork Error: 7", "DoStartScreen"},
  };
  for (const Case& c : cases) {
    ScreenFixture f;
    if (!c.body.empty()) stub_.Script({{StubReply::Kind::Whole, c.body}});
    f.glo.settings.SERVERADDRESS = c.body.empty() ? "http://127.0.0.1:9" : stub_.base();
    f.glo.settings.LOGINACTIVATED = c.profiles;
    f.glo.SINGERNAME = "Solo";
    auto* s = new BrowseHistory(f.ctx, &f.stage);
    s->Open();
    ASSERT_TRUE(ProcessUntil([s] { return s->message() != nullptr; })) << c.what;
    EXPECT_EQ(s->message()->text().substr(0, c.text.size()), c.text) << c.what;
    EXPECT_FALSE(s->list()->isVisibleTo(s)) << c.what;
    for (int i = 0; i < 3; ++i) s->message()->Tick();
    EXPECT_TRUE(f.navigator.verbs.empty()) << c.what;
    s->message()->Tick();
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.verb}) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::kiosk
