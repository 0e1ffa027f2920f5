// The account list and form driven off screen against a "User.tps" of a
// test folder, with the kiosk endpoints answering on the same folder.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "common/password_hash.h"
#include "platform/message_box.h"
#include "server/tests/web/account_pages_fixture.h"
#include "server/windows/edit_users.h"
#include "server/windows/tests/window_test_support.h"
#include "server/windows/update_users.h"

namespace quillmar::server {
namespace {

using testing::Marker;

// Built on the account-pages fixture, so the forms here and the kiosk login and add-user requests
// work on the same account file; each test also routes message boxes to a scripted provider.
class AccountWindowsTest : public testing::AccountPagesFixture {
 protected:
  void SetUp() override {
    AccountPagesFixture::SetUp();
    // Installed after the base SetUp, so every ShowMessage in a test answers from messages_;
    // TearDown removes it before the base teardown, in reverse order.
    SetMessageProvider(&messages_);
  }
  void TearDown() override {
    SetMessageProvider(nullptr);
    AccountPagesFixture::TearDown();
  }
  // Runs a kiosk login with the given URL-encoded query and returns the page body, so a test can
  // see how the server now treats a stored account.
  std::string Login(const std::string& query) { return BodyOf(Run(Get("/login.html?" + query))); }
  bool Says(const std::string& page, std::string_view marker) {
    // The marker is looked up anywhere in the page, in the wrapped form that testing::Marker gives
    // it.
    return page.find(Marker(marker)) != std::string::npos;
  }
  static std::string Name(const data::UsersRecord& r) { return std::string(FieldText(r.SINGERNAME)); }

  ScriptedMessages messages_;
};

// The login below succeeds with "SECRET" although "Secret" was typed, so the check accepts that
// spelling of the stored hash. The name keeps its comma and quotes through both storing and
// logging in.
TEST_F(AccountWindowsTest, FormInsertsAnAccountWithAHashedPassword) {
  AccountFile file;
  ASSERT_TRUE(file.Open().ok());
  data::UsersRecord none{};
  UpdateUsersForm form(file, FormMode::Insert, none, nullptr);
  EXPECT_TRUE(form.name_field()->text().isEmpty());
  EXPECT_FALSE(form.suspend_box()->isChecked());
  form.name_field()->setText("Ann, \"the Voice\"");
  form.password_field()->setText("Secret");
  form.email_field()->setText("ann@example.com");
  form.ok_button()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);

  auto stored = Accounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Name(stored[0]), "Ann, \"the Voice\"");
  EXPECT_EQ(FieldText(stored[0].EMAIL), "ann@example.com");
  EXPECT_EQ(stored[0].SUSPENDED, 0);
  EXPECT_TRUE(IsPasswordHash(FieldText(stored[0].PASSWORD))) << "never the password itself";
  // "+" is a space and %22 a double quote, so this query carries the name exactly as typed into
  // the form.
  EXPECT_TRUE(Says(Login("Name=Ann,+%22the+Voice%22&Password=SECRET"), "LOGIN SUCCESSFUL"));
  EXPECT_TRUE(messages_.shown().empty());
}

// The hash is captured before any edit, so the later compare shows that a blank password field in
// Change leaves the stored hash untouched.
TEST_F(AccountWindowsTest, FormChangesSuspendsAndKeepsTheHashWhenThePasswordIsBlank) {
  WriteAccounts({{"Bob", "pw1", 0, "bob@old"}});
  const std::string hash(FieldText(Accounts()[0].PASSWORD));
  AccountFile file;
  ASSERT_TRUE(file.Open().ok());
  {
    // Each form lives in its own block, so it is destroyed, and its position saved, before the
    // file is read back.
    UpdateUsersForm form(file, FormMode::Change, Accounts()[0], nullptr);
    EXPECT_EQ(form.name_field()->text(), "Bob");
    EXPECT_EQ(form.email_field()->text(), "bob@old");
    EXPECT_TRUE(form.password_field()->text().isEmpty()) << "a stored password is never shown";
    form.email_field()->setText("bob@new");
    form.suspend_box()->setChecked(true);
    form.ok_button()->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  auto stored = Accounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].EMAIL), "bob@new");
  EXPECT_EQ(stored[0].SUSPENDED, 1);
  EXPECT_EQ(FieldText(stored[0].PASSWORD), hash);
  // The next kiosk login of the account is refused as suspended.
  EXPECT_TRUE(Says(Login("Name=Bob&Password=pw1"), "USER SUSPENDED"));

  // Unticked with a new password: the old one no longer logs in.
  {
    // The form is given the record as now stored, so its box starts ticked from the first change.
    UpdateUsersForm form(file, FormMode::Change, Accounts()[0], nullptr);
    EXPECT_TRUE(form.suspend_box()->isChecked());
    form.suspend_box()->setChecked(false);
    form.password_field()->setText("pw2");
    form.ok_button()->click();
  }
  // The old password gets "USER NOT FOUND", the same answer a missing name would get.
  EXPECT_TRUE(Says(Login("Name=Bob&Password=pw1"), "USER NOT FOUND"));
  EXPECT_TRUE(Says(Login("Name=Bob&Password=pw2"), "LOGIN SUCCESSFUL"));
}

