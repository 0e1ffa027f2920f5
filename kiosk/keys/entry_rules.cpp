/*
 * Implements the entry checks of the name, search and opt-in screens. EntryValue (trim, cut to 80,
 * clip) is the shared first step of the Take functions, and the administrator check defers to the
 * password verifier.
 */
#include "kiosk/keys/entry_rules.h"

#include "common/password_hash.h"
#include "platform/text.h"

namespace quillmar::kiosk {

std::string EntryValue(std::string_view text) {
  return std::string(Clip(Trim(text).substr(0, kEntryWidth)));
}

bool NextAvailable(std::string_view text, bool need_blank) {
  std::string_view t = Trim(text);
  // The trimmed length counts, so "  a " (one character) keeps NEXT unavailable.
  return t.size() >= 2 && (!need_blank || t.find(' ') != std::string_view::npos);
}

bool EnterActsAsNext(std::string_view text) { return Clip(text).size() > 2; }

NameOutcome TakeStageName(std::string_view text, bool require_full_name) {
  NameOutcome out;
  std::string name = EntryValue(text);
  if (require_full_name && name.find(' ') == std::string::npos) return out;
  // Only one final period is dropped: "Jo Smith.." becomes "Jo Smith.".
  if (!name.empty() && name.back() == '.') name.pop_back();
  out.accepted = true;
  out.name = std::string(Clip(name));
  return out;
}

bool AddressAcceptable(std::string_view text) {
  std::string_view t = Clip(text);
  return t.empty() || (t.find('@') != std::string_view::npos && t.find('.') != std::string_view::npos);
}

AddressOutcome TakeAddress(std::string_view text) {
  std::string address = EntryValue(text);
  if (address.empty()) return AddressOutcome::kSkip;
  // Only an "@" is required here, whereas AddressAcceptable also wants a ".".
  if (address.find('@') != std::string::npos) return AddressOutcome::kStore;
  return AddressOutcome::kRefuse;
}

bool AdminPasswordMatches(std::string_view typed, std::string_view stored_hash) {
  return VerifyPassword(Trim(typed), stored_hash);
}

}  // namespace quillmar::kiosk
