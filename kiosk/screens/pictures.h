// The pictures built into the kiosk ("~" names): the navigation bar in each
// of its states, the key-change arrows, the picture buttons (among them the
// profile question's YES and NO) and the logo.
// They are drawn here rather than shipped as files.
#pragma once

#include <QPixmap>
#include <QSize>
#include <string>
#include <string_view>
#include <vector>

class QPushButton;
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

// A rounded button that shows its word (YES, NO, NEXT, BACK ...) in large,
// clear letters. Screens of other folders use it for their picture buttons.
QPixmap DrawWordButton(QSize size, std::string_view word, ButtonLook look);
// A flat button of `size` that shows `word` as its drawn picture, taking no
// keyboard focus (the screens handle their keys themselves).
QPushButton* WordPictureButton(const char* word, QSize size, QWidget* parent);
// The same for a built-in picture, the button named after it.
QPushButton* PictureButton(const std::string& picture, QWidget* parent);
// Lets a picture button take the keyboard focus (Tab and the arrows move
// it, Space and Enter choose), with a yellow frame around it while it has
// the focus: kiosks with a physical keyboard have no pointer.
void TakeKeyboardFocus(QPushButton* button);

// The picture for `name`: a built-in one, or else a picture file (such as
// the configurable logo), scaled to fit `fit` when given.
QPixmap LoadPicture(std::string_view name, QSize fit = {});

// The kiosk's logo: the operator's picture file ("Logo") when one is set
// and can be read, else the built-in "~logo.bmp"; scaled to fit `fit`.
QPixmap LoadLogo(std::string_view logo_setting, QSize fit);

}  // namespace quillmar::kiosk
