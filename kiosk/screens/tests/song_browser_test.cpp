// The song list screen over a published song list.
#include "kiosk/screens/song_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

// Publishes `count` songs titled "Song 01" ... in brand SC; song 3 is a
// locked selection.
void PublishSongs(int count) {
  SongListBuilder b({});
  static std::vector<std::string> titles;
  titles.clear();
  for (int i = 1; i <= count; ++i) titles.push_back((i < 10 ? "Song 0" : "Song ") + std::to_string(i));
  for (int i = 1; i <= count; ++i) {
    b.Add({.number = i == 3 ? 1 : 100 + i, .title = titles[static_cast<std::size_t>(i - 1)],
           .artist = i % 2 ? "Odd Band" : "Even Band", .makeid = i == 3 ? "OV" : "SC",
           .disc_id = "D" + std::to_string(i), .locked = i == 3});
  }
  PublishSongList(b.Build());
}

class SongBrowserTest : public ::testing::Test {
 protected:
  void TearDown() override { PublishSongList(nullptr); }
  SongBrowser* Open(const char* search_by = "All") {
    f_.glo.SEARCHBY = search_by;
    auto* s = new SongBrowser(f_.ctx, &f_.stage);
    s->Open();
    return s;
  }
  std::string Cell(SongBrowser* s, int row, int column) {
    auto* item = s->list()->item(row, column);
    return item ? item->text().toStdString() : "";
  }
  // The "You've Selected..." headings on show.
  static int SelectedHeadings(SongBrowser* s) {
    int shown = 0;
    for (QLabel* l : s->findChildren<QLabel*>()) shown += l->text() == "You've Selected..." && l->isVisible();
    return shown;
  }
  static void Key(SongBrowser* s, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(s, &e);
  }
  testing::ScreenFixture f_;
};

TEST_F(SongBrowserTest, PagesOfTenOverTwentyFiveAndThirtySongs) {
  struct Case {
    int songs;
    std::vector<int> page_rows;
  };
  for (const Case& c : {Case{25, {10, 10, 5}}, Case{30, {10, 10, 10}}}) {
    PublishSongs(c.songs);
    SongBrowser* s = Open();
    for (std::size_t p = 0; p < c.page_rows.size(); ++p) {
      EXPECT_EQ(s->pages().rows(), c.page_rows[p]) << c.songs << " page " << p + 1;
      EXPECT_EQ(s->next_page_control()->isVisibleTo(s), p + 1 < c.page_rows.size());
      EXPECT_EQ(s->previous_page_control()->isVisibleTo(s), p > 0);
      Key(s, Qt::Key_PageDown);
    }
    EXPECT_EQ(s->pages().page(), 3);  // no empty page
    Key(s, Qt::Key_Home);
    EXPECT_EQ(s->pages().page(), 1);
    Key(s, Qt::Key_End);
    EXPECT_EQ(s->pages().page(), 3);
    EXPECT_EQ(Cell(s, 0, 0), "Song 21");
    s->CloseScreen();
  }
}

TEST_F(SongBrowserTest, PagesPastTheFirstTwoListTheRest) {
  // 45 songs: the browser looks up two pages when it opens, the rest when
  // the performer pages past them, by any of the page keys.
  struct Case {
    const char* name;
    std::vector<int> keys;
    int page;
    std::string first_row;
  };
  for (const Case& c : {Case{"page down", {Qt::Key_PageDown, Qt::Key_PageDown}, 3, "Song 21"},
                        Case{"end", {Qt::Key_End}, 5, "Song 41"},
                        Case{"down arrow", {Qt::Key_PageDown}, 2, "Song 11"}}) {
    PublishSongs(45);
    f_.glo.settings.ELIMDUPS = 1;
    SongBrowser* s = Open();
    EXPECT_EQ(s->results().found.size(), 20u) << c.name;
    EXPECT_FALSE(s->results().complete);
    EXPECT_TRUE(s->next_page_control()->isVisibleTo(s));
    for (int k : c.keys) Key(s, k);
    EXPECT_EQ(s->pages().page(), c.page) << c.name;
    EXPECT_EQ(Cell(s, 0, 0), c.first_row) << c.name;
    if (c.page == 2) {
      // From the last row of page 2 the down arrow goes on to page 3.
      s->ChooseRow(9);
      EXPECT_EQ(f_.glo.song.title, "Song 20");
      Key(s, Qt::Key_Down);
      EXPECT_EQ(s->pages().page(), 3);
      EXPECT_EQ(f_.glo.song.title, "Song 21");
    }
    EXPECT_TRUE(s->results().complete) << c.name;
    EXPECT_EQ(s->results().found.size(), 45u);
    Key(s, Qt::Key_End);
    EXPECT_EQ(s->pages().page(), 5);
    EXPECT_EQ(s->pages().rows(), 5);
    EXPECT_FALSE(s->next_page_control()->isVisibleTo(s));
    s->CloseScreen();
  }
}

