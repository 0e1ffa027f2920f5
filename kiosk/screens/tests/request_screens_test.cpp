// Confirming and sending a request: key change, the way back, the call and
// its result, the countdowns, the request count and the rotation names.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;
using testing::ScreenFixture;

void ChooseSong(KioskGlobals& g) {
  g.settings.SERVERADDRESS = "http://127.0.0.1:9";
  g.SINGERNAME = "Mary Jo";
  g.song = ChosenSong::Book(57, "Angel", "Shaggy");
}

// Twenty presses each way go past the limit, so PITCHCHANGE must stop at +7 and -7. Up uses real
// mouse clicks on the button and down calls PitchDown directly, so both ways in are covered. The
// label shows a sign on positive keys ("+7") and a bare "0" at the start.
TEST(ConfirmRequestTest, KeyChangeStaysWithinSevenHalfStepsEitherWay) {
  ScreenFixture f;
  ChooseSong(f.glo);
  auto* s = new ConfirmRequest(f.ctx, &f.stage);
  s->Open();
  EXPECT_EQ(s->pitch_text()->text(), "0");
  for (int i = 0; i < 20; ++i) QTest::mouseClick(s->pitch_up(), Qt::LeftButton);
  EXPECT_EQ(f.glo.PITCHCHANGE, 7);
  EXPECT_EQ(s->pitch_text()->text(), "+7");
  for (int i = 0; i < 20; ++i) s->PitchDown();
  EXPECT_EQ(f.glo.PITCHCHANGE, -7);
  EXPECT_EQ(s->pitch_text()->text(), "-7");
}

// With FROMHISTORY set, the constructor takes the history key (-2) into PITCHCHANGE before Open is
// ever called.
TEST(ConfirmRequestTest, OpensWithTheHistoryKeyAndPromptOfTheKeyMethod) {
  ScreenFixture f;
  ChooseSong(f.glo);
  f.glo.FROMHISTORY = 1;
  f.glo.HISTORYPITCH = -2;
  f.glo.settings.KEYMETHOD = 1;
  auto* s = new ConfirmRequest(f.ctx, &f.stage);
  EXPECT_EQ(f.glo.PITCHCHANGE, -2);
  EXPECT_EQ(s->prompt()->text().toStdString(), "Please CONFIRM Your Request and Touch SEND.");
  EXPECT_FALSE(s->by_text()->isHidden());
  // The rotation fixture keeps the default KEYMETHOD, so its prompt reads "Click" where KEYMETHOD
  // 1 gave "Touch". Its "by" line is hidden because a rotation request carries no artist.
  ScreenFixture rotation;
  rotation.glo.song = ChosenSong::Rotation();
  auto* r = new ConfirmRequest(rotation.ctx, &rotation.stage);
  EXPECT_TRUE(r->by_text()->isHidden());
  EXPECT_EQ(r->prompt()->text().toStdString(), "Please CONFIRM Your Request and Click SEND.");
}

