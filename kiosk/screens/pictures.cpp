/*
 * Draws every built-in kiosk picture in code. A name table maps each name to its size and a
 * drawer; DrawPicture and PictureTexts look a name up with or without its leading '~', redraw it
 * on each call, and return the pixmap or the words placed on it. The drawers share Fill, for
 * gradient shapes in one of four looks, and Word, which fits a word into a box, draws it and
 * records it in the Picture. LoadPicture sends '~' names to the table and other names to files,
 * shrinking large results to fit. WordButton and its helpers give live push buttons the same frame
 * and text fitting.
 */
#include "kiosk/screens/pictures.h"

#include <QFont>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <map>

#include "kiosk/screens/fit_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr QSize kNavSize{565, 141};
constexpr QSize kPitchSize{96, 72};
constexpr QSize kButtonSize{300, 96};
constexpr QSize kAnswerSize{300, 150};

struct Palette {
  QColor top, bottom, text;
};

// Normal is handled after the switch, so any look not listed draws blue.
Palette Colours(ButtonLook look) {
  switch (look) {
    case ButtonLook::Highlighted:
      return {QColor(255, 196, 61), QColor(240, 140, 0), QColor(30, 30, 30)};
    case ButtonLook::Greyed:
      return {QColor(120, 124, 130), QColor(90, 94, 100), QColor(170, 172, 176)};
    case ButtonLook::Green:
      return {QColor(86, 204, 96), QColor(28, 140, 48), QColor(255, 255, 255)};
    case ButtonLook::Normal:
      break;
  }
  return {QColor(52, 132, 228), QColor(22, 84, 170), QColor(255, 255, 255)};
}

void Fill(QPainter& p, const QPainterPath& path, const QRectF& box, ButtonLook look) {
  Palette c = Colours(look);
  QLinearGradient g(box.topLeft(), box.bottomLeft());
  g.setColorAt(0, c.top);
  g.setColorAt(1, c.bottom);
  // Highlighted shapes get an opaque white outline; the other looks get a translucent one (alpha
  // 140), 3 pixels wide.
  p.setPen(QPen(QColor(255, 255, 255, look == ButtonLook::Highlighted ? 255 : 140), 3));
  p.setBrush(g);
  p.drawPath(path);
}

// A picture as it is drawn, with the texts drawn on it.
struct Picture {
  QPixmap pixmap;
  std::vector<DrawnText> texts;
};

Picture Blank(QSize size) {
  Picture pic{QPixmap(size), {}};
  // Pictures start transparent, so only the drawn shapes show over the screen backdrop.
  pic.pixmap.fill(Qt::transparent);
  return pic;
}

// Draws `word` inside `box` at the largest size up to `largest` pixels at
// which it fits (down to the screens' readable floor), and notes it.
void Word(Picture& pic, QPainter& p, const QRectF& box, std::string_view word, int largest, ButtonLook look,
          int flags = Qt::AlignCenter) {
  // Words are CP-1252 bytes and are converted to UTF-8 before Qt draws them.
  const QString text = QString::fromUtf8(Cp1252ToUtf8(word));
  const QFont font = FittingFont(text, ScreenFont(largest), box.toAlignedRect(), flags, largest);
  p.setFont(font);
  p.setPen(Colours(look).text);
  p.drawText(box, flags, text);
  // Each word is recorded with its fitted font, box and flags; PictureTexts returns these records.
  pic.texts.push_back({text, font, box, flags});
}

