#include "tools/standin/host_session.h"

#include <gtest/gtest.h>

#include "platform/calendar.h"
#include "platform/text.h"
#include "server/data/layouts.h"

namespace quillmar::standin {
namespace {

TEST(RequestLineTest, EveryRecordIsOneLine) {
  struct Case {
    std::string name, title, artist;
    std::string expected;
  } cases[] = {
      {"Mary Jo", "Angel", "Shaggy",
       R"(REQUEST time=20:15:07 name="Mary Jo" songnumber=57 title="Angel" artist="Shaggy" key=-3)"},
      {"Say \"Hi\"", "C:\\Path", "Caf\xe9",
       R"(REQUEST time=20:15:07 name="Say \"Hi\"" songnumber=57 title="C:\\Path" artist="Café" key=-3)"},
      // A record written by anyone: a CR LF inside a name must not start a
      // line that reads like a request of its own.
      {"Mary\r\nREQUEST time=00:00:00 name=\"Forged\"", "A\tB", "\x1b[2J\x9d",
       R"(REQUEST time=20:15:07 name="Mary\x0D\x0AREQUEST time=00:00:00 name=\"Forged\"" )"
       R"(songnumber=57 title="A\x09B" artist="\x1B[2J\x9D" key=-3)"},
  };
  for (const auto& c : cases) {
    data::RemoteRecord r;
    ClearRecord(data::kRemoteLayout, &r);
    r.TIMEIN = PackTime((20 * 3600 + 15 * 60 + 7) * 100 + 1);
    PutField(r.NAME, c.name);
    PutField(r.TITLE, c.title);
    PutField(r.ARTIST, c.artist);
    r.SONGNUMBER = 57;
    r.KEYCHANGE = -3;
    std::string line = RequestLine(&r);
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quillmar::standin
