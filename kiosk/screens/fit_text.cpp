#include "kiosk/screens/fit_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QAbstractItemView>
#include <algorithm>

#include "platform/qt/gui_thread.h"

namespace quillmar::kiosk {
namespace {

// Sizes are chosen for a box a little smaller than the real one: the X
// server's font rendering and the off-screen one round glyph widths a
// little differently, and a text chosen to fit the smaller box fits the
// real one under either.
constexpr int kSlack = 2;

// The width of the narrower cut, in percent of the normal one.
constexpr int kNarrowStretch = QFont::SemiCondensed;

// Keeps the letters of a caption off its button's edges.
constexpr int kButtonMargin = 3;
// A list keeps its text this far from the cell's edges, somewhat more than
// the list itself takes.
constexpr int kCellMargin = 6;

}  // namespace

QFont ScreenFont(int pixels, bool bold) {
  QFont font(kScreenFontFamily);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

bool TextFits(const QString& text, const QFont& font, const QRect& box, int flags, bool rich) {
  if (text.isEmpty()) return true;
  if (box.width() <= 0 || box.height() <= 0) return false;
  if (rich) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setHtml(text);
    document.setTextWidth(box.width());
    // The widest word or picture must fit too: the document breaks lines
    // only between words.
    return document.idealWidth() <= box.width() && document.size().height() <= box.height();
  }
  const QFontMetrics metrics(font);
  // Laid out as the painter lays it out: a word wider than the box is not
  // broken (only Qt::TextWrapAnywhere breaks words), so it shows up here
  // as a line wider than the box.
  const QRect used = metrics.boundingRect(box, flags, text);
  return used.width() <= box.width() && used.height() <= box.height();
}

int FittingPixels(const QString& text, QFont font, const QRect& box, int flags, int largest, int smallest,
                  bool rich) {
  const QRect inner = box.adjusted(kSlack, 0, -kSlack, 0);
  for (int pixels = largest; pixels > smallest; --pixels) {
    font.setPixelSize(pixels);
    if (TextFits(text, font, inner, flags, rich)) return pixels;
  }
  return std::min(largest, smallest);
}

QFont FittingFont(const QString& text, const QFont& font, const QRect& box, int flags, int largest, int smallest,
                  bool rich) {
  QFont fitted = font;
  fitted.setPixelSize(FittingPixels(text, font, box, flags, largest, smallest, rich));
  const QRect inner = box.adjusted(kSlack, 0, -kSlack, 0);
  if (TextFits(text, fitted, inner, flags, rich)) return fitted;
  // Not even the floor fits: the family's narrower cut (package
  // fonts-dejavu-extra) takes a tenth less room at the same height.
  QFont narrow = font;
  narrow.setStretch(kNarrowStretch);
  narrow.setPixelSize(FittingPixels(text, narrow, box, flags, largest, smallest, rich));
  return TextFits(text, narrow, inner, flags, rich) ? narrow : fitted;
}

QRect ButtonTextBox(const QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
  const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  return contents.adjusted(kButtonMargin, 0, -kButtonMargin, 0);
}

void FitButtonText(QPushButton& button, int largest) {
  AssertInGuiThread();
  QFont base = button.font();
  base.setStretch(QFont::AnyStretch);
  const QFont font =
      FittingFont(button.text(), base, ButtonTextBox(button), Qt::AlignCenter | Qt::TextShowMnemonic, largest);
  if (font != button.font()) button.setFont(font);
}

QRect CellTextBox(const QAbstractItemView& list, const QModelIndex& cell) {
  QRect box = list.visualRect(cell).adjusted(kCellMargin, 0, -kCellMargin, 0);
  if (cell.data(Qt::DecorationRole).isValid()) box.setLeft(box.left() + list.iconSize().width() + kCellMargin);
  return box;
}

QFont CellFont(const QAbstractItemView& list, const QModelIndex& cell) {
  const QVariant font = cell.data(Qt::FontRole);
  return font.isValid() ? font.value<QFont>() : list.font();
}

int CellTextFlags(const QModelIndex& cell) {
  const QVariant align = cell.data(Qt::TextAlignmentRole);
  const int flags = align.isValid() ? align.toInt() : static_cast<int>(Qt::AlignLeft);
  return (flags & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
}

void FitCellText(QAbstractItemView& list, const QModelIndex& cell, int largest) {
  const QFont font = FittingFont(cell.data(Qt::DisplayRole).toString(), CellFont(list, cell),
                                 CellTextBox(list, cell), CellTextFlags(cell), largest);
  list.model()->setData(cell, font, Qt::FontRole);
}

FitLabel::FitLabel(const QString& text, const QFont& largest, QWidget* parent)
    : QLabel(text, parent), largest_(largest) {
  setFont(largest_);
}

QRect FitLabel::TextBox() const {
  const int m = margin();
  return contentsRect().adjusted(m, m, -m, -m);
}

int FitLabel::TextFlags() const {
  int flags = static_cast<int>(alignment());
  if (wordWrap()) flags |= Qt::TextWordWrap;
  return flags;
}

bool FitLabel::IsRich() const {
  return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

QFont FitLabel::FittedFont() const {
  return FittingFont(text(), largest_, TextBox(), TextFlags(), largest_.pixelSize(), kReadablePixels, IsRich());
}

void FitLabel::paintEvent(QPaintEvent* event) {
  // The text may have changed since the last drawing: choose its size now,
  // before the label lays it out.
  const QFont fitted = FittedFont();
  if (fitted != font()) setFont(fitted);
  QLabel::paintEvent(event);
}

}  // namespace quillmar::kiosk