// The navigation bar: BACK arrow on the left, the RESET oval ("Start Over"
// beneath) in the centre, the NEXT/SEND/AGREE arrow on the right.
Picture NavBarPicture(std::string_view next_word, ButtonLook back, ButtonLook reset, ButtonLook next) {
  Picture pic = Blank(kNavSize);
  QPainter p(&pic.pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 26, 38));
  // A dark rounded backing, inset by one pixel, fills the 565x141 bar.
  p.drawRoundedRect(QRectF(1, 1, kNavSize.width() - 2, kNavSize.height() - 2), 28, 28);

  // mid is 70.5, so both arrow tips sit at the bar's vertical centre.
  const qreal mid = kNavSize.height() / 2.0;
  QPainterPath left;
  // The BACK arrow has its tip at x 14, a head back to x 70 spanning y 14–127, and a shaft from y
  // 38 to 103 reaching x 182; its word sits in the shaft. The whole arrow lies inside
  // NavBar::RegionAt's BACK band, 0–189.
  left.moveTo(14, mid);
  left.lineTo(70, 14);
  left.lineTo(70, 38);
  left.lineTo(182, 38);
  left.lineTo(182, 103);
  left.lineTo(70, 103);
  left.lineTo(70, 127);
  left.closeSubpath();
  Fill(p, left, QRectF(14, 14, 168, 113), back);
  Word(pic, p, QRectF(70, 38, 108, 65), "BACK", 30, back);

  // The oval spans x 196–369, inside the RESET band 190–375, with the large word above and "Start
  // Over" below.
  QRectF oval(196, 16, 173, 109);
  QPainterPath centre;
  centre.addEllipse(oval);
  Fill(p, centre, oval, reset);
  Word(pic, p, QRectF(212, 30, 141, 50), "RESET", 32, reset);
  Word(pic, p, QRectF(222, 78, 121, 26), "Start Over", 18, reset);

  QPainterPath right;
  // This mirrors BACK about the bar's width (x becomes 565 - x): 14 becomes 551, 70 becomes 495
  // and 182 becomes 383, inside the NEXT band 376–564.
  right.moveTo(551, mid);
  right.lineTo(495, 14);
  right.lineTo(495, 38);
  right.lineTo(383, 38);
  right.lineTo(383, 103);
  right.lineTo(495, 103);
  right.lineTo(495, 127);
  right.closeSubpath();
  Fill(p, right, QRectF(383, 14, 168, 113), next);
  Word(pic, p, QRectF(387, 38, 108, 65), next_word, 30, next);
  return pic;
}

Picture Arrow(bool up, ButtonLook look) {
  Picture pic = Blank(kPitchSize);
  QPainter p(&pic.pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const qreal w = kPitchSize.width(), h = kPitchSize.height();
  // A triangle pointing up or down, 4 pixels inside the 96x72 picture. Its sign sits in the middle
  // 40% of the width: for up, y 27.36 to 63.36, the wide base; for down, y 5.76 to 41.76.
  if (up) {
    path.moveTo(w / 2, 4);
    path.lineTo(w - 4, h - 4);
    path.lineTo(4, h - 4);
  } else {
    path.moveTo(4, 4);
    path.lineTo(w - 4, 4);
    path.lineTo(w / 2, h - 4);
  }
  path.closeSubpath();
  Fill(p, path, QRectF(0, 0, w, h), look);
  Word(pic, p, QRectF(w * 0.3, up ? h * 0.38 : h * 0.08, w * 0.4, h * 0.5), up ? "+" : "-", 30, look);
  return pic;
}

Picture Logo() {
  Picture pic = Blank(QSize(420, 150));
  QPainter p(&pic.pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath disc;
  disc.addEllipse(QRectF(8, 13, 124, 124));
  Fill(p, disc, QRectF(8, 13, 124, 124), ButtonLook::Normal);
  p.setPen(QPen(QColor(255, 196, 61), 6));
  p.drawLine(QPointF(80, 45), QPointF(80, 100));
  p.setBrush(QColor(255, 196, 61));
  p.drawEllipse(QPointF(68, 102), 14, 11);
  p.drawLine(QPointF(80, 45), QPointF(104, 55));
  const QColor bright(235, 240, 250), dim(170, 190, 220);
  // Draws one left-aligned, vertically centred line fitted to its box, and records it as Word
  // does.
  auto line = [&](const QRectF& box, const char* text, int pixels, bool bold, const QColor& colour) {
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    QFont font = FittingFont(text, ScreenFont(pixels, bold), box.toAlignedRect(), flags, pixels);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, flags, text);
    pic.texts.push_back({text, font, box, flags});
  };
  line(QRectF(145, 20, 270, 70), "Cantavel", 52, true, bright);
  line(QRectF(147, 88, 268, 40), "Song requests", 20, false, dim);
  return pic;
}

// The rounded frame of a word button and the box its word stays inside:
// clear of the frame's line and of its rounded ends.
QRectF WordFrame(QSize size) { return QRectF(3, 3, size.width() - 6, size.height() - 6); }
// The inset grows with height to clear the rounded ends. For 300x96, inset = 96 / 8 + 6 = 18, so
// the frame (3, 3, 294x90) gives a text box at (21, 7) of 258x82.
QRectF WordTextBox(QSize size) {
  const qreal inset = size.height() / 8.0 + 6;
  return WordFrame(size).adjusted(inset, 4, -inset, -4);
}
// In integer maths, 40% of the height: 96 gives 38 and 150 gives 60.
int WordLargest(QSize size) { return size.height() * 2 / 5; }

void PaintWordFrame(QPainter& p, QSize size, ButtonLook look) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = WordFrame(size);
  QPainterPath path;
  // The corner radius is a quarter of the height, 24 for a 96-tall button.
  path.addRoundedRect(frame, size.height() / 4.0, size.height() / 4.0);
  Fill(p, path, frame, look);
}