// OK in View and Cancel in Change must both leave the stored record byte for byte as it was.
TEST_F(AccountWindowsTest, ViewStoresNothingAndCancelStoresNothing) {
  WriteAccounts({{"Cy", "pw", 0, "cy@x"}});
  const data::UsersRecord before = Accounts()[0];
  AccountFile file;
  ASSERT_TRUE(file.Open().ok());
  {
    UpdateUsersForm form(file, FormMode::View, before, nullptr);
    for (QLineEdit* entry : {form.name_field(), form.password_field(), form.email_field()}) {
      EXPECT_TRUE(entry->isReadOnly());
    }
    EXPECT_FALSE(form.suspend_box()->isEnabled());
    // The keys go to a read-only entry, so the OK below has nothing to store.
    QTest::keyClicks(form.name_field(), "typed");  // read-only: no effect
    form.ok_button()->click();
  }
  {
    UpdateUsersForm form(file, FormMode::Change, before, nullptr);
    form.name_field()->setText("Changed");
    form.cancel_button()->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
  }
  auto after = Accounts();
  ASSERT_EQ(after.size(), 1u);
  // A whole-record memcmp catches a change to any field, not only the ones shown on the form.
  EXPECT_EQ(std::memcmp(&after[0], &before, sizeof before), 0);
}

// Message answers are button numbers from 1 in the order Yes, No, and they are used up one per
// question.
TEST_F(AccountWindowsTest, DeleteAsksFirst) {
  WriteAccounts({{"Dee", "pw"}, {"Eve", "pw"}});
  AccountFile file;
  ASSERT_TRUE(file.Open().ok());
  const data::UsersRecord dee = Accounts()[0];
  messages_ = ScriptedMessages({2, 1});  // No, then Yes
  EXPECT_EQ(DeleteAccount(file, dee), FormResponse::Cancelled);
  EXPECT_EQ(Accounts().size(), 2u);
  EXPECT_EQ(DeleteAccount(file, dee), FormResponse::Completed);
  auto left = Accounts();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(Name(left[0]), "Eve");
  ASSERT_EQ(messages_.shown().size(), 2u);
  // Button 2, No, is preselected, so pressing Enter alone at the question does not delete.
  EXPECT_EQ(messages_.shown()[0].default_button, 2) << "No is preselected";
  // The account is gone already: the second try says so.
  messages_ = ScriptedMessages({1});
  EXPECT_EQ(DeleteAccount(file, dee), FormResponse::Cancelled);
  ASSERT_EQ(messages_.shown().size(), 2u);
  EXPECT_NE(messages_.shown()[1].text.find("Record Not Found"), std::string::npos);
}

// Ctrl+H in each field recalls that field from the last account any form stored; the password
// entry stays empty.
TEST_F(AccountWindowsTest, CtrlHRecallsTheLastStoredAccountButNotItsPassword) {
  AccountFile file;
  ASSERT_TRUE(file.Open().ok());
  data::UsersRecord none{};
  {
    UpdateUsersForm form(file, FormMode::Insert, none, nullptr);
    form.name_field()->setText("First");
    form.password_field()->setText("pw");
    form.email_field()->setText("first@x");
    form.suspend_box()->setChecked(true);
    form.ok_button()->click();
  }
  UpdateUsersForm form(file, FormMode::Insert, none, nullptr);
  // Shown so that setFocus takes effect and the key presses reach the focused field and the form's
  // event filter.
  form.show();
  for (QWidget* field : std::initializer_list<QWidget*>{form.name_field(), form.password_field(),
                                                        form.email_field(), form.suspend_box()}) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier);
  }
  EXPECT_EQ(form.name_field()->text(), "First");
  EXPECT_EQ(form.email_field()->text(), "first@x");
  EXPECT_TRUE(form.suspend_box()->isChecked());
  EXPECT_TRUE(form.password_field()->text().isEmpty());
}

