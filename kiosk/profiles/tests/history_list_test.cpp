// The performer's history: the query, parsing the reply, fetching it from a
// loopback server, and the list joined to the kiosk's song list.
#include "kiosk/profiles/history_list.h"

#include <gtest/gtest.h>

#include "kiosk/http/testing/http_stub.h"
#include "kiosk/http/testing/off_gui_call.h"

namespace quillmar::kiosk {
namespace {

using testing::CallOffGuiThread;
using testing::HttpStub;
using testing::StubReply;

// Reduces entries to (song, key change) pairs so whole lists compare in one EXPECT.
std::vector<std::pair<int, int>> Pairs(const std::vector<HistoryEntry>& entries) {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : entries) out.emplace_back(e.song_number, e.key_change);
  return out;
}

TEST(HistoryListTest, QueryName) {
  struct Case {
    const char* name;
    const char* query;
  };
  // Spaces go out as %20 and &, =, # and % are percent-encoded; a plus reads as a space and outer
  // blanks are trimmed, so '  A+B  ' gives A%20B and '+Lead' gives Lead. The single byte \xe9
  // becomes the single %E9.
  const Case cases[] = {
      {"Mary Jo", "Mary%20Jo"},
      {"Rock & Roll", "Rock%20%26%20Roll"},
      {"  A+B  ", "A%20B"},              // as the request page stored it
      {"+Lead", "Lead"},
      {"x&Action=Init#%", "x%26Action%3DInit%23%25"},
      {"Jos\xe9", "Jos%E9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HistoryUrl("http://srv:81", c.name), std::string("http://srv:81/gethistory.html?Name=") + c.query)
        << c.name;
  }
  EXPECT_EQ(HistoryUrl("http://srv", std::string(300, 'a')).size(), 32u + 300u);  // nothing cut
}

TEST(HistoryListTest, ParsesPairs) {
  struct Case {
    const char* what;
    const char* reply;
    std::vector<std::pair<int, int>> entries;
  };
  // Values are read as bracketed pairs anywhere in the text: a trailing lone value is dropped, and
  // text that is not a number or is out of range reads as 0, so [abc][3][7][x1] gives (0,3) and
  // (7,0).
  const Case cases[] = {
      {"two pairs", "[12][-2][40][0]", {{12, -2}, {40, 0}}},
      {"a single value", "[12]", {}},
      {"pair and a lone number", "<p>[1203][0]</p>[877][-2][5]", {{1203, 0}, {877, -2}, }},
      {"not a number", "[abc][3][7][x1]", {{0, 3}, {7, 0}}},
      {"out of range", "[99999999999][40000]", {{0, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pairs(ParseHistory(c.reply)), c.entries) << c.what;
}

TEST(HistoryListTest, RepliesFromTheServer) {
  std::string many = "<html><body>";
  // 2000 pairs with key changes from -7 to 7, sent in small pieces so the reader must join them.
  for (int i = 0; i < 2000; ++i) many += "[" + std::to_string(1000 + i) + "][" + std::to_string(i % 15 - 7) + "]";
  many += "</body></html>";
  struct Case {
    const char* what;
    StubReply reply;
    HistoryReply::Kind kind;
    std::string error;
    std::size_t entries;
  };
  // A page end with no pairs means no history, even with the closing tag in capitals; text with
  // neither pairs nor a page end fails; a cut-off reply fails even though it held a pair.
  const Case cases[] = {
      {"list in many pieces", {StubReply::Kind::Trickle, many}, HistoryReply::Kind::List, "", 2000},
      {"whole page, no item", {StubReply::Kind::Whole, "<html><body></body></HTML>"},
       HistoryReply::Kind::NoHistory, "", 0},
      {"neither item nor page end", {StubReply::Kind::Whole, "garbage"}, HistoryReply::Kind::Failed,
       "Network Error: 2", 0},
      {"cut off", {StubReply::Kind::CutOff, "[1][2]"}, HistoryReply::Kind::Failed, "Network Error: 18", 0},
  };
  for (const Case& c : cases) {
    HttpStub stub;
    stub.Script({c.reply});
    HistoryReply got = ReadHistoryReply(CallOffGuiThread(HistoryUrl(stub.base(), "Mary Jo"), HistoryOptions()));
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    EXPECT_EQ(got.entries.size(), c.entries) << c.what;
    ASSERT_EQ(stub.targets().size(), 1u);
    EXPECT_EQ(stub.targets()[0], "/gethistory.html?Name=Mary%20Jo");
  }
  // An unreachable address fails with its own error text.
  HistoryReply none = ReadHistoryReply(CallOffGuiThread(HistoryUrl("http://127.0.0.1:9", "x"), HistoryOptions()));
  EXPECT_EQ(none.kind, HistoryReply::Kind::Failed);
  EXPECT_EQ(none.error, "Network Error: 7");
  // A timed-out result gets the timeout text, whose number differs from the result's error_code.
  HttpResult late;
  late.timed_out = true;
  late.error_code = 28;
  EXPECT_EQ(ReadHistoryReply(late).error, "Network Timeout Error: 12002");
}

// Songs 10 "Zebra"/"Abba", 20 "Angel"/"Shaggy", 30 "Beat It"/"Jackson",
// 1 "Mystery"/"Band"; then two locked catalog selections with number 1
// (the second without a song-book song of its number: none has 1 there
// when `book_has_one` is false).
std::shared_ptr<const KioskSongList> Songs(bool book_has_one) {
  SongListBuilder b({});
  b.Add({.number = 10, .title = "Zebra", .artist = "Abba", .makeid = "SC"});
  b.Add({.number = 20, .title = "Angel", .artist = "Shaggy", .makeid = "CB"});
  b.Add({.number = 30, .title = "Beat It", .artist = "Jackson", .makeid = "SC"});
  b.Add({.number = 30, .title = "Beat It (dup)", .artist = "Jackson", .makeid = "PI"});
  if (book_has_one) b.Add({.number = 1, .title = "Mystery", .artist = "Band", .makeid = "SC"});
  b.Add({.number = 1, .title = "Locked One", .artist = "Alpha", .makeid = "OV", .disc_id = "ZX1", .locked = true});
  return b.Build();
}

std::vector<std::string> Titles(const std::vector<HistoryRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title + "/" + std::to_string(r.key_change));
  return out;
}

TEST(HistoryListTest, JoinedToTheSongList) {
  // Song 99 is not in the song list and drops out; song 20, sung twice, gives two rows that keep
  // their history order within the same title.
  const std::vector<HistoryEntry> history = {{20, 2}, {10, 0}, {99, 1}, {30, -3}, {20, -1}, {1, 4}};
  struct Case {
    const char* what;
    bool book_has_one;
    char letter;
    bool artist_order;
    std::vector<std::string> rows;
  };
  // Title order sorts by title, artist order by artist (Abba, Band, Jackson, Shaggy); the letter
  // matches the field that orders, so 'A' keeps Angel by title but only Abba's Zebra by artist.
  // Without a song-book song 1, the locked selection of that number is never listed.
  const Case cases[] = {
      {"title order, twice performed twice listed", true, ' ', false,
       {"Angel/2", "Angel/-1", "Beat It/-3", "Mystery/4", "Zebra/0"}},
      {"artist order", true, ' ', true, {"Zebra/0", "Mystery/4", "Beat It/-3", "Angel/2", "Angel/-1"}},
      {"letter of the title", true, 'A', false, {"Angel/2", "Angel/-1"}},
      {"letter of the artist", true, 'A', true, {"Zebra/0"}},
      {"letter B in artist order", true, 'B', true, {"Mystery/4"}},
      {"never a locked selection", false, ' ', false, {"Angel/2", "Angel/-1", "Beat It/-3", "Zebra/0"}},
  };
  for (const Case& c : cases) {
    auto songs = Songs(c.book_has_one);
    EXPECT_EQ(Titles(BuildHistoryList(*songs, history, c.letter, c.artist_order)), c.rows) << c.what;
  }
  // Song 30 has two songs in the list; its row takes the title, artist and brand of the one added
  // first.
  auto rows = BuildHistoryList(*Songs(true), history, ' ', false);
  EXPECT_EQ(rows[2].song_number, 30);
  EXPECT_EQ(rows[2].brand, "SC");  // the first song of that number
  EXPECT_EQ(rows[2].artist, "Jackson");
}

}  // namespace
}  // namespace quillmar::kiosk