Picture WordPicture(QSize size, std::string_view word, ButtonLook look) {
  Picture pic = Blank(size);
  QPainter p(&pic.pixmap);
  PaintWordFrame(p, size, look);
  Word(pic, p, WordTextBox(size), word, WordLargest(size), look, WordButton::kTextFlags);
  return pic;
}

// The list's mark of a locked catalog selection, a gold padlock (other
// songs have none).
constexpr QSize kPadlockSize{22, 22};
Picture Padlock() {
  Picture pic = Blank(kPadlockSize);
  QPainter p(&pic.pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor dark(150, 100, 0), light(255, 200, 60);
  p.setPen(QPen(dark, 2.5));
  p.setBrush(Qt::NoBrush);
  // The shackle is the top half of a 10x12 ellipse (Qt angles count sixteenths of a degree), and
  // its legs run down to the body at y 10.
  p.drawArc(QRectF(6, 2, 10, 12), 0, 180 * 16);
  p.drawLine(QPointF(6, 8), QPointF(6, 11));
  p.drawLine(QPointF(16, 8), QPointF(16, 11));
  p.setPen(QPen(dark, 1.5));
  p.setBrush(light);
  p.drawRoundedRect(QRectF(3, 10, 16, 11), 2, 2);
  p.setBrush(dark);
  p.drawEllipse(QPointF(11, 15), 1.8, 1.8);
  return pic;
}

using Drawer = Picture (*)();

struct Entry {
  QSize size;
  Drawer draw;
};

// Each use makes a captureless lambda, which converts to a Drawer pointer; the looks given are
// BACK, RESET and NEXT, in that order.
#define NAV(set_word, b, r, n) \
  [] { return NavBarPicture(set_word, ButtonLook::b, ButtonLook::r, ButtonLook::n); }

const std::map<std::string, Entry, std::less<>>& Table() {
  // Keys carry no '~'. With std::less<>, find can take a string_view without building a string.
  // The names match the numbers NavBar::picture() produces, which never include 8.
  static const std::map<std::string, Entry, std::less<>> table = {
      {"nav1.bmp", {kNavSize, NAV("NEXT", Normal, Normal, Normal)}},
      {"nav2.bmp", {kNavSize, NAV("NEXT", Normal, Normal, Greyed)}},
      {"nav3.bmp", {kNavSize, NAV("NEXT", Normal, Normal, Highlighted)}},
      {"nav4.bmp", {kNavSize, NAV("NEXT", Highlighted, Normal, Normal)}},
      {"nav5.bmp", {kNavSize, NAV("NEXT", Normal, Highlighted, Normal)}},
      {"nav6.bmp", {kNavSize, NAV("NEXT", Highlighted, Normal, Greyed)}},
      {"nav7.bmp", {kNavSize, NAV("NEXT", Normal, Highlighted, Greyed)}},
      {"nav9.bmp", {kNavSize, NAV("SEND", Normal, Normal, Normal)}},
      {"nav10.bmp", {kNavSize, NAV("SEND", Normal, Normal, Highlighted)}},
      {"nav11.bmp", {kNavSize, NAV("SEND", Highlighted, Normal, Normal)}},
      {"nav12.bmp", {kNavSize, NAV("SEND", Normal, Highlighted, Normal)}},
      {"nav13.bmp", {kNavSize, NAV("AGREE", Normal, Normal, Normal)}},
      {"nav14.bmp", {kNavSize, NAV("AGREE", Normal, Normal, Highlighted)}},
      {"nav15.bmp", {kNavSize, NAV("AGREE", Normal, Highlighted, Normal)}},
      {"nav16.bmp", {kNavSize, NAV("AGREE", Highlighted, Normal, Normal)}},
      {"pitchup.bmp", {kPitchSize, [] { return Arrow(true, ButtonLook::Normal); }}},
      {"pitchup2.bmp", {kPitchSize, [] { return Arrow(true, ButtonLook::Highlighted); }}},
      {"pitchdown.bmp", {kPitchSize, [] { return Arrow(false, ButtonLook::Normal); }}},
      {"pitchdown2.bmp", {kPitchSize, [] { return Arrow(false, ButtonLook::Highlighted); }}},
      {"endsession.bmp",
       {kButtonSize, [] { return WordPicture(kButtonSize, "FINISHED", ButtonLook::Normal); }}},
      {"anotherrequest.bmp",
       {kButtonSize, [] { return WordPicture(kButtonSize, "ANOTHER SONG", ButtonLook::Normal); }}},
      {"logo.bmp", {QSize(420, 150), &Logo}},
      {"padlockicon1.gif", {kPadlockSize, &Padlock}},
      // The profile question's answers: the word large and clear, green
      // under the pointer.
      {"buttonframeyes.bmp", {kAnswerSize, [] { return WordPicture(kAnswerSize, "YES", ButtonLook::Normal); }}},
      {"buttonframeyesgreen.bmp",
       {kAnswerSize, [] { return WordPicture(kAnswerSize, "YES", ButtonLook::Green); }}},
      {"buttonframeno.bmp", {kAnswerSize, [] { return WordPicture(kAnswerSize, "NO", ButtonLook::Normal); }}},
      {"buttonframenogreen.bmp",
       {kAnswerSize, [] { return WordPicture(kAnswerSize, "NO", ButtonLook::Green); }}},
  };
  return table;
}

#undef NAV

std::string_view Bare(std::string_view name) {
  // Strips one leading '~', so "~nav1.bmp" and "nav1.bmp" find the same entry.
  if (!name.empty() && name.front() == '~') name.remove_prefix(1);
  return name;
}

}  // namespace

