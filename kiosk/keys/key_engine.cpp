/*
 * Turns touches on the on-screen keyboard into edits of a 250-place text buffer, an 80-place
 * password buffer and the cursor, shift, caps lock, symbol and CTRL states, and computes where
 * each key lies. Character() types exactly what CaptionChar() says the key shows at that moment;
 * Character() and Type() write through Store(), which applies masking. text(), DisplayText() and
 * password() read the blank-filled buffers back with trailing blanks clipped.
 */
#include "kiosk/keys/key_engine.h"

#include <algorithm>

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The rows' character keys: 14, 12, 11 and 10.
constexpr int kRowStart[] = {1, 15, 27, 38, 48};
constexpr int kRowY[] = {97, 115, 133, 151, 170};
constexpr int kLeft = 18;
constexpr int kKeyWidth = 18;
// Width of the special key that starts each row (none in row 1), and of
// the wide first key of row 1.
constexpr int kRowLead[] = {0, 34, 42, 48};
// Key 1 is 24 wide instead of 18, so row 1's later keys start 6 further right: key 2 lies at 18 +
// 24 = 42.
constexpr int kFirstKeyWidth = 24;

// Each kSearch/kName pair below differs only at key 1 (top rows) or key 37 (upper rows), which are
// the search keyboard's quote keys.
constexpr std::string_view kSearchDigits = "\"1234567890-=\\";
constexpr std::string_view kNameDigits = "`1234567890-=\\";
constexpr std::string_view kSearchSymbols = "\"!@#$%^&*()_+|";
constexpr std::string_view kNameSymbols = "~!@#$%^&*()_+|";
constexpr std::string_view kLower = "qwertyuiop[]asdfghjkl;'zxcvbnm,./";
constexpr std::string_view kSearchUpper = "QWERTYUIOP{}ASDFGHJKL:'ZXCVBNM<>?";
constexpr std::string_view kNameUpper = "QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>?";
static_assert(kSearchDigits.size() == 14 && kNameDigits.size() == 14);
static_assert(kSearchSymbols.size() == 14 && kNameSymbols.size() == 14);
static_assert(kLower.size() == 33 && kSearchUpper.size() == 33 && kNameUpper.size() == 33);

// Walks kRowStart; e.g. key 27 passes 15 and 27 but not 38, so it is in row 2. Expects keys 1 to
// 47.
int RowOf(int key) {
  int row = 0;
  while (key >= kRowStart[row + 1]) ++row;
  return row;
}

// The quote keys of the search keyboard: the word after a quote starts
// with a capital.
constexpr int kQuoteKeys[] = {1, 37};

}  // namespace

// x is the left edge plus the row's lead key plus 18 per earlier key; e.g. key 27 (row 2, i 0)
// gives 18 + 42 = 60, and key 14 gives 18 + 24 + 12 * 18 = 258.
KeyPlace CharacterKeyPlace(int key) {
  int row = RowOf(key);
  int i = key - kRowStart[row];
  if (row == 0) return {i == 0 ? kLeft : kLeft + kFirstKeyWidth + (i - 1) * kKeyWidth, kRowY[0],
                        i == 0 ? kFirstKeyWidth : kKeyWidth};
  return {kLeft + kRowLead[row] + i * kKeyWidth, kRowY[row], kKeyWidth};
}