// Each case sets the modes and one input, then expects exactly one navigator verb and the screen
// closed. Key 0 presses the BACK region of the nav bar. The left arrow behaves like BACK
// ("Request" in that mode) and the right arrow sends.
TEST(ConfirmRequestTest, NavigationVerbs) {
  struct Case {
    const char* what;
    std::int32_t song;
    std::uint8_t profiles, from_history, get_email;
    int key;  // 0: BACK region, else the arrow key or a region
    std::string verb;
  };
  const Case cases[] = {
      {"rotation back", 0, 1, 1, 1, 0, "DoStartScreen"},
      {"profile back to history", 5, 1, 1, 0, 0, "ListHistory"},
      {"profile back to songs", 5, 1, 0, 0, 0, "ListSongs"},
      {"back to opt-in", 5, 0, 0, 1, 0, "Confirm"},
      {"back to the name", 5, 0, 0, 0, 0, "Request"},
      {"left arrow", 5, 0, 0, 0, Qt::Key_Left, "Request"},
      {"right arrow sends", 5, 0, 0, 0, Qt::Key_Right, "Submit"},
  };
  for (const Case& c : cases) {
    ScreenFixture f;
    ChooseSong(f.glo);
    // A song value of 0 in the table stands for a rotation request rather than a book number.
    if (c.song == 0) f.glo.song = ChosenSong::Rotation();
    f.glo.settings.LOGINACTIVATED = c.profiles;
    f.glo.FROMHISTORY = c.from_history;
    f.glo.settings.GETEMAIL = c.get_email;
    // OPTINDONE starts at 1 so the "back to opt-in" case can show it set back to 0, which makes
    // the opt-in step run again.
    f.glo.OPTINDONE = 1;
    auto* s = new ConfirmRequest(f.ctx, &f.stage);
    s->Open();
    if (c.key) {
      QTest::keyClick(s, static_cast<Qt::Key>(c.key));
    } else {
      s->nav()->Press(NavBar::Region::Back);
    }
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.verb}) << c.what;
    EXPECT_TRUE(s->closed()) << c.what;
    if (c.verb == "Confirm") {
      EXPECT_EQ(f.glo.OPTINDONE, 0) << c.what;
    }
  }
  // Reset works with no song chosen and the globals left at their defaults.
  ScreenFixture f;
  auto* s = new ConfirmRequest(f.ctx, &f.stage);
  s->nav()->Press(NavBar::Region::Reset);
  EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Reset"});
}

// ConfirmBackStep is checked on its own, without a screen. In these cases a rotation request, a
// locked selection and a book song numbered 0 go to the start screen whatever the modes.
// Otherwise, with profiles, FROMHISTORY picks the history or the song list. Without profiles,
// GETEMAIL gives "Confirm" with redo_opt_in set, and FROMHISTORY is ignored.
TEST(ConfirmRequestTest, BackStepByKindOfSongAndMode) {
  const ChosenSong book = ChosenSong::Book(57, "Angel", "Shaggy");
  const ChosenSong locked = ChosenSong::Listed(1, "Angel", "Shaggy", "SC1", true);
  const ChosenSong rotation = ChosenSong::Rotation();
  const ChosenSong book_zero = ChosenSong::Book(0, "Angel", "Shaggy");  // a book song numbered 0
  struct Case {
    const char* what;
    ChosenSong song;
    bool profiles, from_history, get_email;
    std::string_view verb;
    bool redo_opt_in;
  };
  const Case cases[] = {
      {"rotation, profiles", rotation, true, true, true, "DoStartScreen", false},
      {"rotation, no profiles", rotation, false, false, true, "DoStartScreen", false},
      {"locked selection", locked, true, false, true, "DoStartScreen", false},
      {"locked selection, no profiles", locked, false, false, false, "DoStartScreen", false},
      {"book song numbered 0", book_zero, false, false, true, "DoStartScreen", false},
      {"profiles, from the history", book, true, true, true, "ListHistory", false},
      {"profiles, from the song list", book, true, false, true, "ListSongs", false},
      {"no profiles, e-mail asked", book, false, false, true, "Confirm", true},
      {"no profiles, from the history all the same", book, false, true, false, "Request", false},
      {"no profiles", book, false, false, false, "Request", false},
  };
  for (const Case& c : cases) {
    const ConfirmBack back = ConfirmBackStep(c.song, c.profiles, c.from_history, c.get_email);
    EXPECT_EQ(back.verb, c.verb) << c.what;
    EXPECT_EQ(back.redo_opt_in, c.redo_opt_in) << c.what;
  }
}

// The fixture's default clock is used here, so one tick in seven hides the name, song and prompt:
// the 7th and the 14th.
TEST(ConfirmRequestTest, NameSongAndPromptBlinkTogether) {
  ScreenFixture f;
  ChooseSong(f.glo);
  auto* s = new ConfirmRequest(f.ctx, &f.stage);
  s->Open();
  std::string seen;
  for (int i = 0; i < 14; ++i) {
    s->Tick();
    seen += s->prompt()->isHidden() ? '-' : '#';
  }
  EXPECT_EQ(seen, "######-######-");
  EXPECT_EQ(s->nav()->picture(), "~nav10.bmp");  // SEND highlighted on the seventh
}