const std::vector<PictureInfo>& BuiltInPictures() {
  static const std::vector<PictureInfo> list = [] {
    std::vector<PictureInfo> out;
    // Names are listed with '~' in the map's sorted order, so "~nav10.bmp" comes before
    // "~nav2.bmp".
    for (const auto& [name, entry] : Table()) out.push_back({"~" + name, entry.size});
    return out;
  }();
  return list;
}

QPixmap DrawPicture(std::string_view name) {
  auto it = Table().find(Bare(name));
  // An unknown name gives a null pixmap.
  if (it == Table().end()) return {};
  // The drawer runs on every call; NavBar keeps its own cache.
  return it->second.draw().pixmap;
}

std::vector<DrawnText> PictureTexts(std::string_view name) {
  auto it = Table().find(Bare(name));
  if (it == Table().end()) return {};
  return it->second.draw().texts;
}

void PaintScreenBackdrop(QPainter& p, const QRect& area) {
  QLinearGradient g(0, area.top(), 0, area.bottom());
  g.setColorAt(0, QColor(14, 22, 40));
  g.setColorAt(1, QColor(34, 52, 86));
  p.fillRect(area, g);
}

QPixmap DrawWordButton(QSize size, std::string_view word, ButtonLook look) {
  return WordPicture(size, word, look).pixmap;
}

