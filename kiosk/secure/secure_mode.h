// Secure kiosk mode: locks the desktop around the kiosk (policy values in
// the registry store, the key-blocking hook, the frame's title and menus
// hidden, the kiosk window over the task bar, a 1024 by 768 display, the
// frame maximised) and undoes it all, in reverse, when the administrator
// leaves the mode.
//
// GUI thread only: every step runs on the frame's thread, and the password
// window is modal there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop_display.h"
#include "platform/registry.h"

namespace quillmar::kiosk {

// What the mode changes on the frame.
class SecureFrame {
 public:
  virtual ~SecureFrame() = default;
  virtual void HideTitle() = 0;                 // title := empty
  virtual void SetMenusVisible(bool visible) = 0;  // "&File" and "&Help"
  virtual void Maximize() = 0;                  // redraw and maximise
  // Not maximised; the title and the width and height from its opening.
  virtual void RestoreTitleAndSize() = 0;
  virtual void FocusFirstScreen() = 0;          // the start menu to the front
  virtual std::uint64_t WindowId() = 0;         // the X window, for the task bar stand-in
};

// The key-blocking library's calls: the real exports, or a test's stand-in.
struct KeyHook {
  std::function<void()> install;
  std::function<void()> remove;
  // Whether the last install holds the keyboard, and the operator's text
  // when it does not.
  std::function<bool()> installed;
  std::function<std::string()> failure_text;
};
// The library's own exports.
KeyHook LibraryKeyHook();

// The administrator password window: runs until the typed password matches
// (true) or the operator cancels (false).
class AdminPasswordPrompt {
 public:
  virtual ~AdminPasswordPrompt() = default;
  virtual bool Ask(const std::function<bool(std::string_view typed)>& matches) = 0;
};

// The settings the mode reads (see the kiosk's settings).
struct SecureModeSettings {
  std::uint8_t load_in_kiosk_mode = 0;  // "LoadMode"
  std::uint8_t key_method = 0;          // 0 physical keyboard, 1 touch screen
  std::uint8_t login_activated = 0;     // performer profiles
  std::string admin_password_hash;      // empty: no password set
};

// The policy values written while the mode lasts (32-bit value 1).
struct PolicyValue {
  Hive hive;
  const char* key;
  const char* name;
};
inline constexpr const char* kSystemPolicies = R"(Software\Microsoft\Windows\CurrentVersion\Policies\System)";
inline constexpr const char* kExplorerPolicies = R"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)";
inline constexpr PolicyValue kPolicyValues[] = {
    {Hive::CurrentUser, kSystemPolicies, "DisableTaskMgr"},
    {Hive::CurrentUser, kSystemPolicies, "DisableLockWorkstation"},
    {Hive::CurrentUser, kSystemPolicies, "DisableChangePassword"},
    {Hive::LocalMachine, kSystemPolicies, "HideFastUserSwitching"},
    {Hive::CurrentUser, kExplorerPolicies, "NoLogoff"},
    {Hive::CurrentUser, kExplorerPolicies, "NoClose"},
};

// The reminder shown before the operator's own entry into the mode.
std::string SecureModeReminder(const SecureModeSettings& settings);

class SecureMode {
 public:
  SecureMode(SecureFrame& frame, DesktopDisplay& display, KeyHook hook, Registry& registry,
             AdminPasswordPrompt& prompt);

  // Enters the mode (the menu command, or "LoadMode" 1 at start).
  void Enter(const SecureModeSettings& settings);

  // Leaves the mode (CTRL-A): asks for the administrator password when one
  // is set and `admin_verified` is 0 (a touch keyboard that checked it sets
  // it to 1), then undoes every step. Returns false when the password was
  // not given and the mode stays. Leaving also runs when the mode was never
  // entered, which puts a desktop left locked by a killed kiosk right.
  bool Leave(const SecureModeSettings& settings, std::uint8_t& admin_verified);

  // The frame's close box: outside the mode the kiosk may close; inside it
  // only after leaving the mode, so with the administrator password.
  bool MayClose(const SecureModeSettings& settings, std::uint8_t& admin_verified);

  bool active() const { return active_; }

 private:
  SecureFrame& frame_;
  DesktopDisplay& display_;
  KeyHook hook_;
  Registry& registry_;
  AdminPasswordPrompt& prompt_;
  // Only the close box asks: the keys and the menu work without it.
  bool active_ = false;
};

}  // namespace quillmar::kiosk
