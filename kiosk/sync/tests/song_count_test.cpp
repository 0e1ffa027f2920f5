// The server's song count as the kiosk reads it from the answer to
// "login.html?Action=Init".
#include <gtest/gtest.h>

#include "kiosk/sync/song_count.h"

namespace quillmar::kiosk {
namespace {

TEST(SongCountTest, NumberBetweenFirstDollarAndDoubleDollar) {
  struct Case {
    const char* reply;
    std::int64_t count;  // -1: no count
  } cases[] = {
      {"TOTALRECORDS=$1234$$", 1234},
      {"<HTML><BODY>TOTALRECORDS=$0$$</BODY></HTML>", 0},
      {"TOTALRECORDS=$ 17 $$", 17},
      {"TOTALRECORDS=$2147483647$$", 2147483647},
      {"TOTALRECORDS=$2147483648$$", -1},
      {"TOTALRECORDS=$99999999999$$", -1},
      {"TOTALRECORDS=$$", -1},
      {"TOTALRECORDS=$12$", -1},
      {"TOTALRECORDS=12$$", -1},        // the "$" before the number is the one of "$$"
      {"TOTALRECORDS=$-5$$", -1},
      {"TOTALRECORDS=$12A$$", -1},
      {"TOTALRECORDS=$1 2$$", -1},
      {"PRICE $5 TOTALRECORDS=$12$$", -1},  // the first "$" decides, as the server never sends one before
      {"TOTALRECORDS", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    const std::optional<std::int64_t> got = ParseSongCount(c.reply);
    if (c.count < 0) {
      EXPECT_FALSE(got.has_value()) << c.reply;
    } else {
      ASSERT_TRUE(got.has_value()) << c.reply;
      EXPECT_EQ(*got, c.count) << c.reply;
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk
