#include "server/request_redaction.h"

#include "platform/text.h"
#include "platform/web/http_wire.h"

namespace quillmar::server {
namespace {

constexpr std::string_view kMask = "***";
// Where a parameter name may begin, and where a word of the text ends.
constexpr std::string_view kSeparators = "?&; \t\r\n";

bool IsSecretHeader(std::string_view name) {
  for (std::string_view secret : {"Cookie", "Set-Cookie", "Authorization", "Proxy-Authorization"}) {
    if (EqualsNoCase(Trim(name), secret)) return true;
  }
  return false;
}

// The end of a parameter value that starts at `from`: the next "&", the
// end of the line, or the blank before the request line's version. A
// blank elsewhere (a form posted with raw blanks) belongs to the value,
// as the framework reads it.
std::size_t ValueEnd(std::string_view text, std::size_t from) {
  std::size_t end = text.find_first_of("&\r\n", from);
  if (end == std::string_view::npos) end = text.size();
  std::size_t version = text.substr(0, end).find(" HTTP/", from);
  return version == std::string_view::npos ? end : version;
}

}  // namespace

std::string RedactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    if (line_start) {
      line_start = false;
      std::size_t line_end = text.find_first_of("\r\n", i);
      if (line_end == std::string_view::npos) line_end = text.size();
      std::string_view line = text.substr(i, line_end - i);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos && IsSecretHeader(line.substr(0, colon))) {
        out.append(line.substr(0, colon + 1)).append(" ").append(kMask);
        i = line_end;
        continue;
      }
    }
    std::size_t word_end = text.find_first_of(kSeparators, i);
    std::size_t eq = text.substr(0, word_end == std::string_view::npos ? text.size() : word_end).find('=', i);
    if (eq != std::string_view::npos && eq > i &&
        EqualsNoCase(web::PercentDecode(text.substr(i, eq - i)), "Password")) {
      std::size_t end = ValueEnd(text, eq + 1);
      out.append(text.substr(i, eq + 1 - i));
      if (end > eq + 1) out.append(kMask);
      i = end;
      continue;
    }
    if (word_end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, word_end + 1 - i));
    line_start = text[word_end] == '\r' || text[word_end] == '\n';
    i = word_end + 1;
  }
  return out;
}

}  // namespace quillmar::server