TEST(ConfirmRequestTest, ABusyMomentNeitherStretchesNorShiftsTheHiddenTenth) {
  // Timer events as a busy GUI thread delivers them: on time at first,
  // then late and bunched up. The name, song and prompt are hidden only for
  // an event that falls in the last tenth of each 0.7-second cycle (and SEND
  // is highlighted only then), never for a late event merely because it is
  // the seventh.
  ScreenFixture f;
  // The screen reads time through ctx.monotonic_ms, so each event sets now before its Tick. The
  // blink then follows the clock instead of the tick count.
  std::int64_t now = 0;
  f.ctx.monotonic_ms = [&now] { return now; };
  ChooseSong(f.glo);
  auto* s = new ConfirmRequest(f.ctx, &f.stage);
  s->Open();
  struct Event {
    std::int64_t at_ms;
    bool shown;
  };
  const Event events[] = {
      {0, true},    {100, true},  {200, true},  {300, true},  {400, true},  {500, true},
      {600, false},  // the hidden tenth, on time
      {700, true},
      {1000, true}, {1240, true}, {1360, true}, {1400, true}, {1450, true},  // late and bunched
      {1500, true},   // the seventh event since the last hidden one, but not its time
      {1950, false},  // late, yet inside the hidden tenth of its cycle
      {2060, true},   // and the next event ends it
  };
  // For every event, the label's visibility, blink_shown and the nav picture (~nav9 shown, ~nav10
  // hidden) must agree, so they cannot drift apart.
  for (const Event& e : events) {
    now = e.at_ms;
    s->Tick();
    EXPECT_EQ(s->prompt()->isVisibleTo(s), e.shown) << "at " << e.at_ms << " ms";
    EXPECT_EQ(s->blink_shown(), e.shown) << "at " << e.at_ms << " ms";
    EXPECT_EQ(s->nav()->picture(), e.shown ? "~nav9.bmp" : "~nav10.bmp") << "at " << e.at_ms << " ms";
  }
}

// A send with a canned reply instead of a server.
HttpRunner::CallFunction Reply(int status, std::vector<std::string>* urls = nullptr) {
  // Records each URL when a vector is given and returns only the status. It also checks that every
  // send asks for the marker "YOUR REQUEST HAS BEEN SENT" with a 5000 ms connect timeout, so
  // changing either fails every test that uses Reply.
  return [status, urls](const std::string& url, const HttpCallOptions& options) {
    if (urls) urls->push_back(url);
    HttpResult r;
    r.status = status;
    EXPECT_EQ(options.marker, "YOUR REQUEST HAS BEEN SENT");
    EXPECT_EQ(options.connect_timeout_ms, 5000);
    return r;
  };
}

// The window must report waiting as soon as it opens. The event loop then runs until the answer
// arrives, and waiting must be off after that. The window is parented to the fixture's stage,
// which owns it.
SendRequestWindow* Send(ScreenFixture& f) {
  auto* s = new SendRequestWindow(f.ctx, &f.stage);
  s->Open();
  EXPECT_TRUE(s->waiting());
  EXPECT_TRUE(ProcessUntil([s] { return s->answered(); }));
  EXPECT_FALSE(s->waiting());
  return s;
}

