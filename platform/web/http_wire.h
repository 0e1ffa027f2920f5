// The HTTP wire format of the web server, in one place: request parsing
// (Boost.Beast does the parsing; this file fixes the limits and what a
// request becomes), the request values of a query or form, cookies, and
// every byte of the replies the server writes itself (heads, chunks and
// its own error replies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace quillmar {
namespace web {
enum class HttpRequestError : int;
}
template <>
struct ErrorDomain<web::HttpRequestError> {
  static constexpr int kBase = error_block::kHttpRequest;
};
}  // namespace quillmar

namespace quillmar::web {

// One request as received. Texts are bytes as they came (Windows-1252 for
// this system's pages and queries).
struct HttpRequest {
  std::string method;   // "GET", "POST", ...
  std::string target;   // "/postrequest.htm?Name=..."
  unsigned version = 11;  // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;

  // The first header of that name (compared without regard to case), or "".
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The target up to "?" and the part after it ("" when none).
  std::string_view Path() const;
  std::string_view Query() const;
};

struct HttpLimits {
  std::size_t max_header_bytes = 8 * 1024;  // request line and headers
  std::size_t max_body_bytes = 64 * 1024;   // a posted form
};

// HTTP reply statuses the server gives for a request it cannot take.
inline constexpr int kHttpBadRequest = 400;
inline constexpr int kHttpBodyTooLarge = 413;
inline constexpr int kHttpHeaderTooLarge = 431;

// Failures of ParseRequest: the request is not complete yet, or it is
// refused with the reply status HttpReplyStatus() gives.
enum class HttpRequestError : int {
  kIncomplete = error_block::kHttpRequest + 1,  // more bytes needed
  kBadRequest = error_block::kHttpRequest + kHttpBadRequest,
  kBodyTooLarge = error_block::kHttpRequest + kHttpBodyTooLarge,
  kHeaderTooLarge = error_block::kHttpRequest + kHttpHeaderTooLarge,
};
// The reply status of a refused request (kIncomplete gets none: 0).
int HttpReplyStatus(HttpRequestError error);

// Parses one complete request from the front of `raw`. On success *consumed
// is the number of bytes it took. Used by the tests and the fuzzer; the
// connection parses with the same limits through ToHttpRequest.
Status ParseRequest(std::string_view raw, const HttpLimits& limits, HttpRequest* out,
                    std::size_t* consumed = nullptr);

// The request as text: request line, header lines, blank line, body. This
// is the text the server logs and shows.
std::string RequestText(const HttpRequest& request);

// "%" and two hexadecimal digits become that byte; a "%" without them
// stays as it is; "+" stays "+". A decoded NUL ends the text, as it would
// in the zero-terminated values of the pages.
std::string PercentDecode(std::string_view text);

// The value of parameter `name` in "a=1&b=2" (names percent-decoded and
// compared without regard to case; the first occurrence wins). *found
// tells an absent parameter from an empty one.
std::string QueryValue(std::string_view query, std::string_view name, bool* found = nullptr);

// The value of cookie `name` in a Cookie header ("a=1; SessionID=x").
std::string CookieValue(std::string_view cookie_header, std::string_view name);

std::string_view StatusText(int status);

// The head of a reply the server writes.
struct ReplyHead {
  enum class Framing { Length, Chunked, Close };
  int status = 200;
  std::string content_type = "text/html";
  Framing framing = Framing::Length;
  std::size_t content_length = 0;
  bool keep_alive = false;
  bool no_cache = false;
  std::string set_cookie;  // whole cookie text, e.g. "SessionID=ab12; Path=/; HttpOnly"
  int retry_after_s = 0;   // a Retry-After header when above 0
  unsigned version = 11;
};
std::string FormatReplyHead(const ReplyHead& head);

// One chunk of a chunked body, and the last chunk.
std::string Chunk(std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The short HTML page of a refusal ("<html>...404 Not Found...</html>").
std::string ErrorBody(int status);

// A whole small reply for the server's own refusals (400, 404, 413, 431,
// 501, 503): a short HTML page; the connection closes after it unless
// keep_alive. A 503 asks the client to try again after kBusyRetryAfterS.
inline constexpr int kBusyRetryAfterS = 2;
std::string ErrorReply(int status, bool keep_alive, unsigned version = 11);

}  // namespace quillmar::web
