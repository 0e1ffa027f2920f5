// The on-screen keyboard panel: touching its buttons types into the entry,
// the buttons show the captions of each mode and case, and the keys lie at
// their places scaled to the panel.
#include "kiosk/touchkeys/keyboard_panel.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

namespace quillmar::kiosk {
namespace {

constexpr auto S = KeyboardKind::kSearch;
constexpr auto N = KeyboardKind::kName;

// The caption a character key shows now ("&&" shows as "&").
std::string Shown(QPushButton* b) { return b->text().replace("&&", "&").toStdString(); }

// Touches keys as a performer reads them: a character is the character key
// that shows it now; <BACKSPACE>, <TAB>, <ALT>, <CAPS>, <SHIFT>, <CTRL>,
// <SPACE>, <NEXT> are the special keys. Returns what the panel reported.
std::vector<KeyEngine::Effect> Touch(KeyboardPanel& panel, const std::string& keys) {
  static const std::map<std::string, SpecialKey> special = {
      {"BACKSPACE", SpecialKey::kBackspace}, {"TAB", SpecialKey::kTab},   {"ALT", SpecialKey::kAlt},
      {"CAPS", SpecialKey::kCapsLock},       {"SHIFT", SpecialKey::kShift}, {"CTRL", SpecialKey::kCtrl},
      {"SPACE", SpecialKey::kSpace},         {"NEXT", SpecialKey::kNext}};
  std::vector<KeyEngine::Effect> effects;
  QMetaObject::Connection seen = QObject::connect(
      &panel, &KeyboardPanel::keyHandled, &panel, [&effects](KeyEngine::Effect e) { effects.push_back(e); });
  for (std::size_t i = 0; i < keys.size(); ++i) {
    QPushButton* b = nullptr;
    if (keys[i] == '<') {
      std::size_t end = keys.find('>', i);
      b = panel.special_key(special.at(keys.substr(i + 1, end - i - 1)));
      i = end;
    } else {
      for (int key = 1; key <= kCharacterKeys && !b; ++key) {
        if (Shown(panel.character_key(key)) == std::string(1, keys[i])) b = panel.character_key(key);
      }
    }
    if (!b) {
      ADD_FAILURE() << "no button shows " << keys[i] << " at " << i;
      continue;
    }
    b->click();
  }
  QObject::disconnect(seen);
  return effects;
}

struct TypingCase {
  const char* name;
  KeyboardKind kind;
  std::string keys;
  std::string entry;  // what the entry shows, cursor mark included
  std::string text;   // what NEXT would take
};

class PanelTypingTest : public ::testing::TestWithParam<TypingCase> {};

TEST_P(PanelTypingTest, TouchedKeysShowInTheEntry) {
  const TypingCase& c = GetParam();
  QWidget window;
  QLineEdit entry(&window);
  KeyboardPanel panel(c.kind, &window);
  panel.set_entry(&entry);
  EXPECT_EQ(entry.text().toStdString(), "_");
  Touch(panel, c.keys);
  EXPECT_EQ(entry.text().toStdString(), c.entry);
  EXPECT_EQ(panel.engine().text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PanelTypingTest,
    ::testing::Values(
        // A capital at the start and after SPACE; the mark is never typed.
        TypingCase{"TwoWords", S, "My<SPACE>Way", "My Way_", "My Way"},
        TypingCase{"NameBackspace", N, "Jo<SPACE>Smith<BACKSPACE>", "Jo Smit_", "Jo Smit"},
        // The quote key of the search keyboard capitalises the next letter.
        TypingCase{"AfterQuote", S, "\"My\"", "\"My\"_", "\"My\""},
        TypingCase{"MarkInsideText", S, "Ab<TAB>", "Ab   _", "Ab"},
        TypingCase{"CapsLock", N, "<CAPS>AB<CAPS>c", "ABc_", "ABc"},
        TypingCase{"Symbols", S, "<ALT>!&<ALT>1", "!&1_", "!&1"},
        TypingCase{"NameTilde", N, "<ALT>~<SHIFT>\"", "~\"_", "~\""},
        // CTRL and another key: the key is typed.
        TypingCase{"CtrlThenB", S, "<CTRL>B", "B_", "B"}),
    [](const auto& p) { return std::string(p.param.name); });

struct CaptionCase {
  const char* name;
  KeyboardKind kind;
  std::string keys;
  std::string row1, rows, alt;
};

class PanelCaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(PanelCaptionTest, ButtonsShowTheCaptions) {
  const CaptionCase& c = GetParam();
  KeyboardPanel panel(c.kind, nullptr);
  Touch(panel, c.keys);
  std::string row1, rows;
  for (int key = 1; key <= 14; ++key) row1 += Shown(panel.character_key(key));
  for (int key = 15; key <= kCharacterKeys; ++key) rows += Shown(panel.character_key(key));
  EXPECT_EQ(row1, c.row1);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(panel.special_key(SpecialKey::kAlt)->text().toStdString(), c.alt);
}

INSTANTIATE_TEST_SUITE_P(
    Captions, PanelCaptionTest,
    ::testing::Values(
        CaptionCase{"SearchOpening", S, "", "\"1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:'ZXCVBNM<>?", "ALT"},
        CaptionCase{"NameOpening", N, "", "`1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>?", "ALT"},
        CaptionCase{"SearchLower", S, "Q", "\"1234567890-=\\", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "ALT"},
        CaptionCase{"SearchSymbols", S, "Q<ALT>", "\"!@#$%^&*()_+|", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "NUM"},
        CaptionCase{"NameSymbols", N, "<SHIFT><ALT>", "~!@#$%^&*()_+|", "qwertyuiop[]asdfghjkl;'zxcvbnm,./", "NUM"},
        CaptionCase{"NameCapsLock", N, "A<CAPS>", "`1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>?", "ALT"},
        CaptionCase{"AfterSpace", S, "A<SPACE>", "\"1234567890-=\\", "QWERTYUIOP{}ASDFGHJKL:'ZXCVBNM<>?", "ALT"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(KeyboardPanelTest, AmpersandButtonIsLabelledSoItShows) {
  for (KeyboardKind kind : {S, N}) {
    KeyboardPanel panel(kind, nullptr);
    Touch(panel, "<ALT>");
    EXPECT_EQ(panel.character_key(8)->text().toStdString(), "&&");
  }
}

TEST(KeyboardPanelTest, CtrlShowsRedWhileArmedAndCtrlThenAAsksForTheAdministrator) {
  KeyboardPanel panel(S, nullptr);
  QPushButton* ctrl = panel.special_key(SpecialKey::kCtrl);
  ASSERT_NE(ctrl, nullptr);
  Touch(panel, "<CTRL>");
  EXPECT_TRUE(ctrl->styleSheet().contains("color"));
  EXPECT_EQ(Touch(panel, "<CTRL>A").back(), KeyEngine::Effect::kAdminRequested);
  EXPECT_TRUE(ctrl->styleSheet().isEmpty());
  EXPECT_EQ(panel.engine().text(), "");
  // The name keyboard has no CTRL key: A is typed.
  KeyboardPanel name(N, nullptr);
  EXPECT_EQ(name.special_key(SpecialKey::kCtrl), nullptr);
}

TEST(KeyboardPanelTest, NextKeyIsReported) {
  KeyboardPanel panel(N, nullptr);
  EXPECT_EQ(Touch(panel, "A<NEXT>"),
            (std::vector<KeyEngine::Effect>{KeyEngine::Effect::kNone, KeyEngine::Effect::kNext}));
}

TEST(KeyboardPanelTest, KeysLieAtTheirPlacesScaledToThePanel) {
  for (KeyboardKind kind : {S, N}) {
    QWidget window;
    window.resize(1100, 500);
    KeyboardPanel panel(kind, &window);
    panel.setGeometry(10, 10, 909, 364);  // 3 pixels a unit across, 4 down
    window.show();
    // Row 1 starts at the panel's left edge; Backspace ends at its right.
    EXPECT_EQ(panel.character_key(1)->geometry(), QRect(0, 0, 72, 72));
    EXPECT_EQ(panel.character_key(2)->geometry().left(), 72);
    QRect backspace = panel.special_key(SpecialKey::kBackspace)->geometry();
    EXPECT_EQ(backspace.right() + 1, 909);
    EXPECT_EQ(panel.character_key(15)->geometry().topLeft(), QPoint(34 * 3, 18 * 4));
    EXPECT_EQ(panel.special_key(SpecialKey::kSpace)->geometry(), QRect(102 * 3, 73 * 4, 108 * 3, 72));
    QRect shift2 = panel.special_key(SpecialKey::kShift, true)->geometry();
    EXPECT_EQ(shift2.right() + 1, 909);
    EXPECT_EQ(shift2.width(), kind == S ? 48 * 3 : 75 * 3);
    // No two keys overlap.
    std::vector<QRect> all;
    for (QPushButton* b : panel.findChildren<QPushButton*>()) all.push_back(b->geometry());
    EXPECT_EQ(all.size(), kind == S ? 56u : 55u);
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_FALSE(all[i].intersects(all[j])) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk
