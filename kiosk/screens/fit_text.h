// Text that fits its place: every caption, prompt and message of the
// performer screens is drawn whole at 1024 by 768. A text that would not
// fit at its size is drawn smaller, down to a floor that still reads from a
// metre away; below that floor the screen must give it more room instead.
//
// The measures here are the ones the drawing uses, so whatever passes
// TextFits() is what the screen shows.
//
// GUI thread only (fonts and their metrics are the GUI thread's).
#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>

class QAbstractItemView;
class QModelIndex;

namespace quillmar::kiosk {

// The smallest text a performer screen draws, in pixels: about 5 mm on a
// 15-inch 1024 by 768 screen, which reads at a metre.
inline constexpr int kReadablePixels = 18;

// The family every performer screen draws its text in (package
// fonts-dejavu-core).
inline constexpr const char* kScreenFontFamily = "DejaVu Sans";

// A font of the screens' family at `pixels`, bold unless said otherwise.
QFont ScreenFont(int pixels, bool bold = true);

// Whether `text` drawn in `font` with `flags` (alignment, Qt::TextWordWrap)
// fits inside `box` whole: no line wider than the box, no word broken or
// cut, all lines within its height. Rich text (`rich`) is laid out as a
// label lays it out, wrapped at the box's width, with `font` as its
// default.
bool TextFits(const QString& text, const QFont& font, const QRect& box, int flags, bool rich = false);

// The largest pixel size from `largest` down to `smallest` at which `text`
// fits `box`; `smallest` when none does.
int FittingPixels(const QString& text, QFont font, const QRect& box, int flags, int largest,
                  int smallest = kReadablePixels, bool rich = false);

// `font` at the fitting size for `text` in `box`; where not even the
// smallest size fits, the family's narrower cut at the size that fits.
QFont FittingFont(const QString& text, const QFont& font, const QRect& box, int flags, int largest,
                  int smallest = kReadablePixels, bool rich = false);

// Where a push button draws its caption: its contents rectangle as the
// style lays it out, less a margin that keeps letters off the edges.
QRect ButtonTextBox(const QPushButton& button);

// Gives `button` the largest font of its family and weight, up to
// `largest` pixels, at which its caption fits. Call again when the caption
// or the size changes.
void FitButtonText(QPushButton& button, int largest);

// Where a list cell's text is drawn: the cell less the margins the list
// keeps and the room of the cell's icon.
QRect CellTextBox(const QAbstractItemView& list, const QModelIndex& cell);
// The font a list cell draws in: its own, else the list's.
QFont CellFont(const QAbstractItemView& list, const QModelIndex& cell);
// How a list cell lays out its text.
int CellTextFlags(const QModelIndex& cell);

// Gives `cell` of `list` the largest font, up to `largest` pixels, at which
// its text fits.
void FitCellText(QAbstractItemView& list, const QModelIndex& cell, int largest);

// A label whose text shrinks to fit its rectangle, from the size it was
// given down to the readable floor. Word wrap, alignment and colour are the
// label's own; the size is chosen whenever it is drawn, so a text set later
// fits too. The label's font() is the size it draws at.
class FitLabel : public QLabel {
  Q_OBJECT

 public:
  FitLabel(const QString& text, const QFont& largest, QWidget* parent);

  // The size it draws at for its text now (the size of font() once drawn).
  QFont FittedFont() const;
  // The rectangle its text is laid out in, and how.
  QRect TextBox() const;
  int TextFlags() const;
  bool IsRich() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont largest_;
};

}  // namespace quillmar::kiosk
