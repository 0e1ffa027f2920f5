// The conventions every performer screen shares: inactivity reset,
// blinking, the navigation bar's pictures, message screens, CTRL-A.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <set>
#include <thread>

#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/nav_bar.h"
#include "kiosk/screens/pictures.h"
#include "kiosk/screens/screen_table.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

using testing::ScreenFixture;

// A screen that can open a message screen for the test.
class MessagingScreen : public PerformerScreen {
 public:
  // Registers under the name "SongBrowser", so inactivity behaves as on that screen.
  MessagingScreen(ScreenContext& ctx, QWidget* parent) : PerformerScreen(ctx, "SongBrowser", parent) {}
  // The close callback runs once the message has shown for `ticks` timer events; the message test
  // expects closed_messages to reach 1 only on the last message tick.
  void Say(const std::string& text, int ticks) {
    ShowMessageScreen(text, ticks, [this] { ++closed_messages; });
  }
  // Counts the ticks that reach this screen. The message test expects 0 while a message shows and
  // 1 after it is gone, so Tick must not reach OnTick while a message is up.
  void OnTick() override { ++own_ticks; }
  int closed_messages = 0;
  int own_ticks = 0;
};

// The shared values have no lock: only the GUI thread may reach them.
TEST(SharedValuesDeathTest, AScreenReachesThemOnlyOnTheGuiThread) {
  // The "threadsafe" style re-runs the test binary for the death check, which suits a test that
  // starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  class ValuesScreen : public PerformerScreen {
   public:
    using PerformerScreen::PerformerScreen;
    // Makes the protected glo() callable from the test, both here and from a second thread.
    KioskGlobals& values() { return glo(); }
  };
  ScreenFixture f;
  ValuesScreen s(f.ctx, "SongBrowser", &f.stage);
  EXPECT_EQ(&s.values(), &f.glo);
  // On the GUI thread glo() returns the fixture's globals; from any other thread it must abort
  // with this message.
  EXPECT_DEATH(std::thread([&] { s.values(); }).join(), "thread rule broken: GUI thread only");
}

TEST(InactivityTest, CountdownBlinksFromResetTimeAndResetsTenSecondsLater) {
  ScreenFixture f;
  // With R = 10 the warning starts after 10 idle seconds and the reset comes at R + 10 = 20.
  f.glo.settings.RESETTIME = 10;
  ScreenTable table;
  testing::FillWithPlaceholders(table);
  PerformerScreen* s = table.Create(screen::kSongBrowser, f.ctx, &f.stage);
  s->Open();
  // One timer event: the idle seconds the fixture reports, whether the reset line shows, its
  // expected text, and whether this event should hand over.
  struct Step {
    std::int16_t idle;
    bool shown;
    const char* text;  // nullptr: not looked at
    bool reset;
  };
  // The countdown is R + 10 - idle: idle 11 gives 9 seconds, 12 gives 8, 19 gives 1. A repeated
  // idle value shows the line's blink, hidden on the next event.
  const Step steps[] = {
      {0, false, nullptr, false},
      {10, false, nullptr, false},  // R idle seconds: no warning yet
      {11, true, "INACTIVITY DETECTED: System will automatically reset in 9 seconds!", false},
      {11, false, nullptr, false},  // blinks
      {12, true, "INACTIVITY DETECTED: System will automatically reset in 8 seconds!", false},
      {0, false, nullptr, false},   // a touch hides it at the next timer event
      {19, true, "INACTIVITY DETECTED: System will automatically reset in 1 seconds!", false},
      {20, false, nullptr, true},   // R + 10: "Reset"
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& st = steps[i];
    // The screen reads the idle seconds from the fixture, so setting f.idle stands for time
    // passing or a touch.
    f.idle = st.idle;
    s->Tick();
    // Once it hands over, the screen is closed, so the checks on the line stop here.
    if (st.reset) break;
    EXPECT_EQ(s->reset_line()->isVisible(), st.shown) << "step " << i;
    if (st.text) {
      EXPECT_EQ(s->reset_line()->text().toStdString(), st.text) << "step " << i;
    }
    // No verb may be posted before the reset step.
    EXPECT_TRUE(f.navigator.verbs.empty()) << "step " << i;
  }
  EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Reset"});
  EXPECT_EQ(f.glo.ACTION, "Reset");
  EXPECT_TRUE(s->closed());
  // A further timer event after closing must not post "Reset" a second time.
  s->Tick();  // a screen hands over once
  EXPECT_EQ(f.navigator.verbs.size(), 1u);
}

