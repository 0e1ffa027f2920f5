// The profile question and the login screens: their steps, the login call
// and its outcomes, administrator entry on the touch login.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>

#include "common/password_hash.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/profiles/profile_question.h"
#include "kiosk/profiles/tests/profile_test_util.h"
#include "kiosk/screens/pictures.h"
#include "kiosk/screens/request_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/touchkeys/keyboard_screens.h"
#include "platform/message_box.h"

namespace quillmar::kiosk {
namespace {

using testing::NoServer;
using testing::Page;
using testing::ProcessUntil;
using testing::ScreenFixture;
using testing::ScriptedServer;
using testing::TickMessage;
using testing::Press;
using testing::TypeOn;

// As in the add fixture, the server comes first because f is built from its call; key method 1
// gives the touch screens, and ACTION holds the screen's own verb, which
// AVerbStoredMeanwhileStopsTheSteps shows must stay set for the steps to go on.
struct LoginFixture {
  ScriptedServer server;
  ScreenFixture f{server.call()};
  LoginFixture() {
    f.glo.settings.SERVERADDRESS = "http://k";
    f.glo.settings.KEYMETHOD = 1;
    f.glo.settings.LOGINACTIVATED = 1;
    f.glo.ACTION = "Login";
  }
};

// Lets the message screen showing now count its one-second events.
bool WaitForReply(ProfileScreen& s) {
  // True once the screen's server call has ended, false if ProcessUntil gives up first; callers
  // assert on it.
  return ProcessUntil([&] { return !s.calling(); });
}

// Either answer clears SEARCHBY; YES navigates Login and NO navigates AddUser. Hovering swaps YES
// to its green frame picture, and leaving restores the plain one.
TEST(ProfileQuestionTest, AnswersLeadToLoginOrCreation) {
  for (bool yes : {true, false}) {
    ScreenFixture f;
    f.glo.SEARCHBY = "Title";
    auto* s = new ProfileQuestion(f.ctx, &f.stage);
    s->Open();
    EXPECT_EQ(s->logo_name(), "~logo.bmp");
    s->yes()->SetHover(true);
    EXPECT_EQ(s->yes()->picture(), "~buttonframeyesgreen.bmp");
    s->yes()->SetHover(false);
    EXPECT_EQ(s->no()->picture(), "~buttonframeno.bmp");
    yes ? s->Yes() : s->No();
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{yes ? "Login" : "AddUser"});
    EXPECT_TRUE(f.glo.SEARCHBY.empty());
  }
}

// With a keyboard: YES has the focus (and its yellow frame), the arrows
// move to NO, Space or Enter answer.
TEST(ProfileQuestionTest, AKeyboardAnswers) {
  struct Case {
    std::vector<Qt::Key> keys;
    std::string verb;
  };
  // Space on YES answers Login; Right moves to NO so Return gives AddUser; Left comes back to YES
  // so Enter gives Login.
  for (const Case& c : {Case{{Qt::Key_Space}, "Login"}, Case{{Qt::Key_Right, Qt::Key_Return}, "AddUser"},
                        Case{{Qt::Key_Right, Qt::Key_Left, Qt::Key_Enter}, "Login"}}) {
    ScreenFixture f;
    f.glo.settings.KEYMETHOD = 0;
    // The stage must be the active window for a focus widget to exist, since each keyClick goes to
    // QApplication::focusWidget().
    f.stage.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.stage));
    auto* s = new ProfileQuestion(f.ctx, &f.stage);
    s->Open();
    EXPECT_TRUE(s->yes()->hasFocus());
    for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{c.verb});
  }
}

