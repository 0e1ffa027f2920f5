// The setup window driven off screen as the operator would: what OK writes,
// what Cancel leaves alone, the checks of OK, the enabling rules, and the
// way back in through the kiosk's start-up.
#include "kiosk/setup/setup_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <fstream>
#include <functional>

#include "common/password_hash.h"
#include "kiosk/app/program_main.h"
#include "kiosk/setup/notice_editor.h"
#include "kiosk/setup/notice_html.h"
#include "kiosk/setup/server_address.h"
#include "kiosk/state/kiosk_settings.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

// Each test gets a scratch folder, a registry whose files live inside it, fresh globals and
// scripted message boxes, so no real dialog blocks the off-screen run and nothing outside the
// folder is written.
class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any window opens; TearDown sets it back to null so no later test answers to
    // this fixture's script.
    SetMessageProvider(&messages_);
    // APPPATH points at the scratch folder, where MakeLogo writes its pictures.
    glo_.APPPATH = dir_.path().string();
    // What the start-up leaves in memory when nothing is stored yet.
    glo_.settings.AUTOIP = 1;
    glo_.settings.RESETTIME = 10;
    glo_.settings.MAXREQUESTS = 1;
  }
  void TearDown() override { SetMessageProvider(nullptr); }

  // nullopt when the value or the whole store is absent; the tests read that as "this OK did not
  // write it".
  std::optional<std::string> Stored(const char* name) const {
    return registry_.GetString(Hive::LocalMachine, kKioskSettingsKey, name);
  }
  bool NothingStored() const {
    // Goes by the hive file itself: a refused OK or a Cancel must not even create it, which is why
    // cases remove the registry folder first.
    return !std::filesystem::exists(registry_.HiveFile(Hive::LocalMachine));
  }
  // Types into an entry as the operator does, over what it shows.
  static void Type(QLineEdit* entry, const QString& text) {
    // Selecting everything first makes the typed text replace what the entry shows instead of
    // being added to it.
    entry->selectAll();
    QTest::keyClicks(entry, text);
  }
  // A real mouse click, so the window's own OK handling runs with its checks and messages.
  static void Ok(SetupWindow& w) { QTest::mouseClick(w.ok_button(), Qt::LeftButton); }
  // A 40x30 red BMP in the scratch folder; its full path is returned even when saving failed, with
  // the failure marked by the EXPECT.
  std::filesystem::path MakeLogo(const char* name) {
    QPixmap pm(40, 30);
    pm.fill(Qt::red);
    std::filesystem::path path = dir_ / name;
    EXPECT_TRUE(pm.save(QString::fromStdString(path.string()), "BMP"));
    return path;
  }

  // Declared before registry_ so the folder exists before the registry placed inside it is built.
  quillmar::testing::ScratchDir dir_{"kiosk-setup"};
  Registry registry_{dir_ / "registry"};
  KioskGlobals glo_;
  ScriptedMessages messages_;
};

