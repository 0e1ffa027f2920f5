/*
 * Turns the rich-text notice into the compact HTML that is stored, and loads a stored notice back
 * into a document. NoticeHtml walks the document's blocks in order and writes each as a <div> or
 * <li>, opening and closing <ul>/<ol> wherever the block's list differs from the previous block's.
 * It wraps each fragment in tags with Fragment and sends all text through Escape, which keeps only
 * characters InCp1252 accepts and writes the rest as numeric references. The whole UTF-8 string is
 * converted to Windows-1252 once, at the end. LoadNotice reverses the encoding and chooses HTML or
 * plain text by looking at the content.
 */
#include "kiosk/setup/notice_html.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// Whether Windows-1252 holds the character (its 0x80-0x9F range holds
// typographic characters in place of control codes).
bool InCp1252(char32_t c) {
  // ASCII and 0xA0-0xFF are the same code points in Unicode and Windows-1252; the cases below are
  // the Unicode characters that Windows-1252 places in its 0x80-0x9F range. The C1 controls
  // U+0080-U+009F themselves return false, so U+0085, for example, is written as "&#133;".
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
  switch (c) {
    case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020:
    case 0x2021: case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152:
    case 0x017D: case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2022:
    case 0x2013: case 0x2014: case 0x02DC: case 0x2122: case 0x0161: case 0x203A:
    case 0x0153: case 0x017E: case 0x0178:
      return true;
    default:
      return false;
  }
}

// Escaped text; the result is UTF-8 that converts to Windows-1252 whole.
std::string Escape(const QString& text) {
  std::string out;
  // toUcs4 yields whole code points, so a character outside the BMP such as U+1F600 becomes one
  // reference, "&#128512;", and not two surrogate halves.
  for (char32_t c : text.toUcs4()) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case 0x2028: out += "<br>"; break;  // a line break inside a paragraph
      case 0xA0: out += "&nbsp;"; break;
      default:
        if (InCp1252(c)) {
          // Kept as UTF-8 here because NoticeHtml converts the whole string to Windows-1252 only
          // at its end.
          out += QString::fromUcs4(&c, 1).toStdString();
        } else {
          // For example, U+2605 becomes "&#9733;". Each such reference takes up to 9 of the stored
          // notice's 1000 characters.
          out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
        }
    }
  }
  return out;
}

// CSS list-style-type for the list. ListDisc and any style not listed fall through to "disc".
const char* ListStyle(QTextListFormat::Style style) {
  switch (style) {
    case QTextListFormat::ListCircle: return "circle";
    case QTextListFormat::ListSquare: return "square";
    case QTextListFormat::ListDecimal: return "decimal";
    case QTextListFormat::ListLowerAlpha: return "lower-alpha";
    case QTextListFormat::ListUpperAlpha: return "upper-alpha";
    case QTextListFormat::ListLowerRoman: return "lower-roman";
    case QTextListFormat::ListUpperRoman: return "upper-roman";
    default: return "disc";
  }
}

// Chooses between <ol> and <ul>. The opening and closing tags are both computed from the same
// list's style, so they always match.
bool Ordered(QTextListFormat::Style style) {
  return style == QTextListFormat::ListDecimal || style == QTextListFormat::ListLowerAlpha ||
         style == QTextListFormat::ListUpperAlpha || style == QTextListFormat::ListLowerRoman ||
         style == QTextListFormat::ListUpperRoman;
}

std::string BlockStyle(const QTextBlockFormat& format) {
  std::string style;
  // The mask drops the vertical flags. Left or default alignment adds nothing, so an ordinary
  // paragraph costs no style characters.
  Qt::Alignment align = format.alignment() & Qt::AlignHorizontal_Mask;
  if (align.testFlag(Qt::AlignHCenter)) {
    style += "text-align:center;";
  } else if (align.testFlag(Qt::AlignRight)) {
    style += "text-align:right;";
  } else if (align.testFlag(Qt::AlignJustify)) {
    style += "text-align:justify;";
  }
  // A Qt-specific property, which Qt's HTML import reads back when the notice is loaded. Indent 0
  // is left out.
  if (format.indent() > 0) style += "-qt-block-indent:" + std::to_string(format.indent()) + ";";
  // Returned with a leading space so the caller can paste it straight after the tag name. For
  // example, centred text with indent 1 gives ` style="text-align:center;-qt-block-indent:1;"`.
  return style.empty() ? std::string() : " style=\"" + style + "\"";
}