TEST_F(AccountWindowsTest, ListWindowDrivesTheFormInEveryMode) {
  WriteAccounts({{"zed", "pw", 0, "z@x"}, {"Amy", "pw", 0, "a@x"}, {"bea", "pw", 0, "b@x"}});
  EditUsersWindow window(nullptr);
  ASSERT_TRUE(window.Open());
  window.show();
  auto listed = [&] {
    std::vector<std::string> names;
    for (const auto& a : window.accounts()) names.push_back(Name(a));
    return names;
  };
  // The file was written zed, Amy, bea; the list sorts by name with case ignored.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Amy", "bea", "zed"})) << "name order, case ignored";
  EXPECT_EQ(window.highlighted(), 0);
  EXPECT_EQ(window.list()->model()->headerData(0, Qt::Horizontal).toString(), "User Name");
  EXPECT_EQ(window.list()->model()->headerData(1, Qt::Horizontal).toString(), "Email");

  // The locator: typing a name's start moves the highlight.
  window.list()->setFocus();
  // "ze" matches only "zed", which is row 2.
  QTest::keyClicks(window.list(), "ze");
  EXPECT_EQ(window.highlighted(), 2);

  // Insert through the button: the new account is listed and highlighted.
  {
    // The driver clicks through the modal form that the button's exec() opens, and it stops when
    // its block ends, before the next driver starts.
    testing::ModalDriver<UpdateUsersForm> driver([](UpdateUsersForm* form) {
      form->name_field()->setText("Carl");
      form->password_field()->setText("pw");
      form->ok_button()->click();
    });
    window.button("&Insert")->click();
    EXPECT_TRUE(driver.ran());
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"Amy", "bea", "Carl", "zed"}));
  // "Carl" sorts between "bea" and "zed", so it lands at index 2 and is highlighted there, which
  // Edit below acts on.
  EXPECT_EQ(window.highlighted(), 2);

  // Change the highlighted one: suspended, which the kiosk login then says.
  {
    testing::ModalDriver<UpdateUsersForm> driver([](UpdateUsersForm* form) {
      EXPECT_EQ(form->name_field()->text(), "Carl");
      form->suspend_box()->setChecked(true);
      form->ok_button()->click();
    });
    window.button("&Edit")->click();
    EXPECT_TRUE(driver.ran());
  }
  EXPECT_TRUE(Says(Login("Name=Carl&Password=pw"), "USER SUSPENDED"));

  // View: the form shows the account and stores nothing.
  window.Highlight(0);
  {
    testing::ModalDriver<UpdateUsersForm> driver([](UpdateUsersForm* form) {
      EXPECT_EQ(form->name_field()->text(), "Amy");
      EXPECT_TRUE(form->name_field()->isReadOnly());
      form->ok_button()->click();
    });
    window.button("&View")->click();
    EXPECT_TRUE(driver.ran());
  }

  // A kiosk adds an account meanwhile; Delete confirmed removes "Amy" and
  // the list, read anew, shows the kiosk's account.
  EXPECT_TRUE(Says(BodyOf(Run(Get("/adduser.html?Name=Kiosk+Kid&Password=k&Email="))), "USER ADDED"));
  // One Yes for the confirmation; row 0, "Amy", is still highlighted from Highlight(0).
  messages_ = ScriptedMessages({1});
  window.button("&Delete")->click();
  // The list is read again after the delete, so "Kiosk Kid", added by the kiosk behind the
  // window's back, appears.
  EXPECT_EQ(listed(), (std::vector<std::string>{"bea", "Carl", "Kiosk Kid", "zed"}));
  EXPECT_TRUE(Says(Login("Name=Amy&Password=pw"), "USER NOT FOUND"));

  testing::Screenshot(&window, "EditUsers");
  {
    testing::ModalDriver<UpdateUsersForm> driver([](UpdateUsersForm* form) {
      testing::Screenshot(form, "UpdateUsers");
      form->cancel_button()->click();
    });
    window.button("&Edit")->click();
    EXPECT_TRUE(driver.ran());
  }
  // Close hides the window rather than leaving it shown.
  window.button("&Close")->click();
  EXPECT_FALSE(window.isVisible());
}

// With no users file, Open creates an empty one and lists nothing.
TEST_F(AccountWindowsTest, EmptyFileOpensAnEmptyList) {
  EditUsersWindow window(nullptr);
  ASSERT_TRUE(window.Open());
  EXPECT_TRUE(window.accounts().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / data::kUsersFileName)) << "made when missing";
  // Buttons that act on a highlighted account do nothing without one.
  window.button("&Edit")->click();
  window.button("&Delete")->click();
  EXPECT_TRUE(messages_.shown().empty());
}

}  // namespace
}  // namespace quillmar::server