QPixmap LoadPicture(std::string_view name, QSize fit) {
  QPixmap pm;
  if (!name.empty() && name.front() == '~') {
    pm = DrawPicture(name);
  } else {
    pm.load(QString::fromUtf8(Cp1252ToUtf8(name)));
  }
  // Pictures are only ever shrunk. One within `fit`, or any picture when fit is invalid, keeps its
  // size; larger ones scale with their aspect ratio, so 840x300 fitted to 420x150 becomes 420x150
  // and 600x150 becomes 420x105.
  if (!pm.isNull() && fit.isValid() && (pm.width() > fit.width() || pm.height() > fit.height())) {
    pm = pm.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return pm;
}

QPixmap LoadLogo(std::string_view logo_setting, QSize fit) {
  QPixmap pm;
  // A setting that is blank after Clip, or one that fails to load, falls back to the built-in
  // logo.
  if (!Clip(logo_setting).empty()) pm = LoadPicture(logo_setting, fit);
  if (pm.isNull()) pm = LoadPicture("~logo.bmp", fit);
  return pm;
}

namespace {

// Makes an icon-only, borderless button fixed to the pixmap's size, one that never takes focus.
QPushButton* FlatButton(const QPixmap& pm, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setIcon(QIcon(pm));
  b->setIconSize(pm.size());
  b->setFixedSize(pm.size());
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet("QPushButton { border: none; background: transparent; }");
  return b;
}

}  // namespace

WordButton::WordButton(const QString& word, QSize size, QWidget* parent) : QPushButton(word, parent) {
  setFixedSize(size);
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
  // Fitting at construction gives the button its font before its first paint.
  Fit();
}

QRect WordButton::TextBox() const { return WordTextBox(size()).toAlignedRect(); }

void WordButton::Fit() {
  const QFont font = FittingFont(text(), ScreenFont(WordLargest(size())), TextBox(), kTextFlags,
                                 WordLargest(size()));
  // The font is set only when the fitted one differs.
  if (font != this->font()) setFont(font);
}

void WordButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  // The text box and the largest size both depend on the button's size, so the word is refitted
  // after every resize.
  Fit();
}

void WordButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintWordFrame(p, size(), ButtonLook::Normal);
  // A keyboard kiosk has no pointer: the button that Space and Enter
  // would choose wears a yellow frame.
  if (hasFocus()) PaintFocusFrame(p, size());
  p.setFont(font());
  p.setPen(Colours(ButtonLook::Normal).text);
  // The word is drawn in the same box with the same flags as WordPicture uses, so live and drawn
  // buttons match.
  p.drawText(TextBox(), kTextFlags, text());
}

void PaintFocusFrame(QPainter& p, QSize size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The focus frame sits one pixel inside the word frame, with the same corner radius, 4 pixels
  // wide.
  const QRectF frame = WordFrame(size).adjusted(1, 1, -1, -1);
  p.setPen(QPen(kFocusFrame, 4));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, size.height() / 4.0, size.height() / 4.0);
  p.restore();
}

QPushButton* WordPictureButton(const char* word, QSize size, QWidget* parent) {
  return new WordButton(QString::fromUtf8(Cp1252ToUtf8(word)), size, parent);
}

void TakeKeyboardFocus(QPushButton* b) {
  b->setFocusPolicy(Qt::StrongFocus);
  b->setAutoDefault(true);  // Enter chooses it, as Space does
  // The border is always 4 pixels and only its colour changes on focus, so moving the focus never
  // changes a button's layout.
  b->setStyleSheet(QStringLiteral("QPushButton { border: 4px solid transparent; border-radius: 14px; "
                                  "background: transparent; } QPushButton:focus { border-color: %1; }")
                       .arg(kFocusFrame.name()));
}

void MatchWordSizes(const std::vector<QPushButton*>& buttons) {
  // A smallest of 0 means no button has been seen yet. Every button ends at the smallest pixel
  // size found: sizes 38, 30 and 34 all become 30. An empty list does nothing.
  int smallest = 0;
  for (QPushButton* b : buttons) {
    const int pixels = b->font().pixelSize();
    if (smallest == 0 || pixels < smallest) smallest = pixels;
  }
  for (QPushButton* b : buttons) {
    if (b->font().pixelSize() == smallest) continue;
    QFont font = b->font();
    font.setPixelSize(smallest);
    b->setFont(font);
  }
}

QPushButton* PictureButton(const std::string& picture, QWidget* parent) {
  QPushButton* b = FlatButton(DrawPicture(picture), parent);
  // The object name is the picture name as passed, including any '~'.
  b->setObjectName(QString::fromStdString(picture));
  return b;
}

}  // namespace quillmar::kiosk
