// The notices as the kiosk's frame sees them: GuiNotices hands each one to
// the GUI thread without waiting, the requests-closed screen comes up once
// on top of the performer's screen, shows its texts, stays until requests
// are taken again and then brings back the first screen; CTRL-A on it asks
// to leave secure kiosk mode.
#include <gtest/gtest.h>

#include <QTest>
#include <future>
#include <thread>

#include "kiosk/notices/notice_listener.h"
#include "kiosk/notices/requests_closed.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "platform/message_box.h"
#include "platform/qt/qt_owner_loop.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

class RequestsClosedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glo_.settings.RESETTIME = 10;
    SetMessageProvider(&boxes_);
    RegisterStartScreen(table_);
    RegisterRequestsClosed(table_);
    testing::FillWithPlaceholders(table_);
    FrameHooks hooks;
    hooks.on_verb = [this](const std::string& v) { verbs_.push_back(v); };
    hooks.start_song_list_sync = [](Navigator&) {};
    hooks.leave_secure_mode = [this] { ++leave_requests_; };
    frame_ = std::make_unique<MainFrame>(glo_, http_, [] { return std::int16_t{0}; }, table_, hooks, false);
    frame_->show();
    notices_ = std::make_unique<GuiNotices>(gui_, glo_, *frame_);
    frame_->PostVerb(verb::kReset);
    ASSERT_TRUE(ProcessUntil([&] { return Current() == "StartScreen"; }));
  }
  void TearDown() override {
    notices_.reset();
    frame_.reset();
    SetMessageProvider(nullptr);
  }
  std::string Current() const {
    auto* s = frame_->current_screen();
    return s && !s->closed() ? s->name() : "";
  }
  RequestsClosed* Closed() const {
    auto* s = frame_->requests_closed_screen();
    return s && !s->closed() ? static_cast<RequestsClosed*>(s) : nullptr;
  }
  // Runs `notice` on a thread of its own, as the listener does, and waits
  // for it without running the GUI thread: a notice never waits for it.
  void FromListener(const std::function<void()>& notice) {
    auto done = std::async(std::launch::async, notice);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  // Lets the GUI thread run every task queued so far.
  void Flush() {
    bool flushed = false;
    gui_.RunOnOwner([&] { flushed = true; });
    ASSERT_TRUE(ProcessUntil([&] { return flushed; }));
  }
  // Lets the GUI thread run until the frame handled `count` more verbs.
  void Verbs(std::size_t count) {
    const std::size_t target = verbs_.size() + count;
    ASSERT_TRUE(ProcessUntil([&] { return verbs_.size() >= target; }));
  }

  KioskGlobals glo_;
  HttpRunner http_;
  ScreenTable table_;
  QtOwnerLoop gui_;
  ScriptedMessages boxes_;
  std::vector<std::string> verbs_;
  int leave_requests_ = 0;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<GuiNotices> notices_;
};

TEST_F(RequestsClosedTest, StoppedTwiceShowsOneScreenUntilRequestsAreTakenAgain) {
  PerformerScreen* start = frame_->current_screen();
  FromListener([&] {
    notices_->RequestsStopped();
    notices_->RequestsStopped();
  });
  EXPECT_EQ(glo_.RequestsClosedByServer, 0);  // nothing happens before the GUI thread runs
  Verbs(2);
  EXPECT_EQ(verbs_, (std::vector<std::string>{"Reset", "Reset", "Reset"}));
  EXPECT_EQ(glo_.RequestsClosedByServer, 1);
  RequestsClosed* closed = Closed();
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->line1()->text().toStdString(), "Sorry, we are not taking any");
  EXPECT_EQ(closed->line2()->text().toStdString(), "further requests at this time.");
  EXPECT_FALSE(closed->logo()->pixmap().isNull());
  // On top of the performer's screen, which stays until it resets itself.
  EXPECT_EQ(frame_->current_screen(), start);
  EXPECT_TRUE(closed->isVisible());

  // It stays while requests are stopped, however long nobody touches it.
  for (int i = 0; i < 50; ++i) closed->Tick();
  EXPECT_FALSE(closed->closed());
  EXPECT_TRUE(closed->reset_line()->isHidden());

  // Taken again: the flag clears, and at its next tick the screen hands
  // over "Reset", which opens the first screen again.
  FromListener([&] { notices_->RequestsResumed(); });
  ASSERT_TRUE(ProcessUntil([&] { return glo_.RequestsClosedByServer == 0; }));
  EXPECT_EQ(verbs_.size(), 3u);  // the resume itself posts nothing
  closed->Tick();
  EXPECT_TRUE(closed->closed());
  Verbs(1);
  EXPECT_EQ(verbs_.back(), "Reset");
  EXPECT_EQ(Current(), "StartScreen");  // the start menu, shown again
  EXPECT_TRUE(frame_->current_screen()->isVisible());
  EXPECT_EQ(Closed(), nullptr);
}

