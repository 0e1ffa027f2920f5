// The terminal's form of a log line.
#include "server/log_queue.h"

#include <gtest/gtest.h>

#include "platform/calendar.h"

namespace quillmar::server {
namespace {

// Each case sets only DESC, so the expected text is the shared head followed by DESC as the
// terminal shows it: control bytes and bytes outside Windows-1252 as escapes, and other high bytes
// converted to UTF-8.
TEST(TerminalLogLineTest, OneLineWithTheListsColumnsAndNoControlCharacters) {
  const std::int32_t day = DayNumber(2026, 12, 13);
  // Built as the seconds of 20:15:07 (72907) times 100, plus 1, giving 7290701.
  const std::int32_t time = (20 * 3600 + 15 * 60 + 7) * 100 + 1;
  // The head uses the same FormatDate and FormatTime the code under test uses, so only the DESC
  // handling is checked.
  const std::string head = "8080 " + FormatDate(day) + " " + FormatTime(time) + " ";
  struct Case {
    const char* what;
    std::string desc;
    std::string shown;
  } cases[] = {
      {"plain text", "GET /index.htm HTTP/1.1 10.0.0.7", "GET /index.htm HTTP/1.1 10.0.0.7"},
      {"a request's line ends", "GET / HTTP/1.1\r\nHost: x\r\n\r\n 10.0.0.7",
       "GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n 10.0.0.7"},
      {"a terminal escape sent by a client", "User-Agent: \x1b]0;owned\x07\x1b[2J\tx",
       "User-Agent: \\x1B]0;owned\\x07\\x1B[2J\\tx"},
      {"a zero byte and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"Windows-1252 letters become UTF-8", "Jos\xe9 \x80 \x9b", "Jos\xc3\xa9 \xe2\x82\xac \xe2\x80\xba"},
      {"bytes Windows-1252 leaves undefined", "\x81\x8d\x8f\x90\x9d", "\\x81\\x8D\\x8F\\x90\\x9D"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    LogLine line;
    line.PORT = 8080;
    line.DATE = day;
    line.TIME = time;
    line.DESC = c.desc;
    // Streaming c.what names the failing case.
    EXPECT_EQ(TerminalLogLine(line), head + c.shown) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::server
