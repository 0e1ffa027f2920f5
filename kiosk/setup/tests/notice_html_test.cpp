// The notice's compact rich text: what the editor formats survives the
// store and comes back in the editor (and in the kiosk's labels, which
// read the same HTML).
#include "kiosk/setup/notice_html.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

QTextCharFormat FormatAt(QTextDocument& doc, const QString& word) {
  QTextCursor c = doc.find(word);
  EXPECT_FALSE(c.isNull()) << word.toStdString();
  // The format of the word's last character.
  return c.charFormat();
}

TEST(NoticeHtmlTest, FormatsSurviveTheStore) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextBlockFormat centre;
  centre.setAlignment(Qt::AlignHCenter);
  c.setBlockFormat(centre);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  c.insertText("Locked", bold);
  c.insertText(" song", QTextCharFormat());
  QTextBlockFormat indented;
  indented.setIndent(2);
  c.insertBlock(indented);
  QTextCharFormat fancy;
  fancy.setFontItalic(true);
  fancy.setFontUnderline(true);
  fancy.setFontPointSize(18);
  fancy.setFontFamilies({"DejaVu Serif"});
  fancy.setForeground(QColor("#ff0000"));
  fancy.setBackground(QColor("#ffff00"));
  c.insertText("Ask <the> host & \"crew\"", fancy);
  c.insertBlock(QTextBlockFormat(), QTextCharFormat());
  QTextListFormat numbers;
  numbers.setStyle(QTextListFormat::ListUpperRoman);
  c.createList(numbers);
  c.insertText("first");
  c.insertBlock();
  c.insertText("second");
  c.insertBlock(QTextBlockFormat(), QTextCharFormat());
  c.insertText(QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac \xe2\x98\x85"));  // é € ★

  const std::string html = NoticeHtml(doc);
  ASSERT_LE(html.size(), kNoticeTextWidth);

  QTextDocument back;
  LoadNotice(back, html);
  ASSERT_EQ(back.toPlainText(), doc.toPlainText()) << html;
  EXPECT_TRUE(back.begin().blockFormat().alignment().testFlag(Qt::AlignHCenter)) << html;
  EXPECT_GE(FormatAt(back, "Locked").fontWeight(), QFont::Bold);
  EXPECT_LT(FormatAt(back, "song").fontWeight(), QFont::Bold);
  EXPECT_EQ(back.begin().next().blockFormat().indent(), 2) << html;
  QTextCharFormat f = FormatAt(back, "crew");
  EXPECT_TRUE(f.fontItalic());
  EXPECT_TRUE(f.fontUnderline());
  EXPECT_EQ(f.fontPointSize(), 18);
  EXPECT_EQ(f.fontFamilies().toStringList().value(0), "DejaVu Serif");
  EXPECT_EQ(f.foreground().color(), QColor("#ff0000"));
  EXPECT_EQ(f.background().color(), QColor("#ffff00"));
  QTextBlock first = back.findBlock(back.find("first").position());
  ASSERT_NE(first.textList(), nullptr) << html;
  EXPECT_EQ(first.textList()->format().style(), QTextListFormat::ListUpperRoman);
  EXPECT_EQ(first.textList()->count(), 2);
  EXPECT_EQ(back.find("Caf").block().textList(), nullptr) << html;
  // The star is not a Windows-1252 character: it travels as a reference,
  // the euro sign as its own byte.
  EXPECT_NE(html.find("&#9733;"), std::string::npos) << html;
  EXPECT_NE(html.find('\x80'), std::string::npos) << html;
}

TEST(NoticeHtmlTest, EmptyAndPlainNotices) {
  QTextDocument empty;
  EXPECT_EQ(NoticeHtml(empty), "");

  // A notice typed in as plain text (or stored by hand) is shown as is.
  QTextDocument plain;
  LoadNotice(plain, "Ask the host <3 & enjoy");
  EXPECT_EQ(plain.toPlainText(), "Ask the host <3 & enjoy");
  QTextDocument back;
  LoadNotice(back, NoticeHtml(plain));
  EXPECT_EQ(back.toPlainText(), "Ask the host <3 & enjoy");
}

}  // namespace
}  // namespace quillmar::kiosk
