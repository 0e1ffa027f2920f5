// The pictures built into the kiosk ("~" names): the navigation bar in each
// of its states, the key-change arrows, the picture buttons (among them the
// profile question's YES and NO) and the logo.
// They are drawn here rather than shipped as files.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QRectF>
#include <QSize>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QWidget;

namespace quillmar::kiosk {

enum class ButtonLook { Normal, Highlighted, Greyed, Green };

struct PictureInfo {
  std::string name;  // "~nav1.bmp"
  QSize size;
};

// Every built-in picture with its size.
const std::vector<PictureInfo>& BuiltInPictures();

// Draws a built-in picture by name ("~" optional); a null pixmap for an
// unknown name.
QPixmap DrawPicture(std::string_view name);

// One text a built-in picture draws: the words, the font they are drawn in,
// the box they must stay inside and how they are laid out there.
struct DrawnText {
  QString text;
  QFont font;
  QRectF box;
  int flags = 0;
};
// The texts a built-in picture draws (the words of the navigation bar, the
// buttons, the logo), as DrawPicture() draws them.
std::vector<DrawnText> PictureTexts(std::string_view name);

// Paints the backdrop of the kiosk's screens over `area`: dark blue,
// lighter towards the bottom. The built-in pictures (the logo's light
// lettering among them) are drawn for it.
void PaintScreenBackdrop(QPainter& p, const QRect& area);

// A rounded button that shows its word (YES, NO, NEXT, BACK ...) in large,
// clear letters, on one line or two, as large as fits. Screens of other
// folders use it for their picture buttons.
QPixmap DrawWordButton(QSize size, std::string_view word, ButtonLook look);

// A flat button of a fixed size drawn as a rounded picture with its caption
// (text()) in large, clear letters: the largest size up to two fifths of
// its height at which the caption fits inside its frame, on one line or
// broken at blanks. It takes no keyboard focus (the screens handle their
// keys themselves).
class WordButton : public QPushButton {
  Q_OBJECT

 public:
  static constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap;

  WordButton(const QString& word, QSize size, QWidget* parent);
  // Where the caption is drawn; font() is the size it is drawn at.
  QRect TextBox() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();
};
QPushButton* WordPictureButton(const char* word, QSize size, QWidget* parent);
// Draws the captions of buttons that stand side by side all at the size
// of the smallest, so that none of them looks louder than the others.
void MatchWordSizes(const std::vector<QPushButton*>& buttons);
// The same for a built-in picture, the button named after it.
QPushButton* PictureButton(const std::string& picture, QWidget* parent);
// Lets a picture button take the keyboard focus (Tab and the arrows move
// it, Space and Enter choose), with a yellow frame around it while it has
// the focus: kiosks with a physical keyboard have no pointer.
void TakeKeyboardFocus(QPushButton* button);
// The colour of that frame.
inline const QColor kFocusFrame{0xff, 0xc4, 0x3d};
// Draws that frame along the edge of a word picture or word button of
// `size`.
void PaintFocusFrame(QPainter& p, QSize size);

// The picture for `name`: a built-in one, or else a picture file (such as
// the configurable logo), scaled to fit `fit` when given.
QPixmap LoadPicture(std::string_view name, QSize fit = {});

// The kiosk's logo: the operator's picture file ("Logo") when one is set
// and can be read, else the built-in "~logo.bmp"; scaled to fit `fit`.
QPixmap LoadLogo(std::string_view logo_setting, QSize fit);

}  // namespace quillmar::kiosk
