/*
 * Pins down the HTTP wire helpers by example: percent decoding, query and cookie lookup, request
 * parsing against limits, and the exact bytes of reply heads and chunks. Most checks are case
 * tables of input and expected output, so a new case is one more row.
 */
#include "platform/web/http_wire.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmar::web {
namespace {

TEST(PercentDecode, EscapesDecodedPlusKept) {
  // A '+' stays a plus rather than becoming a space, and a broken escape is left as written. "%00"
  // ends the result, and "%25%32%36" shows a single pass of decoding by giving "%26", not "&".
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Mary+Jo", "Mary+Jo"},       {"Tom%26Jerry", "Tom&Jerry"}, {"a%2Bb", "a+b"},
      {"100%", "100%"},             {"%4", "%4"},                 {"%zz1", "%zz1"},
      {"caf%E9", "caf\xE9"},        {"cut%00here", "cut"},        {"%25%32%36", "%26"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(QueryValue, NamesIgnoreCaseFirstWinsAbsentDiffersFromEmpty) {
  // songnumber appears twice, and the first value, 12, wins. "Key=" and a bare "flag" are both
  // found with an empty value, unlike the absent Artist.
  std::string_view q = "Name=++Mary+Jo&songnumber=12&Title=Rock%26Roll&Key=&SONGNUMBER=99&flag";
  bool found = false;
  // The value is escape-decoded but its plus signs are kept as they are.
  EXPECT_EQ(QueryValue(q, "name"), "++Mary+Jo");
  EXPECT_EQ(QueryValue(q, "SongNumber"), "12");
  EXPECT_EQ(QueryValue(q, "Title"), "Rock&Roll") << "an escaped & does not split the value";
  EXPECT_EQ(QueryValue(q, "Key", &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(QueryValue(q, "Artist", &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(QueryValue(q, "flag", &found), "");
  EXPECT_TRUE(found);
}

TEST(CookieValue, FindsTheNamedCookie) {
  EXPECT_EQ(CookieValue("a=1; SessionID=abc123; b=2", "SessionID"), "abc123");
  EXPECT_EQ(CookieValue("SessionID=x", "SessionID"), "x");
  // Unlike query names, cookie names must match case exactly.
  EXPECT_EQ(CookieValue("sessionid=x", "SessionID"), "") << "cookie names are exact";
  EXPECT_EQ(CookieValue("", "SessionID"), "");
}

TEST(ParseRequest, LimitsAndMalformedInput) {
  // Small limits let a 600-character target exceed the 512-byte head and a 65-byte body exceed 64.
  HttpLimits limits;
  limits.max_header_bytes = 512;
  limits.max_body_bytes = 64;
  HttpRequest r;
  struct Case {
    std::string raw;
    std::optional<HttpRequestError> error;  // none: the request parses
    // 0 is what HttpReplyStatus gives for kIncomplete: a head without its blank line, or a body
    // shorter than its Content-Length.
    int reply_status;
  } cases[] = {
      {"GET /index.htm?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt, 0},
      {"GET /" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n", HttpRequestError::kHeaderTooLarge, 431},
      {"POST /p HTTP/1.1\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'x'),
       HttpRequestError::kBodyTooLarge, 413},
      {"GARBAGE\r\n\r\n", HttpRequestError::kBadRequest, 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HttpRequestError::kIncomplete, 0},
      {"POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", HttpRequestError::kIncomplete, 0},
  };
  for (const auto& c : cases) {
    Status s = ParseRequest(c.raw, limits, &r);
    if (!c.error) {
      EXPECT_TRUE(s.ok()) << c.raw.substr(0, 40) << ": " << s.text();
      continue;
    }
    EXPECT_TRUE(s.Is(*c.error)) << c.raw.substr(0, 40) << ": " << s.code();
    EXPECT_EQ(HttpReplyStatus(*c.error), c.reply_status) << c.raw.substr(0, 40);
  }
}

TEST(ParseRequest, KeepsTargetHeadersAndBody) {
  HttpRequest r;
  std::string raw =
      "POST /postrequest.htm?Name=A HTTP/1.1\r\nHost: x\r\nX-Requested-With: XMLHttpRequest\r\n"
      "Content-Length: 7\r\n\r\nTitle=B";
  std::size_t used = 0;
  // The trailing "GET" starts a second request, and used counts only the first; default limits are
  // passed as {}.
  ASSERT_TRUE(ParseRequest(raw + "GET", {}, &r, &used).ok());
  EXPECT_EQ(used, raw.size());
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Path(), "/postrequest.htm");
  EXPECT_EQ(r.Query(), "Name=A");
  EXPECT_EQ(r.body, "Title=B");
  // Header names are looked up without regard to case.
  EXPECT_TRUE(r.HasHeader("x-requested-with"));
  // An HTTP/1.1 request without a Connection header is kept alive.
  EXPECT_TRUE(r.keep_alive);
  EXPECT_EQ(RequestText(r), raw);
}

TEST(ReplyWire, GoldenHeadsAndChunks) {
  ReplyHead head;
  head.content_type = "text/html; charset=ISO-8859-1";
  head.content_length = 5;
  head.keep_alive = true;
  EXPECT_EQ(FormatReplyHead(head),
            "HTTP/1.1 200 OK\r\nServer: Pellmont\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
            "Content-Length: 5\r\nConnection: keep-alive\r\n\r\n");
  // Chunked framing drops Content-Length even though it is still set, and no_cache adds three
  // headers.
  head.framing = ReplyHead::Framing::Chunked;
  head.no_cache = true;
  head.set_cookie = "SessionID=ab; Path=/; HttpOnly";
  EXPECT_EQ(FormatReplyHead(head),
            "HTTP/1.1 200 OK\r\nServer: Pellmont\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
            "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\nExpires: -1\r\n"
            "Set-Cookie: SessionID=ab; Path=/; HttpOnly\r\nTransfer-Encoding: chunked\r\n"
            "Connection: keep-alive\r\n\r\n");
  head.framing = ReplyHead::Framing::Close;
  // version 10 writes HTTP/1.0, and Close framing writes neither a length nor a chunk header.
  head.version = 10;
  head.no_cache = false;
  head.set_cookie.clear();
  EXPECT_EQ(FormatReplyHead(head),
            "HTTP/1.0 200 OK\r\nServer: Pellmont\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
            "Connection: close\r\n\r\n");
  // 26 bytes give the hex size "1a".
  EXPECT_EQ(Chunk(std::string(26, 'x')), "1a\r\n" + std::string(26, 'x') + "\r\n");
  EXPECT_EQ(Chunk(""), "") << "an empty chunk would end the body";
  EXPECT_EQ(ErrorReply(404, false).substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
}

}  // namespace
}  // namespace quillmar::web
