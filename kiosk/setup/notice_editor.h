// The rich-text editor of the locked-selection notice: a text area with
// its toolbar (file, find, clipboard, undo, tab stops, indents, alignment,
// lists, font, size, character set, bold, italic, underline, colours).
//
// GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QAction;
class QComboBox;
class QFontComboBox;
class QSpinBox;
class QTextCharFormat;
class QTextEdit;
class QToolBar;

namespace quillmar::kiosk {

class NoticeEditor : public QWidget {
  Q_OBJECT

 public:
  explicit NoticeEditor(QWidget* parent = nullptr);

  // Shows a stored notice (Windows-1252 rich or plain text) as unchanged.
  void Load(std::string_view cp1252);
  // Whether the operator changed the text since Load or New.
  bool changed() const;
  // The notice as it would be stored (see NoticeHtml).
  std::string Html() const;

  // "New" has emptied the editor; the owner stores the empty notice.
  std::function<void()> on_new;
  // File names for "Open" and "Save" (empty: cancelled); tests replace them.
  std::function<QString(QWidget*, const QString& caption, const QString& filter)> open_file_name;
  std::function<QString(QWidget*, const QString& caption, const QString& filter)> save_file_name;

  // Replaces every occurrence; returns how many.
  int ReplaceAll(const QString& find, const QString& replace);

  QTextEdit* text() const { return text_; }
  // The toolbar's actions and boxes by name ("New", "Bold", "Center", ...).
  QAction* action(const QString& name) const;
  QComboBox* size_box() const { return size_; }
  QFontComboBox* font_box() const { return font_; }
  QComboBox* charset_box() const { return charset_; }
  QComboBox* list_style_box() const { return list_style_; }
  QSpinBox* tab_stop_box() const { return tabs_; }

 private:
  QAction* Add(QToolBar* bar, const QString& name, const QString& tip,
               const std::function<void()>& run, bool checkable = false);
  void Merge(const QTextCharFormat& format);
  void SetList(bool on, bool numbered);
  void Indent(int step);
  void Find();
  void Replace();
  void Open();
  void Save();
  void Print();
  void New();
  void ShowFormat();

  QTextEdit* text_;
  QFontComboBox* font_;
  QComboBox* size_;
  QComboBox* charset_;
  QComboBox* list_style_;
  QSpinBox* tabs_;
};

}  // namespace quillmar::kiosk