// The focus wears the yellow frame, a mark of its own: wherever the pointer
// rests (and lights the answer under it), Tab moves the frame between YES
// and NO, and each answer looks different with the focus than without it,
// so the guest sees which answer Space gives.
TEST(ProfileQuestionTest, TheFocusWearsItsFrameWhereverThePointerRests) {
  enum class Pointer { OnYes, OnNo, Away };
  for (Pointer pointer : {Pointer::OnYes, Pointer::OnNo, Pointer::Away}) {
    ScreenFixture f;
    f.glo.settings.KEYMETHOD = 0;
    f.stage.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.stage));
    // The pointer of the case before is moved off where the answers come.
    QTest::mouseMove(&f.stage, QPoint(1, 1));
    auto* s = new ProfileQuestion(f.ctx, &f.stage);
    s->Open();
    PictureRegion* const answers[] = {s->yes(), s->no()};
    QWidget* rest = pointer == Pointer::OnYes ? static_cast<QWidget*>(s->yes())
                    : pointer == Pointer::OnNo ? static_cast<QWidget*>(s->no())
                                               : s->question();
    QTest::mouseMove(rest, rest->rect().center());
    ASSERT_TRUE(ProcessUntil([&] { return rest->underMouse(); }));
    ASSERT_EQ(s->yes()->underMouse(), pointer == Pointer::OnYes);
    ASSERT_EQ(s->no()->underMouse(), pointer == Pointer::OnNo);
    const std::string where = pointer == Pointer::OnYes ? "on YES" : pointer == Pointer::OnNo ? "on NO" : "away";

    // look grabs the whole answer; framed checks one pixel, four in from the left at mid height,
    // against the focus frame's colour.
    const auto look = [](QWidget* w) { return w->grab().toImage(); };
    const auto framed = [](QWidget* w) {
      const QImage shot = w->grab().toImage();
      return shot.pixelColor(4, shot.height() / 2) == kFocusFrame;
    };
    // Each answer's look without the focus, as first seen: NO's now, YES's
    // once the focus has left it.
    QImage without[2];
    // NO starts without the focus, so its plain look can be taken now; YES's plain look is taken
    // after the first Tab.
    without[1] = look(s->no());
    // Trace: at step 0 YES has the focus and no plain YES exists yet, so the comparison is skipped
    // and the plain YES is grabbed after Tab; step 1 compares the focused NO with its first look,
    // and steps 2 and 3 repeat both comparisons.
    for (int step = 0; step < 4; ++step) {
      const int focused = step % 2;  // YES, NO, YES, NO
      PictureRegion* on = answers[focused];
      PictureRegion* off = answers[1 - focused];
      ASSERT_TRUE(on->hasFocus()) << where << ", step " << step;
      EXPECT_TRUE(framed(on)) << where << ", step " << step;
      EXPECT_FALSE(framed(off)) << where << ", step " << step;
      // The pointer's light stays where the pointer is.
      for (PictureRegion* answer : answers) {
        // Only the answer under the pointer shows a green picture; when the pointer rests on the
        // question, neither does.
        EXPECT_EQ(answer->picture().find("green") != std::string::npos, answer == rest) << where << ", step " << step;
      }
      if (!without[focused].isNull()) {
        EXPECT_NE(look(on), without[focused]) << where << ", step " << step;
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (without[focused].isNull()) without[focused] = look(on);
    }
    // Tab, then Space: the answer with the frame is given.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(f.navigator.verbs, std::vector<std::string>{"AddUser"}) << where;
  }
}

// Fourteen ticks show two cycles of seven: the question shows for six ticks and hides on the
// seventh.
TEST(ProfileQuestionTest, QuestionBlinksSixShownOneHidden) {
  ScreenFixture f;
  auto* s = new ProfileQuestion(f.ctx, &f.stage);
  s->Open();
  std::string seen;
  for (int i = 0; i < 14; ++i) {
    s->Tick();
    seen += s->question()->isHidden() ? '-' : '#';
  }
  EXPECT_EQ(seen, "######-######-");
}

