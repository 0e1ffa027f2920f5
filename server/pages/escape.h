// Escaping of values that pages write: every text that came from a request,
// a record or a setting passes through one of these where it lands, so that
// a title such as `"><script>` reads as text and never as markup or code.
//
// Texts are single-byte Windows-1252; bytes above 127 pass unchanged.
// Any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::server {

// For element content and for attribute values in double or single quotes:
// & < > " ' become character references.
std::string HtmlEscape(std::string_view text);

// For the inside of a JavaScript string literal (either quote) in a script
// block: each line break (CR LF, CR or LF) becomes "\n", so a text typed on
// several lines reads as one string with its line breaks; backslashes,
// quotes, other control characters and "<" ">" "&" are written as escapes,
// so the text can neither end the string nor the script element.
// Inside an event attribute the result must be HTML-escaped as well.
std::string JsEscape(std::string_view text);

// The confirmation text of a locked selection: JsEscape over the text
// without its trailing blanks.
std::string EscapeScriptText(std::string_view text);

}  // namespace quillmar::server