TEST(SendRequestTest, ResultCountAndRotationNames) {
  struct Case {
    int status;
    std::string text;
  };
  // kHttpNoMarker, a reply without the marker, shows the same failure text as a failed call.
  for (const Case& c : {Case{kHttpOk, "Thanks! Your request has been submitted!"},
                        Case{kHttpFailed, "OOPS! Unfortunately your Request could NOT be submitted at this time."},
                        Case{kHttpNoMarker, "OOPS! Unfortunately your Request could NOT be submitted at this time."}}) {
    std::vector<std::string> urls;
    ScreenFixture f(Reply(c.status, &urls));
    ChooseSong(f.glo);
    f.glo.PITCHCHANGE = -3;
    f.glo.RotationNames = {"Mary Jo", "Bob"};
    SendRequestWindow* s = Send(f);
    EXPECT_EQ(s->result_text()->text().toStdString(), c.text);
    // The rotation list already holds "Mary Jo", so a send leaves it as it was and adds no
    // duplicate.
    EXPECT_EQ(f.glo.REQUESTCOUNT, 1);  // failed requests count too
    EXPECT_EQ(f.glo.RotationNames, (std::vector<std::string>{"Mary Jo", "Bob"}));
    ASSERT_EQ(urls.size(), 1u);
    // The space in the name goes as "+" and the key of -3 goes with its sign.
    EXPECT_EQ(urls[0],
              "http://127.0.0.1:9/postrequest.htm?Name=Mary+Jo&SongNumber=57&Title=Angel&Artist=Shaggy&Key=-3");
    EXPECT_EQ(f.glo.SINGERNAME, "Mary Jo");
  }
  // A singer who is not on the list yet is added; starting from an empty list, "Ann" becomes its
  // only entry.
  ScreenFixture f(Reply(kHttpOk));
  ChooseSong(f.glo);
  f.glo.SINGERNAME = "Ann";
  Send(f);
  EXPECT_EQ(f.glo.RotationNames, std::vector<std::string>{"Ann"});

  // A "+" typed in the name goes as "&" and the name reads so afterwards.
  std::vector<std::string> urls;
  ScreenFixture plus(Reply(kHttpOk, &urls));
  ChooseSong(plus.glo);
  plus.glo.SINGERNAME = "A+B";
  Send(plus);
  ASSERT_EQ(urls.size(), 1u);
  // %26 is the percent-encoded "&". The stored name and the rotation entry keep the replaced form,
  // not the typed "+".
  EXPECT_NE(urls[0].find("?Name=A%26B&"), std::string::npos) << urls[0];
  EXPECT_EQ(plus.glo.SINGERNAME, "A&B");
  EXPECT_EQ(plus.glo.RotationNames, std::vector<std::string>{"A&B"});
}

// Only a song of the book goes with its number; a locked selection goes
// with 0 and its disc id before the title, a rotation request with 0.
TEST(SendRequestTest, TheKindOfSongDecidesNumberAndTitleSent) {
  struct Case {
    ChosenSong song;
    std::string query;
  };
  // Each expected slice ends in "&" so that a longer number or title cannot match as a prefix. A
  // locked selection goes as "{SC1} Angel" with the braces encoded as %7B and %7D. An unlocked
  // listed song sends its own number, 57, just like a book song.
  const Case cases[] = {
      {ChosenSong::Book(57, "Angel", "Shaggy"), "SongNumber=57&Title=Angel&Artist=Shaggy&"},
      {ChosenSong::Listed(1, "Angel", "Shaggy", "SC1", true), "SongNumber=0&Title=%7BSC1%7D+Angel&Artist=Shaggy&"},
      {ChosenSong::Listed(57, "Angel", "Shaggy", "SC1", false), "SongNumber=57&Title=Angel&Artist=Shaggy&"},
      {ChosenSong::Rotation(), "SongNumber=0&Title=To+be+placed+in+rotation.&Artist=&"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    ScreenFixture f(Reply(kHttpOk, &urls));
    ChooseSong(f.glo);
    f.glo.song = c.song;
    Send(f);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0].find(c.query), std::string::npos) << urls[0];
  }
}

