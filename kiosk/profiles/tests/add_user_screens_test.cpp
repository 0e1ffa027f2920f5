// Profile creation: the steps of the touch screen, the keyboard screen's
// checks, the name check and the account creation with their messages.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "kiosk/profiles/add_user_screens.h"
#include "kiosk/profiles/tests/profile_test_util.h"
#include "kiosk/screens/testing/screen_fixture.h"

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

// Canned replies for the name check (free or taken) and for the account creation (added or
// refused), told apart only by their marker text.
const HttpResult kFree = Page("<center>USER AVAILABLE</strong>");
const HttpResult kTaken = Page("<center>USER NOT AVAILABLE</strong>");
const HttpResult kAdded = Page("<center>USER ADDED</strong>");
const HttpResult kAlready = Page("<center>USER ALREADY FOUND</strong>");

// The server is declared before the fixture because members are built in declaration order and f
// is built from server.call(); swapping them would build f from a server not yet constructed.
struct AddFixture {
  ScriptedServer server;
  ScreenFixture f{server.call()};
  // Touch tests keep the default key method 1 and the keyboard tests pass 0; profile mode
  // (LOGINACTIVATED 1) and the AddUser verb hold for every test unless a test changes them.
  explicit AddFixture(std::uint8_t key_method = 1) {
    f.glo.settings.SERVERADDRESS = "http://k";
    f.glo.settings.KEYMETHOD = key_method;
    f.glo.settings.LOGINACTIVATED = 1;
    f.glo.ACTION = "AddUser";
  }
  // The screens, opened on the fixture's stage.
  TouchAddUser* OpenTouch() {
    auto* s = new TouchAddUser(f.ctx, &f.stage);
    s->Open();
    return s;
  }
  KeyboardAddUser* OpenKeyboard() {
    auto* s = new KeyboardAddUser(f.ctx, &f.stage);
    s->Open();
    return s;
  }
};

// Waits for the call and lets its message (if any) run out.
void Settle(AddUserScreen& s) {
  // A message runs out on its fourth tick: in StepsWithEmailMakeTheAccount three ticks leave the
  // verbs empty and the fourth brings DoStartScreen, so four ticks here reach whatever the screen
  // does next.
  ASSERT_TRUE(ProcessUntil([&] { return !s.calling(); }));
  TickMessage(s, 4);
}

// Types `text` on the touch keyboard and goes to the next step.
void TypeAndNext(TouchAddUser& s, const char* text) {
  TypeOn(s.keyboard(), text);
  s.Next();
}

// The same, then waits for the server's answer and lets its message run out.
void TypeAndSettle(TouchAddUser& s, const char* name) {
  TypeAndNext(s, name);
  Settle(s);
}

// Steps are numbered from 1: name, password, then e-mail when GETEMAIL is 1. The typed 'mary jo'
// becomes 'Mary Jo' for SINGERNAME and goes out as Mary+Jo, while the e-mail's @ goes out as %40.
TEST(TouchAddUserTest, StepsWithEmailMakeTheAccount) {
  AddFixture t;
  t.f.glo.settings.GETEMAIL = 1;
  t.server.Answer({kFree, kAdded});
  auto* s = t.OpenTouch();
  TypeAndSettle(*s, "mary jo");
  EXPECT_EQ(s->step(), 2);
  // The double negative expects the Space key hidden on the password step.
  EXPECT_FALSE(!s->keyboard()->special_key(SpecialKey::kSpace)->isHidden());
  TypeOn(s->keyboard(), "pw");
  EXPECT_EQ(s->keys().text(), "**");
  s->Next();
  EXPECT_EQ(s->step(), 3);
  EXPECT_TRUE(!s->email_key(EmailKey::kAt)->isHidden());
  EXPECT_FALSE(s->opt_in_text()->isHidden());
  EXPECT_EQ(s->prompt()->text().toStdString(), kAddEmailPrompt);
  TypeOn(s->keyboard(), "mj");
  s->email_key(EmailKey::kAt)->click();
  TypeOn(s->keyboard(), "x");
  s->email_key(EmailKey::kDotCom)->click();
  EXPECT_EQ(s->keys().text(), "mj@x.com");  // letters stay lower case
  EXPECT_EQ(s->keys().cursor(), 9);
  s->Next();
  ASSERT_TRUE(ProcessUntil([&] { return !s->calling(); }));
  ASSERT_TRUE(s->message());
  EXPECT_EQ(s->message()->text(), kWelcomeText);
  TickMessage(*s, 3);
  EXPECT_TRUE(t.f.navigator.verbs.empty());
  TickMessage(*s, 1);
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"DoStartScreen"});
  // The capitalised name is kept as the singer's name once the account is added; the failing cases
  // below leave it empty.
  EXPECT_EQ(t.f.glo.SINGERNAME, "Mary Jo");
  EXPECT_EQ(t.server.urls(), (std::vector<std::string>{
                                 "http://k/checkusername.html?Name=Mary+Jo",
                                 "http://k/adduser.html?Name=Mary+Jo&Password=pw&Email=mj%40x.com"}));
}