// The success marker still counts after 3000 characters of page before it. Typing capitalises each
// word of the name, which is stored in SINGERNAME as soon as Next leaves step 1.
TEST(TouchLoginTest, NameThenPasswordLogsIn) {
  LoginFixture t;
  t.server.Answer({Page(std::string(3000, '.') + "<center>LOGIN SUCCESSFUL</strong>")});
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
  s->Open();
  TypeOn(s->keyboard(), "mary jo");
  EXPECT_EQ(s->keys().text(), "Mary Jo");
  s->Next();
  EXPECT_EQ(s->step(), 2);
  EXPECT_EQ(t.f.glo.SINGERNAME, "Mary Jo");
  EXPECT_FALSE(!s->keyboard()->special_key(SpecialKey::kSpace)->isHidden());
  EXPECT_EQ(s->prompt()->text().toStdString(), kLoginPasswordPrompt);
  TypeOn(s->keyboard(), "pw12");
  // The password shows as stars only, and types without capitals.
  EXPECT_EQ(s->keys().text(), "****");
  EXPECT_EQ(s->keys().password(), "pw12");
  s->Next();
  ASSERT_TRUE(WaitForReply(*s));
  EXPECT_EQ(t.server.urls(), std::vector<std::string>{"http://k/login.html?Name=Mary+Jo&Password=pw12"});
  ASSERT_TRUE(s->message());
  EXPECT_EQ(s->message()->text(), "Login successful!");
  EXPECT_TRUE(t.f.navigator.verbs.empty());
  // A successful login goes on after one tick, where a failed one needs four.
  TickMessage(*s, 1);
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"DoStartScreen"});
  EXPECT_EQ(t.f.glo.SINGERNAME, "Mary Jo");
}

TEST(TouchLoginTest, AFailedLoginShowsItsMessageAndResets) {
  struct Case {
    HttpResult reply;
    const char* text;
  };
  // A page holding both SUSPENDED and the success marker reads as suspended.
  const Case cases[] = {
      {NoServer(), kLoginUnreachableText},
      {Page("USER NOT FOUND"), kLoginInvalidText},
      {Page("USER SUSPENDED ... LOGIN SUCCESSFUL"), kLoginSuspendedText},
  };
  for (const Case& c : cases) {
    LoginFixture t;
    t.server.Answer({c.reply});
    auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
    s->Open();
    TypeOn(s->keyboard(), "al");
    s->Next();
    TypeOn(s->keyboard(), "x");
    s->Next();
    ASSERT_TRUE(WaitForReply(*s));
    ASSERT_TRUE(s->message());
    EXPECT_EQ(s->message()->text(), c.text);
    TickMessage(*s, 3);
    EXPECT_TRUE(t.f.navigator.verbs.empty()) << "the message stays until its fourth second";
    TickMessage(*s, 1);
    EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"Reset"});
  }
}

// Back from the password step drops the typed password and the stored name and returns to the name
// prompt; Back on step 1 navigates Reset, and no server call is made.
TEST(TouchLoginTest, BackThroughTheSteps) {
  LoginFixture t;
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
  s->Open();
  TypeOn(s->keyboard(), "mary jo");
  s->Next();
  TypeOn(s->keyboard(), "secret");
  s->Back();
  EXPECT_EQ(s->step(), 1);
  EXPECT_EQ(s->keys().text(), "");
  EXPECT_TRUE(t.f.glo.SINGERNAME.empty());
  EXPECT_TRUE(!s->keyboard()->special_key(SpecialKey::kSpace)->isHidden());
  EXPECT_EQ(s->prompt()->text().toStdString(), kLoginNamePrompt);
  EXPECT_TRUE(t.f.navigator.verbs.empty());
  s->Back();
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"Reset"});
  EXPECT_TRUE(t.server.urls().empty());
}