// Each control to its registry value. Every OK writes all twenty values.
TEST_F(SetupWindowTest, OkTable) {
  // Each case opens a fresh window, changes one control and presses OK; then it checks that value,
  // that all twenty names were written, and that the single message shown was the restart
  // reminder.
  const std::string logo = MakeLogo("logo.bmp").string();
  struct Case {
    const char* name;
    std::function<void(SetupWindow&)> drive;
    std::string expected;
  } cases[] = {
      {"ServerIP", [](SetupWindow& w) {
         w.auto_discovery()->click();
         Type(w.server_address(), "10.1.2.3:8080");
       }, "http://10.1.2.3:8080"},
      {"LoadMode", [](SetupWindow& w) { w.load_mode()->click(); }, "1"},
      {"KeyMethod", [](SetupWindow& w) { w.touchscreen()->click(); }, "1"},
      {"AutoIP", [](SetupWindow& w) {
         // Turning discovery off stores "2"; an address is typed because OK refuses an empty one
         // without discovery. The next case, left alone, stores "1".
         w.auto_discovery()->click();
         Type(w.server_address(), "http://kiosk-server");
       }, "2"},
      {"AutoIP", [](SetupWindow&) {}, "1"},
      {"UAC", [](SetupWindow& w) { w.profiles()->click(); }, "1"},
      {"Excludes", [](SetupWindow& w) { Type(w.excludes(), "w/vocal;duet"); }, "w/vocal;duet"},
      {"ElimDups", [](SetupWindow& w) { w.elim_dups()->click(); }, "1"},
      {"PrefBrands", [](SetupWindow& w) {
         // The brand entry is enabled only while ElimDups is ticked, as EnablingRules checks, so
         // the box is clicked first.
         w.elim_dups()->click();
         Type(w.pref_brands(), "CB;SC;DK");
       }, "CB;SC;DK"},
      {"ResetTime", [](SetupWindow& w) { w.reset_time()->setValue(45); }, "45"},
      {"Broadmatch", [](SetupWindow& w) { w.phrase_match()->click(); }, "1"},
      {"RequireFullName", [](SetupWindow& w) { w.require_full_name()->click(); }, "1"},
      {"Logo", [&logo](SetupWindow& w) {
         // The file dialog is replaced before the click, so BrowseLogo gets the path at once; the
         // stored Logo is that full path.
         w.choose_logo = [&logo](QWidget*) { return QString::fromStdString(logo); };
         w.browse_logo()->click();
       }, logo},
      {"ReqEmail", [](SetupWindow& w) { w.ask_email()->click(); }, "1"},
      {"MaxRequests", [](SetupWindow& w) { w.max_requests()->setValue(3); }, "3"},
      {"AllowAddRotation", [](SetupWindow& w) { w.allow_rotation()->click(); }, "1"},
      {"HideBrands", [](SetupWindow& w) { w.hide_brands()->click(); }, "1"},
      {"IncludeVNTQ", [](SetupWindow& w) { w.include_locked()->click(); }, "1"},
      {"VNTQText", [](SetupWindow& w) {
         // Typing into the empty editor yields the compact HTML: a centred div, with the ampersand
         // escaped as "&amp;".
         QTest::keyClicks(w.notice()->text(), "Ask & pay");
       }, "<div style=\"text-align:center;\">Ask &amp; pay</div>"},
      {"DisplayORVText", [](SetupWindow& w) { w.display_notice()->click(); }, "1"},
  };
  // The twenty value names; whatever the case changed, each of them must exist after its OK.
  const char* const all[] = {"ServerIP", "LoadMode", "AdminPassword", "KeyMethod", "AutoIP",
                             "UAC", "Excludes", "ElimDups", "PrefBrands", "ResetTime",
                             "Broadmatch", "RequireFullName", "Logo", "ReqEmail", "MaxRequests",
                             "AllowAddRotation", "HideBrands", "IncludeVNTQ", "VNTQText",
                             "DisplayORVText"};
  for (const Case& c : cases) {
    // An empty store before every case, so a present value proves this case's OK wrote it.
    std::filesystem::remove_all(registry_.folder());
    ScriptedMessages messages;
    SetMessageProvider(&messages);
    // A copy of the fixture's globals, so one case's OK does not carry into the next.
    KioskGlobals glo = glo_;
    SetupWindow w(glo, registry_);
    w.show();
    c.drive(w);
    Ok(w);
    EXPECT_EQ(w.result(), QDialog::Accepted) << c.name;
    EXPECT_FALSE(w.isVisible()) << c.name;
    EXPECT_EQ(Stored(c.name), c.expected) << c.name;
    for (const char* name : all) EXPECT_TRUE(Stored(name).has_value()) << c.name << ": " << name;
    ASSERT_EQ(messages.shown().size(), 1u) << c.name;
    EXPECT_EQ(messages.shown()[0].text, SetupWindow::kRestartReminder);
    EXPECT_EQ(messages.shown()[0].caption, "REMINDER");
    EXPECT_EQ(messages.shown()[0].icon, MessageIcon::Information);
  }
  // "LoadMode" is the one 32-bit number; the rest are texts.
  auto load_mode = registry_.Get(Hive::LocalMachine, kKioskSettingsKey, "LoadMode");
  // After the loop the store holds the last case's write; LoadMode must be a 32-bit number there
  // and ResetTime a text, although it holds a number.
  ASSERT_TRUE(load_mode.has_value());
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>(*load_mode));
  auto reset = registry_.Get(Hive::LocalMachine, kKioskSettingsKey, "ResetTime");
  ASSERT_TRUE(reset.has_value());
  EXPECT_TRUE(std::holds_alternative<std::string>(*reset));
}