// Without GETEMAIL the password step is the last, so its Next sends the creation; the EMAIL left
// in the globals is not sent, as the empty Email= shows.
TEST(TouchAddUserTest, WithoutEmailNoAddressGoesAlong) {
  AddFixture t;
  t.f.glo.EMAIL = "someone@else.com";  // left by an earlier profile
  t.server.Answer({kFree, kAdded});
  auto* s = t.OpenTouch();
  TypeAndSettle(*s, "al b");
  TypeAndSettle(*s, "pw");
  EXPECT_EQ(t.server.urls().back(), "http://k/adduser.html?Name=Al+B&Password=pw&Email=");
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"DoStartScreen"});
}

TEST(TouchAddUserTest, AnEmptyEmailStepMayGoOn) {
  AddFixture t;
  t.f.glo.settings.GETEMAIL = 1;
  // Only the check is answered: the e-mail step is reached but nothing is sent from it.
  t.server.Answer({kFree});
  auto* s = t.OpenTouch();
  TypeAndSettle(*s, "al");
  TypeAndNext(*s, "pw");
  // Tick refreshes the navigation's Next state, which reads as available even with an empty e-mail
  // entry.
  s->Tick();
  EXPECT_TRUE(s->nav()->next_available());
  Press(s->keyboard(), SpecialKey::kNext);  // the key wants some text
  EXPECT_EQ(s->step(), 3);
}

TEST(TouchAddUserTest, NameRulesReturnToAnEmptyNameStep) {
  struct Case {
    const char* what;
    std::uint8_t full_name;
    const char* typed;
    HttpResult check;
    const char* message;
    std::size_t calls;
  };
  // The full-name rule fails before any call (0 urls); a taken name and an unreachable server fail
  // after the check (1 url). Each case ends back on step 1 with an empty entry, no singer name and
  // no verb.
  const Case cases[] = {
      {"one word with the full-name rule", 1, "mary", kFree, kProfileFullNameText, 0},
      {"taken", 0, "mary", kTaken, kNameTakenTouchText, 1},
      {"no server", 1, "mary jo", NoServer(), kCheckUnreachableText, 1},
  };
  for (const Case& c : cases) {
    AddFixture t;
    t.f.glo.settings.REQUIREFULLNAME = c.full_name;
    t.server.Answer({c.check});
    auto* s = t.OpenTouch();
    TypeAndNext(*s, c.typed);
    ASSERT_TRUE(ProcessUntil([&] { return !s->calling(); }));
    ASSERT_TRUE(s->message()) << c.what;
    EXPECT_EQ(s->message()->text(), c.message) << c.what;
    TickMessage(*s, 4);
    EXPECT_EQ(s->step(), 1) << c.what;
    EXPECT_EQ(s->keys().text(), "") << c.what;
    EXPECT_TRUE(t.f.glo.SINGERNAME.empty()) << c.what;
    EXPECT_EQ(t.server.urls().size(), c.calls) << c.what;
    EXPECT_TRUE(t.f.navigator.verbs.empty()) << c.what;
  }
}

// Going back clears what the step being left had stored: from e-mail to password hides @ and Space
// and empties PASSWORD; from password to name shows Space, empties SINGERNAME and uses the 'again'
// prompt. Back on step 1 navigates Reset.
TEST(TouchAddUserTest, BackThroughTheSteps) {
  AddFixture t;
  t.f.glo.settings.GETEMAIL = 1;
  t.server.Answer({kFree});
  auto* s = t.OpenTouch();
  TypeAndSettle(*s, "mary jo");
  TypeAndNext(*s, "pw");
  ASSERT_EQ(s->step(), 3);
  TypeOn(s->keyboard(), "mj");
  s->Back();
  EXPECT_EQ(s->step(), 2);
  EXPECT_FALSE(!s->email_key(EmailKey::kAt)->isHidden());
  EXPECT_FALSE(!s->keyboard()->special_key(SpecialKey::kSpace)->isHidden());
  EXPECT_TRUE(t.f.glo.PASSWORD.empty());
  TypeOn(s->keyboard(), "q");
  EXPECT_EQ(s->keys().text(), "*");  // masked again
  s->Back();
  EXPECT_EQ(s->step(), 1);
  EXPECT_TRUE(!s->keyboard()->special_key(SpecialKey::kSpace)->isHidden());
  EXPECT_TRUE(t.f.glo.SINGERNAME.empty());
  EXPECT_EQ(s->prompt()->text().toStdString(), kAddNameAgainPrompt);
  EXPECT_TRUE(t.f.navigator.verbs.empty());
  s->Back();
  EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{"Reset"});
}

