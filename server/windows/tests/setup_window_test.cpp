// The setup window driven off screen: what OK writes and in which order,
// what Cancel leaves alone, the port check, and pictures of every tab.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "server/settings.h"
#include "server/windows/setup_window.h"
#include "server/windows/tests/window_test_support.h"

namespace quillmar::server {
namespace {

// Publishes a known set of settings before each test and defaults after it, so every window starts
// from login required, port 8080 and the texts set here.
class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageProvider(&messages_);
    ServerSettings s;
    s.LOGINREQUIRED = 1;
    s.LISTENPORT = 8080;
    PutField(s.PREFBRANDS, "CB;SC");
    PutField(s.EXCLUDESTRING, "duet");
    PutField(s.ORVWARNINGTEXT, "Locked songs cost extra.");
    PublishSettings(s);
  }
  void TearDown() override {
    SetMessageProvider(nullptr);
    PublishSettings(ServerSettings());
  }
  // A window whose writes are recorded instead of stored.
  std::unique_ptr<SetupWindow> Make() {
    // The writer records "name=text" for each value and fails every write when fail_writes_ is
    // set, so the order and content of writes can be checked without a registry.
    return std::make_unique<SetupWindow>(
        [this](const char* name, const std::string& text) {
          written_.push_back(std::string(name) + "=" + text);
          return fail_writes_ ? Status::System(EACCES, "Access Denied") : Status::Ok();
        },
        nullptr);
  }
  ScriptedMessages messages_;
  std::vector<std::string> written_;
  bool fail_writes_ = false;
};

// OK writes all nine values, even those left unchanged, then puts the new set in force; a snapshot
// taken earlier keeps the old values.
TEST_F(SetupWindowTest, OkWritesTheNineValuesInOrderAndSwapsThemIn) {
  auto window = Make();
  const auto before = CurrentSettings();
  EXPECT_TRUE(window->login_required()->isChecked());
  EXPECT_EQ(window->port()->text(), "8080");
  EXPECT_EQ(window->pref_brands()->text(), "CB;SC");
  window->login_required()->setChecked(false);
  window->elim_dups()->setChecked(true);
  window->include_vntq()->setChecked(true);
  window->pref_brands()->setText("");
  window->exclude_string()->setText("w/vocal;duet");
  window->port()->setText("8081");
  window->orv_warning()->setText("Ask the host.");
  // Edits in the window alone change nothing: the published set is the same object until OK.
  EXPECT_EQ(before->LOGINREQUIRED, 1) << "nothing in force changes before OK";
  EXPECT_EQ(CurrentSettings(), before);

  window->ok_button()->click();
  EXPECT_EQ(written_, (std::vector<std::string>{
                          "LoginRequired=0", "DiagMode=0", "ListeningPort=8081", "ExcludeBrands=0",
                          "ElimDups=1", "PrefBrands=", "ExcludeString=w/vocal;duet", "IncludeVNTQ=1",
                          "ORVWarningText=Ask the host."}));
  const auto after = CurrentSettings();
  EXPECT_EQ(after->LOGINREQUIRED, 0);
  EXPECT_EQ(after->LISTENPORT, 8081);
  EXPECT_EQ(FieldText(after->EXCLUDESTRING), "w/vocal;duet");
  EXPECT_EQ(before->LOGINREQUIRED, 1) << "a snapshot taken before stays as it was";
  // One REMINDER box follows a save that succeeded.
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_EQ(messages_.shown()[0].caption, "REMINDER");
  EXPECT_EQ(messages_.shown()[0].text, SetupWindow::kReminder);
  EXPECT_EQ(window->result(), QDialog::Accepted);
}

TEST_F(SetupWindowTest, CancelWritesNothingAndChangesNothing) {
  auto window = Make();
  const auto before = CurrentSettings();
  window->login_required()->setChecked(false);
  window->port()->setText("9");
  window->exclude_string()->setText("changed");
  // reject is the path shared by the close box and Escape.
  window->reject();  // the close box and Escape
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(CurrentSettings(), before);
  EXPECT_TRUE(messages_.shown().empty());
}

// Empty, 0 and anything above 65535 are refused: nothing is written, the old set stays in force,
// tab 1 (Network Settings) is brought forward and kBadPort is shown.
TEST_F(SetupWindowTest, PortOutsideOneTo65535IsExplained) {
  for (const char* port : {"", "0", "65536", "999999"}) {
    auto window = Make();
    window->tabs()->setCurrentIndex(0);
    window->port()->setText(port);
    window->login_required()->setChecked(false);
    window->ok_button()->click();
    EXPECT_TRUE(written_.empty()) << port;
    EXPECT_EQ(CurrentSettings()->LOGINREQUIRED, 1) << port;
    EXPECT_EQ(window->tabs()->currentIndex(), 1) << "shows the port";
    ASSERT_EQ(messages_.shown().size(), 1u) << port;
    EXPECT_EQ(messages_.shown()[0].text, SetupWindow::kBadPort);
    EXPECT_NE(window->result(), QDialog::Accepted);
    // A fresh script for each port, so the message count starts at zero each time round.
    messages_ = ScriptedMessages();
  }
  // Typing letters or a seventh digit is not possible at all.
  auto window = Make();
  window->port()->clear();
  // Letters are dropped and only six digits are taken: 1, 2, then a and b are refused, then 3, 4,
  // 5, 6; the 7 would be a seventh digit, so "123456".
  QTest::keyClicks(window->port(), "12ab34567");
  EXPECT_EQ(window->port()->text(), "123456");
}

// 255 P's are written as 128, the width of PrefBrands, while the warning entry itself holds only
// 200 characters.
TEST_F(SetupWindowTest, TextsAreCutToTheirWidths) {
  auto window = Make();
  window->pref_brands()->setText(QString(255, 'P'));
  window->orv_warning()->setText(QString(250, 'W'));
  EXPECT_EQ(window->orv_warning()->text().size(), 200) << "the entry takes 200";
  window->ok_button()->click();
  // PrefBrands is the sixth value in the write order, hence index 5.
  EXPECT_EQ(written_.at(5), "PrefBrands=" + std::string(128, 'P'));
  EXPECT_EQ(written_.at(8), "ORVWarningText=" + std::string(200, 'W'));
}

// Every failed write is still tried: one box lists the failures (here "DiagMode: Access Denied"),
// the reminder follows, and the new values are put in force anyway.
TEST_F(SetupWindowTest, FailedWritesAreToldAndTheRunKeepsTheValues) {
  fail_writes_ = true;
  auto window = Make();
  window->diag_mode()->setChecked(true);
  window->ok_button()->click();
  EXPECT_EQ(written_.size(), 9u) << "every value is tried";
  ASSERT_EQ(messages_.shown().size(), 2u);
  EXPECT_EQ(messages_.shown()[0].text.rfind("ERROR: Unable to save", 0), 0u);
  EXPECT_NE(messages_.shown()[0].text.find("DiagMode: Access Denied"), std::string::npos);
  EXPECT_EQ(messages_.shown()[1].caption, "REMINDER");
  EXPECT_EQ(CurrentSettings()->DIAGMODE, 1);
}

TEST_F(SetupWindowTest, RegistryRoundTrip) {
  ::quillmar::testing::ScratchDir scratch("setupreg");
  Registry registry(scratch.path());
  {
    // RegistryValueWriter stores into a scratch registry, so ReadServerSettings can read back what
    // OK wrote.
    SetupWindow window(RegistryValueWriter(registry), nullptr);
    window.exclude_brands()->setChecked(true);
    window.ok_button()->click();
  }
  ServerSettings read = ReadServerSettings(registry);
  EXPECT_EQ(read.LOGINREQUIRED, 1);
  EXPECT_EQ(read.LISTENPORT, 8080);
  EXPECT_EQ(read.DONTSHOWBRANDS, 1);
  EXPECT_EQ(FieldText(read.PREFBRANDS), "CB;SC");
  EXPECT_EQ(FieldText(read.ORVWARNINGTEXT), "Locked songs cost extra.");
  // The published field holds "duet" padded with blanks; the registry value has the padding
  // stripped.
  EXPECT_EQ(registry.GetString(Hive::LocalMachine, kSettingsKey, "ExcludeString"), "duet")
      << "written without the field's trailing blanks";
}

// Four tabs with fixed titles, each shown in turn for a screenshot; reject at the end writes
// nothing.
TEST_F(SetupWindowTest, EveryTabShowsItsTexts) {
  auto window = Make();
  window->resize(640, 520);
  const char* const names[] = {"setup-1-mobile", "setup-2-network", "setup-3-diagnostics",
                               "setup-4-orvanta"};
  ASSERT_EQ(window->tabs()->count(), 4);
  EXPECT_EQ(window->tabs()->tabText(0), "Mobile Device Access");
  EXPECT_EQ(window->tabs()->tabText(1), "Network Settings");
  EXPECT_EQ(window->tabs()->tabText(2), "Diagnostics");
  EXPECT_EQ(window->tabs()->tabText(3), "Orvanta");
  for (int i = 0; i < 4; ++i) {
    window->tabs()->setCurrentIndex(i);
    testing::Screenshot(window.get(), names[i]);
  }
  window->reject();
  EXPECT_TRUE(written_.empty());
}

}  // namespace
}  // namespace quillmar::server
