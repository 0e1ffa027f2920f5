// What the performer's typed entries must satisfy before NEXT, on the touch
// keyboards and on the physical-keyboard entry screens alike.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::kiosk {

inline constexpr std::size_t kEntryWidth = 80;

inline constexpr const char* kFullNameReminderTouch =
    "REMINDER! Please provide your First AND Last Name or Initial!";
inline constexpr const char* kFullNameReminder = "REMINDER! Please provide your First AND Last Name!";
inline constexpr const char* kInvalidAddress = "OOPS! Your Email Address doesn't appear to be valid!";

// The text without leading and trailing blanks, its first 80 characters:
// what NEXT stores as search text, stage name or address.
std::string EntryValue(std::string_view text);

// NEXT is available: the trimmed text holds at least two characters and,
// when `need_blank`, a blank.
bool NextAvailable(std::string_view text, bool need_blank = false);
// The Enter key of the entry screens acts as NEXT: the text without
// trailing blanks is longer than two characters.
bool EnterActsAsNext(std::string_view text);

// The stage name from a name screen's NEXT: the entry value without one
// final period; empty when a full name is required and the name has no
// blank (the screen then shows its reminder and starts over).
struct NameOutcome {
  bool accepted = false;
  std::string name;
};
NameOutcome TakeStageName(std::string_view text, bool require_full_name);

// The opt-in screen's test of its entry, for NEXT, the hover pictures and
// Enter: empty, or holding an "@" and a ".".
bool AddressAcceptable(std::string_view text);
// NEXT on the opt-in screen: an address with an "@" is stored; a blank one
// is skipped; anything else is refused with kInvalidAddress.
enum class AddressOutcome { kStore, kSkip, kRefuse };
AddressOutcome TakeAddress(std::string_view text);

// The touch keyboards' check of the administrator password typed after
// CTRL then A: `typed` without blanks around it matches `stored_hash`, the
// setting's salted hash of the upper-cased password (so letter case does
// not matter). False for a setting that holds no such hash.
bool AdminPasswordMatches(std::string_view typed, std::string_view stored_hash);

}  // namespace quillmar::kiosk