// The Next control needs two characters, but the keyboard's NEXT key goes on with one and does
// nothing on an empty entry; Tick refreshes the control's state before each check.
TEST(TouchLoginTest, NextNeedsTwoCharactersWhileTheNextKeyTakesOne) {
  LoginFixture t;
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
  s->Open();
  TypeOn(s->keyboard(), "j");
  s->Tick();
  EXPECT_FALSE(s->nav()->next_available());
  TypeOn(s->keyboard(), "o");
  s->Tick();
  EXPECT_TRUE(s->nav()->next_available());
  Press(s->keyboard(), SpecialKey::kBackspace);
  Press(s->keyboard(), SpecialKey::kBackspace);
  TypeOn(s->keyboard(), "j");
  Press(s->keyboard(), SpecialKey::kNext);
  EXPECT_EQ(s->step(), 2);
  // An empty entry: the NEXT key does nothing.
  Press(s->keyboard(), SpecialKey::kNext);
  EXPECT_EQ(s->step(), 2);
}

// A verb stored while the screen is open, here Reset, keeps Next from leaving step 1.
TEST(TouchLoginTest, AVerbStoredMeanwhileStopsTheSteps) {
  LoginFixture t;
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
  s->Open();
  TypeOn(s->keyboard(), "mary");
  t.f.glo.ACTION = "Reset";
  s->Next();
  EXPECT_EQ(s->step(), 1);
}

// Of 90 typed characters only 80 are kept, in the password and in its stars alike.
TEST(TouchLoginTest, MaskedTextKeepsEightyCharacters) {
  LoginFixture t;
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
  s->Open();
  TypeOn(s->keyboard(), "al");
  s->Next();
  TypeOn(s->keyboard(), std::string(90, 'k'));
  EXPECT_EQ(s->keys().password(), std::string(80, 'k'));
  EXPECT_EQ(s->keys().text(), std::string(80, '*'));
}

// The hook gets the typed text as shown ('Da'); a non-empty answer replaces it and puts the cursor
// after it (7 for six characters, counted from 1), while an empty answer leaves it. The select
// button shows only on the name step.
TEST(TouchLoginTest, PastPerformerReplacesTheTypedName) {
  LoginFixture t;
  std::string asked;
  std::string answer = "Dana Q";
  auto pick = [&](ScreenContext&, QWidget*, const std::string& start, std::function<void(const std::string&)> done) {
    asked = start;
    done(answer);
  };
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, pick);
  s->Open();
  EXPECT_FALSE(s->select_button()->isHidden());
  TypeOn(s->keyboard(), "da");
  s->SelectPastPerformer();
  EXPECT_EQ(asked, "Da");
  EXPECT_EQ(s->keys().text(), "Dana Q");
  EXPECT_EQ(s->keys().cursor(), 7);
  answer.clear();  // Cancel: the text stays
  s->SelectPastPerformer();
  EXPECT_EQ(s->keys().text(), "Dana Q");
  s->Next();
  EXPECT_TRUE(s->select_button()->isHidden());
}

