/*
 * Turns secure kiosk mode on and off around one frame, display, key hook, registry and password
 * prompt. Enter sets each policy value to 1, installs the hook, strips and maximises the frame,
 * then marks the mode active; Leave undoes these in turn once any configured password is accepted.
 * MayClose lets the program close freely outside the mode and otherwise only through a successful
 * Leave.
 */
#include "kiosk/secure/secure_mode.h"

#include "common/password_hash.h"
#include "keyhook/wendrik.h"
#include "platform/message_box.h"

namespace quillmar::kiosk {

// Each of the four callables reads or changes the library's single global hook state; none holds
// state of its own.
KeyHook LibraryKeyHook() {
  return KeyHook{
      [] { InstallHook(); },
      [] { RemoveHook(); },
      [] { return HookState() == kHookInstalled; },
      [] { return std::string(HookStateText(HookState())); },
  };
}

std::string SecureModeReminder(const SecureModeSettings& settings) {
  const std::string head = "REMINDER: The system is about to transition into Secure Kiosk Mode.||";
  // A key_method of 0 gets the short CTRL-A text; any other value gets the touchscreen steps,
  // naming "User Login" when login_activated is nonzero and "Search Title" otherwise.
  if (settings.key_method == 0) {
    return head +
           "To exit out of Secure Kiosk Mode simply press CTRL-A.|The Administration Password will be "
           "required if configured.";
  }
  const std::string entry = settings.login_activated != 0 ? "User Login" : "Search Title";
  return head + "To exit out of Secure Kiosk Mode...||1. From the MAIN SCREEN, Select \"" + entry +
         "\" to access the " + entry +
         " Touchscreen Keyboard.|2. Touch \"CTRL\" and then \"A\".|3. If an Administrator Password "
         "has been configured, enter the password.|4. Touch \"NEXT\" to EXIT Secure Kiosk Mode.";
}

SecureMode::SecureMode(SecureFrame& frame, DesktopDisplay& display, KeyHook hook, Registry& registry,
                       AdminPasswordPrompt& prompt)
    : frame_(frame), display_(display), hook_(std::move(hook)), registry_(registry), prompt_(prompt) {}

void SecureMode::Enter(const SecureModeSettings& settings) {
  // A program loading straight into kiosk mode skips the reminder box.
  if (settings.load_in_kiosk_mode == 0) {
    ShowMessage(SecureModeReminder(settings), "REMINDER", MessageIcon::Information);
  }
  // A failed write leaves that policy off; the kiosk still locks what it can.
  for (const auto& value : kPolicyValues) {
    (void)registry_.Set(value.hive, value.key, value.name, std::uint32_t{1});
  }
  hook_.install();
  if (!hook_.installed()) {
    // Said out loud rather than pretending the keyboard is locked.
    ShowMessage(hook_.failure_text(), "SECURE KIOSK MODE", MessageIcon::Exclamation);
  }
  frame_.HideTitle();
  frame_.SetMenusVisible(false);
  display_.SetKioskWindow(frame_.WindowId());
  display_.VUTASKBAR(1);
  display_.VUCHANGEDISPLAY(32, 1024, 768, 0);
  frame_.Maximize();
  frame_.FocusFirstScreen();
  active_ = true;
}

bool SecureMode::Leave(const SecureModeSettings& settings, std::uint8_t& admin_verified) {
  // With no configured hash, or an administrator already verified, Leave goes ahead without
  // asking; a refused prompt returns false and leaves everything in place.
  if (!settings.admin_password_hash.empty() && admin_verified == 0) {
    const std::string& hash = settings.admin_password_hash;
    if (!prompt_.Ask([&hash](std::string_view typed) { return VerifyPassword(typed, hash); })) {
      return false;
    }
  }
  // Verification counts for this one exit only: the next Leave asks again.
  admin_verified = 0;
  hook_.remove();
  for (const auto& value : kPolicyValues) (void)registry_.Delete(value.hive, value.key, value.name);
  display_.VUCHANGEDISPLAY(0, 0, 0, 99);
  frame_.SetMenusVisible(true);
  frame_.RestoreTitleAndSize();
  display_.SetKioskWindow(frame_.WindowId());
  display_.VUTASKBAR(0);
  frame_.FocusFirstScreen();
  active_ = false;
  return true;
}

bool SecureMode::MayClose(const SecureModeSettings& settings, std::uint8_t& admin_verified) {
  // Outside the mode closing is always allowed; inside, it is allowed only if leaving succeeds.
  return !active_ || Leave(settings, admin_verified);
}

}  // namespace quillmar::kiosk
