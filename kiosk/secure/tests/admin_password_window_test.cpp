/*
 * Drives the real administrator password window through a table of cases, typing with QTest and
 * clicking OK or Cancel. A wrong or empty password keeps the window open and shows one INVALID
 * PASSWORD! box with an empty caption. Cancel closes the window without a box. A right password,
 * in any letter case, closes it with AdminPasswordOK() equal to 1.
 */
#include "kiosk/secure/admin_password_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/password_hash.h"
#include "platform/message_box.h"

namespace quillmar::kiosk {
namespace {

// The window itself, typed into and clicked as the administrator would.
TEST(AdminPasswordWindowTest, PasswordTable) {
  const std::string hash = HashPassword("Secret7");
  ASSERT_FALSE(hash.empty());
  // The entry takes fewer than these 21 characters, so keyClicks leaves only a prefix. The prefix
  // does not match long_hash, and the window answers with INVALID PASSWORD!.
  const std::string long_password = "ABCDEFGHIJKLMNOPQRSTU";  // 21 characters
  const std::string long_hash = HashPassword(long_password);
  struct Case {
    const char* what;
    const std::string& stored;
    std::string typed;
    bool cancel;
    int ok;
    bool invalid_shown;
  } cases[] = {
      {"right", hash, "Secret7", false, 1, false},
      {"other letter case", hash, "sECRET7", false, 1, false},
      {"wrong", hash, "Secret", false, 0, true},
      {"nothing typed", hash, "", false, 0, true},
      {"cancel", hash, "Secret7", true, 0, false},
      {"longer than the entry takes", long_hash, long_password, false, 0, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own recorder, so the count of boxes belongs to that case only.
    ScriptedMessages messages;
    SetMessageProvider(&messages);
    const std::string& stored = c.stored;
    AdminPasswordWindow window([&stored](std::string_view typed) { return VerifyPassword(typed, stored); });
    window.show();
    QTest::keyClicks(window.entry(), QString::fromStdString(c.typed));
    QTest::mouseClick(c.cancel ? window.cancel_button() : window.ok_button(), Qt::LeftButton);
    EXPECT_EQ(window.AdminPasswordOK(), c.ok) << c.what;
    // A wrong password keeps the window open for another try.
    EXPECT_EQ(window.isVisible(), c.invalid_shown) << c.what;
    ASSERT_EQ(messages.shown().size(), c.invalid_shown ? 1u : 0u) << c.what;
    if (c.invalid_shown) {
      EXPECT_EQ(messages.shown()[0].text, "INVALID PASSWORD!");
      EXPECT_EQ(messages.shown()[0].caption, "");
    }
    // The entry never holds more than kMaxLength characters, whatever was typed.
    EXPECT_LE(window.entry()->text().size(), AdminPasswordWindow::kMaxLength);
    SetMessageProvider(nullptr);
  }
}

}  // namespace
}  // namespace quillmar::kiosk
