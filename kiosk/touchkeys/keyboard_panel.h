// The on-screen keyboard of the touch screens: the key engine's 47
// character keys and its special keys as buttons, laid out at their places
// in dialog units and scaled to the panel's size. The search and name
// keyboards and the profile screens' keyboards are each one panel.
//
// A touched key goes to the engine; the panel then draws the captions
// again (and CTRL red while it is armed), shows the text in the entry it
// was given, and reports what the touch did besides typing.
//
// GUI thread only.
#pragma once

#include <QWidget>
#include <array>

#include "kiosk/keys/key_engine.h"

class QLineEdit;
class QPushButton;

namespace quillmar::kiosk {

class KeyboardPanel : public QWidget {
  Q_OBJECT

 public:
  KeyboardPanel(KeyboardKind kind, QWidget* parent);

  KeyEngine& engine() { return engine_; }
  const KeyEngine& engine() const { return engine_; }

  // The entry (`ASSTRING`) that shows the typed text with the cursor mark;
  // the panel keeps it up to date. May be null.
  void set_entry(QLineEdit* entry);
  // Draws captions and entry again, after the engine was changed from
  // outside (Reset, ClearText, a mode).
  void Refresh();

  // The button of character key 1 to 47, and of a special key (null when
  // this keyboard has none: CTRL on the name keyboard). `second` picks the
  // right SHIFT.
  QPushButton* character_key(int key) const;
  QPushButton* special_key(SpecialKey key, bool second = false) const;

 signals:
  // After every touched key, once the captions and the entry are drawn.
  void keyHandled(KeyEngine::Effect effect);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPushButton* AddKey(const QString& caption);
  void Handle(KeyEngine::Effect effect);
  void LayOut();

  KeyboardKind kind_;
  KeyEngine engine_;
  QLineEdit* entry_ = nullptr;
  std::array<QPushButton*, kCharacterKeys> characters_{};
  QPushButton* backspace_;
  QPushButton* tab_;
  QPushButton* alt_;
  QPushButton* caps_;
  QPushButton* next_;
  QPushButton* shift_left_;
  QPushButton* ctrl_ = nullptr;
  QPushButton* shift_right_;
  QPushButton* space_;
  int caption_pixels_ = 26;  // the captions' size, before a long one is fitted
};

}  // namespace quillmar::kiosk