// A request names its song by number or title; one with neither (nothing
// chosen, or number 0 without a title) is never sent: SEND, Enter and the
// right arrow do nothing on the confirmation, and the sending window, if
// it is reached all the same, calls no server and says the request was not
// submitted.
TEST(SendRequestTest, ARequestWithoutASongIsNeverSent) {
  struct Case {
    const char* what;
    ChosenSong song;
    bool sent;
  };
  // A title of only spaces counts as no title, so the locked selection without a title is refused.
  const Case cases[] = {
      {"nothing chosen", ChosenSong{}, false},
      {"number 0 without a title", ChosenSong::Book(0, "", "Shaggy"), false},
      {"a locked selection without a title", ChosenSong::Listed(1, "  ", "Shaggy", "SC1", true), false},
      {"a song of the book", ChosenSong::Book(57, "Angel", "Shaggy"), true},
      {"number 0 with a title", ChosenSong::Book(0, "Angel", "Shaggy"), true},
      {"a locked selection", ChosenSong::Listed(1, "Angel", "Shaggy", "SC1", true), true},
      {"a rotation request", ChosenSong::Rotation(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // requestable() must agree with what both screens do for the same song.
    EXPECT_EQ(c.song.requestable(), c.sent);
    // way 0 presses NEXT, way 1 presses Enter and way 2 the right arrow. Each runs on a fresh
    // screen, so one refusal cannot hide another.
    for (int way = 0; way < 3; ++way) {
      ScreenFixture f;
      ChooseSong(f.glo);
      f.glo.song = c.song;
      auto* confirm = new ConfirmRequest(f.ctx, &f.stage);
      confirm->Open();
      if (way == 0) confirm->nav()->Press(NavBar::Region::Next);
      if (way == 1) QTest::keyClick(confirm, Qt::Key_Return);
      if (way == 2) QTest::keyClick(confirm, Qt::Key_Right);
      EXPECT_EQ(f.navigator.verbs, c.sent ? std::vector<std::string>{"Submit"} : std::vector<std::string>{});
    }
    // The sending window is then opened directly, as if the confirmation had been bypassed.
    std::vector<std::string> urls;
    ScreenFixture f(Reply(kHttpOk, &urls));
    ChooseSong(f.glo);
    f.glo.song = c.song;
    auto* s = new SendRequestWindow(f.ctx, &f.stage);
    s->Open();
    ASSERT_TRUE(ProcessUntil([s] { return s->answered(); }));
    // Waiting for every background call lets a stray send show up in urls before they are counted.
    f.http.WaitForAll();
    EXPECT_EQ(urls.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(s->http_status(), c.sent ? kHttpOk : kHttpFailed);
    if (c.sent) continue;
    EXPECT_EQ(s->result_text()->text().toStdString(), kNotSubmittedText);
    EXPECT_EQ(f.glo.REQUESTCOUNT, 0);  // nothing was sent
    EXPECT_TRUE(f.glo.RotationNames.empty());
    // The failure countdown lasts 6 seconds of 11 ticks each (66 ticks); the extra tick is a
    // margin. The loop stops as soon as the window closes.
    for (int i = 0; i < 6 * 11 + 1 && !s->closed(); ++i) s->Tick();
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Reset"});
  }
}

TEST(SendRequestTest, AnotherRequestIsOfferedWhileProfilesAllowMore) {
  struct Case {
    std::uint8_t profiles;
    std::uint16_t max;
    std::int16_t count_before;
    ChosenSong song;
    int status;
    bool offered;
  };
  const ChosenSong book = ChosenSong::Book(57, "Angel", "Shaggy");
  // With a limit of 2, the first send (count 0 before it) offers another request and the second
  // (count 1) does not. Rotation requests, locked selections and failed sends never offer one in
  // these cases.
  const Case cases[] = {
      {1, 2, 0, book, kHttpOk, true},   // first of two
      {1, 2, 1, book, kHttpOk, false},  // second of two
      {0, 2, 0, book, kHttpOk, false},  // no profiles
      {1, 2, 0, ChosenSong::Rotation(), kHttpOk, false},
      {1, 2, 0, ChosenSong::Listed(1, "Angel", "Shaggy", "SC1", true), kHttpOk, false},
      {1, 2, 0, book, kHttpFailed, false},
  };
  for (const Case& c : cases) {
    ScreenFixture f(Reply(c.status));
    ChooseSong(f.glo);
    f.glo.settings.LOGINACTIVATED = c.profiles;
    f.glo.settings.MAXREQUESTS = c.max;
    f.glo.REQUESTCOUNT = c.count_before;
    f.glo.song = c.song;
    SendRequestWindow* s = Send(f);
    // On failure the message prints the count before the send and the song kind as a number.
    EXPECT_EQ(!s->another_button()->isHidden(), c.offered)
        << int(c.count_before) << " " << static_cast<int>(c.song.kind);
    if (c.offered) {
      s->another_button()->click();
      EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"DoStartScreen"});
    }
  }
}

TEST(SendRequestTest, CountdownsEndInReset) {
  struct Case {
    const char* what;
    int status;
    std::uint8_t profiles;
    int ticks_to_reset;  // one "second" is eleven timer events
  };
  // Eleven ticks make a second: a failure resets after 66 ticks, a success after 55, and a success
  // that offers another after 220.
  const Case cases[] = {
      {"failure", kHttpFailed, 0, 6 * 11},
      {"success", kHttpOk, 0, 5 * 11},
      {"success, another offered", kHttpOk, 1, (10 + 10) * 11},  // ResetTime 10
  };
  for (const Case& c : cases) {
    ScreenFixture f(Reply(c.status));
    ChooseSong(f.glo);
    f.glo.settings.LOGINACTIVATED = c.profiles;
    f.glo.settings.MAXREQUESTS = 5;
    f.idle = 30000;  // the screen counts its own seconds, not the idle time
    SendRequestWindow* s = Send(f);
    int ticks = 0;
    // The 1000-tick bound ends the loop if the countdown never reaches Reset.
    while (f.navigator.verbs.empty() && ticks < 1000) {
      s->Tick();
      ++ticks;
      // On a failure, the countdown reads 5 seconds after the first tick.
      if (ticks == 1 && c.status != kHttpOk) {
        EXPECT_EQ(s->countdown()->text().toStdString(), "System will automatically reset in 5 seconds!");
      }
    }
    EXPECT_EQ(ticks, c.ticks_to_reset) << c.what;
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Reset"}) << c.what;
  }
}

// FINISH resets at once, without waiting for the countdown.
TEST(SendRequestTest, FinishButtonResets) {
  ScreenFixture f(Reply(kHttpOk));
  ChooseSong(f.glo);
  SendRequestWindow* s = Send(f);
  s->finish_button()->click();
  EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"Reset"});
}