// Whether the idle reset applies depends on the screen: the start menu resets only when profiles
// are on; the profile question and the requests-closed screen never reset.
TEST(InactivityTest, FirstScreensFollowTheirOwnRule) {
  struct Case {
    std::string_view screen;
    std::uint8_t profiles;
    bool resets;
  };
  const Case cases[] = {
      {screen::kStartScreen, 0, false},  // the start menu is itself the idle screen
      {screen::kStartScreen, 1, true},
      {screen::kProfileQuestion, 1, false},
      {screen::kRequestsClosed, 0, false},
      {screen::kSearchEntry, 0, true},
  };
  for (const Case& c : cases) {
    ScreenFixture f;
    f.glo.settings.LOGINACTIVATED = c.profiles;
    ScreenTable table;
    testing::FillWithPlaceholders(table);
    PerformerScreen* s = table.Create(c.screen, f.ctx, &f.stage);
    s->Open();
    // 15 idle seconds is past the fixture's warning point, since the resetting cases expect the
    // line to show here.
    f.idle = 15;
    s->Tick();
    EXPECT_EQ(s->reset_line()->isVisible(), c.resets) << c.screen;
    // 1000 seconds is well past any deadline, so a screen that resets must have posted exactly one
    // verb.
    f.idle = 1000;
    s->Tick();
    EXPECT_EQ(f.navigator.verbs.size(), c.resets ? 1u : 0u) << c.screen;
  }
}

// Ctrl+A asks to leave only on the start menu, the profile question and the requests-closed
// screen; it never closes the screen.
TEST(AdminKeyTest, CtrlAWorksOnTheFirstScreensOnly) {
  struct Case {
    std::string_view screen;
    int leave_requests;
  };
  const Case cases[] = {{screen::kStartScreen, 1},
                        {screen::kProfileQuestion, 1},
                        {screen::kRequestsClosed, 1},
                        {screen::kSearchEntry, 0},
                        {screen::kSongBrowser, 0}};
  for (const Case& c : cases) {
    ScreenFixture f;
    ScreenTable table;
    testing::FillWithPlaceholders(table);
    PerformerScreen* s = table.Create(c.screen, f.ctx, &f.stage);
    s->Open();
    QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(s, Qt::Key_A);  // A alone is no request
    EXPECT_EQ(f.navigator.leave_requests, c.leave_requests) << c.screen;
    EXPECT_FALSE(s->closed()) << c.screen;  // the screen stays open
  }
}

// The bar blinks with a period of seven ticks: six ticks show the plain picture and the seventh
// shows NEXT highlighted, so 14 ticks give two full rounds.
TEST(NavBarTest, NextBlinksSixPlainOneHighlighted) {
  struct Case {
    NavBar::Set set;
    const char* plain;
    const char* high;
  };
  // Each highlighted picture is the same one the bar shows while NEXT is hovered (nav3, nav10,
  // nav14).
  const Case cases[] = {{NavBar::Set::Next, "~nav1.bmp", "~nav3.bmp"},
                        {NavBar::Set::Send, "~nav9.bmp", "~nav10.bmp"},
                        {NavBar::Set::Agree, "~nav13.bmp", "~nav14.bmp"}};
  for (const Case& c : cases) {
    NavBar bar(c.set, nullptr);
    std::vector<std::string> seen;
    for (int i = 0; i < 14; ++i) {
      bar.Tick();
      seen.push_back(bar.picture());
    }
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 6; ++i) expected.push_back(c.plain);
      expected.push_back(c.high);
    }
    EXPECT_EQ(seen, expected);
  }
}

TEST(NavBarTest, HoverAndGreyedPictures) {
  using R = NavBar::Region;
  struct Case {
    NavBar::Set set;
    bool next_available;
    R hover;
    const char* picture;
  };
  // Only the Next set has greyed pictures (nav2, nav6, nav7); Send and Agree are checked with NEXT
  // available only.
  const Case cases[] = {
      {NavBar::Set::Next, true, R::None, "~nav1.bmp"},
      {NavBar::Set::Next, false, R::None, "~nav2.bmp"},
      {NavBar::Set::Next, true, R::Next, "~nav3.bmp"},
      {NavBar::Set::Next, true, R::Back, "~nav4.bmp"},
      {NavBar::Set::Next, true, R::Reset, "~nav5.bmp"},
      {NavBar::Set::Next, false, R::Back, "~nav6.bmp"},
      {NavBar::Set::Next, false, R::Reset, "~nav7.bmp"},
      {NavBar::Set::Next, false, R::Next, "~nav2.bmp"},  // a greyed NEXT takes no hover
      {NavBar::Set::Send, true, R::None, "~nav9.bmp"},
      {NavBar::Set::Send, true, R::Next, "~nav10.bmp"},
      {NavBar::Set::Send, true, R::Back, "~nav11.bmp"},
      {NavBar::Set::Send, true, R::Reset, "~nav12.bmp"},
      {NavBar::Set::Agree, true, R::None, "~nav13.bmp"},
      {NavBar::Set::Agree, true, R::Next, "~nav14.bmp"},
      {NavBar::Set::Agree, true, R::Reset, "~nav15.bmp"},
      {NavBar::Set::Agree, true, R::Back, "~nav16.bmp"},
  };
  for (const Case& c : cases) {
    NavBar bar(c.set, nullptr);
    bar.SetNextAvailable(c.next_available);
    bar.Hover(c.hover);
    EXPECT_EQ(bar.picture(), c.picture);
    // Blinking rests while a part is highlighted.
    if (c.hover == R::None) continue;
    // Seven ticks cover a whole blink period, so any blink would have changed the picture.
    for (int i = 0; i < 7; ++i) bar.Tick();
    EXPECT_EQ(bar.picture(), c.picture);
  }
}