TEST_F(SongBrowserTest, ChoosingARowAndGoingOn) {
  PublishSongs(25);
  SongBrowser* s = Open("Title");
  f_.glo.SEARCHTEXT = "song 1";  // the screen searched before this: a blank text lists nothing
  EXPECT_EQ(s->results().found.size(), 0u);
  s->SearchSongs();
  ASSERT_EQ(s->results().found.size(), 12u);  // Song 01, Song 10 ... Song 19, Song 21
  EXPECT_FALSE(s->nav()->next_available());
  Key(s, Qt::Key_Down);
  Key(s, Qt::Key_Down);
  EXPECT_EQ(f_.glo.song.title, "Song 10");
  EXPECT_EQ(f_.glo.song.request_number(), 110);
  EXPECT_EQ(s->selection()->text().toStdString(), "Song 10 by Even Band");
  EXPECT_TRUE(s->nav()->next_available());
  // The chosen song stands under its heading, in the prompt's place.
  EXPECT_EQ(SelectedHeadings(s), 1);
  EXPECT_TRUE(s->selection()->isVisible());
  EXPECT_FALSE(s->prompt()->isVisible());
  // Paging clears the choice.
  Key(s, Qt::Key_PageDown);
  EXPECT_FALSE(f_.glo.song.chosen());
  EXPECT_FALSE(s->nav()->next_available());
  EXPECT_EQ(SelectedHeadings(s), 0);
  EXPECT_FALSE(s->selection()->isVisible());
  Key(s, Qt::Key_Up);  // nothing highlighted yet: the first row
  Key(s, Qt::Key_Up);  // first row: the previous page's tenth row
  EXPECT_EQ(s->pages().page(), 1);
  EXPECT_EQ(f_.glo.song.title, "Song 18");
  Key(s, Qt::Key_Return);
  EXPECT_EQ(f_.navigator.verbs, std::vector<std::string>{"Request"});
}

TEST_F(SongBrowserTest, LockedSelectionNotice) {
  PublishSongs(5);
  f_.glo.settings.DISPLAYORVTEXT = 1;
  f_.glo.settings.ORVTEXT = "<b>Locked</b> song";
  SongBrowser* s = Open();
  s->ChooseRow(2);
  EXPECT_TRUE(f_.glo.song.locked());
  EXPECT_EQ(f_.glo.song.disc_id, "D3");
  EXPECT_FALSE(Cell(s, 2, 2).empty());
  s->Next();
  ASSERT_NE(s->notice(), nullptr);
  EXPECT_FALSE(s->nav()->isVisibleTo(s));
  s->AnswerNotice(false);  // Cancel: the song stays chosen
  EXPECT_EQ(s->notice(), nullptr);
  EXPECT_TRUE(s->nav()->isVisibleTo(s));
  EXPECT_TRUE(f_.navigator.verbs.empty());
  EXPECT_EQ(f_.glo.song.title, "Song 03");
  s->Next();
  s->AnswerNotice(true);
  EXPECT_EQ(f_.navigator.verbs, std::vector<std::string>{"Request"});
  EXPECT_EQ(f_.glo.song.request_number(), 0);
}

// On a keyboard kiosk the notice is answered with keys, OK having the
// focus; while it shows, the list beneath takes none of them.
TEST_F(SongBrowserTest, LockedSelectionNoticeByKeys) {
  PublishSongs(5);
  f_.glo.settings.KEYMETHOD = 0;
  f_.glo.settings.DISPLAYORVTEXT = 1;
  f_.glo.settings.ORVTEXT = "Locked song";
  f_.stage.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f_.stage));
  SongBrowser* s = Open();
  s->ChooseRow(2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_NE(s->notice(), nullptr);
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Left, Qt::Key_Tab,
                    Qt::Key_Right, Qt::Key_F5}) {
    QTest::keyClick(QApplication::focusWidget(), k);
  }
  EXPECT_TRUE(f_.navigator.verbs.empty());
  EXPECT_EQ(f_.glo.song.title, "Song 03");
  EXPECT_EQ(s->pages().page(), 1);
  // Down, Up, Left, Tab and Right went between the buttons: Cancel has the
  // focus. The song stays chosen, and the list's keys work again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(s->notice(), nullptr);
  EXPECT_TRUE(f_.navigator.verbs.empty());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_NE(s->notice(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // OK
  EXPECT_EQ(f_.navigator.verbs, std::vector<std::string>{"Request"});
}

TEST_F(SongBrowserTest, LettersResortHiddenBrandsAndBack) {
  PublishSongs(12);
  f_.glo.settings.HIDEBRANDS = 1;
  SongBrowser* s = Open();
  EXPECT_EQ(Cell(s, 0, 2), "");  // brands hidden
  s->ChooseLetter('E');  // titles beginning with E: none
  EXPECT_EQ(s->results().found.size(), 0u);
  s->Resort();  // artist order, the letter cleared
  EXPECT_EQ(s->letter(), ' ');
  EXPECT_EQ(s->resort_button()->text().toStdString(), "RE-SORT BY TITLE (F5)");
  s->ChooseLetter('E');
  EXPECT_EQ(s->results().found.size(), 6u);
  EXPECT_EQ(Cell(s, 0, 1), "Even Band");
  s->Back();
  EXPECT_EQ(f_.navigator.verbs, std::vector<std::string>{"Reset"});  // "All" without profiles

  struct Case {
    const char* search_by;
    std::uint8_t profiles;
    std::string verb;
  };
  for (const Case& c : {Case{"Title", 0, "Search"}, Case{"All", 1, "DoStartScreen"}}) {
    f_.navigator.verbs.clear();
    f_.glo.settings.LOGINACTIVATED = c.profiles;
    Open(c.search_by)->Back();
    EXPECT_EQ(f_.navigator.verbs, std::vector<std::string>{c.verb});
  }
}

}  // namespace
}  // namespace quillmar::kiosk
