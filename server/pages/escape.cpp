/*
 * Escapes text byte by byte for HTML and for JavaScript string literals, copying every byte that
 * needs no escape unchanged.
 */
#include "server/pages/escape.h"

#include "platform/text.h"

namespace quillmar::server {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      // A CR directly followed by LF is consumed as a single break, so CR LF yields one \n rather
      // than two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"' || c == '\'') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == '&') {
      // "<" and ">" as escapes keep "</script>" and "<!--" out of the
      // script element; "&" keeps the result unchanged inside attributes
      // that are HTML-escaped afterwards.
      out += "\\x";
      // The high and low nibble each become one hex digit, so '<' (0x3C) is written as \x3C.
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Clip drops the trailing blanks first, so padded field text reaches the script without them.
std::string EscapeScriptText(std::string_view text) { return JsEscape(Clip(text)); }

}  // namespace quillmar::server
