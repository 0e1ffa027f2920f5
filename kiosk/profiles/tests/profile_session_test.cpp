// A logged-in performer's session through the frame, against a loopback
// server: a song from the history goes out with its key change, the
// request count stops at the maximum, the rotation button goes once the
// performer has sent a request, and a later song from the book starts
// from no key change and goes back to the book.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/profiles/browse_history.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/song_browser.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

using testing::HttpStub;
using testing::ProcessUntil;
using testing::StubReply;

constexpr const char* kSent = "<html>Thank You!<br>Your Request Has Been Sent!</html>";

class ProfileSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SongListBuilder b({});
    b.Add({.number = 57, .title = "Angel", .artist = "Shaggy", .makeid = "SC"});
    b.Add({.number = 58, .title = "Zombie", .artist = "Cranberries", .makeid = "CB"});
    PublishSongList(b.Build());
    RegisterRequestScreens(table_);
    RegisterStartScreen(table_);
    RegisterSongBrowser(table_);
    RegisterHistoryScreen(table_);
    testing::FillWithPlaceholders(table_);
    glo_.settings.RESETTIME = 10;
    glo_.settings.LOGINACTIVATED = 1;
    glo_.settings.KEYMETHOD = 1;
    glo_.settings.MAXREQUESTS = 2;
    glo_.settings.ALLOWADDROTATION = 1;
    glo_.settings.SERVERADDRESS = stub_.base();
    glo_.SINGERNAME = "Mary Jo";  // as the login leaves it
    FrameHooks hooks;
    hooks.start_song_list_sync = [](Navigator&) {};
    hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
    frame_ = std::make_unique<MainFrame>(glo_, http_, [] { return std::int16_t{0}; }, table_, hooks, false);
    frame_->show();
  }
  void TearDown() override {
    frame_.reset();
    PublishSongList(nullptr);
  }
  template <typename Screen>
  Screen* WaitFor(std::string_view name) {
    EXPECT_TRUE(ProcessUntil([&] {
      auto* s = frame_->current_screen();
      return s && s->name() == name && !s->closed();
    })) << name;
    return static_cast<Screen*>(frame_->current_screen());
  }
  SendRequestWindow* Send(ConfirmRequest* confirm) {
    confirm->Next();
    auto* send = WaitFor<SendRequestWindow>(screen::kSendRequestWindow);
    EXPECT_TRUE(ProcessUntil([send] { return send->answered(); }));
    return send;
  }

  HttpStub stub_;
  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable table_;
  std::vector<std::string> verbs_;
  std::unique_ptr<MainFrame> frame_;
};

TEST_F(ProfileSessionTest, HistoryKeyMaximumAndRotation) {
  const StubReply history_reply{StubReply::Kind::Whole, "<html>[57][-2][99][1]</html>"};
  stub_.Script({history_reply, history_reply, {StubReply::Kind::Whole, kSent}});
  frame_->PostVerb(verb::kDoStartScreen);
  auto* start = WaitFor<StartScreen>(screen::kStartScreen);
  EXPECT_FALSE(start->rotation_button()->isHidden());
  QTest::mouseClick(start->history_button(), Qt::LeftButton);

  auto* history = WaitFor<BrowseHistory>(screen::kBrowseHistory);
  ASSERT_TRUE(ProcessUntil([history] { return !history->loading(); }));
  ASSERT_EQ(history->rows().size(), 1u);
  history->ChooseRow(0);
  history->Next();

  auto* confirm = WaitFor<ConfirmRequest>(screen::kConfirmRequest);
  EXPECT_EQ(glo_.PITCHCHANGE, -2);
  confirm->Back();  // back to the history, which fetches it again
  history = WaitFor<BrowseHistory>(screen::kBrowseHistory);
  ASSERT_TRUE(ProcessUntil([history] { return !history->loading(); }));
  history->ChooseRow(0);
  history->Next();
  confirm = WaitFor<ConfirmRequest>(screen::kConfirmRequest);
  confirm->PitchDown();
  SendRequestWindow* send = Send(confirm);
  EXPECT_EQ(send->http_status(), kHttpOk);
  EXPECT_EQ(glo_.REQUESTCOUNT, 1);
  EXPECT_FALSE(send->another_button()->isHidden());  // 1 of 2
  auto targets = stub_.targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], "/gethistory.html?Name=Mary%20Jo");
  EXPECT_EQ(targets[2], "/postrequest.htm?Name=Mary+Jo&SongNumber=57&Title=Angel&Artist=Shaggy&Key=-3");

  QTest::mouseClick(send->another_button(), Qt::LeftButton);
  start = WaitFor<StartScreen>(screen::kStartScreen);
  EXPECT_TRUE(start->rotation_button()->isHidden());  // this performer has sent a request
  QTest::mouseClick(start->browse_button(), Qt::LeftButton);
  auto* songs = WaitFor<SongBrowser>(screen::kSongBrowser);
  songs->ChooseRow(1);
  songs->Next();
  confirm = WaitFor<ConfirmRequest>(screen::kConfirmRequest);
  EXPECT_EQ(glo_.PITCHCHANGE, 0);  // not the key of the history song before
  confirm->Back();
  songs = WaitFor<SongBrowser>(screen::kSongBrowser);  // back to the book, not the history
  songs->ChooseRow(1);
  songs->Next();
  send = Send(WaitFor<ConfirmRequest>(screen::kConfirmRequest));
  EXPECT_EQ(glo_.REQUESTCOUNT, 2);
  EXPECT_TRUE(send->another_button()->isHidden());  // the maximum is reached
  EXPECT_EQ(stub_.targets().back(),
            "/postrequest.htm?Name=Mary+Jo&SongNumber=58&Title=Zombie&Artist=Cranberries&Key=0");
  QTest::mouseClick(send->finish_button(), Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return !verbs_.empty() && verbs_.back() == "Reset"; }));
  EXPECT_EQ(glo_.REQUESTCOUNT, 0);
}

}  // namespace
}  // namespace quillmar::kiosk
