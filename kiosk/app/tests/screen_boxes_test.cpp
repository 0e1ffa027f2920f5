// Every performer screen that shows a box or a message screen, in the
// kiosk's frame with the kiosk's boxes: the idle reset, or a "Reset" from
// outside (the server's notice), while the box is open, then the box
// answered if it is still there. The screen must never act after it has
// gone, and exactly one screen is on show afterwards.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>

#include "common/password_hash.h"
#include "kiosk/profiles/add_user_screens.h"
#include "kiosk/profiles/login_screens.h"
#include "kiosk/profiles/profile_screens.h"
#include "kiosk/screens/entry_screens.h"
#include "kiosk/screens/kiosk_box.h"
#include "kiosk/screens/main_frame.h"
#include "kiosk/screens/message_screen.h"
#include "kiosk/screens/release_screens.h"
#include "kiosk/screens/start_screen.h"
#include "kiosk/screens/testing/placeholder_screens.h"
#include "kiosk/screens/testing/screen_fixture.h"
#include "kiosk/touchkeys/keyboard_screens.h"

namespace quillmar::kiosk {
namespace {

using testing::ProcessUntil;

// Touches the keys that show the characters of `text` now, in either
// letter case.
void Type(KeyboardPanel* k, std::string_view text) {
  for (char c : text) {
    bool found = false;
    for (int key = 1; key <= kCharacterKeys && !found; ++key) {
      if (k->character_key(key)->text().compare(QString(QChar(c)), Qt::CaseInsensitive) == 0) {
        k->character_key(key)->click();
        found = true;
      }
    }
    ASSERT_TRUE(found) << "no key shows " << c;
  }
}

// CTRL, then A, then a wrong administrator password, then NEXT.
template <typename Screen>
void WrongAdminPassword(Screen* s) {
  s->keyboard()->special_key(SpecialKey::kCtrl)->click();
  Type(s->keyboard(), "A");
  Type(s->keyboard(), "xx");
  s->Next();
}

struct Case {
  const char* name;
  std::uint8_t touch;
  std::uint8_t profiles;
  const char* verb;  // starts the screen
  std::function<void(PerformerScreen*)> raise;  // makes it show its box
};

class ScreenBoxesTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start(const Case& c) {
    glo_.settings.RESETTIME = 10;
    glo_.settings.MAXREQUESTS = 1;
    glo_.settings.KEYMETHOD = c.touch;
    glo_.settings.LOGINACTIVATED = c.profiles;
    glo_.settings.REQUIREFULLNAME = 1;
    glo_.settings.ADMINPASSWORD = HashPassword("Boss1");
    glo_.OPTINPRESENT = 1;
    RegisterStartScreen(table_);
    RegisterEntryScreens(table_);
    RegisterReleaseScreens(table_);
    RegisterKeyboardScreens(table_);
    RegisterProfileScreens(table_, {});
    testing::FillWithPlaceholders(table_);
    FrameHooks hooks;
    frame_ = std::make_unique<MainFrame>(glo_, http_, [this] { return idle_; }, table_, hooks, false);
    frame_->show();
    provider_ = std::make_unique<KioskMessageProvider>(frame_.get());
    SetMessageProvider(provider_.get());
    ASSERT_TRUE(ProcessUntil([&] { return frame_->current_screen() != nullptr; }));
    frame_->PostVerb(c.verb);
    ASSERT_TRUE(ProcessUntil([&] {
      PerformerScreen* s = frame_->current_screen();
      return s && s->name() != "StartScreen" && s->name() != "ProfileQuestion";
    }));
  }
  void TearDown() override {
    SetMessageProvider(nullptr);
    frame_.reset();
  }
  int ScreensOnShow() const {
    int n = 0;
    for (PerformerScreen* s : frame_->stage()->findChildren<PerformerScreen*>()) {
      if (!s->closed() && s->isVisible()) ++n;
    }
    return n;
  }

  KioskGlobals glo_;
  HttpRunner http_{[](const std::string&, const HttpCallOptions&) { return HttpResult{}; }};
  ScreenTable table_;
  std::int16_t idle_ = 0;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<KioskMessageProvider> provider_;
};

TEST_P(ScreenBoxesTest, ResetWhileTheBoxIsOpenThenTheBoxClosed) {
  const bool idle_reset = GetParam();
  const Case cases[] = {
      {"SearchKeyboard", 1, 0, "Search",
       [](PerformerScreen* s) { WrongAdminPassword(static_cast<SearchKeyboard*>(s)); }},
      {"TouchLogin", 1, 1, "Login", [](PerformerScreen* s) { WrongAdminPassword(static_cast<TouchLogin*>(s)); }},
      {"NameKeyboard", 1, 0, "Request",
       [](PerformerScreen* s) {
         auto* k = static_cast<NameKeyboard*>(s);
         Type(k->keyboard(), "Bob");
         k->Next();
       }},
      {"NameEntry", 0, 0, "Request",
       [](PerformerScreen* s) {
         auto* e = static_cast<NameEntry*>(s);
         e->entry()->setText("Bob");
         e->Next();
       }},
      {"EmailOptIn", 0, 0, "Confirm",
       [](PerformerScreen* s) {
         auto* e = static_cast<EmailOptIn*>(s);
         e->entry()->setText("not an address");
         e->Next();
       }},
      {"TouchAddUser", 1, 1, "AddUser",
       [](PerformerScreen* s) {
         auto* a = static_cast<TouchAddUser*>(s);
         Type(a->keyboard(), "Bob");
         a->Next();
       }},
      {"KeyboardAddUser", 0, 1, "AddUser",
       [](PerformerScreen* s) {
         auto* a = static_cast<KeyboardAddUser*>(s);
         a->name_field()->setText("Bob Smith");
         a->password_field()->setText("a b");
         a->Next();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c);
    QPointer<PerformerScreen> screen = frame_->current_screen();
    ASSERT_EQ(screen->name(), c.name);
    c.raise(screen);
    QPointer<KioskBox> box = screen->findChild<KioskBox*>();
    QPointer<MessageScreen> message = screen->message();
    ASSERT_TRUE(box || message) << "no box shown";

    if (idle_reset) {
      // A message screen holds its screen's idle reset until it closes by
      // itself; a box does not.
      idle_ = static_cast<std::int16_t>(glo_.settings.RESETTIME + 10);
      screen->Tick();
    } else {
      frame_->PostVerb("Reset");
      ASSERT_TRUE(ProcessUntil([&] { return frame_->current_screen() != screen.data(); }));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Now the box is answered, or the message screen closes, if still there.
    if (box) box->Choose(1);
    for (int i = 0; message && i < 4; ++i) message->Tick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (screen && !screen->closed()) screen->Tick();  // the idle reset, once the box is gone
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(ProcessUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      PerformerScreen* now = frame_->current_screen();
      return !screen && now && (now->name() == "StartScreen" || now->name() == "ProfileQuestion");
    }));
    EXPECT_EQ(ScreensOnShow(), 1);
    EXPECT_TRUE(frame_->findChildren<KioskBox*>().empty());
    TearDown();
    table_ = ScreenTable();
    idle_ = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(IdleResetOrResetFromOutside, ScreenBoxesTest, ::testing::Bool());

}  // namespace
}  // namespace quillmar::kiosk