// Keys after a row's character keys start at that row's last right edge. The widths make every row
// end at 321: backspace 276 + 45, ALT 268 + 53, NEXT 258 + 63, and after key 47 at 246 either CTRL
// 27 plus SHIFT 48 or one SHIFT of 75.
KeyPlace SpecialKeyPlace(KeyboardKind kind, SpecialKey key, bool second) {
  auto after = [](int last_key) {
    KeyPlace p = CharacterKeyPlace(last_key);
    return p.x + p.width;
  };
  switch (key) {
    case SpecialKey::kBackspace: return {after(14), kRowY[0], 45};
    case SpecialKey::kTab: return {kLeft, kRowY[1], 34};
    case SpecialKey::kAlt: return {after(26), kRowY[1], 53};
    case SpecialKey::kCapsLock: return {kLeft, kRowY[2], 42};
    case SpecialKey::kNext: return {after(37), kRowY[2], 63};
    case SpecialKey::kCtrl: return {after(47), kRowY[3], 27};
    case SpecialKey::kShift:
      if (!second) return {kLeft, kRowY[3], 48};
      if (kind == KeyboardKind::kSearch) return {after(47) + 27, kRowY[3], 48};
      return {after(47), kRowY[3], 75};
    case SpecialKey::kSpace: return {120, kRowY[4], 108};
  }
  return {0, 0, 0};
}

KeyEngine::KeyEngine(KeyboardKind kind) : kind_(kind) { Reset(); }

// ClearText() sets shift from automatic capitals, and shift is then forced on, so a reset engine
// starts with a capital even when automatic capitals are off.
void KeyEngine::Reset() {
  ClearText();
  shift_ = true;
  caps_lock_ = false;
  symbols_ = false;
  ctrl_armed_ = false;
}

void KeyEngine::ClearText() {
  text_.fill(' ');
  password_.fill(' ');
  cursor_ = 1;
  shift_ = auto_capitals_;
}

void KeyEngine::set_auto_capitals(bool on) {
  auto_capitals_ = on;
  if (!on) shift_ = false;
}

char KeyEngine::CaptionChar(int key) const {
  bool search = kind_ == KeyboardKind::kSearch;
  if (key < kRowStart[1]) {
    std::string_view row = symbols_ ? (search ? kSearchSymbols : kNameSymbols)
                                    : (search ? kSearchDigits : kNameDigits);
    return row[static_cast<std::size_t>(key - 1)];
  }
  // Caps lock and shift do not cancel each other: either one gives capitals, and lower-case-only
  // overrides both.
  const bool upper = (caps_lock_ || shift_) && !lower_case_only_;
  std::string_view rows = upper ? (search ? kSearchUpper : kNameUpper) : kLower;
  return rows[static_cast<std::size_t>(key - kRowStart[1])];
}

std::string_view KeyEngine::Caption(int key) const {
  // The returned view points into caption_, so it stays valid only until the next Caption() call
  // on this engine.
  caption_.assign(1, CaptionChar(key));
  return caption_;
}

std::string KeyEngine::ButtonLabel(int key) const {
  char c = CaptionChar(key);
  return c == '&' ? "&&" : std::string(1, c);
}

void KeyEngine::Store(char c) {
  auto at = static_cast<std::size_t>(cursor_ - 1);
  if (admin_mode_) {
    if (at < kAdminPasswordWidth) password_[at] = c;
    text_[at] = '*';
  } else {
    text_[at] = c;
  }
}

KeyEngine::Effect KeyEngine::Character(int key) {
  touched_ = true;
  if (key < 1 || key > kCharacterKeys) return Effect::kNone;
  char c = CaptionChar(key);
  // An armed CTRL is spent by any character key. A in either case requests administrator entry and
  // types nothing; any other key types as usual.
  if (ctrl_armed_) {
    if (c == 'A' || c == 'a') {
      ctrl_armed_ = false;
      return Effect::kAdminRequested;
    }
    ctrl_armed_ = false;
  }
  if (cursor_ > static_cast<int>(kTypedWidth)) return Effect::kNone;
  // A masked entry shows a "*" for exactly the characters it keeps.
  if (admin_mode_ && cursor_ > static_cast<int>(kAdminPasswordWidth)) return Effect::kNone;
  Store(c);
  // The cursor stops at 250, so each further key overwrites the last place instead of being
  // refused.
  if (cursor_ < static_cast<int>(kTypedWidth)) ++cursor_;
  bool quote = kind_ == KeyboardKind::kSearch &&
               std::find(std::begin(kQuoteKeys), std::end(kQuoteKeys), key) != std::end(kQuoteKeys);
  // Shift is one-shot: it turns off after any character, except after a search-keyboard quote key
  // while automatic capitals are on.
  shift_ = quote && auto_capitals_;
  return Effect::kNone;
}

