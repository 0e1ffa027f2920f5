/*
 * These tests cover splitting search text into terms, paging values, sort orders and positions,
 * duplicate elimination, exclusion phrases, matching rules, row contents and concurrent searches.
 * Each SearchTest search runs through the reference function and through all three SearchPath
 * values, so every expectation also checks that the paths agree.
 */
#include "server/songlist/song_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include "server/songlist/tests/test_songs.h"

namespace quillmar::songlist {
namespace {

using testing::Song;
using testing::SongSpec;

// Trailing empty slots are dropped, so the expected lists name only the terms actually used. An
// empty slot in the middle, as in "a+ +b", is kept.
std::vector<std::string> Terms(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& t : SplitTerms(text).slot) out.push_back(t);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(SplitTermsTest, PlusSeparatesAndQuotesGroup) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V terms;
  } cases[] = {
      {"love+me+tender", V{"love", "me", "tender"}},
      {"\"love+me\"+tender", V{"love me", "tender", "tender"}},
      {"\"love\"", V{"\"love\""}},  // no "+" anywhere: quotes stay
      {"love me", V{"love me"}},
      {"love+\"me\"", V{"love", "\"me\""}},  // quoted last after a plain term
      {"love+", V{"love"}},
      {"love++me", V{"love", "me", "me"}},
      {"\"love+me", V{"love me"}},  // a quote never closed runs to the end
      {"\"\"+x", V{"", "x", "x"}},   // empty first slot: everything matches
      {"a+ +b", V{"a", "", "b"}},    // the blank term ends the list
      {"\"a+\"+\"+b\"", V{"a", " b"}},
      {"a+b+c+d+e+f+g+h+i+j+k+l", V{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      {"", V{}},
  };
  // Past the cases: a term is cut to 40 characters and at most ten slots are filled, so "a" to "l"
  // keeps "a" to "j".
  for (const auto& c : cases) EXPECT_EQ(Terms(c.text), c.terms) << c.text;

  std::string long_term(50, 'x');
  EXPECT_EQ(Terms(long_term + "+y"), (V{std::string(40, 'x'), "y"}));
  EXPECT_EQ(Terms(long_term), (V{std::string(40, 'x')}));
  // An unclosed quote that fills the whole search text reads nothing past it.
  std::string unclosed = "\"ab+" + std::string(252, 'q');
  EXPECT_EQ(Terms(unclosed), (V{"ab " + std::string(37, 'q')}));
}

class SearchTest : public ::testing::Test {
 protected:
  // Replaces the whole list, so each Use starts the following searches from a fresh list.
  void Use(std::vector<SongSpec> specs) {
    std::vector<SongListQueueEntry> entries;
    for (const auto& s : specs) entries.push_back(Song(s));
    list_ = CreateSongList(std::move(entries), {});
  }
  // Every way of searching must agree; returns the one result.
  SearchResult Phone(std::string_view text, std::int64_t page = 1, std::int64_t sortfield = 0,
                     PhoneSettings settings = {}) {
    // By default a search asks for page 1 by title, with default phone settings.
    SearchRequest request{text, page, sortfield};
    SearchResult expected = ReferenceSearchPhone(list_, request, settings);
    for (SearchPath path : {SearchPath::kAuto, SearchPath::kIndex, SearchPath::kScan}) {
      SearchResult got = SearchPhone(list_, request, settings, path);
      Same(got, expected, text);
    }
    return expected;
  }
  SearchResult Desktop(std::string_view text, std::int64_t page = 1, std::int64_t sortfield = 0) {
    SearchRequest request{text, page, sortfield};
    SearchResult expected = ReferenceSearchDesktop(list_, request);
    for (SearchPath path : {SearchPath::kAuto, SearchPath::kIndex, SearchPath::kScan}) {
      Same(SearchDesktop(list_, request, path), expected, text);
    }
    return expected;
  }
  // EXPECT rather than ASSERT, so every path that differs is reported. Only rows, more and page
  // are compared here.
  static void Same(const SearchResult& got, const SearchResult& expected, std::string_view text) {
    EXPECT_EQ(got.rows, expected.rows) << text;
    EXPECT_EQ(got.more, expected.more) << text;
    EXPECT_EQ(got.page, expected.page) << text;
  }
  static std::vector<std::string> Titles(const SearchResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.emplace_back(row.title());
    return out;
  }
  static std::vector<int> Numbers(const SearchResult& r) {
    std::vector<int> out;
    for (const auto& row : r.rows) out.push_back(+row.entry->SONGNUMBER);
    return out;
  }

  // Starts as the empty list, so a search made before Use finds nothing.
  std::shared_ptr<const SongList> list_ = SongList::Empty();
};

TEST_F(SearchTest, RequestValuesAndPagingForms) {
  Use({{"Love Me Tender", "Elvis Presley"}, {"Hound Dog", "Elvis Presley"}});
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t page;
    std::int64_t shown, previous, next;
    bool previous_enabled, next_enabled;
    std::size_t rows;
  } cases[] = {
      {0, 1, 0, 2, false, false, 2},      {1, 1, 0, 2, false, false, 2},
      {2, 2, 1, 3, true, false, 0},       {-3, -3, -4, -2, false, true, 0},
      {kMax, kMax, kMax - 1, kMax, true, false, 0},
      {kMax / 30 + 1, kMax / 30 + 1, kMax / 30, kMax / 30 + 2, true, false, 0},
      {kMin, kMin, kMin, kMin + 1, false, true, 0},
  };
  for (const auto& c : cases) {
    SearchResult r = Phone("elvis", c.page);
    EXPECT_EQ(r.page, c.shown) << c.page;
    EXPECT_EQ(r.previous_page, c.previous) << c.page;
    EXPECT_EQ(r.next_page, c.next) << c.page;
    EXPECT_EQ(r.previous_enabled, c.previous_enabled) << c.page;
    EXPECT_EQ(r.next_enabled, c.next_enabled) << c.page;
    EXPECT_EQ(r.rows.size(), c.rows) << c.page;
    Desktop("elvis", c.page);
  }

  // Empty texts search nothing: the page shows the hints.
  for (const char* empty : {"", "+", "+++", " ", "+ +"}) {
    SearchResult r = Phone(empty);
    EXPECT_FALSE(r.searched) << empty;
    EXPECT_TRUE(r.rows.empty()) << empty;
    EXPECT_FALSE(r.next_enabled) << empty;
  }
  // The leading '+' signs are stripped. search_text keeps the '+' between terms, and display_text
  // shows blanks in their place.
  SearchResult r = Phone("++love+me");
  EXPECT_EQ(r.search_text, "love+me");
  EXPECT_EQ(r.display_text, "love me");
  EXPECT_EQ(Titles(r), std::vector<std::string>{"Love Me Tender"});

  // 10006 characters are cut to the fixed widths. The cut term of 'z' matches no song, so the
  // result is empty.
  std::string huge = "elvis+" + std::string(10000, 'z');
  r = Phone(huge);
  EXPECT_EQ(r.search_text.size(), kSearchTextWidth);
  EXPECT_EQ(r.display_text.size(), kDisplayTextWidth);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(Phone(std::string(10000, '+') + "elvis").rows.empty());  // all "+" cut away
}

TEST_F(SearchTest, OrdersAndPositions) {
  // Title order ignores case and breaks ties by artist, so "A Song" by Abe comes before "a song"
  // by Yan. position counts the whole ordered list and number counts rows on the page: B Song is
  // third in both.
  Use({{"B Song", "Zed"}, {"a song", "Yan"}, {"C Song", "Abe"}, {"A Song", "Abe"}});
  SearchResult title = Phone("song", 1, 0);
  EXPECT_EQ(Titles(title), (std::vector<std::string>{"A Song", "a song", "B Song", "C Song"}));
  EXPECT_EQ(title.rows[2].position, 3);
  EXPECT_EQ(title.rows[2].number, 3);
  EXPECT_FALSE(title.by_artist);
  // Any sortfield other than 1 sorts by title.
  for (std::int64_t other : {2, -1, 99}) EXPECT_EQ(Titles(Phone("song", 1, other)), Titles(title));
  SearchResult artist = Phone("song", 1, 1);
  EXPECT_TRUE(artist.by_artist);
  EXPECT_EQ(Titles(artist), (std::vector<std::string>{"A Song", "C Song", "a song", "B Song"}));
  EXPECT_EQ(Titles(Desktop("song", 1, 1)), Titles(artist));
  // Positions count the whole ordered list, not only the matches.
  SearchResult c = Phone("c song", 1, 1);
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(c.rows[0].position, 2);
  EXPECT_EQ(c.rows[0].number, 1);
}

TEST_F(SearchTest, ThirtyRowsAPageOnThePhoneAndAHundredOnTheDesktop) {
  std::vector<SongSpec> songs;
  std::vector<std::string> titles;
  // Zero-padded titles make title order equal number order. The phone's page 4 therefore holds
  // songs 91–101, 11 rows, with row number 1 at position 91.
  for (int i = 1; i <= 101; ++i) titles.push_back("Song " + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
  for (int i = 0; i < 101; ++i) songs.push_back({titles[i], "X", "SC", 100, i + 1});
  Use(songs);
  SearchResult page1 = Phone("song");
  EXPECT_EQ(page1.rows.size(), 30u);
  EXPECT_TRUE(page1.next_enabled);
  SearchResult page4 = Phone("song", 4);
  ASSERT_EQ(page4.rows.size(), 11u);
  EXPECT_EQ(+page4.rows[0].entry->SONGNUMBER, 91);
  EXPECT_EQ(page4.rows[0].number, 1);
  EXPECT_EQ(page4.rows[0].position, 91);
  EXPECT_FALSE(page4.next_enabled);

  SearchResult desk1 = Desktop("song");
  EXPECT_EQ(desk1.rows.size(), 100u);
  EXPECT_TRUE(desk1.next_enabled);
  // 101 matches put one song, number 101, on the desktop's second page.
  EXPECT_EQ(Numbers(Desktop("song", 2)), std::vector<int>{101});

  // Exactly 30 (or 100) matches fill the page and leave "Next" disabled.
  songs.resize(30);
  Use(songs);
  EXPECT_EQ(Phone("song").rows.size(), 30u);
  EXPECT_FALSE(Phone("song").next_enabled);
  songs.push_back({"Song 031", "X", "SC", 100, 31});
  Use(songs);
  EXPECT_TRUE(Phone("song").next_enabled);
  EXPECT_EQ(Numbers(Phone("song", 2)), std::vector<int>{31});
}

TEST_F(SearchTest, DuplicateEliminationKeepsThePreferredBrand) {
  // The three "My Way" by Frank Sinatra entries differ only in case and brand.
  Use({{"My Way", "Frank Sinatra", "ZZ", 100, 1},
       {"MY WAY", "frank sinatra", "SC", 1, 2},
       {"My Way", "Frank Sinatra", "CB", 2, 3},
       {"My Way", "Elvis Presley", "ZZ", 100, 4}});
  // With elim_dups 1, only the preference-1 SC copy, number 2, is kept. Elvis's song comes first
  // because artists break title ties. Settings 0 and 2 keep all four songs, ordering equal title
  // and artist by preference 1, 2, 100. The desktop keeps list order for those ties.
  PhoneSettings on{1, {}, 0};
  EXPECT_EQ(Numbers(Phone("my way", 1, 0, on)), (std::vector<int>{4, 2}));
  EXPECT_EQ(Numbers(Phone("my way", 1, 1, on)), (std::vector<int>{4, 2}));
  EXPECT_EQ(Numbers(Phone("my way", 1, 0, PhoneSettings{2, {}, 0})), (std::vector<int>{4, 2, 3, 1}));
  EXPECT_EQ(Numbers(Phone("my way", 1, 0)), (std::vector<int>{4, 2, 3, 1}));
  // The desktop neither drops duplicates nor orders by preference.
  EXPECT_EQ(Numbers(Desktop("my way")), (std::vector<int>{4, 1, 2, 3}));
  // Title and artist are compared each for itself: a title that ends where
  // another song's artist begins is no duplicate.
  Use({{"ABC", "DEF", "SC", 1, 1}, {"ABCD", "EF", "SC", 1, 2}});
  // An empty first slot matches every song, which lists the whole list.
  EXPECT_EQ(Numbers(Phone("\"\"+x", 1, 0, on)), (std::vector<int>{1, 2}));
}

TEST_F(SearchTest, ExclusionPhrasesHideSongs) {
  // Phrases are matched without regard to case against the title and artist joined with no blank.
  // "SKI" + "DSOMETHING" contains "KIDS", and because there is no blank, "ski d" hides nothing.
  // Blanks around a phrase are trimmed, and empty or blank phrases hide nothing. Unfiltered title
  // order is 5, 1, 2, 3, 4, 6.
  Use({{"Kids Songs", "Anyone", "SC", 100, 1},
       {"Party", "The KIDS", "SC", 100, 2},
       {"Ski", "Dsomething", "SC", 100, 3},  // "SKI" + "DSOMETHING" holds "KIDS"
       {"Skids", "Row", "KI", 100, 4},
       {"Dance", "Band", "KI", 100, 5},   // the brand does not count
       {"With Vocals", "Band", "SC", 100, 6}});
  auto numbers = [&](std::string_view excludes) {
    return Numbers(Phone("\"\"+x", 1, 0, PhoneSettings{0, excludes, 0}));
  };
  EXPECT_EQ(numbers(""), (std::vector<int>{5, 1, 2, 3, 4, 6}));
  EXPECT_EQ(numbers("kids;"), (std::vector<int>{5, 6}));
  EXPECT_EQ(numbers("  kids  "), (std::vector<int>{5, 6}));
  EXPECT_EQ(numbers(";;w/vocal;vocals;"), (std::vector<int>{5, 1, 2, 3, 4}));
  EXPECT_EQ(numbers(" ; ;"), (std::vector<int>{5, 1, 2, 3, 4, 6}));
  EXPECT_EQ(numbers("ski d"), (std::vector<int>{5, 1, 2, 3, 4, 6}));  // no blank between them
  // Phrases past the setting's 128 characters are not read.
  EXPECT_EQ(numbers(std::string(127, ' ') + ";kids"), (std::vector<int>{5, 1, 2, 3, 4, 6}));
  // The desktop ignores exclusions; there are none to pass.
  EXPECT_EQ(Desktop("\"\"+x").rows.size(), 6u);
}

// A term must appear, without regard to case, in the title, a blank and the artist.
TEST_F(SearchTest, TermsMatchTitleBlankArtist) {
  Use({{"Love Me Tender", "Elvis Presley", "SC", 100, 1},
       {"\"Heroes\"", "David Bowie", "SC", 100, 2},
       {"Heroes", "David Bowie", "SC", 100, 3},
       {"Caf\xe9 Society", "Somebody", "SC", 100, 4},
       {std::string(40, 'x') + "HIDDEN", "Tail", "SC", 100, 5}});
  struct Case {
    std::string text;
    std::vector<int> songs;
  } cases[] = {
      {"tender+elvis", {1}},
      {"tender elvis", {1}},        // across the blank between title and artist
      {"\"tender+elvis\"+me", {1}},  // a quoted phrase and a word
      {"tenderelvis", {}},
      {"\"heroes\"", {2}},          // one quoted word: the quotes are searched for
      {"bowie+\"heroes\"", {2}},
      {"\"heroes\"+bowie", {2, 3}},
      {"CAF\xc9", {4}},              // upper case of Windows-1252 letters
      {"caf\xe9+so", {4}},
      {"hidden", {}},               // past the 40 characters of TITLE
      {"xxxxxxxxxx+tail", {5}},
      {"elvis+xyz", {}},
      {"e+e+e+e+e+e+e+e+e+e+qqq", {1, 2, 3, 4}},  // an 11th term is not read
      {std::string(41, 'x'), {5}},                    // a term is cut to 40
  };
  for (const auto& c : cases) {
    SearchResult r = Phone(c.text);
    std::vector<int> got = Numbers(r);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.songs) << c.text;
    Desktop(c.text);
  }
}

TEST_F(SearchTest, RowsCarryWhatThePagesWrite) {
  // Spec fields in order: title, artist, brand, preference, number, locked flag, disc id.
  Use({{"Locked Song", "Someone", "OR", 100, 1, 1, "OR1234-01"},
       {"Free Song", "Someone", "SC", 100, 7, 0, "SC8125-05"}});
  // Title order puts Free Song first.
  SearchResult r = Phone("song");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].title(), "Free Song");
  EXPECT_EQ(r.rows[0].artist(), "Someone");
  EXPECT_EQ(r.rows[0].disc_id(), "SC8125-05");
  EXPECT_EQ(r.rows[0].brand, "SC");
  EXPECT_FALSE(r.rows[0].locked());
  EXPECT_TRUE(r.rows[1].locked());
  EXPECT_FALSE(r.brands_hidden);

  // Any nonzero setting blanks the brand in rows, and the desktop always shows it.
  for (std::int64_t hide : {1, 2, -1}) {
    SearchResult hidden = Phone("song", 1, 0, PhoneSettings{0, {}, hide});
    EXPECT_TRUE(hidden.brands_hidden);
    EXPECT_EQ(hidden.rows[0].brand, "");
    EXPECT_EQ(std::string_view(hidden.rows[0].entry->MAKEID, 2), "SC");  // the list is untouched
  }
  EXPECT_EQ(Desktop("song").rows[0].brand, "SC");
}

