/*
 * Applies OK's checks to what the operator entered, in a fixed order, and returns a verdict that
 * the setup window only displays. Each refusal returns the verdict built so far with the refused
 * control and the message.
 */
#include "kiosk/setup/setup_checks.h"

#include "kiosk/setup/server_address.h"
#include "platform/text.h"

namespace quillmar::kiosk {

SetupVerdict CheckSetup(const SetupEntries& entries) {
  SetupVerdict v;
  KioskSettings next = entries.settings;
  // The lambda returns a copy of v, so scheme_added and address_with_scheme set earlier still
  // reach the window when the address check then fails.
  auto refuse = [&v](SetupControl control, std::string message) {
    v.refused = control;
    v.message = std::move(message);
    return v;
  };

  if (next.AUTOIP == 2 && Clip(next.SERVERADDRESS).empty()) {
    return refuse(SetupControl::kServerAddress, kNoAddressMessage);
  }
  if (Lower(next.SERVERADDRESS).find("http://") == std::string::npos) {
    next.SERVERADDRESS = WithHttpScheme(next.SERVERADDRESS);
    v.scheme_added = true;
    v.address_with_scheme = next.SERVERADDRESS;
  }
  if (next.AUTOIP == 2) {
    AddressCheck check = CheckServerAddress(next.SERVERADDRESS);
    if (!check.ok) return refuse(SetupControl::kServerAddress, check.error);
    next.SERVERADDRESS = check.address;
  }

  if (entries.remove_password) {
    next.ADMINPASSWORD.clear();
  } else {
    // Compared in upper case, so "Secret" and "SECRET" match. Two blank entries match and leave
    // new_password empty, which keeps the stored password.
    if (Upper(Clip(entries.typed_password)) != Upper(Clip(entries.confirm_password))) {
      return refuse(SetupControl::kAdminPassword, kPasswordMismatchMessage);
    }
    v.new_password = std::string(Clip(entries.typed_password));
  }
  v.settings = std::move(next);
  return v;
}

}  // namespace quillmar::kiosk
