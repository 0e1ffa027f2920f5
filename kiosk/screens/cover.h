// A layer the kiosk lays over a screen, or over the whole frame, while it
// tells the guest something: a message screen, a box, the locked
// selection's notice, a waiting box. While it shows nothing beneath it
// takes a key or a touch: touches land on the cover, keys go to the cover
// and its own buttons, Tab, Shift+Tab and the arrows step among those
// buttons only, and should something beneath take the keyboard meanwhile
// (a screen opens, an entry is enabled late, a screen beneath hands over)
// the cover takes it back. When it goes, the keyboard returns to where it
// was before it came.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

namespace quillmar::kiosk {

class Cover : public QWidget {
  Q_OBJECT

 public:
  // Covers the whole of `parent` (not null); not shown yet.
  explicit Cover(QWidget* parent);
  ~Cover() override;

 protected:
  // Shows the cover on top and gives the keyboard to `focus` (one of its
  // buttons), or to the cover itself.
  void ShowOnTop(QWidget* focus = nullptr);

  bool focusNextPrevChild(bool next) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // A focus change anywhere in the program.
  void Watch(QWidget* now);
  void GiveBack();
  bool HasKeyboard() const;

  // Where the keyboard was before the cover came, and where it was last
  // on the cover.
  QPointer<QWidget> before_;
  QPointer<QWidget> last_;
};

}  // namespace quillmar::kiosk