// A refused creation (kAlready) shows kNotAddedText either way, then navigates DoStartScreen in
// profile mode (LOGINACTIVATED 1) and Reset otherwise.
TEST(TouchAddUserTest, FailedCreationGoesOnOnlyInProfileMode) {
  for (std::uint8_t profiles : {1, 0}) {
    AddFixture t;
    t.f.glo.settings.LOGINACTIVATED = profiles;
    t.server.Answer({kFree, kAlready});
    auto* s = t.OpenTouch();
    TypeAndSettle(*s, "mary jo");
    TypeAndNext(*s, "pw");
    ASSERT_TRUE(ProcessUntil([&] { return !s->calling(); }));
    EXPECT_EQ(s->message()->text(), kNotAddedText);
    TickMessage(*s, 4);
    EXPECT_EQ(t.f.navigator.verbs, std::vector<std::string>{profiles ? "DoStartScreen" : "Reset"});
  }
}

// The keyboard screen checks before any call: a blank in the password or the e-mail shows
// kNoSpacesText and empties the password but keeps the name; a one-word name under REQUIREFULLNAME
// empties the name instead.
TEST(KeyboardAddUserTest, ChecksBeforeTheServerIsAsked) {
  struct Case {
    const char* what;
    const char* name;
    const char* password;
    const char* email;
    const char* message;
    bool name_emptied, password_emptied;
  };
  const Case cases[] = {
      {"blank in password", "Mary Jo", "p w", "", kNoSpacesText, false, true},
      {"blank in e-mail", "Mary Jo", "pw", "a b@c.d", kNoSpacesText, false, true},
      {"one word", "Mary", "pw", "", kProfileFullNameText, true, false},
  };
  for (const Case& c : cases) {
    // Key method 0 opens the keyboard screen; GETEMAIL shows the e-mail field, which stays hidden
    // without it.
    AddFixture t(0);
    t.f.glo.settings.GETEMAIL = 1;
    t.f.glo.settings.REQUIREFULLNAME = 1;
    auto* s = t.OpenKeyboard();
    EXPECT_FALSE(s->email_field()->isHidden());
    s->name_field()->setText(c.name);
    s->password_field()->setText(c.password);
    s->email_field()->setText(c.email);
    s->Next();
    ASSERT_TRUE(s->message()) << c.what;
    EXPECT_EQ(s->message()->text(), c.message) << c.what;
    EXPECT_EQ(s->name_field()->text().isEmpty(), c.name_emptied) << c.what;
    EXPECT_EQ(s->password_field()->text().isEmpty(), c.password_emptied) << c.what;
    TickMessage(*s, 4);
    EXPECT_TRUE(t.server.urls().empty()) << c.what;
    EXPECT_TRUE(t.f.navigator.verbs.empty()) << c.what;
  }
}

// A typed '+' in the name becomes '&' (SINGERNAME 'Joe & Ann'), and both fields are
// percent-encoded, so the & and = of 'x&Action=Init' go out as %26 and %3D within the Password
// value.
TEST(KeyboardAddUserTest, OutcomesOfCheckAndCreation) {
  struct Case {
    const char* what;
    std::vector<HttpResult> answers;
    const char* last_message;
    std::vector<std::string> verbs;
    bool name_emptied;
  };
  // A taken name empties the name field and navigates nowhere; an unreachable check and a refused
  // creation both navigate Reset; success shows the welcome and navigates DoStartScreen.
  const Case cases[] = {
      {"added", {kFree, kAdded}, kWelcomeText, {"DoStartScreen"}, false},
      {"taken", {kTaken}, kNameTakenKeyboardText, {}, true},
      {"no server at the check", {NoServer()}, kCheckUnreachableText, {"Reset"}, false},
      {"refused", {kFree, kAlready}, kNotAddedText, {"Reset"}, false},
  };
  for (const Case& c : cases) {
    AddFixture t(0);
    t.server.Answer(c.answers);
    auto* s = t.OpenKeyboard();
    EXPECT_TRUE(s->email_field()->isHidden());
    s->name_field()->setText("Joe + Ann");
    s->password_field()->setText("x&Action=Init");
    s->Next();
    std::string shown;
    // Each call in turn, with its message run out.
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(ProcessUntil([&] { return !s->calling(); }));
      // A message already past four ticks is the one from the round before, so the loop stops
      // rather than count it twice; a missing message also ends the loop.
      if (!s->message() || s->message()->ticks() >= 4) break;
      shown = s->message()->text();
      TickMessage(*s, 4);
    }
    EXPECT_EQ(shown, c.last_message) << c.what;
    EXPECT_EQ(t.f.navigator.verbs, c.verbs) << c.what;
    EXPECT_EQ(s->name_field()->text().isEmpty(), c.name_emptied) << c.what;
    auto urls = t.server.urls();
    // Every case makes the check, so urls[0] exists; only a free name is followed by the creation
    // call.
    EXPECT_EQ(urls[0], "http://k/checkusername.html?Name=Joe+%26+Ann") << c.what;
    if (urls.size() > 1) {
      EXPECT_EQ(urls[1], "http://k/adduser.html?Name=Joe+%26+Ann&Password=x%26Action%3DInit&Email=") << c.what;
    }
    if (c.verbs == std::vector<std::string>{"DoStartScreen"}) {
      EXPECT_EQ(t.f.glo.SINGERNAME, "Joe & Ann");
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk
