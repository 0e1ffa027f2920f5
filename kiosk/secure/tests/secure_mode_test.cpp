/*
 * Runs SecureMode against recording fakes. The frame, the display and the key hook all append to
 * one shared log, so each test compares the exact order of steps with kEnterSteps or kLeaveSteps.
 * A Registry in a scratch directory holds the policy values, so tests can count them.
 * ScriptedPrompt plays back typed passwords in place of the real window.
 */
#include "kiosk/secure/secure_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/password_hash.h"
#include "platform/message_box.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

using Log = std::vector<std::string>;

class RecordingFrame : public SecureFrame {
 public:
  explicit RecordingFrame(Log& log) : log_(log) {}
  void HideTitle() override { log_.push_back("HideTitle"); }
  void SetMenusVisible(bool visible) override { log_.push_back(visible ? "ShowMenus" : "HideMenus"); }
  void Maximize() override { log_.push_back("Maximize"); }
  void RestoreTitleAndSize() override { log_.push_back("RestoreTitleAndSize"); }
  void FocusFirstScreen() override { log_.push_back("FocusFirstScreen"); }
  // The fixed id 77 shows up as "window 77" in the logged VUTASKBAR steps. That proves the frame's
  // id reached SetKioskWindow before the task bar call, on leaving as well as on entering.
  std::uint64_t WindowId() override { return 77; }

 private:
  Log& log_;
};

class RecordingDisplay : public DesktopDisplay {
 public:
  explicit RecordingDisplay(Log& log) : log_(log) {}
  std::int16_t VUIDLETIME() override { return 0; }
  void VUTASKBAR(std::int32_t hide) override {
    log_.push_back("VUTASKBAR(" + std::to_string(hide) + ") window " + std::to_string(window_));
  }
  void VUCHANGEDISPLAY(std::int32_t bits, std::int32_t width, std::int32_t height,
                       std::int32_t flag) override {
    log_.push_back("VUCHANGEDISPLAY(" + std::to_string(bits) + "," + std::to_string(width) + "," +
                   std::to_string(height) + "," + std::to_string(flag) + ")");
  }
  void NoteInput() override {}
  void SetKioskWindow(std::uint64_t window) override { window_ = window; }

 private:
  Log& log_;
  std::uint64_t window_ = 0;
};

// Types each attempt in turn (nullopt: Cancel) until one matches.
class ScriptedPrompt : public AdminPasswordPrompt {
 public:
  // One Ask covers every attempt, so "wrong, then right" counts as one prompt. A nullopt attempt
  // acts as Cancel. Running out of attempts also returns false.
  bool Ask(const std::function<bool(std::string_view)>& matches) override {
    ++asked;
    for (const auto& attempt : attempts) {
      if (!attempt) return false;
      if (matches(*attempt)) return true;
    }
    return false;
  }
  std::vector<std::optional<std::string>> attempts;
  int asked = 0;
};

class SecureModeTest : public ::testing::Test {
 protected:
  SecureModeTest() { SetMessageProvider(&messages); }
  ~SecureModeTest() override { SetMessageProvider(nullptr); }

  // Counts the six kPolicyValues that exist in the registry. A result of 6 means all of them were
  // written, and 0 means all were removed.
  int PoliciesSet() const {
    int n = 0;
    for (const auto& v : kPolicyValues) n += registry.Get(v.hive, v.key, v.name).has_value() ? 1 : 0;
    return n;
  }
  // Install and remove log the policy count at the moment they run. The expected count of 6 on
  // both lines therefore proves two orders: the values are written before the hook is installed,
  // and removed only after the hook is gone.
  KeyHook RecordingHook() {
    return KeyHook{
        [this] { log.push_back("InstallHook, policies set: " + std::to_string(PoliciesSet())); },
        [this] { log.push_back("RemoveHook, policies set: " + std::to_string(PoliciesSet())); },
        [this] { return hook_works; },
        [] { return std::string("Keys cannot be blocked: another program holds the keyboard."); },
    };
  }

