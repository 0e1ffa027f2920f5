/*
 * Provides a rich-text editor for the kiosk's notice: a QTextEdit under three toolbars. Each
 * toolbar action takes its label as its object name, so action() can find it again. Formatting
 * goes through Merge, SetList and Indent. ShowFormat mirrors the cursor's format back into the
 * checkable actions and the font combos on every cursor or format change. Load and Html convert
 * through the notice_html functions, and changed() reports the document's modified flag.
 */
#include "kiosk/setup/notice_editor.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolBar>
#include <QVBoxLayout>

#include "kiosk/setup/notice_html.h"
#include "platform/message_box.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/qt_text.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

struct ListStyleName {
  const char* name;
  QTextListFormat::Style style;
};
// Each combo item stores its style as int data, which SetList and the combo's handler read back.
constexpr ListStyleName kListStyles[] = {
    {"Disc", QTextListFormat::ListDisc},          {"Circle", QTextListFormat::ListCircle},
    {"Square", QTextListFormat::ListSquare},      {"1. 2. 3.", QTextListFormat::ListDecimal},
    {"a. b. c.", QTextListFormat::ListLowerAlpha}, {"A. B. C.", QTextListFormat::ListUpperAlpha},
    {"i. ii. iii.", QTextListFormat::ListLowerRoman}, {"I. II. III.", QTextListFormat::ListUpperRoman},
};


// Every style except the three bullet shapes counts as numbered: decimal, letters and roman
// numerals.
bool Numbered(QTextListFormat::Style s) {
  return s != QTextListFormat::ListDisc && s != QTextListFormat::ListCircle &&
         s != QTextListFormat::ListSquare;
}

}  // namespace

