// The checks that the setup window's OK makes before anything is stored:
// the request server's address and the administrator password's
// confirmation. A pure function of what the operator entered, so the
// window only shows its verdict.
#pragma once

#include <string>

#include "kiosk/state/kiosk_globals.h"

namespace quillmar::kiosk {

inline constexpr const char* kNoAddressMessage =
    "ERROR: You MUST enter the Network IP Address of the Host Request Server!";
inline constexpr const char* kPasswordMismatchMessage = "ERROR: Passwords do NOT match!";

// What the operator entered.
struct SetupEntries {
  KioskSettings settings;        // the window's copy with the controls' values
  std::string typed_password;    // a new administrator password; blank keeps the one set
  std::string confirm_password;  // its confirmation
  bool remove_password = false;  // "Remove the current Admin Password"
};

// The control that goes back to the operator with a refusal.
enum class SetupControl { kNone, kServerAddress, kAdminPassword };

struct SetupVerdict {
  // The address as its entry reads after OK, set when "http://" was put in
  // front of it; it stays so also when OK is refused afterwards.
  std::string address_with_scheme;
  bool scheme_added = false;
  SetupControl refused = SetupControl::kNone;
  std::string message;  // why, when refused
  // When accepted: the settings to store, with the administrator password
  // as it stays (removed, or the one set) ...
  KioskSettings settings;
  // ... unless the operator typed a new one, which is then stored as its
  // hash instead (never in the clear).
  std::string new_password;

  bool accepted() const { return refused == SetupControl::kNone; }
};

// In this order: without discovery an address is required; "http://" goes
// in front of an address that holds none; without discovery the address
// must be one the kiosk can call (stored without a trailing "/"); the two
// password entries must match, letter case aside, unless the password is
// removed.
SetupVerdict CheckSetup(const SetupEntries& entries);

}  // namespace quillmar::kiosk