  Log log;
  testing::ScratchDir dir{"secure-mode"};
  Registry registry{dir.path()};
  ScriptedMessages messages;
  RecordingFrame frame{log};
  RecordingDisplay display{log};
  ScriptedPrompt prompt;
  // Read by the installed callback each time it runs, so a test can change it after the mode is
  // built.
  bool hook_works = true;
  // Declared last because members are built in declaration order, and the mode binds to the frame,
  // the display, the registry and the prompt declared above it.
  SecureMode mode{frame, display, RecordingHook(), registry, prompt};
};

const Log kEnterSteps = {"InstallHook, policies set: 6",
                         "HideTitle",
                         "HideMenus",
                         "VUTASKBAR(1) window 77",
                         "VUCHANGEDISPLAY(32,1024,768,0)",
                         "Maximize",
                         "FocusFirstScreen"};
const Log kLeaveSteps = {"RemoveHook, policies set: 6",  // the values go after the hook
                         "VUCHANGEDISPLAY(0,0,0,99)",
                         "ShowMenus",
                         "RestoreTitleAndSize",
                         "VUTASKBAR(0) window 77",
                         "FocusFirstScreen"};

TEST_F(SecureModeTest, EnterStepsInOrderWithTheReminderOfTheInputMethod) {
  // The reminder uses '|' where the message box breaks lines.
  const std::string head = "REMINDER: The system is about to transition into Secure Kiosk Mode.||";
  const std::string touch =
      "To exit out of Secure Kiosk Mode...||1. From the MAIN SCREEN, Select \"%\" to access the % "
      "Touchscreen Keyboard.|2. Touch \"CTRL\" and then \"A\".|3. If an Administrator Password has "
      "been configured, enter the password.|4. Touch \"NEXT\" to EXIT Secure Kiosk Mode.";
  auto with = [&](const std::string& entry) {
    std::string text = touch;
    // Replaces each % with the entry name. For example, with "User Login" the text reads: Select
    // "User Login" to access the User Login Touchscreen Keyboard.
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%')) text.replace(at, 1, entry);
    return head + text;
  };
  struct Case {
    SecureModeSettings settings;
    std::optional<std::string> reminder;
  } cases[] = {
      {{0, 0, 0, ""},
       head + "To exit out of Secure Kiosk Mode simply press CTRL-A.|The Administration Password "
              "will be required if configured."},
      {{0, 1, 1, ""}, with("User Login")},
      {{0, 1, 0, ""}, with("Search Title")},
      {{1, 0, 0, ""}, std::nullopt},  // "LoadMode" 1: entered at start, no reminder
  };
  for (const auto& c : cases) {
    ScriptedMessages shown;
    SetMessageProvider(&shown);
    log.clear();
    mode.Enter(c.settings);
    EXPECT_EQ(log, kEnterSteps);
    ASSERT_EQ(shown.shown().size(), c.reminder ? 1u : 0u);
    if (c.reminder) {
      EXPECT_EQ(shown.shown()[0].text, *c.reminder);
      EXPECT_EQ(shown.shown()[0].caption, "REMINDER");
    }
    std::uint8_t verified = 0;
    // Leaving after each case gives the next Enter an unlocked desktop. No password is set, so no
    // prompt appears.
    ASSERT_TRUE(mode.Leave(c.settings, verified));
  }
}

TEST_F(SecureModeTest, LeaveUndoesEveryStepInReverse) {
  SecureModeSettings settings{1, 0, 0, ""};
  mode.Enter(settings);
  EXPECT_TRUE(mode.active());
  log.clear();
  std::uint8_t verified = 0;
  EXPECT_TRUE(mode.Leave(settings, verified));
  EXPECT_EQ(log, kLeaveSteps);
  EXPECT_EQ(PoliciesSet(), 0);
  EXPECT_FALSE(mode.active());
  EXPECT_EQ(prompt.asked, 0);  // no password set
}

TEST_F(SecureModeTest, LeavingOutsideTheModeStillPutsTheDesktopRight) {
  // Writes the locked desktop's values with no Enter, as a killed kiosk would leave them.
  for (const auto& v : kPolicyValues) ASSERT_TRUE(registry.Set(v.hive, v.key, v.name, 1u).ok());
  std::uint8_t verified = 0;
  EXPECT_TRUE(mode.Leave({}, verified));
  EXPECT_EQ(log, kLeaveSteps);
  EXPECT_EQ(PoliciesSet(), 0);
}

TEST_F(SecureModeTest, AFailedHookIsShownAndTheOtherStepsRun) {
  hook_works = false;
  // LoadMode 1 shows no reminder, so the only box is the hook's failure text.
  mode.Enter({1, 0, 0, ""});
  EXPECT_EQ(log, kEnterSteps);
  ASSERT_EQ(messages.shown().size(), 1u);
  EXPECT_EQ(messages.shown()[0].text, "Keys cannot be blocked: another program holds the keyboard.");
}

TEST_F(SecureModeTest, PasswordTable) {
  const std::string hash = HashPassword("Secret7");
  ASSERT_FALSE(hash.empty());
  using Attempts = std::vector<std::optional<std::string>>;
  struct Case {
    const char* what;
    std::string stored;
    std::uint8_t verified;
    Attempts attempts;
    bool asked;
    bool left;
  } cases[] = {
      {"no password set", "", 0, {}, false, true},
      {"right", hash, 0, {"Secret7"}, true, true},
      {"other letter case", hash, 0, {"sECRET7"}, true, true},
      {"wrong, then right", hash, 0, {"Secret", "Secret7"}, true, true},
      {"wrong, then cancel", hash, 0, {"Secret8", std::nullopt}, true, false},
      {"cancel", hash, 0, {std::nullopt}, true, false},
      {"checked by a touch keyboard", hash, 1, {}, false, true},
  };
  for (const auto& c : cases) {
    // LoadMode 1 keeps the reminder out of the way. The Enter is repeated for each case because
    // the previous case always ends outside the mode.
    SecureModeSettings settings{1, 0, 0, c.stored};
    mode.Enter(settings);
    prompt.attempts = c.attempts;
    prompt.asked = 0;
    log.clear();
    std::uint8_t verified = c.verified;
    EXPECT_EQ(mode.Leave(settings, verified), c.left) << c.what;
    EXPECT_EQ(prompt.asked, c.asked ? 1 : 0) << c.what;
    EXPECT_EQ(mode.active(), !c.left) << c.what;
    // Refused: nothing is undone. Left: every step, and the touch
    // keyboard's check counts once only.
    EXPECT_EQ(log, c.left ? kLeaveSteps : Log{}) << c.what;
    EXPECT_EQ(PoliciesSet(), c.left ? 0 : 6) << c.what;
    if (c.left) {
      // A flag of 1 from a touch keyboard is cleared to 0 once it has been used to leave.
      EXPECT_EQ(verified, 0) << c.what;
    } else {
      // After a refusal the mode is still on. Passing 1 skips the prompt and unlocks the desktop
      // for the next case.
      std::uint8_t admin = 1;
      ASSERT_TRUE(mode.Leave(settings, admin));
    }
  }
}

TEST_F(SecureModeTest, CloseBoxNeedsThePasswordOnlyInTheMode) {
  SecureModeSettings settings{1, 0, 0, HashPassword("Secret7")};
  std::uint8_t verified = 0;
  EXPECT_TRUE(mode.MayClose(settings, verified));  // not in the mode
  EXPECT_EQ(prompt.asked, 0);

  mode.Enter(settings);
  prompt.attempts = {std::nullopt};
  EXPECT_FALSE(mode.MayClose(settings, verified));
  EXPECT_TRUE(mode.active());
  EXPECT_EQ(PoliciesSet(), 6);

  // Lowercase still matches the stored hash of "Secret7", because verification ignores letter
  // case.
  prompt.attempts = {"secret7"};
  log.clear();
  EXPECT_TRUE(mode.MayClose(settings, verified));
  EXPECT_EQ(log, kLeaveSteps);  // display and keyboard come back before the kiosk ends
}

}  // namespace
}  // namespace quillmar::kiosk