KeyEngine::Effect KeyEngine::Special(SpecialKey key) {
  touched_ = true;
  if (key == SpecialKey::kCtrl) {
    if (kind_ == KeyboardKind::kSearch) ctrl_armed_ = true;
    return Effect::kNone;
  }
  ctrl_armed_ = false;
  switch (key) {
    case SpecialKey::kBackspace:
      if (cursor_ > 1) {
        --cursor_;
        auto at = static_cast<std::size_t>(cursor_ - 1);
        text_[at] = ' ';
        if (admin_mode_ && at < kAdminPasswordWidth) password_[at] = ' ';
      }
      // Shift comes back on at the start or right after a blank; e.g. "A B" with the cursor at 4,
      // backspaced, leaves the cursor at 3 after a blank, so shift is on.
      shift_ = auto_capitals_ && (cursor_ == 1 || text_[static_cast<std::size_t>(cursor_ - 2)] == ' ');
      break;
    case SpecialKey::kTab: {
      // The step is cursor mod 8, or 8 on a multiple of 8: 3 goes to 6, 5 to 10, 8 to 16 and 9 to
      // 10. std::max keeps a cursor at 251 from dropping back to 250.
      int step = cursor_ % 8 == 0 ? 8 : cursor_ % 8;
      cursor_ = std::max(cursor_, std::min(cursor_ + step, static_cast<int>(kTypedWidth)));
      break;
    }
    case SpecialKey::kCapsLock:
      caps_lock_ = !caps_lock_;
      shift_ = auto_capitals_ && cursor_ == 1;
      break;
    case SpecialKey::kShift:
      shift_ = !shift_;
      break;
    case SpecialKey::kSpace:
      cursor_ = std::min(cursor_ + 1, static_cast<int>(kTypedWidth) + 1);
      shift_ = auto_capitals_;
      break;
    case SpecialKey::kAlt:
      symbols_ = !symbols_;
      break;
    case SpecialKey::kNext:
      return Effect::kNext;
    case SpecialKey::kCtrl:
      break;
  }
  return Effect::kNone;
}

void KeyEngine::Type(std::string_view chars) {
  for (char c : chars) {
    if (cursor_ > static_cast<int>(kTypedWidth)) return;
    if (admin_mode_ && cursor_ > static_cast<int>(kAdminPasswordWidth)) return;
    Store(c);
    if (cursor_ < static_cast<int>(kTypedWidth)) ++cursor_;
  }
}

void KeyEngine::Append(std::string_view chars) {
  // Writes after the last non-blank character, not at the cursor. The cursor moves by the full
  // length even when characters were cut at 250; e.g. "mj" with the cursor at 3 plus ".com" gives
  // "mj.com" and cursor 7.
  std::string typed = text();
  for (char c : chars) {
    if (typed.size() >= kTypedWidth) break;
    text_[typed.size()] = c;
    typed += c;
  }
  cursor_ = std::min(cursor_ + static_cast<int>(chars.size()), static_cast<int>(kTypedWidth));
}

std::string KeyEngine::text() const {
  return std::string(Clip(std::string_view(text_.data(), text_.size())));
}

std::string KeyEngine::DisplayText() const {
  std::string shown(text_.data(), text_.size());
  auto at = static_cast<std::size_t>(cursor_ - 1);
  // The mark appears only on a blank within the 250 places; at cursor 251 the index is past the
  // end and nothing is marked.
  if (at < shown.size() && shown[at] == ' ') shown[at] = '_';
  return std::string(Clip(shown));
}

std::string KeyEngine::password() const {
  return std::string(Clip(std::string_view(password_.data(), password_.size())));
}

}  // namespace quillmar::kiosk