// Cancel after every control was changed: nothing in the registry, nothing
// in memory.
TEST_F(SetupWindowTest, CancelChangesNothing) {
  // A hash, a notice and a brand are set first so that the fields Cancel must leave alone hold
  // something to compare.
  glo_.settings.ADMINPASSWORD = HashPassword("old");
  glo_.settings.ORVTEXT = "<b>Locked</b>";
  glo_.settings.PREFBRANDS = "CB";
  const KioskSettings before = glo_.settings;
  const std::string logo = MakeLogo("new.bmp").string();

  SetupWindow w(glo_, registry_);
  w.show();
  w.choose_logo = [&logo](QWidget*) { return QString::fromStdString(logo); };
  w.browse_logo()->click();
  // Each of these twelve check boxes and radio buttons is clicked once, flipping it from its
  // starting state.
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{w.load_mode(), w.profiles(), w.require_full_name(),
                                               w.ask_email(), w.allow_rotation(), w.touchscreen(),
                                               w.phrase_match(), w.elim_dups(), w.hide_brands(),
                                               w.auto_discovery(), w.display_notice(),
                                               w.include_locked()}) {
    b->click();
  }
  Type(w.admin_password(), "new");
  Type(w.confirm_password(), "new");
  Type(w.pref_brands(), "SC");
  Type(w.excludes(), "duet");
  Type(w.server_address(), "10.0.0.9");
  w.max_requests()->setValue(9);
  w.reset_time()->setValue(99);
  QTest::keyClicks(w.notice()->text(), "more");
  // Cancel must reject with no hive file, the globals equal to before, and no message shown, not
  // even the reminder.
  QTest::mouseClick(w.cancel_button(), Qt::LeftButton);

  EXPECT_EQ(w.result(), QDialog::Rejected);
  EXPECT_TRUE(NothingStored());
  EXPECT_TRUE(glo_.settings == before);
  EXPECT_TRUE(messages_.shown().empty());
}

