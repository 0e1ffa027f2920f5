// The query values and the request address: what the performer typed must
// reach the server byte for byte.
#include <gtest/gtest.h>

#include "kiosk/http/query.h"
#include "platform/web/http_wire.h"

namespace quillmar::kiosk {
namespace {

// What the server's form reading makes of a value: "+" stands for a blank,
// then escapes are undone.
std::string ServerReads(std::string value) {
  for (char& c : value) {
    if (c == '+') c = ' ';
  }
  return web::PercentDecode(value);
}

TEST(QueryTest, FormEncodingTable) {
  struct Case {
    std::string typed;
    std::string wire;
  };
  const Case cases[] = {
      {"Joe Smith", "Joe+Smith"},
      {"Rock & Roll #9?", "Rock+%26+Roll+%239%3F"},
      {"A+B", "A%2BB"},
      {"100% = all", "100%25+%3D+all"},
      {"Caf\xE9 \x80", "Caf%E9+%80"},       // Windows-1252 bytes above 127
      {"tab\there\x01", "tab%09here%01"},  // control characters
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"C++ / \"x\"", "C%2B%2B+%2F+%22x%22"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormEncode(c.typed), c.wire) << c.typed;
    EXPECT_EQ(ServerReads(FormEncode(c.typed)), c.typed) << c.typed;
  }
}

SongRequest Request(std::string server, std::string name, std::int32_t number, std::string title,
                    std::string artist, std::int16_t key, std::string disc_id = "") {
  SongRequest r;
  r.server = std::move(server);
  r.name = std::move(name);
  r.song_number = number;
  r.title = std::move(title);
  r.artist = std::move(artist);
  r.key = key;
  r.locked_selection = !disc_id.empty();
  r.disc_id = std::move(disc_id);
  return r;
}

TEST(QueryTest, RequestAddressTable) {
  struct Case {
    SongRequest request;
    std::string url;
  };
  const Case cases[] = {
      {Request("http://10.0.0.2:80", "Mary Jo", 57, "Angel", "Shaggy", -3),
       "http://10.0.0.2:80/postrequest.htm?Name=Mary+Jo&SongNumber=57&Title=Angel&Artist=Shaggy&Key=-3"},
      {Request("http://h", "Joe Smith  ", 1, "Rock & Roll #9?", "AC/DC", 2),
       "http://h/postrequest.htm?Name=Joe+Smith&SongNumber=1&Title=Rock+%26+Roll+%239%3F&Artist=AC%2FDC&Key=2"},
      // A rotation request: no song, no artist. A "+" typed in the stage
      // name goes as "&" (the title keeps its own "+").
      {Request("http://h", "A+B", 0, "To be placed in rotation.", "", 0),
       "http://h/postrequest.htm?Name=A%26B&SongNumber=0&Title=To+be+placed+in+rotation.&Artist=&Key=0"},
      {Request("http://h", "Tom + Jo & Al", 3, "C++", "A+", 1),
       "http://h/postrequest.htm?Name=Tom+%26+Jo+%26+Al&SongNumber=3&Title=C%2B%2B&Artist=A%2B&Key=1"},
      // A locked catalog selection carries its disc id in front of the title.
      {Request("http://h", "X", 0, "Yesterday", "Beatles", 7, "ZX123"),
       "http://h/postrequest.htm?Name=X&SongNumber=0&Title=%7BZX123%7D+Yesterday&Artist=Beatles&Key=7"},
  };
  for (const Case& c : cases) EXPECT_EQ(PostRequestUrl(c.request), c.url);
}

TEST(QueryTest, TypedPlusInAStageNameArrivesAsAmpersand) {
  EXPECT_EQ(ServerReads(StageNameValue("A+B  C")), "A&B  C");
  EXPECT_EQ(SentStageName("A+B"), "A&B");
}

TEST(QueryTest, LongValuesAreNeverCut) {
  SongRequest r = Request("http://h", std::string(80, '&'), 5, std::string(60, '#'),
                          std::string(60, ' ') + "Z", -7);
  std::string url = PostRequestUrl(r);
  EXPECT_GT(url.size(), 254u);
  EXPECT_TRUE(url.ends_with("&Key=-7")) << url;
  std::size_t name_at = url.find("Name=") + 5;
  EXPECT_EQ(ServerReads(url.substr(name_at, url.find("&SongNumber") - name_at)), std::string(80, '&'));
}

}  // namespace
}  // namespace quillmar::kiosk