TEST(TouchLoginTest, CtrlThenALeavesSecureModeAfterTheAdministratorPassword) {
  // Message boxes go to the scripted provider so the invalid-password box is recorded; the
  // provider is set back to nullptr at the end.
  ScriptedMessages boxes;
  SetMessageProvider(&boxes);
  LoginFixture t;
  auto* s = new TouchLogin(t.f.ctx, &t.f.stage, {});
  s->Open();
  // No password set: at once.
  Press(s->keyboard(), SpecialKey::kCtrl);
  TypeOn(s->keyboard(), "a");
  // With no administrator password, Ctrl then a asks to leave secure mode at once, marks the
  // administrator verified and empties the entry.
  EXPECT_EQ(t.f.navigator.leave_requests, 1);
  EXPECT_EQ(t.f.glo.AdminVerified, 1);
  EXPECT_EQ(s->keys().text(), "");

  t.f.glo.AdminVerified = 0;
  // The stored password is a hash of Boss1; the check accepts any letter case, as 'boss1' passes
  // below.
  t.f.glo.settings.ADMINPASSWORD = HashPassword("Boss1");
  TypeOn(s->keyboard(), "mar");
  s->Next();  // now on the password step
  Press(s->keyboard(), SpecialKey::kCtrl);
  TypeOn(s->keyboard(), "a");
  // Ctrl then a on the password step enters administrator mode with its own prompt, and the typed
  // text is masked.
  EXPECT_TRUE(s->admin_mode());
  EXPECT_EQ(s->prompt()->text().toStdString(), kAdminPasswordPrompt);
  TypeOn(s->keyboard(), "bos");
  EXPECT_EQ(s->keys().text(), "***");
  s->Next();
  // A wrong password shows one box, clears the entry and stays in administrator mode.
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, kInvalidPassword);
  EXPECT_TRUE(s->admin_mode());
  EXPECT_EQ(s->keys().text(), "");
  TypeOn(s->keyboard(), "boss1");  // letter case does not matter
  s->Next();
  // The right password leaves administrator mode, asks to leave secure mode again and returns to
  // the login password step, still without any server call.
  EXPECT_FALSE(s->admin_mode());
  EXPECT_EQ(t.f.navigator.leave_requests, 2);
  EXPECT_EQ(t.f.glo.AdminVerified, 1);
  EXPECT_EQ(s->step(), 2);
  EXPECT_EQ(s->prompt()->text().toStdString(), kLoginPasswordPrompt);
  EXPECT_TRUE(t.server.urls().empty());
  SetMessageProvider(nullptr);
}

// The loaded names are listed sorted, Amy first and zed last. A name not in the list may be typed;
// Next is unavailable and makes no call until a password is given, and both fields are
// percent-encoded in the login URL.
TEST(KeyboardLoginTest, NamesListAndLogin) {
  LoginFixture t;
  t.f.glo.settings.KEYMETHOD = 0;
  t.server.Answer({Page("USER NOT FOUND")});
  auto load = [](ScreenContext&, QObject*, std::function<void(bool, std::vector<std::string>)> done) {
    done(true, {"zed", "Amy", "bob"});
  };
  auto* s = new KeyboardLogin(t.f.ctx, &t.f.stage, load);
  s->Open();
  ASSERT_EQ(s->name_field()->count(), 3);
  EXPECT_EQ(s->name_field()->itemText(0), "Amy");
  EXPECT_EQ(s->name_field()->itemText(2), "zed");
  EXPECT_EQ(s->password_field()->echoMode(), QLineEdit::Password);
  s->name_field()->setCurrentText("Rock & Roll");
  s->Tick();
  EXPECT_FALSE(s->nav()->next_available());
  s->Next();
  EXPECT_TRUE(t.server.urls().empty());
  s->password_field()->setText("a&b#");
  s->Tick();
  EXPECT_TRUE(s->nav()->next_available());
  s->Next();
  ASSERT_TRUE(WaitForReply(*s));
  EXPECT_EQ(t.server.urls(),
            std::vector<std::string>{"http://k/login.html?Name=Rock+%26+Roll&Password=a%26b%23"});
  ASSERT_TRUE(s->message());
  EXPECT_EQ(s->message()->text(), kLoginInvalidText);
  TickMessage(*s, 4);
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"Reset"});
}

// When the names cannot be loaded, the screen shows kNamesUnreachableText as it opens and
// navigates Reset after four ticks.
TEST(KeyboardLoginTest, NoNameListResets) {
  LoginFixture t;
  auto load = [](ScreenContext&, QObject*, std::function<void(bool, std::vector<std::string>)> done) {
    done(false, {});
  };
  auto* s = new KeyboardLogin(t.f.ctx, &t.f.stage, load);
  s->Open();
  ASSERT_TRUE(s->message());
  EXPECT_EQ(s->message()->text(), kNamesUnreachableText);
  TickMessage(*s, 4);
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"Reset"});
}

}  // namespace
}  // namespace quillmar::kiosk
