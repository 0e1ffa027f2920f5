/*
 * Turns raw bytes into HttpRequest values and builds the bytes of the server's own replies.
 * ParseRequest drives a Boost.Beast parser that ApplyLimits sets up, and ToHttpRequest converts
 * the finished message. Parse errors map through ErrorForParse to an HttpRequestError and from
 * there to a reply status through HttpReplyStatus. The request accessors, QueryValue and
 * CookieValue read values out of a parsed request. FormatReplyHead, Chunk and ErrorReply produce
 * reply text, with StatusText giving the reason phrases.
 */
#include "platform/web/http_wire.h"

#include <boost/asio/buffer.hpp>

#include "platform/text.h"
#include "platform/web/beast_request.h"

namespace quillmar::web {
namespace http = boost::beast::http;

// A linear scan that returns the first match. An absent header and an empty one both give "", and
// HasHeader tells them apart. The view points into headers.
std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsNoCase(n, name)) return v;
  }
  return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsNoCase(h.first, name)) return true;
  }
  return false;
}

// find gives npos when there is no '?', and substr then keeps the whole target: "/a.htm?x=1" gives
// "/a.htm" here and "x=1" from Query.
std::string_view HttpRequest::Path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::Query() const {
  std::string_view t = target;
  std::size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

void ApplyLimits(const HttpLimits& limits, BeastParser* parser) {
  parser->header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser->body_limit(limits.max_body_bytes);
  // Eager mode lets one put() call run on from the header into the body instead of returning after
  // the header.
  parser->eager(true);
}

// Headers keep their received order and any duplicates. The body is moved out of request; the rest
// is copied.
HttpRequest ToHttpRequest(BeastRequest&& request) {
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  out.version = request.version();
  out.keep_alive = request.keep_alive();
  for (const auto& field : request) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = std::move(request.body());
  return out;
}

namespace {

// Only the two limit errors get their own status; every other parser error becomes a 400.
HttpRequestError ErrorForParse(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return HttpRequestError::kHeaderTooLarge;
  if (ec == http::error::body_limit) return HttpRequestError::kBodyTooLarge;
  return HttpRequestError::kBadRequest;
}

}  // namespace

int HttpReplyStatus(HttpRequestError error) {
  switch (error) {
    case HttpRequestError::kIncomplete: return 0;
    case HttpRequestError::kBadRequest: return kHttpBadRequest;
    case HttpRequestError::kBodyTooLarge: return kHttpBodyTooLarge;
    case HttpRequestError::kHeaderTooLarge: return kHttpHeaderTooLarge;
  }
  return kHttpBadRequest;
}

int StatusForParseError(const boost::system::error_code& ec) { return HttpReplyStatus(ErrorForParse(ec)); }

// Feeds the unconsumed tail of raw to the parser until it reports a whole message. Running out of
// bytes, or a put() that takes none, yields kIncomplete, so the loop cannot spin. Bytes after the
// message are left alone, and *consumed tells where they start.
Status ParseRequest(std::string_view raw, const HttpLimits& limits, HttpRequest* out,
                    std::size_t* consumed) {
  BeastParser parser;
  ApplyLimits(limits, &parser);
  std::size_t used = 0;
  boost::system::error_code ec;
  while (!parser.is_done()) {
    if (used >= raw.size()) return Status(HttpRequestError::kIncomplete, "Incomplete Request");
    std::size_t n = parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) {
      ec = {};
      if (n == 0) return Status(HttpRequestError::kIncomplete, "Incomplete Request");
      continue;
    }
    if (ec) {
      HttpRequestError error = ErrorForParse(ec);
      return Status(error, std::string(StatusText(HttpReplyStatus(error))));
    }
    if (n == 0 && !parser.is_done()) return Status(HttpRequestError::kIncomplete, "Incomplete Request");
  }
  if (consumed) *consumed = used;
  *out = ToHttpRequest(parser.release());
  return Status::Ok();
}

std::string RequestText(const HttpRequest& request) {
  // version holds major*10+minor, so 11 prints as HTTP/1.1.
  std::string text = request.method + " " + request.target + " HTTP/" +
                     std::to_string(request.version / 10) + "." + std::to_string(request.version % 10) +
                     "\r\n";
  for (const auto& [n, v] : request.headers) text += n + ": " + v + "\r\n";
  text += "\r\n";
  text += request.body;
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digit positions must lie inside text: "%4" at the end and "%zz" stay literal, while
    // "a%41b" gives "aAb".
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    // Applies to a raw NUL byte as well as to a decoded %00.
    if (c == '\0') break;
    out += c;
  }
  return out;
}

std::string QueryValue(std::string_view query, std::string_view name, bool* found) {
  if (found) *found = false;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // Only the key is decoded before the comparison. A pair without '=' still counts as found,
    // with an empty value, so "flag&b=2" finds flag as "".
    if (!EqualsNoCase(PercentDecode(key), name)) continue;
    if (found) *found = true;
    return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
  }
  return {};
}

// Unlike QueryValue, names here compare with case, pairs without '=' are skipped, and values are
// trimmed but not percent-decoded: "a=1; SessionID=x" gives "x".
std::string CookieValue(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    std::size_t semi = cookie_header.find(';');
    std::string_view pair = Trim(cookie_header.substr(0, semi));
    cookie_header =
        semi == std::string_view::npos ? std::string_view() : cookie_header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (pair.substr(0, eq) == name) return std::string(Trim(pair.substr(eq + 1)));
  }
  return {};
}

std::string_view StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string FormatReplyHead(const ReplyHead& head) {
  std::string out = head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(head.status);
  out += ' ';
  out += StatusText(head.status);
  out += "\r\nServer: Pellmont\r\nContent-Type: ";
  out += head.content_type;
  out += "\r\n";
  if (head.no_cache) out += "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\nExpires: -1\r\n";
  if (!head.set_cookie.empty()) out += "Set-Cookie: " + head.set_cookie + "\r\n";
  if (head.retry_after_s > 0) out += "Retry-After: " + std::to_string(head.retry_after_s) + "\r\n";
  bool keep_alive = head.keep_alive;
  switch (head.framing) {
    case ReplyHead::Framing::Length:
      out += "Content-Length: " + std::to_string(head.content_length) + "\r\n";
      break;
    case ReplyHead::Framing::Chunked: out += "Transfer-Encoding: chunked\r\n"; break;
    // With neither a length nor chunks, the body ends only when the connection closes, so
    // keep-alive is turned off.
    case ReplyHead::Framing::Close: keep_alive = false; break;
  }
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string Chunk(std::string_view data) {
  // An empty chunk would read "0\r\n\r\n", which ends the body, so empty data writes nothing.
  if (data.empty()) return {};
  static const char* kHex = "0123456789abcdef";
  std::string size;
  // Builds the hex size from the least significant digit, inserting each at the front: 300 gives
  // "c", then "2c", then "12c".
  for (std::size_t n = data.size(); n > 0; n /= 16) size.insert(size.begin(), kHex[n % 16]);
  std::string out = size + "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

std::string ErrorBody(int status) {
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  return "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>\r\n";
}

// Content-Length comes from the generated body, and only a 503 carries a Retry-After header.
std::string ErrorReply(int status, bool keep_alive, unsigned version) {
  std::string body = ErrorBody(status);
  ReplyHead head;
  head.status = status;
  head.content_type = "text/html; charset=ISO-8859-1";
  head.content_length = body.size();
  head.keep_alive = keep_alive;
  head.version = version;
  if (status == 503) head.retry_after_s = kBusyRetryAfterS;
  return FormatReplyHead(head) + body;
}

}  // namespace quillmar::web