TEST(SendRequestTest, RefusalOfTheServerIsAFailure) {
  testing::HttpStub stub;
  // The stub serves its replies in order. The first is a whole refusal page without the marker.
  // The second trickles out a thank-you page whose words match the marker in different letter
  // case, and it must still count as sent.
  stub.Script({{testing::StubReply::Kind::Whole,
                "<table><tr><td>We're sorry, No further requests are being accepted at this time!</table>"},
               {testing::StubReply::Kind::Trickle,
                "<table><tr><td>Thank You!<br>Your Request Has Been Sent!</table>"}});
  for (int expected : {kHttpFailed, kHttpOk}) {
    ScreenFixture f;
    ChooseSong(f.glo);
    f.glo.settings.SERVERADDRESS = stub.base();
    // The "&", "#" and "?" in the title must be percent-encoded so they cannot split the query;
    // the spaces go as "+".
    f.glo.song.title = "Rock & Roll #9?";
    SendRequestWindow* s = Send(f);
    EXPECT_EQ(s->http_status(), expected);
  }
  // Both sends reached the stub, but only the first target is checked.
  ASSERT_EQ(stub.targets().size(), 2u);
  EXPECT_EQ(stub.targets()[0],
            "/postrequest.htm?Name=Mary+Jo&SongNumber=57&Title=Rock+%26+Roll+%239%3F&Artist=Shaggy&Key=0");
}

}  // namespace
}  // namespace quillmar::kiosk