TEST_F(SearchTest, ConcurrentSearchesShareOneList) {
  std::vector<SongSpec> songs;
  std::vector<std::string> names;
  // 7919 shares no factor with 400, so i × 7919 mod 400 visits each of 0–399 once and the titles
  // are distinct.
  for (int i = 0; i < 400; ++i) names.push_back("Title " + std::to_string(i * 7919 % 400));
  for (int i = 0; i < 400; ++i) songs.push_back({names[i], i % 2 ? "Odd" : "Even", "SC", 100, i});
  Use(songs);
  // The single-threaded answers for page 3 in each order are what every thread must reproduce.
  SearchResult by_title = SearchPhone(list_, {"title", 3, 0}, {});
  SearchResult by_artist = SearchPhone(list_, {"title", 3, 1}, {});
  std::vector<std::thread> threads;
  std::atomic<int> differ{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Threads alternate between the orders, so searches sorted by title and by artist run on
        // the shared list at once.
        bool artist = (t + i) % 2;
        SearchResult r = SearchPhone(list_, {"title", 3, artist}, {});
        if (r.rows != (artist ? by_artist : by_title).rows) ++differ;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(differ, 0);
  // The two orders must give different pages, or the comparison above could not tell them apart.
  EXPECT_NE(by_title.rows, by_artist.rows);
}

}  // namespace
}  // namespace quillmar::songlist