NoticeEditor::NoticeEditor(QWidget* parent) : QWidget(parent) {
  AssertInGuiThread();
  // Open and Save call whatever these members hold when they run. A different picker can therefore
  // be assigned after construction.
  open_file_name = [](QWidget* w, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(w, caption, QString(), filter);
  };
  save_file_name = [](QWidget* w, const QString& caption, const QString& filter) {
    return QFileDialog::getSaveFileName(w, caption, QString(), filter);
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* file_bar = new QToolBar(this);
  auto* paragraph_bar = new QToolBar(this);
  auto* format_bar = new QToolBar(this);
  for (QToolBar* bar : {file_bar, paragraph_bar, format_bar}) {
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setIconSize(QSize(16, 16));
    layout->addWidget(bar);
  }
  text_ = new QTextEdit(this);
  text_->setObjectName("NoticeText");
  text_->setAcceptRichText(true);
  layout->addWidget(text_, 1);

  Add(file_bar, "New", "Empty the notice", [this] { New(); });
  Add(file_bar, "Open", "Open a notice from a file", [this] { Open(); });
  Add(file_bar, "Save", "Save the notice to a file", [this] { Save(); });
  Add(file_bar, "Print", "Print the notice", [this] { Print(); });
  file_bar->addSeparator();
  Add(file_bar, "Find", "Find text", [this] { Find(); });
  Add(file_bar, "Replace", "Find and replace text", [this] { Replace(); });
  file_bar->addSeparator();
  Add(file_bar, "Cut", "Cut", [this] { text_->cut(); });
  Add(file_bar, "Copy", "Copy", [this] { text_->copy(); });
  Add(file_bar, "Paste", "Paste", [this] { text_->paste(); });
  file_bar->addSeparator();
  Add(file_bar, "Undo", "Undo", [this] { text_->undo(); });
  Add(file_bar, "Redo", "Redo", [this] { text_->redo(); });
  paragraph_bar->addWidget(new QLabel("Tabs:", paragraph_bar));
  tabs_ = new QSpinBox(paragraph_bar);
  tabs_->setToolTip("Tab stop distance (pixels)");
  // The tab stop distance runs from 8 to 400 pixels. It starts at the text edit's own current
  // distance.
  tabs_->setRange(8, 400);
  tabs_->setValue(static_cast<int>(text_->tabStopDistance()));
  connect(tabs_, &QSpinBox::valueChanged, this, [this](int px) { text_->setTabStopDistance(px); });
  paragraph_bar->addWidget(tabs_);
  paragraph_bar->addSeparator();
  Add(paragraph_bar, "Outdent", "Decrease the paragraph indent", [this] { Indent(-1); });
  Add(paragraph_bar, "Indent", "Increase the paragraph indent", [this] { Indent(1); });
  paragraph_bar->addSeparator();

  auto* aligns = new QActionGroup(this);
  const struct {
    const char* name;
    Qt::Alignment align;
  } kAligns[] = {{"Left", Qt::AlignLeft | Qt::AlignAbsolute},
                 {"Center", Qt::AlignHCenter},
                 {"Right", Qt::AlignRight | Qt::AlignAbsolute},
                 {"Justify", Qt::AlignJustify}};
  for (const auto& a : kAligns) {
    Qt::Alignment align = a.align;
    aligns->addAction(Add(paragraph_bar, a.name, QString(a.name) + " alignment",
                          [this, align] { text_->setAlignment(align); }, true));
  }
  paragraph_bar->addSeparator();
  // Triggered fires after a checkable action has toggled, so isChecked() already gives the new
  // state.
  Add(paragraph_bar, "Bullets", "Bulleted list", [this] { SetList(action("Bullets")->isChecked(), false); }, true);
  Add(paragraph_bar, "Numbering", "Numbered list",
      [this] { SetList(action("Numbering")->isChecked(), true); }, true);
  list_style_ = new QComboBox(paragraph_bar);
  list_style_->setToolTip("Bullet style");
  for (const auto& s : kListStyles) list_style_->addItem(s.name, static_cast<int>(s.style));
  // Choosing a style always turns a list on. Whether it is numbered follows from the chosen style.
  connect(list_style_, &QComboBox::activated, this, [this](int) {
    auto style = static_cast<QTextListFormat::Style>(list_style_->currentData().toInt());
    SetList(true, Numbered(style));
  });
  paragraph_bar->addWidget(list_style_);

  font_ = new QFontComboBox(format_bar);
  font_->setToolTip("Font");
  font_->setMaximumWidth(200);
  connect(font_, &QFontComboBox::textActivated, this, [this](const QString& family) {
    QTextCharFormat f;
    f.setFontFamilies({family});
    Merge(f);
  });
  format_bar->addWidget(font_);
  size_ = new QComboBox(format_bar);
  size_->setToolTip("Font size");
  for (int pt : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) {
    size_->addItem(QString::number(pt));
  }
  connect(size_, &QComboBox::textActivated, this, [this](const QString& pt) {
    QTextCharFormat f;
    f.setFontPointSize(pt.toDouble());
    Merge(f);
  });
  format_bar->addWidget(size_);
  charset_ = new QComboBox(format_bar);
  charset_->setToolTip("Character set (the fonts offered)");
  for (QFontDatabase::WritingSystem ws : QFontDatabase::writingSystems()) {
    charset_->addItem(QFontDatabase::writingSystemName(ws), static_cast<int>(ws));
  }
  // The chosen writing system limits the fonts the font combo offers.
  connect(charset_, &QComboBox::activated, this, [this](int) {
    font_->setWritingSystem(static_cast<QFontDatabase::WritingSystem>(charset_->currentData().toInt()));
  });
  format_bar->addWidget(charset_);
  format_bar->addSeparator();
  Add(format_bar, "Bold", "Bold", [this] {
    QTextCharFormat f;
    f.setFontWeight(action("Bold")->isChecked() ? QFont::Bold : QFont::Normal);
    Merge(f);
  }, true);
  Add(format_bar, "Italic", "Italic", [this] {
    QTextCharFormat f;
    f.setFontItalic(action("Italic")->isChecked());
    Merge(f);
  }, true);
  Add(format_bar, "Underline", "Underline", [this] {
    QTextCharFormat f;
    f.setFontUnderline(action("Underline")->isChecked());
    Merge(f);
  }, true);
  Add(format_bar, "Color", "Font colour", [this] {
    // getColor returns an invalid colour on Cancel, so Cancel leaves the text unchanged.
    QColor c = QColorDialog::getColor(text_->textColor(), this, "Font Colour");
    if (!c.isValid()) return;
    QTextCharFormat f;
    f.setForeground(c);
    Merge(f);
  });
  Add(format_bar, "Highlight", "Highlight colour", [this] {
    QColor c = QColorDialog::getColor(Qt::yellow, this, "Highlight Colour");
    if (!c.isValid()) return;
    QTextCharFormat f;
    f.setBackground(c);
    Merge(f);
  });

  // Both signals refresh the toolbars. Moving the cursor and changing the format can each alter
  // what it shows.
  connect(text_, &QTextEdit::cursorPositionChanged, this, [this] { ShowFormat(); });
  connect(text_, &QTextEdit::currentCharFormatChanged, this, [this] { ShowFormat(); });
  ShowFormat();
}

QAction* NoticeEditor::Add(QToolBar* bar, const QString& name, const QString& tip,
                           const std::function<void()>& run, bool checkable) {
  // The label doubles as the object name, and action() relies on that. The labels used here are
  // distinct, so each lookup finds its own action.
  QAction* a = bar->addAction(name);
  a->setObjectName(name);
  a->setToolTip(tip);
  a->setCheckable(checkable);
  connect(a, &QAction::triggered, this, [run] { run(); });
  return a;
}

QAction* NoticeEditor::action(const QString& name) const {
  return findChild<QAction*>(name);
}

// Loading clears the modified flag, so changed() stays false until the user edits the text.
void NoticeEditor::Load(std::string_view cp1252) {
  LoadNotice(*text_->document(), cp1252);
  text_->document()->setModified(false);
  ShowFormat();
}

bool NoticeEditor::changed() const { return text_->document()->isModified(); }

std::string NoticeEditor::Html() const { return NoticeHtml(*text_->document()); }

// With no selection, the format goes to the word under the cursor. Merging into the current char
// format as well makes text typed next use it.
void NoticeEditor::Merge(const QTextCharFormat& format) {
  QTextCursor cursor = text_->textCursor();
  if (!cursor.hasSelection()) cursor.select(QTextCursor::WordUnderCursor);
  cursor.mergeCharFormat(format);
  text_->mergeCurrentCharFormat(format);
}

void NoticeEditor::SetList(bool on, bool numbered) {
  QTextCursor cursor = text_->textCursor();
  // One edit block makes the whole list change a single undo step.
  cursor.beginEditBlock();
  if (!on) {
    if (QTextList* list = cursor.currentList()) {
      QTextBlockFormat bf = cursor.blockFormat();
      // Removing the block from the list keeps its text. Clearing the object index and the indent
      // then returns it to a plain paragraph.
      list->remove(cursor.block());
      bf.setObjectIndex(-1);
      bf.setIndent(0);
      cursor.setBlockFormat(bf);
    }
  } else {
    auto style = static_cast<QTextListFormat::Style>(list_style_->currentData().toInt());
    // The combo's style is used only when it is the requested kind. Otherwise the list falls back
    // to Decimal or Disc; for example, the combo on "Circle" plus Numbering gives 1. 2. 3.
    if (numbered != Numbered(style)) {
      style = numbered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
    }
    QTextListFormat lf;
    if (QTextList* list = cursor.currentList()) lf = list->format();
    lf.setStyle(style);
    // An existing list keeps its format and changes only its style. A list without indent gets 1,
    // so its markers stand off the margin.
    if (lf.indent() == 0) lf.setIndent(1);
    if (QTextList* list = cursor.currentList()) {
      list->setFormat(lf);
    } else {
      cursor.createList(lf);
    }
  }
  cursor.endEditBlock();
  ShowFormat();
}

void NoticeEditor::Indent(int step) {
  QTextCursor cursor = text_->textCursor();
  QTextBlockFormat bf = cursor.blockFormat();
  // Outdenting at indent 0 stays at 0.
  bf.setIndent(std::max(0, bf.indent() + step));
  cursor.setBlockFormat(bf);
}

void NoticeEditor::Find() {
  bool ok = false;
  QString what = QInputDialog::getText(this, "Find", "Find what:", QLineEdit::Normal,
                                       text_->textCursor().selectedText(), &ok);
  if (!ok || what.isEmpty()) return;
  // The search runs forward from the cursor first. On a miss it restarts from the document's
  // start, so a match above the cursor is still found.
  if (text_->find(what)) return;
  QTextCursor start = text_->textCursor();
  start.movePosition(QTextCursor::Start);
  text_->setTextCursor(start);
  if (!text_->find(what)) {
    ShowMessage("Cannot find \"" + FromQt(what) + "\".", "Find", MessageIcon::Information);
  }
}

// Returns the number of replacements, and 0 for empty search text. Each search resumes after the
// inserted text, so a replacement that contains the search text is not matched again. For example,
// "a" to "aa" in "a a" makes 2 replacements and gives "aa aa". The default find flags ignore
// letter case. One edit block makes the whole pass undo at once.
int NoticeEditor::ReplaceAll(const QString& find, const QString& replace) {
  if (find.isEmpty()) return 0;
  QTextDocument* doc = text_->document();
  QTextCursor edit(doc);
  edit.beginEditBlock();
  int count = 0;
  QTextCursor hit = doc->find(find, 0);
  while (!hit.isNull()) {
    hit.insertText(replace);
    ++count;
    hit = doc->find(find, hit.position());
  }
  edit.endEditBlock();
  return count;
}

void NoticeEditor::Replace() {
  bool ok = false;
  QString what = QInputDialog::getText(this, "Find and Replace", "Find what:", QLineEdit::Normal,
                                       text_->textCursor().selectedText(), &ok);
  if (!ok || what.isEmpty()) return;
  QString with = QInputDialog::getText(this, "Find and Replace", "Replace with:",
                                       QLineEdit::Normal, QString(), &ok);
  // Cancel on the second dialog stops the replace. An empty replacement is accepted and deletes
  // every match.
  if (!ok) return;
  int n = ReplaceAll(what, with);
  ShowMessage(std::to_string(n) + " replacement(s) made.", "Find and Replace",
              MessageIcon::Information);
}

void NoticeEditor::Open() {
  QString name = open_file_name(this, "Open Notification Text",
                                "Notification Text (*.htm *.html *.txt);;All Files (*)");
  if (name.isEmpty()) return;
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowMessage("ERROR: Unable to open " + FromQt(name) + ": " +
                    FromQt(file.errorString()),
                "", MessageIcon::Exclamation);
    return;
  }
  // The file is read as UTF-8. Qt::mightBeRichText guesses whether it is HTML or plain text.
  QString content = QString::fromUtf8(file.readAll());
  if (Qt::mightBeRichText(content)) {
    text_->setHtml(content);
  } else {
    text_->setPlainText(content);
  }
  // The opened text counts as an unsaved change, so changed() reports it.
  text_->document()->setModified(true);
}