// QColor::name gives "#rrggbb", so any alpha is not written.
std::string ColorText(const QColor& color) { return color.name().toStdString(); }

// The fragment's text wrapped in the tags of its own formats.
std::string Fragment(const QTextFragment& fragment) {
  const QTextCharFormat f = fragment.charFormat();
  std::string style;
  // Only properties set on the fragment itself are written. Text in the document's default font
  // adds no font-family or font-size.
  if (f.hasProperty(QTextFormat::FontFamilies)) {
    QStringList families = f.fontFamilies().toStringList();
    // Only the first family is kept. It goes through Escape, so a '"' in the name cannot end the
    // style attribute.
    if (!families.isEmpty()) style += "font-family:'" + Escape(families.front()) + "';";
  }
  if (f.hasProperty(QTextFormat::FontPointSize)) {
    // Rounded to the nearest whole point: 10.5 becomes 11 and 10.4 becomes 10.
    style += "font-size:" + std::to_string(static_cast<int>(f.fontPointSize() + 0.5)) + "pt;";
  }
  if (f.foreground().style() != Qt::NoBrush) style += "color:" + ColorText(f.foreground().color()) + ";";
  if (f.background().style() != Qt::NoBrush) {
    style += "background-color:" + ColorText(f.background().color()) + ";";
  }
  std::string open;
  std::string close;
  // The close string is built by prepending, so tags nest properly. Span, bold, italic and
  // underline open as "<span ...><b><i><u>" and close as "</u></i></b></span>".
  if (!style.empty()) {
    open += "<span style=\"" + style + "\">";
    close = "</span>" + close;
  }
  // Weights below QFont::Bold, such as DemiBold, are written as normal text.
  if (f.fontWeight() >= QFont::Bold) {
    open += "<b>";
    close = "</b>" + close;
  }
  if (f.fontItalic()) {
    open += "<i>";
    close = "</i>" + close;
  }
  if (f.fontUnderline()) {
    open += "<u>";
    close = "</u>" + close;
  }
  return open + Escape(fragment.text()) + close;
}

}  // namespace

std::string NoticeHtml(const QTextDocument& document) {
  // An empty document is stored as an empty string, not as "<div><br></div>".
  if (document.isEmpty()) return {};
  std::string html;
  // The list of the previous block. A change of list closes the old element before the new one
  // opens.
  QTextList* open_list = nullptr;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextList* list = block.textList();
    if (list != open_list) {
      // Every change closes the open element, so a list inside a list is written as separate lists
      // one after another, never nested.
      if (open_list) html += Ordered(open_list->format().style()) ? "</ol>" : "</ul>";
      if (list) {
        QTextListFormat::Style s = list->format().style();
        html += std::string(Ordered(s) ? "<ol" : "<ul") + " style=\"list-style-type:" + ListStyle(s) + ";\">";
      }
      open_list = list;
    }
    std::string inner;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().isValid()) inner += Fragment(it.fragment());
    }
    // An empty paragraph gets "<br>" so its <div> still takes a line when drawn.
    if (inner.empty()) inner = "<br>";
    const char* tag = list ? "li" : "div";
    html += std::string("<") + tag + BlockStyle(block.blockFormat()) + ">" + inner + "</" + tag + ">";
  }
  if (open_list) html += Ordered(open_list->format().style()) ? "</ol>" : "</ul>";
  return Utf8ToCp1252(html);
}

void LoadNotice(QTextDocument& document, std::string_view cp1252) {
  // The stored bytes are turned into UTF-8 first, because fromStdString reads UTF-8.
  QString text = QString::fromStdString(Cp1252ToUtf8(cp1252));
  // Qt's heuristic decides the format. For example, "<b>Closed</b> today" loads as HTML and
  // "Closed today" loads as plain text.
  if (Qt::mightBeRichText(text)) {
    document.setHtml(text);
  } else {
    document.setPlainText(text);
  }
}

}  // namespace quillmar::kiosk