// The checks of OK: the address and the password confirmation. A refused
// OK keeps the window open and writes nothing.
TEST_F(SetupWindowTest, OkChecks) {
  // A refused case expects its message with an empty caption, the window still open, no hive file
  // and unchanged globals; an accepted case expects the reminder, a closed window and the ServerIP
  // value.
  struct Case {
    const char* what;
    bool discovery;
    const char* address;
    const char* password;
    const char* confirm;
    const char* message;  // nullptr: saved
    const char* stored_address;
  } cases[] = {
      {"discovery on, no address", true, "", "", "", nullptr, "http://"},
      {"scheme added", false, "192.168.1.5:8080", "", "", nullptr, "http://192.168.1.5:8080"},
      {"scheme kept in any case", false, "HTTP://Server:81", "", "", nullptr, "HTTP://Server:81"},
      {"trailing slash dropped", false, "http://10.0.0.5:8080/", "", "", nullptr, "http://10.0.0.5:8080"},
      {"no address without discovery", false, "", "", "", SetupWindow::kNoAddressMessage, nullptr},
      {"blank address without discovery", false, "   ", "", "", SetupWindow::kNoAddressMessage, nullptr},
      {"port 0", false, "10.0.0.5:0", "", "", kBadPortMessage, nullptr},
      {"port too big", false, "10.0.0.5:70000", "", "", kBadPortMessage, nullptr},
      {"port not a number", false, "10.0.0.5:web", "", "", kBadPortMessage, nullptr},
      {"not an address", false, "my server", "", "", kBadAddressMessage, nullptr},
      {"a path", false, "10.0.0.5/kiosk", "", "", kBadAddressMessage, nullptr},
      {"passwords differ in case only", true, "", "Secret", "sECRET", nullptr, "http://"},
      {"passwords differ", true, "", "Secret", "Secrets", SetupWindow::kPasswordMismatchMessage, nullptr},
      {"confirmation missing", true, "", "Secret", "", SetupWindow::kPasswordMismatchMessage, nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(registry_.folder());
    ScriptedMessages messages;
    SetMessageProvider(&messages);
    KioskGlobals glo = glo_;
    const KioskSettings before = glo.settings;
    SetupWindow w(glo, registry_);
    w.show();
    // Discovery is on from SetUp, so only cases without it click the box.
    if (!c.discovery) w.auto_discovery()->click();
    // An empty literal in the table means the entry is left as it opened.
    if (*c.address) Type(w.server_address(), c.address);
    if (*c.password) Type(w.admin_password(), c.password);
    if (*c.confirm) Type(w.confirm_password(), c.confirm);
    Ok(w);
    // Both outcomes show a message, the refusal or the reminder, so an empty list is itself a
    // failure.
    ASSERT_FALSE(messages.shown().empty()) << c.what;
    if (c.message) {
      EXPECT_EQ(messages.shown()[0].text, c.message) << c.what;
      EXPECT_EQ(messages.shown()[0].caption, "") << c.what;
      EXPECT_TRUE(w.isVisible()) << c.what;
      EXPECT_TRUE(NothingStored()) << c.what;
      EXPECT_TRUE(glo.settings == before) << c.what;
    } else {
      EXPECT_EQ(messages.shown()[0].text, SetupWindow::kRestartReminder) << c.what;
      EXPECT_FALSE(w.isVisible()) << c.what;
      EXPECT_EQ(Stored("ServerIP"), c.stored_address) << c.what;
    }
  }
}

// The stored password is a hash: the entries start blank, blank keeps it,
// a new one replaces it (as a hash), and removing it is a choice of its own.
TEST_F(SetupWindowTest, AdministratorPassword) {
  // The "works" column verifies against hashes of "Old1" and "Fresh9" with "old1" and "FRESH9", so
  // verification here ignores letter case.
  const std::string old_hash = HashPassword("Old1");
  struct Case {
    const char* what;
    bool set_before;
    const char* typed;
    bool remove;
    const char* works;   // a password that opens secure mode afterwards; nullptr: none set
  } cases[] = {
      {"blank keeps the one set", true, "", false, "old1"},
      {"new replaces it", true, "Fresh9", false, "FRESH9"},
      {"first one", false, "Fresh9", false, "fresh9"},
      {"removed", true, "", true, nullptr},
      {"blank and none set", false, "", false, nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(registry_.folder());
    ScriptedMessages messages;
    SetMessageProvider(&messages);
    KioskGlobals glo = glo_;
    // Either the old hash or nothing, so the remove box's visibility can be checked against
    // set_before.
    glo.settings.ADMINPASSWORD = c.set_before ? old_hash : "";
    SetupWindow w(glo, registry_);
    w.show();
    EXPECT_EQ(w.admin_password()->text(), "") << c.what;
    EXPECT_EQ(w.confirm_password()->text(), "") << c.what;
    EXPECT_EQ(w.admin_password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.remove_password()->isVisible(), c.set_before) << c.what;
    // Both entries get the same text, since differing entries would refuse OK.
    if (*c.typed) {
      Type(w.admin_password(), c.typed);
      Type(w.confirm_password(), c.typed);
    }
    if (c.remove) w.remove_password()->click();
    Ok(w);
    ASSERT_FALSE(w.isVisible()) << c.what;
    // "?" marks a missing value, so it never equals an empty stored password.
    const std::string stored = Stored("AdminPassword").value_or("?");
    // Memory and store must agree after OK.
    EXPECT_EQ(glo.settings.ADMINPASSWORD, stored) << c.what;
    if (c.works) {
      EXPECT_TRUE(IsPasswordHash(stored)) << c.what;
      if (*c.typed) {
        // The typed password must not appear as plain text in the stored hash.
        EXPECT_EQ(stored.find(c.typed), std::string::npos) << c.what;
      }
      EXPECT_TRUE(VerifyPassword(c.works, stored)) << c.what;
      if (c.set_before && *c.typed) {
        // A replaced password must no longer open secure mode.
        EXPECT_FALSE(VerifyPassword("Old1", stored)) << c.what;
      }
    } else {
      EXPECT_EQ(stored, "") << c.what;
    }
  }
}

// Opened once with ElimDups 0 and discovery on (AUTOIP 1), and once with ElimDups 1 and discovery
// off (AUTOIP 2), so both enabling rules are seen in both states.
TEST_F(SetupWindowTest, EnablingRules) {
  struct Case {
    std::uint8_t elim_dups;
    std::uint8_t auto_ip;
  } cases[] = {{0, 1}, {1, 2}};
  for (const Case& c : cases) {
    KioskGlobals glo = glo_;
    glo.settings.ELIMDUPS = c.elim_dups;
    glo.settings.AUTOIP = c.auto_ip;
    SetupWindow w(glo, registry_);
    w.show();
    // As opened.
    EXPECT_EQ(w.pref_brands()->isEnabled(), c.elim_dups == 1);
    EXPECT_EQ(w.server_address()->isEnabled(), c.auto_ip == 2);
    // At once when the boxes change, and back.
    for (int round = 0; round < 2; ++round) {
      w.elim_dups()->click();
      w.auto_discovery()->click();
      EXPECT_EQ(w.pref_brands()->isEnabled(), w.elim_dups()->isChecked());
      EXPECT_EQ(w.server_address()->isEnabled(), !w.auto_discovery()->isChecked());
    }
  }
}

// What OK wrote is what the next start of the kiosk reads; an OK without
// changes gives back the same settings, long stored values included.
TEST_F(SetupWindowTest, RoundTripThroughStartUp) {
  // StartUp reads the store into globals as the kiosk does when it starts; the window edits those,
  // and a second StartUp shows what OK wrote.
  MakeLogo("logo.bmp");
  ProgramEnvironment env;
  env.registry = &registry_;
  env.folder = dir_.path();

  KioskGlobals glo;
  StartUp(env, glo);
  {
    SetupWindow w(glo, registry_);
    w.show();
    w.auto_discovery()->click();
    Type(w.server_address(), "10.1.2.3:8080");
    w.load_mode()->click();
    // The confirmation differs only in case, which OK accepts; later "ADMIN1" verifies against the
    // stored hash.
    Type(w.admin_password(), "Admin1");
    Type(w.confirm_password(), "admin1");
    // A bare file name, stored and read back exactly as typed.
    Type(w.logo(), "logo.bmp");
    w.profiles()->click();
    w.require_full_name()->click();
    w.ask_email()->click();
    w.allow_rotation()->click();
    w.max_requests()->setValue(4);
    w.touchscreen()->click();
    // Zero seconds: the start-up rule makes it 10, both in the running globals and on the next
    // start.
    w.reset_time()->setValue(0);
    w.phrase_match()->click();
    w.elim_dups()->click();
    Type(w.pref_brands(), "CB;SC");
    Type(w.excludes(), "duet");
    w.hide_brands()->click();
    QTest::keyClicks(w.notice()->text(), "Locked song");
    w.display_notice()->click();
    w.include_locked()->click();
    Ok(w);
    ASSERT_FALSE(w.isVisible());
  }
  // Discovery and the address are only looked at when the kiosk starts.
  EXPECT_EQ(glo.settings.AUTOIP, 1);
  // Still empty as the first StartUp left it, though the store now holds the new address.
  EXPECT_EQ(glo.settings.SERVERADDRESS, "");
  // The rest is in effect at once, with the start-up rules (0 seconds is 10).
  EXPECT_EQ(glo.settings.RESETTIME, 10);
  EXPECT_EQ(glo.settings.KEYMETHOD, 1);

  KioskGlobals next;
  // A second start from the same store, into fresh globals.
  StartUp(env, next);
  const KioskSettings& s = next.settings;
  EXPECT_EQ(s.SERVERADDRESS, "http://10.1.2.3:8080");
  EXPECT_EQ(s.AUTOIP, 2);
  EXPECT_EQ(s.LOADINKIOSKMODE, 1);
  EXPECT_TRUE(VerifyPassword("ADMIN1", s.ADMINPASSWORD));
  EXPECT_EQ(s.LOGO, "logo.bmp");
  EXPECT_EQ(s.LOGINACTIVATED, 1);
  EXPECT_EQ(s.REQUIREFULLNAME, 1);
  EXPECT_EQ(s.GETEMAIL, 1);
  EXPECT_EQ(s.ALLOWADDROTATION, 1);
  EXPECT_EQ(s.MAXREQUESTS, 4);
  EXPECT_EQ(s.KEYMETHOD, 1);
  EXPECT_EQ(s.RESETTIME, 10);
  EXPECT_EQ(s.BROADMATCH, 1);
  EXPECT_EQ(s.ELIMDUPS, 1);
  EXPECT_EQ(s.PREFBRANDS, "CB;SC");
  EXPECT_EQ(s.EXCLUDESTRING, "duet");
  EXPECT_EQ(s.HIDEBRANDS, 1);
  EXPECT_EQ(s.DISPLAYORVTEXT, 1);
  EXPECT_EQ(s.INCLUDEVNTQ, 1);
  QTextDocument notice;
  // The notice is stored as HTML; only its plain text is compared.
  notice.setHtml(QString::fromStdString(s.ORVTEXT));
  EXPECT_EQ(notice.toPlainText(), "Locked song");
  // The running kiosk now holds what the next start reads, bar the two
  // values that only a start looks at.
  KioskSettings running = glo.settings;
  // The two start-only values are copied from the fresh start so the comparison covers every other
  // field.
  running.SERVERADDRESS = s.SERVERADDRESS;
  running.AUTOIP = s.AUTOIP;
  EXPECT_TRUE(running == s);

  // Values longer than their entries, a notice from elsewhere: an OK
  // without changes keeps them all.
  ASSERT_TRUE(registry_.Set(Hive::LocalMachine, kKioskSettingsKey, "PrefBrands",
                            std::string(100, 'B')).ok());
  // A notice the editor would not produce, with single quotes and a link; an unchanged OK must
  // write it back verbatim.
  ASSERT_TRUE(registry_.Set(Hive::LocalMachine, kKioskSettingsKey, "VNTQText",
                            std::string("<p style='color:red'>Ask <a href=x>us</a></p>")).ok());
  // ResetTime as the text "1200", read by StartUp as 1200 and kept by the OK.
  ASSERT_TRUE(registry_.Set(Hive::LocalMachine, kKioskSettingsKey, "ResetTime", std::string("1200")).ok());
  KioskGlobals again;
  StartUp(env, again);
  {
    SetupWindow w(again, registry_);
    w.show();
    // OK without touching any control.
    Ok(w);
    ASSERT_FALSE(w.isVisible());
  }
  KioskGlobals last;
  StartUp(env, last);
  EXPECT_TRUE(last.settings == again.settings);
  EXPECT_EQ(last.settings.PREFBRANDS, std::string(100, 'B'));
  EXPECT_EQ(last.settings.RESETTIME, 1200);
  EXPECT_EQ(last.settings.ORVTEXT, "<p style='color:red'>Ask <a href=x>us</a></p>");
}

// The notice editor's "New" stores the empty notice at once, even when the
// window is then cancelled; a notice too long for its setting is refused.
TEST_F(SetupWindowTest, NoticeNewAndLength) {
  // The old notice is both in memory and in the store, so the New action's own write can be seen.
  glo_.settings.ORVTEXT = "<b>Old</b>";
  ASSERT_TRUE(registry_.Set(Hive::LocalMachine, kKioskSettingsKey, "VNTQText", glo_.settings.ORVTEXT).ok());
  {
    SetupWindow w(glo_, registry_);
    w.show();
    // "New" empties the editor and at once writes an empty VNTQText, then shows "OK" with no
    // caption, apart from the window's own OK.
    w.notice()->action("New")->trigger();
    EXPECT_EQ(w.notice()->text()->toPlainText(), "");
    EXPECT_EQ(Stored("VNTQText"), "");
    ASSERT_EQ(messages_.shown().size(), 1u);
    EXPECT_EQ(messages_.shown()[0].text, "OK");
    EXPECT_EQ(messages_.shown()[0].caption, "");
    QTest::mouseClick(w.cancel_button(), Qt::LeftButton);
  }
  // After Cancel the empty notice stays both stored and in memory, yet no other value was written,
  // since ServerIP is still absent.
  EXPECT_EQ(Stored("VNTQText"), "");
  EXPECT_EQ(glo_.settings.ORVTEXT, "");
  EXPECT_FALSE(Stored("ServerIP").has_value());

  ScriptedMessages messages;
  SetMessageProvider(&messages);
  SetupWindow w(glo_, registry_);
  w.show();
  // kNoticeTextWidth characters of plain text; the centred div the editor adds around them pushes
  // the HTML past the width, so OK refuses with a "too long" message and writes nothing.
  QTest::keyClicks(w.notice()->text(), QString(kNoticeTextWidth, 'x'));
  Ok(w);
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_NE(messages.shown()[0].text.find("too long"), std::string::npos);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(Stored("ServerIP").has_value());
}

// A store that cannot be written is reported, and the window stays with
// nothing put in effect, so the operator can try again.
TEST_F(SetupWindowTest, FailedWriteIsReported) {
  // A plain file where the registry expects its folder, so every write fails.
  std::ofstream(dir_ / "not-a-folder") << "x";
  Registry broken(dir_ / "not-a-folder");
  const KioskSettings before = glo_.settings;
  SetupWindow w(glo_, broken);
  w.show();
  // A changed setting, so an early put-in-effect would show in the globals compared below.
  w.touchscreen()->click();
  Ok(w);
  ASSERT_EQ(messages_.shown().size(), 1u);
  // rfind at position 0 checks that the message begins with this prefix; the error text after it
  // is not fixed.
  EXPECT_EQ(messages_.shown()[0].text.rfind("ERROR: Unable to save the settings: ", 0), 0u)
      << messages_.shown()[0].text;
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(glo_.settings == before);
}

TEST_F(SetupWindowTest, LogoBrowseClearAndCancelledDialog) {
  const std::string logo = MakeLogo("pick.bmp").string();
  // old.bmp does not exist in the scratch folder, so the preview shows "(no picture)".
  glo_.settings.LOGO = "old.bmp";
  SetupWindow w(glo_, registry_);
  w.show();
  EXPECT_EQ(w.logo_preview()->text(), "(no picture)");
  // An empty path stands for a cancelled dialog; the entry must keep "old.bmp".
  w.choose_logo = [](QWidget*) { return QString(); };  // the operator cancels the dialog
  w.browse_logo()->click();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.logo()->text(), "old.bmp");
  w.choose_logo = [&logo](QWidget*) { return QString::fromStdString(logo); };
  w.browse_logo()->click();
  EXPECT_EQ(w.logo()->text().toStdString(), logo);
  EXPECT_FALSE(w.logo_preview()->pixmap().isNull());
  // Clearing empties the entry and the preview falls back to "(built-in logo)"; OK then stores and
  // applies the empty logo.
  w.clear_logo()->click();
  EXPECT_EQ(w.logo()->text(), "");
  EXPECT_EQ(w.logo_preview()->text(), "(built-in logo)");
  Ok(w);
  EXPECT_EQ(Stored("Logo"), "");
  EXPECT_EQ(glo_.settings.LOGO, "");
}

// Off-screen pictures of every tab, for the eye; the test checks that each
// tab carries its texts and that each picture was written.
TEST_F(SetupWindowTest, ScreenshotsOfEveryTab) {
  const std::filesystem::path shots = SETUP_SHOT_DIR;
  std::filesystem::create_directories(shots);
  // Every tab gets something to show: a logo, an address with discovery off, enabled brands, a set
  // password and a formatted notice.
  glo_.settings.LOGO = MakeLogo("logo.bmp").string();
  glo_.settings.AUTOIP = 2;
  glo_.settings.SERVERADDRESS = "http://192.168.1.5:8080";
  glo_.settings.ELIMDUPS = 1;
  glo_.settings.PREFBRANDS = "CB;SC;DK";
  glo_.settings.EXCLUDESTRING = "w/vocal;duet";
  glo_.settings.ADMINPASSWORD = HashPassword("x");
  glo_.settings.ORVTEXT = "<div style=\"text-align:center;\"><b>LOCKED</b> selections are "
                          "<span style=\"color:#c00000;\">paid</span> requests.</div>";
  SetupWindow w(glo_, registry_);
  w.show();
  const struct {
    const char* tab;
    const char* file;
    std::vector<const char*> texts;
  } tabs[] = {
      {"General Preferences", "1-general.png",
       {"Activate Secure KIOSK Mode on launch", "Admin Password:", "Re-enter Password:",
        "Supported Image Formats: BMP, JPG, GIF  Recommended Dimensions: 385x245 pixels",
        "Enable User Profile Control",
        "Maximum allowed Requests Per Session (User Profile Mode Only):"}},
      {"Input/Screen", "2-input.png",
       {"Keyboard", "Touchscreen (Onscreen Keyboard)", "Screen Reset Period (Seconds):"}},
      {"Search Options", "3-search.png",
       {"Broad Match", "Phrase Match", "Exclude Duplicate Listings", "Preferred Brand(s):",
        "Excludes:", "Do NOT display Brand/Series in Search Results"}},
      {"Network Settings", "4-network.png",
       {"Request Server IP (*):", "Enable Server Auto-Discovery (*)"}},
      {"Orvanta", "5-orvanta.png",
       {"(OPTIONAL) Notification text displayed when LOCKED Orvanta selections are requested",
        "Display Notification when Locked Orvanta Selection are requested?",
        "Include LOCKED Orvanta selections in search results?"}},
  };
  // Each tab is made current and events are processed before its texts are read and the picture is
  // grabbed, so the picture shows that tab.
  ASSERT_EQ(w.tabs()->count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w.tabs()->tabText(i), tabs[i].tab);
    w.tabs()->setCurrentIndex(i);
    QApplication::processEvents();
    QStringList shown;
    // Texts are gathered from every label and button under the tab's page; contains() needs an
    // exact match.
    for (auto* label : w.tabs()->widget(i)->findChildren<QLabel*>()) shown << label->text();
    for (auto* button : w.tabs()->widget(i)->findChildren<QAbstractButton*>()) shown << button->text();
    for (const char* text : tabs[i].texts) {
      EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << tabs[i].tab << ": " << text;
    }
    const std::filesystem::path file = shots / tabs[i].file;
    // The whole window is grabbed; the file suffix selects PNG.
    EXPECT_TRUE(w.grab().save(QString::fromStdString(file.string()))) << file;
  }
  EXPECT_EQ(w.windowTitle(), "Setup");
}

}  // namespace
}  // namespace quillmar::kiosk