TEST(NavBarTest, TouchesOfTheRegions) {
  NavBar bar(NavBar::Set::Next, nullptr);
  std::vector<NavBar::Region> pressed;
  QObject::connect(&bar, &NavBar::pressed, [&](NavBar::Region r) { pressed.push_back(r); });
  bar.SetNextAvailable(false);
  // At y = 70, x = 480 hits NEXT, x = 90 hits BACK and x = 282 hits RESET. While NEXT is greyed
  // its click emits nothing.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(480, 70));  // greyed NEXT
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(90, 70));
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(282, 70));
  bar.SetNextAvailable(true);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(480, 70));
  // Three presses are expected, not four: the greyed NEXT click left no trace.
  EXPECT_EQ(pressed, (std::vector<NavBar::Region>{NavBar::Region::Back, NavBar::Region::Reset,
                                                 NavBar::Region::Next}));
}

// Draws every entry of BuiltInPictures() and checks its size against the size listed with it.
TEST(PicturesTest, EveryBuiltInPictureIsDrawnAtItsSizeAndStatesDiffer) {
  std::set<QByteArray> distinct;
  for (const PictureInfo& info : BuiltInPictures()) {
    QImage image = DrawPicture(info.name).toImage();
    ASSERT_FALSE(image.isNull()) << info.name;
    EXPECT_EQ(image.size(), info.size) << info.name;
    // Something is drawn: more than one colour.
    std::set<QRgb> colours;
    // Samples every seventh pixel in both directions and requires at least four distinct colours
    // among the samples.
    for (int y = 0; y < image.height(); y += 7) {
      for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 3u) << info.name;
    // The raw pixel bytes serve as the key, so the set's size equals the list's size only if no
    // two pictures draw identical bytes.
    distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                               static_cast<int>(image.sizeInBytes())));
  }
  EXPECT_EQ(distinct.size(), BuiltInPictures().size()) << "two states look alike";
  // Every navigation picture from 1 to 16 except 8 is 565 by 141; there is no "~nav8.bmp", so
  // drawing it yields a null pixmap.
  for (int n : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16}) {
    EXPECT_EQ(DrawPicture("~nav" + std::to_string(n) + ".bmp").size(), QSize(565, 141)) << n;
  }
  EXPECT_TRUE(DrawPicture("~nav8.bmp").isNull());
}

TEST(MessageScreenTest, ClosesAfterItsTicksAndNotSoonerOnTouch) {
  // With close_after 1 the loop below does not run, and the first message tick closes the message
  // at once.
  for (int close_after : {1, 4}) {
    ScreenFixture f;
    auto* s = new MessagingScreen(f.ctx, &f.stage);
    s->Open();
    s->Say("REMINDER! Please enter your name.", close_after);
    ASSERT_NE(s->message(), nullptr);
    EXPECT_EQ(s->message()->text(), "REMINDER! Please enter your name.");
    // On every tick before the last, touches and Escape must not close the message.
    for (int i = 1; i < close_after; ++i) {
      QTest::mouseClick(s->message(), Qt::LeftButton);
      QTest::keyClick(s->message(), Qt::Key_Escape);
      s->Tick();  // the screen beneath rests while the message shows
      s->message()->Tick();
      ASSERT_NE(s->message(), nullptr) << "closed early at " << i;
    }
    EXPECT_EQ(s->own_ticks, 0);
    // The close_after-th message tick closes it and runs the callback given to Say.
    s->message()->Tick();
    EXPECT_EQ(s->closed_messages, 1);
    // The message is deleted deferred; message() returns nullptr only after the deferred deletes
    // are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(s->message(), nullptr);
    s->Tick();
    EXPECT_EQ(s->own_ticks, 1);
  }
}

// The waiting windows are on the screen before the work they announce
// holds the GUI thread: painted before their constructor returns.
TEST(WaitBoxTest, IsPaintedBeforeTheWorkStarts) {
  // Counts Paint events on objects named "WAITWINDOW". It returns false, so every event still
  // reaches its target.
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint && o->objectName() == "WAITWINDOW") ++paints;
      return false;
    }
  } count;
  ScreenFixture f;
  // Flushes pending events before the filter goes in, so earlier paints of the stage are not
  // counted.
  QCoreApplication::processEvents();
  qApp->installEventFilter(&count);
  {
    WaitBox wait(&f.stage, "One moment while I retrieve your Search Results...", "", "WAITWINDOW");
    EXPECT_EQ(wait.objectName(), "WAITWINDOW");
    // No event loop runs between the constructor and this check, so the paint must happen inside
    // the constructor itself.
    EXPECT_GE(count.paints, 1);
  }
  qApp->removeEventFilter(&count);
}

}  // namespace
}  // namespace quillmar::kiosk
