// The touch keyboards' key engine: the 47 character keys and the special
// keys of the on-screen keyboard, what each touch does to the typed text,
// the cursor, shift, caps lock and the top-row mode, and the captions the
// keys show. No window: the keyboard screens draw what this says.
//
// The cursor mark (an underscore shown at a blank cursor position) is only
// drawn: DisplayText() holds it, text() never does.
//
// One thread (the screen's).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::kiosk {

enum class KeyboardKind { kSearch, kName };

// The keys that are not character keys.
enum class SpecialKey { kBackspace, kTab, kAlt, kCapsLock, kNext, kShift, kCtrl, kSpace };

inline constexpr int kCharacterKeys = 47;
inline constexpr std::size_t kTypedWidth = 250;
inline constexpr std::size_t kAdminPasswordWidth = 80;

// Where the keys lie, in dialog units (every key 18 high).
struct KeyPlace {
  int x, y, width;
};
// Character key 1 to 47.
KeyPlace CharacterKeyPlace(int key);
// A special key; the search keyboard has CTRL and a right SHIFT of 48, the
// name keyboard one right SHIFT of 75. `second` picks the right SHIFT.
KeyPlace SpecialKeyPlace(KeyboardKind kind, SpecialKey key, bool second = false);

class KeyEngine {
 public:
  explicit KeyEngine(KeyboardKind kind);

  // What a touch did besides typing.
  enum class Effect {
    kNone,
    kNext,             // the NEXT key, taken as the NEXT region (the caller checks availability)
    kAdminRequested,   // CTRL then A: the caller starts administrator entry
  };

  Effect Character(int key);  // 1 to 47
  Effect Special(SpecialKey key);

  // Back to the opening state: digits, cursor 1, shift on, caps lock off,
  // empty text and password, CTRL disarmed.
  void Reset();
  // Empties the text and the password and puts the cursor at 1 (shift on
  // there, as with automatic capitals); modes and caps lock stay.
  void ClearText();
  // Administrator entry, and any masked entry such as a profile password:
  // characters go into the password, the text shows one "*" for each.
  void set_admin_mode(bool on) { admin_mode_ = on; }
  bool admin_mode() const { return admin_mode_; }
  // Automatic capitals (on at start): shift turns on at the first position,
  // after SPACE and after a quote key. Off (password entry) shift changes
  // only by its own key; turning them off also drops a pending capital.
  void set_auto_capitals(bool on);
  bool auto_capitals() const { return auto_capitals_; }
  // Lower case only (e-mail entry): rows 2 to 4 always show lower case.
  void set_lower_case_only(bool on) { lower_case_only_ = on; }
  // Types `chars` at the cursor as character keys would (no shift change).
  void Type(std::string_view chars);
  // Puts `chars` behind the typed text and moves the cursor as many places
  // on from where it stood (the e-mail step's ".com" and ".net" keys).
  void Append(std::string_view chars);

  // The typed text (blanks where nothing or SPACE was typed), without the
  // cursor mark and without trailing blanks.
  std::string text() const;
  // The entry as shown: the text with an underscore at the cursor when the
  // character there is a blank.
  std::string DisplayText() const;
  std::string password() const;  // administrator entry, without trailing blanks
  int cursor() const { return cursor_; }  // 1 to 251
  bool shift() const { return shift_; }
  bool caps_lock() const { return caps_lock_; }
  bool symbols() const { return symbols_; }
  bool ctrl_armed() const { return ctrl_armed_; }
  // Set by the first touch of any key; stops the prompt's blinking.
  bool touched() const { return touched_; }
  void Touch() { touched_ = true; }

  // The caption (and the character typed) of character key 1 to 47 now.
  std::string_view Caption(int key) const;
  // The caption as a button label: "&" doubled so the button shows it.
  std::string ButtonLabel(int key) const;
  // "ALT" in digit mode, "NUM" in symbol mode.
  std::string_view AltCaption() const { return symbols_ ? "NUM" : "ALT"; }

 private:
  void Store(char c);
  char CaptionChar(int key) const;

  KeyboardKind kind_;
  std::array<char, kTypedWidth> text_{};
  std::array<char, kAdminPasswordWidth> password_{};
  int cursor_ = 1;
  bool shift_ = true;
  bool caps_lock_ = false;
  bool symbols_ = false;
  bool ctrl_armed_ = false;
  bool admin_mode_ = false;
  bool auto_capitals_ = true;
  bool lower_case_only_ = false;
  bool touched_ = false;
  mutable std::string caption_;
};

}  // namespace quillmar::kiosk