void NoticeEditor::Save() {
  QString name = save_file_name(this, "Save Notification Text", "Notification Text (*.htm *.html)");
  if (name.isEmpty()) return;
  QFile file(name);
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  // Each step runs only if the last one succeeded, so the error text comes from the step that
  // failed.
  if (ok) ok = file.write(text_->toHtml().toUtf8()) >= 0;
  if (ok) ok = file.flush();
  if (!ok) {
    ShowMessage("ERROR: Unable to save " + FromQt(name) + ": " +
                    FromQt(file.errorString()),
                "", MessageIcon::Exclamation);
  }
}

void NoticeEditor::Print() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle("Print Notification Text");
  // Printing happens only if the dialog is accepted.
  if (dialog.exec() == QDialog::Accepted) text_->print(&printer);
}

void NoticeEditor::New() {
  text_->clear();
  // A new notice starts centred and unmodified, then tells on_new if one is set.
  text_->setAlignment(Qt::AlignHCenter);
  text_->document()->setModified(false);
  if (on_new) on_new();
}

void NoticeEditor::ShowFormat() {
  if (!action("Bold")) return;  // still being built
  QTextCharFormat f = text_->currentCharFormat();
  action("Bold")->setChecked(f.fontWeight() >= QFont::Bold);
  action("Italic")->setChecked(f.fontItalic());
  action("Underline")->setChecked(text_->fontUnderline());
  Qt::Alignment a = text_->alignment();
  const bool centre = a.testFlag(Qt::AlignHCenter);
  const bool right = a.testFlag(Qt::AlignRight);
  const bool justify = a.testFlag(Qt::AlignJustify);
  action("Center")->setChecked(centre);
  action("Right")->setChecked(right);
  action("Justify")->setChecked(justify);
  // Left is checked only when none of the other three flags is set.
  action("Left")->setChecked(!centre && !right && !justify);
  QTextList* list = text_->textCursor().currentList();
  bool numbered = list && Numbered(list->format().style());
  action("Bullets")->setChecked(list && !numbered);
  action("Numbering")->setChecked(numbered);
  QFont font = f.font();
  font_->setCurrentFont(font);
  // The point size is rounded half up, so 10.5 pt shows as 11.
  size_->setCurrentText(QString::number(static_cast<int>(font.pointSizeF() + 0.5)));
}

}  // namespace quillmar::kiosk
