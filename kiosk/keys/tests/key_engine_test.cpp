#include "kiosk/keys/key_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillmar::kiosk {
namespace {

// Key number of a character in the lower-case, digit-mode layout.
int KeyOf(char c) {
  const std::string digits = "\"1234567890-=\\";
  const std::string lower = "qwertyuiop[]asdfghjkl;'zxcvbnm,./";
  if (auto i = lower.find(c); i != std::string::npos) return static_cast<int>(i) + 15;
  if (auto i = digits.find(c); i != std::string::npos) return static_cast<int>(i) + 1;
  if (c == '`') return 1;
  ADD_FAILURE() << "no key for " << c;
  return 0;
}

// Plays a sequence: characters are their keys; <sp> <bs> <tab> <caps>
// <shift> <alt> <ctrl> <next> the special keys; #N character key N.
std::vector<KeyEngine::Effect> Play(KeyEngine* k, const std::string& keys) {
  static const std::map<std::string, SpecialKey> special = {
      {"sp", SpecialKey::kSpace}, {"bs", SpecialKey::kBackspace}, {"tab", SpecialKey::kTab},
      {"caps", SpecialKey::kCapsLock}, {"shift", SpecialKey::kShift}, {"alt", SpecialKey::kAlt},
      {"ctrl", SpecialKey::kCtrl}, {"next", SpecialKey::kNext}};
  std::vector<KeyEngine::Effect> effects;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '<') {
      std::size_t end = keys.find('>', i);
      effects.push_back(k->Special(special.at(keys.substr(i + 1, end - i - 1))));
      i = end;
    } else if (keys[i] == '#') {
      std::size_t end = keys.find_first_not_of("0123456789", i + 1);
      effects.push_back(k->Character(std::stoi(keys.substr(i + 1, end - i - 1))));
      i = end == std::string::npos ? keys.size() : end - 1;
    } else {
      effects.push_back(k->Character(KeyOf(keys[i])));
    }
  }
  return effects;
}

struct SequenceCase {
  std::string name;
  KeyboardKind kind;
  std::string keys;
  std::string text;
  std::string shown;  // with the cursor mark
  int cursor;
  bool shift;
};

class KeySequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(KeySequenceTest, Types) {
  const SequenceCase& c = GetParam();
  KeyEngine k(c.kind);
  Play(&k, c.keys);
  EXPECT_EQ(k.text(), c.text);
  EXPECT_EQ(k.DisplayText(), c.shown);
  EXPECT_EQ(k.cursor(), c.cursor);
  EXPECT_EQ(k.shift(), c.shift);
}

constexpr auto S = KeyboardKind::kSearch;
constexpr auto N = KeyboardKind::kName;

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeySequenceTest,
    ::testing::Values(
        SequenceCase{"Nothing", S, "", "", "_", 1, true},
        // Shift is on at the start and after SPACE: each word gets a capital.
        SequenceCase{"TwoWords", S, "my<sp>way", "My Way", "My Way_", 7, false},
        SequenceCase{"TwoWordsName", N, "jo<sp>smith", "Jo Smith", "Jo Smith_", 9, false},
        // The quote keys of the search keyboard turn shift on.
        SequenceCase{"AfterQuote", S, "\"my", "\"My", "\"My_", 4, false},
        SequenceCase{"AfterApostrophe", S, "a'b", "A'B", "A'B_", 4, false},
        SequenceCase{"NameGraveKey", N, "#1a", "`a", "`a_", 3, false},
        // Backspace blanks the character and sets shift by what is before it.
        SequenceCase{"Backspace", S, "ab<bs>", "A", "A_", 2, false},
        SequenceCase{"BackspaceToStart", S, "a<bs>", "", "_", 1, true},
        SequenceCase{"BackspaceAfterBlank", S, "a<sp>b<bs>", "A", "A _", 3, true},
        SequenceCase{"BackspaceAtStart", S, "<shift><bs>", "", "_", 1, true},
        // TAB: by the cursor modulo 8, or 8; the positions passed keep blanks.
        SequenceCase{"TabFrom1", S, "<tab>", "", " _", 2, true},
        SequenceCase{"TabFrom5", S, "abcd<tab>e", "Abcd     e", "Abcd     e_", 11, false},
        SequenceCase{"TabFrom3", S, "ab<tab>", "Ab", "Ab   _", 6, false},
        SequenceCase{"TabFrom8", S, "abcdefg<tab>", "Abcdefg", "Abcdefg        _", 16, false},
        SequenceCase{"TabFrom9", S, "abcdefgh<tab>", "Abcdefgh", "Abcdefgh _", 10, false},
        // Caps lock: capitals until it is off again; shift on only at the start.
        SequenceCase{"CapsLock", S, "<caps>ab", "AB", "AB_", 3, false},
        SequenceCase{"CapsLockTwice", S, "a<caps><caps>b", "Ab", "Ab_", 3, false},
        SequenceCase{"CapsLockPunctuation", S, "<caps>;[", ":{", ":{_", 3, false},
        SequenceCase{"ShiftOff", S, "<shift>ab", "ab", "ab_", 3, false},
        SequenceCase{"ShiftTwice", S, "a<shift>b", "AB", "AB_", 3, false},
        // ALT switches the top row to symbols.
        SequenceCase{"Symbols", S, "<alt>#2#8", "!&", "!&_", 3, false},
        SequenceCase{"SymbolsName", N, "<alt>#1#13", "~+", "~+_", 3, false},
        SequenceCase{"BackToDigits", S, "<alt><alt>#2", "1", "1_", 2, false},
        // CTRL then another key types it and disarms CTRL.
        SequenceCase{"CtrlThenB", S, "<ctrl>b", "B", "B_", 2, false},
        SequenceCase{"CtrlThenSpace", S, "<ctrl><sp>a", " A", " A_", 3, false}));