TEST_F(RequestsClosedTest, ResumedWithoutAStopShowsNothing) {
  PerformerScreen* start = frame_->current_screen();
  FromListener([&] { notices_->RequestsResumed(); });
  Flush();
  EXPECT_EQ(glo_.RequestsClosedByServer, 0);
  EXPECT_EQ(Closed(), nullptr);
  EXPECT_EQ(frame_->current_screen(), start);
  EXPECT_EQ(verbs_.size(), 1u);
}

TEST_F(RequestsClosedTest, AStopRightAfterAResumeBringsTheScreenBack) {
  FromListener([&] { notices_->RequestsStopped(); });
  Verbs(1);
  RequestsClosed* first = Closed();
  ASSERT_NE(first, nullptr);
  // Resumed; the screen hands over, and the next stop comes before the
  // frame has handled that "Reset".
  glo_.RequestsClosedByServer = 0;
  first->Tick();
  FromListener([&] { notices_->RequestsStopped(); });
  Verbs(2);
  ASSERT_NE(Closed(), nullptr);
  EXPECT_EQ(glo_.RequestsClosedByServer, 1);
}

TEST_F(RequestsClosedTest, CtrlAAsksToLeaveSecureModeAndTheScreenStays) {
  FromListener([&] { notices_->RequestsStopped(); });
  Verbs(1);
  RequestsClosed* closed = Closed();
  ASSERT_NE(closed, nullptr);
  QTest::keyClick(closed, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(closed, Qt::Key_A);  // A alone asks nothing
  ASSERT_TRUE(ProcessUntil([&] { return leave_requests_ == 1; }));
  closed->Tick();
  EXPECT_FALSE(closed->closed());
  EXPECT_EQ(Closed(), closed);
}

TEST_F(RequestsClosedTest, ShutdownWarningsAreShownByTheGuiThreadNotTheListener) {
  FromListener([&] {
    notices_->Show(MessageRequest{kImmediateShutdownText, "", MessageIcon::None});
    notices_->Show(MessageRequest{kShutdownSoonText, "", MessageIcon::None});
  });
  EXPECT_TRUE(boxes_.shown().empty());
  ASSERT_TRUE(ProcessUntil([&] { return boxes_.shown().size() == 2; }));
  EXPECT_EQ(boxes_.shown()[0].text, "Immediate Shutdown");
  EXPECT_EQ(boxes_.shown()[0].caption, "");
  EXPECT_EQ(boxes_.shown()[1].text, "Shutdown in 15 minutes");
  EXPECT_EQ(glo_.RequestsClosedByServer, 0);  // nothing else happens
  EXPECT_EQ(verbs_.size(), 1u);
}

TEST_F(RequestsClosedTest, NoticesQueuedWhenTheSinkIsGoneDoNothing) {
  FromListener([&] { notices_->RequestsStopped(); });
  notices_.reset();
  Flush();
  EXPECT_EQ(glo_.RequestsClosedByServer, 0);
  EXPECT_EQ(Closed(), nullptr);
}

}  // namespace
}  // namespace quillmar::kiosk
