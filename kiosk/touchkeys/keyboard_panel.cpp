/*
 * Builds the touch keyboard as one QPushButton per key, each passing its touch to the KeyEngine.
 * After every touch, Refresh redraws the captions the engine now gives, colours CTRL while it is
 * armed and rewrites the attached entry; only then is keyHandled emitted. Layout runs on each
 * resize: key places in dialog units, counted from the keyboard's top-left corner (kLeftUnits,
 * kTopUnits), are scaled separately across and down to the panel's pixels. The caption size is
 * then derived from the scaled key height.
 */
#include "kiosk/touchkeys/keyboard_panel.h"

#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "kiosk/screens/fit_text.h"
#include "platform/qt/gui_thread.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// The keyboard's extent in dialog units: from the first key's left edge to
// the right edge of the rows, from the top of row 1 to the foot of SPACE.
constexpr int kLeftUnits = 18;
constexpr int kTopUnits = 97;
// Every key is this tall; a key place gives only its top, so the foot of each key is its y plus
// this.
constexpr int kKeyHeightUnits = 18;

// Both kinds take their right edge from the search keyboard's Backspace, so the name and search
// panels share one horizontal scale and Backspace ends at the panel's right edge.
int RightUnits() {
  KeyPlace p = SpecialKeyPlace(KeyboardKind::kSearch, SpecialKey::kBackspace);
  return p.x + p.width;
}
// The foot of the search keyboard's SPACE, the lowest key, closes the vertical extent for both
// kinds.
int BottomUnits() { return SpecialKeyPlace(KeyboardKind::kSearch, SpecialKey::kSpace).y + kKeyHeightUnits; }

// The keys' look; their captions' size is each key's own (see LayOut).
constexpr const char* kKeyStyle =
    "QPushButton { color: #10182a; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 #f4f6fa, stop:1 #c9d2e0); border: 2px solid #6f7f99; border-radius: 8px; }"
    "QPushButton:pressed { background: #ffc43d; }";

// Engine captions and text are CP1252 bytes; they pass through UTF-8 to become a QString.
QString Label(std::string_view cp1252) { return QString::fromUtf8(Cp1252ToUtf8(cp1252)); }

}  // namespace

// Character keys are made with empty captions; the Refresh at the end gives them the engine's
// captions. Each click lambda captures the key number, so the engine is told the key's position,
// not its button.
KeyboardPanel::KeyboardPanel(KeyboardKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), engine_(kind) {
  AssertInGuiThread();
  setObjectName("KEYBOARD");
  setStyleSheet(kKeyStyle);
  for (int key = 1; key <= kCharacterKeys; ++key) {
    QPushButton* b = AddKey({});
    b->setObjectName(QString("KEY%1").arg(key));
    // Key numbers run from 1, the array from 0.
    characters_[static_cast<std::size_t>(key - 1)] = b;
    connect(b, &QPushButton::clicked, this, [this, key] { Handle(engine_.Character(key)); });
  }
  auto special = [this](const char* caption, const char* name, SpecialKey key) {
    QPushButton* b = AddKey(caption);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, [this, key] { Handle(engine_.Special(key)); });
    return b;
  };
  backspace_ = special("Backspace", "BACKSPACE", SpecialKey::kBackspace);
  tab_ = special("TAB", "TAB", SpecialKey::kTab);
  alt_ = special("ALT", "ALT", SpecialKey::kAlt);
  caps_ = special("Cap Lock", "CAPLOCK", SpecialKey::kCapsLock);
  next_ = special("NEXT", "NEXTKEY", SpecialKey::kNext);
  shift_left_ = special("SHIFT", "SHIFT1", SpecialKey::kShift);
  // Only the search keyboard gets CTRL; on the name keyboard ctrl_ stays null, and Refresh and
  // LayOut both skip a null button.
  if (kind_ == KeyboardKind::kSearch) ctrl_ = special("CTRL", "CTRL", SpecialKey::kCtrl);
  shift_right_ = special("SHIFT", "SHIFT2", SpecialKey::kShift);
  space_ = special("SPACE", "SPACE", SpecialKey::kSpace);
  Refresh();
}

QPushButton* KeyboardPanel::AddKey(const QString& caption) {
  auto* b = new QPushButton(caption, this);
  // Until the first LayOut, caption_pixels_ holds its initial 26.
  b->setFont(ScreenFont(caption_pixels_));
  // The screens take no physical keys: a touch types, focus stays put.
  b->setFocusPolicy(Qt::NoFocus);
  // Keeps a key from acting as the default button that Enter would press.
  b->setAutoDefault(false);
  return b;
}

// Refreshes at once so a newly given entry shows the engine's current text and cursor.
void KeyboardPanel::set_entry(QLineEdit* entry) {
  entry_ = entry;
  Refresh();
}