TEST(KeyEngine, CtrlThenARequestsAdministratorEntry) {
  KeyEngine k(KeyboardKind::kSearch);
  EXPECT_EQ(Play(&k, "<ctrl>a"), (std::vector<KeyEngine::Effect>{KeyEngine::Effect::kNone,
                                                                  KeyEngine::Effect::kAdminRequested}));
  EXPECT_EQ(k.text(), "");
  EXPECT_FALSE(k.ctrl_armed());
  // CTRL again while armed stays armed; the lower-case caption counts too.
  EXPECT_EQ(Play(&k, "<shift><ctrl><ctrl>a").back(), KeyEngine::Effect::kAdminRequested);
  // Any other key disarms it.
  EXPECT_EQ(Play(&k, "<ctrl><shift>a").back(), KeyEngine::Effect::kNone);
  // The name keyboard has no CTRL.
  KeyEngine name(KeyboardKind::kName);
  EXPECT_EQ(Play(&name, "<ctrl>a").back(), KeyEngine::Effect::kNone);
  EXPECT_EQ(name.text(), "A");
}

TEST(KeyEngine, AdministratorEntryTypesIntoThePassword) {
  KeyEngine k(KeyboardKind::kSearch);
  k.set_admin_mode(true);
  Play(&k, "secr<bs>et");
  EXPECT_EQ(k.text(), "*****");
  EXPECT_EQ(k.password(), "Secet");
  k.Reset();
  EXPECT_EQ(k.password(), "");
  EXPECT_EQ(k.text(), "");
}

TEST(KeyEngine, EmailKeysAndTheMaskedWidth) {
  KeyEngine email(KeyboardKind::kName);
  email.set_lower_case_only(true);
  Play(&email, "mj");
  email.Type("@");
  Play(&email, "x");
  EXPECT_EQ(email.text(), "mj@x");
  // ".com" goes behind the text and the cursor moves four places on from
  // where it stood.
  Play(&email, "<bs><bs>");
  email.Append(".com");
  EXPECT_EQ(email.text(), "mj.com");
  EXPECT_EQ(email.cursor(), 7);

  // A masked entry keeps 80 characters and shows a "*" for each of them
  // and no more.
  KeyEngine masked(KeyboardKind::kName);
  masked.set_admin_mode(true);
  for (int i = 0; i < 90; ++i) masked.Character(KeyOf('k'));
  EXPECT_EQ(masked.password().size(), 80u);
  EXPECT_EQ(masked.text(), std::string(80, '*'));
}

TEST(KeyEngine, TheEntryEndsAtTwoHundredFiftyCharacters) {
  KeyEngine k(KeyboardKind::kName);
  for (int i = 0; i < 260; ++i) k.Character(KeyOf('a' + static_cast<char>(i % 26)));
  EXPECT_EQ(k.cursor(), 250);
  EXPECT_EQ(k.text().size(), 250u);
  EXPECT_EQ(k.text().back(), 'z');  // the last key overwrote the last place
  k.Special(SpecialKey::kSpace);
  EXPECT_EQ(k.cursor(), 251);
  k.Special(SpecialKey::kSpace);
  EXPECT_EQ(k.cursor(), 251);
  std::string before = k.text();
  k.Character(KeyOf('q'));  // stores nothing at 251
  k.Special(SpecialKey::kTab);
  EXPECT_EQ(k.text(), before);
  EXPECT_EQ(k.cursor(), 251);
  EXPECT_EQ(k.DisplayText(), before);  // no mark past the end
  k.Special(SpecialKey::kBackspace);
  EXPECT_EQ(k.cursor(), 250);
  EXPECT_EQ(k.text().size(), 249u);
}

TEST(KeyEngine, NextKeyIsReportedAndTouchesNothingElse) {
  KeyEngine k(KeyboardKind::kSearch);
  EXPECT_FALSE(k.touched());
  EXPECT_EQ(Play(&k, "a<next>").back(), KeyEngine::Effect::kNext);
  EXPECT_TRUE(k.touched());
  EXPECT_EQ(k.text(), "A");
}

struct CaptionCase {
  KeyboardKind kind;
  std::string keys;   // played before reading the captions
  std::string row1;   // keys 1-14
  std::string rows;   // keys 15-47
  std::string alt;
};

class CaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionTest, Shows) {
  const CaptionCase& c = GetParam();
  KeyEngine k(c.kind);
  Play(&k, c.keys);
  std::string row1, rows;
  for (int key = 1; key <= 14; ++key) row1 += k.Caption(key);
  for (int key = 15; key <= kCharacterKeys; ++key) rows += k.Caption(key);
  EXPECT_EQ(row1, c.row1);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(k.AltCaption(), c.alt);
}

INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionTest,
    ::testing::Values(
        // At the start shift is on.
        CaptionCase{S, "", "\"1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:'ZXCVBNM<>?", "ALT"},
        CaptionCase{N, "", "`1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>?", "ALT"},
        CaptionCase{S, "<shift>", "\"1234567890-=\\", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "ALT"},
        CaptionCase{N, "<shift>", "`1234567890-=\\", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "ALT"},
        CaptionCase{S, "<shift><alt>", "\"!@#$%^&*()_+|", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "NUM"},
        CaptionCase{N, "<shift><alt>", "~!@#$%^&*()_+|", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "NUM"},
        CaptionCase{S, "a<caps>", "\"1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:'ZXCVBNM<>?", "ALT"}));

TEST(KeyEngine, AmpersandButtonShowsTheAmpersand) {
  for (KeyboardKind kind : {KeyboardKind::kSearch, KeyboardKind::kName}) {
    KeyEngine k(kind);
    k.Special(SpecialKey::kAlt);
    EXPECT_EQ(k.Caption(8), "&");
    EXPECT_EQ(k.ButtonLabel(8), "&&");
    EXPECT_EQ(k.ButtonLabel(9), "*");
  }
}

TEST(KeyPlaces, RowsLieAtTheStatedPlaces) {
  EXPECT_EQ(CharacterKeyPlace(1).x, 18);
  EXPECT_EQ(CharacterKeyPlace(1).width, 24);
  EXPECT_EQ(CharacterKeyPlace(2).x, 42);
  EXPECT_EQ(CharacterKeyPlace(15).x, 18 + 34);
  EXPECT_EQ(CharacterKeyPlace(15).y, 115);
  EXPECT_EQ(CharacterKeyPlace(27).x, 18 + 42);
  EXPECT_EQ(CharacterKeyPlace(38).x, 18 + 48);
  EXPECT_EQ(CharacterKeyPlace(47).y, 151);
  // Every row is as wide as the first.
  auto right = [](KeyPlace p) { return p.x + p.width; };
  int width = right(SpecialKeyPlace(S, SpecialKey::kBackspace));
  EXPECT_EQ(right(SpecialKeyPlace(S, SpecialKey::kAlt)), width);
  EXPECT_EQ(right(SpecialKeyPlace(S, SpecialKey::kNext)), width);
  EXPECT_EQ(right(SpecialKeyPlace(S, SpecialKey::kShift, true)), width);
  EXPECT_EQ(right(SpecialKeyPlace(N, SpecialKey::kShift, true)), width);
  EXPECT_EQ(SpecialKeyPlace(S, SpecialKey::kSpace).x, 120);
  EXPECT_EQ(SpecialKeyPlace(S, SpecialKey::kSpace).y, 170);
}

}  // namespace
}  // namespace quillmar::kiosk

namespace quillmar::kiosk {
namespace {

// The profile screens' password and e-mail entries: no automatic capitals,
// masking, lower case only; and emptying the entry in place.
TEST(KeyEngine, EntryModesOfTheProfileScreens) {
  KeyEngine k(KeyboardKind::kName);
  k.set_auto_capitals(false);
  EXPECT_FALSE(k.shift());
  Play(&k, "a<sp>b<bs><bs><caps><caps>c");
  EXPECT_EQ(k.text(), "ac");
  EXPECT_FALSE(k.shift());
  Play(&k, "<shift>d");  // shift by its own key still works
  EXPECT_EQ(k.text(), "acD");

  k.set_auto_capitals(true);
  k.set_admin_mode(true);
  k.ClearText();
  EXPECT_TRUE(k.shift());
  Play(&k, "pw");
  EXPECT_EQ(k.text(), "**");
  EXPECT_EQ(k.password(), "Pw");
  k.ClearText();
  EXPECT_EQ(k.text(), "");
  EXPECT_EQ(k.password(), "");
  EXPECT_EQ(k.cursor(), 1);
  EXPECT_TRUE(k.admin_mode());  // the mode stays

  KeyEngine mail(KeyboardKind::kName);
  mail.set_lower_case_only(true);
  Play(&mail, "<caps>jo");
  EXPECT_EQ(mail.text(), "jo");
  EXPECT_EQ(mail.Caption(36), ";");
}

}  // namespace
}  // namespace quillmar::kiosk
