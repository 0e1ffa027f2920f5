// The locked-selection notice as stored: compact rich text (the HTML subset
// that the kiosk's labels draw), in Windows-1252, so that a formatted
// notice fits the setting's 1000 characters.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QTextDocument;

namespace quillmar::kiosk {

// The most the "VNTQText" setting holds.
inline constexpr std::size_t kNoticeTextWidth = 1000;

// The document as compact HTML: one <div> per paragraph with its alignment
// and indent, lists as <ul>/<ol> with their style, and spans only for the
// character formats that differ from the document's default (bold, italic,
// underline, font, size, colour, highlight). Characters that Windows-1252
// cannot hold are written as numeric character references.
std::string NoticeHtml(const QTextDocument& document);

// Fills the document from a stored notice: rich text when it looks like
// it, else plain text.
void LoadNotice(QTextDocument& document, std::string_view cp1252);

}  // namespace quillmar::kiosk