QPushButton* KeyboardPanel::character_key(int key) const {
  // Out-of-range numbers give null rather than indexing past the array.
  if (key < 1 || key > kCharacterKeys) return nullptr;
  return characters_[static_cast<std::size_t>(key - 1)];
}

QPushButton* KeyboardPanel::special_key(SpecialKey key, bool second) const {
  switch (key) {
    case SpecialKey::kBackspace: return backspace_;
    case SpecialKey::kTab: return tab_;
    case SpecialKey::kAlt: return alt_;
    case SpecialKey::kCapsLock: return caps_;
    case SpecialKey::kNext: return next_;
    case SpecialKey::kShift: return second ? shift_right_ : shift_left_;
    case SpecialKey::kCtrl: return ctrl_;
    case SpecialKey::kSpace: return space_;
  }
  // Reached only for a value outside the listed keys.
  return nullptr;
}

// Redraws before emitting, so a slot connected to keyHandled already sees captions and entry
// matching the engine.
void KeyboardPanel::Handle(KeyEngine::Effect effect) {
  AssertInGuiThread();
  Refresh();
  emit keyHandled(effect);
}

void KeyboardPanel::Refresh() {
  AssertInGuiThread();
  for (int key = 1; key <= kCharacterKeys; ++key) {
    // "&" is given as "&&" so the button shows the ampersand itself.
    QString label = Label(engine_.ButtonLabel(key));
    QPushButton* b = characters_[static_cast<std::size_t>(key - 1)];
    // Only a changed caption is set and refitted, so a touch that changes nothing costs no font
    // fitting.
    if (b->text() != label) {
      b->setText(label);
      FitButtonText(*b, caption_pixels_);
    }
  }
  const QString alt = Label(engine_.AltCaption());
  if (alt_->text() != alt) {
    alt_->setText(alt);
    FitButtonText(*alt_, caption_pixels_);
  }
  // An empty sheet drops the red text and leaves the panel's own key style in force.
  if (ctrl_) ctrl_->setStyleSheet(engine_.ctrl_armed() ? "QPushButton { color: #e00000; }" : "");
  if (entry_) {
    // The cursor mark is only drawn here; the engine's text never holds it.
    entry_->setText(Label(engine_.DisplayText()));
    // The engine's cursor counts from 1, QLineEdit's from 0.
    entry_->setCursorPosition(engine_.cursor() - 1);
  }
}

void KeyboardPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void KeyboardPanel::LayOut() {
  // Pixels per dialog unit, separate across and down. For a 909 by 364 panel, 909 / 303 units
  // gives 3 and 364 / 91 gives 4.
  const double sx = static_cast<double>(width()) / (RightUnits() - kLeftUnits);
  const double sy = static_cast<double>(height()) / (BottomUnits() - kTopUnits);
  auto place = [&](QPushButton* b, KeyPlace p) {
    if (!b) return;
    // Both edges are rounded from unit positions rather than adding a rounded width, so neighbours
    // meet exactly. At sx 3, key 1 (x 18, width 24) spans 0 to 72, and key 2 starts at 72.
    const int left = static_cast<int>(std::lround((p.x - kLeftUnits) * sx));
    const int right = static_cast<int>(std::lround((p.x + p.width - kLeftUnits) * sx));
    const int top = static_cast<int>(std::lround((p.y - kTopUnits) * sy));
    const int bottom = static_cast<int>(std::lround((p.y + kKeyHeightUnits - kTopUnits) * sy));
    b->setGeometry(left, top, right - left, bottom - top);
  };
  for (int key = 1; key <= kCharacterKeys; ++key) place(character_key(key), CharacterKeyPlace(key));
  // kShift here places only the left SHIFT (second defaults to false); a null CTRL is skipped by
  // place.
  for (SpecialKey k : {SpecialKey::kBackspace, SpecialKey::kTab, SpecialKey::kAlt, SpecialKey::kCapsLock,
                       SpecialKey::kNext, SpecialKey::kShift, SpecialKey::kCtrl, SpecialKey::kSpace}) {
    place(special_key(k), SpecialKeyPlace(kind_, k));
  }
  place(shift_right_, SpecialKeyPlace(kind_, SpecialKey::kShift, true));
  // Captions about a third of a key's height; a long one on a narrow key
  // ("Backspace", "Cap Lock") is drawn as large as its key allows.
  caption_pixels_ = std::max(kReadablePixels, static_cast<int>(kKeyHeightUnits * sy * 0.36));
  // Every button is refitted, the special keys included, because the new size applies to all
  // captions.
  for (QPushButton* b : findChildren<QPushButton*>()) FitButtonText(*b, caption_pixels_);
}

}  // namespace quillmar::kiosk
