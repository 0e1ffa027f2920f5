/*
 * Tests SearchSongs over lists built with SongListBuilder: a table of fixed queries on a small
 * book, edge cases for over-long text and two-letter words, and a randomized comparison against
 * Reference, a plain implementation of the search rules. Every query runs through the default path
 * and through SearchPath::kScan, and both must return the same slots in the same order. Results
 * are slots into the outcome's list, which Shown and ids turn back into readable strings or
 * order-added numbers. The random test also asks for only the first matches and then completes the
 * outcome with ListRest, checking that the partial result is a prefix of the full one.
 */
#include "kiosk/songlist/song_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kiosk/songlist/search_words.h"
#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

// brand becomes the song's makeid and disc its disc_id; locked is false unless given.
struct FixtureSong {
  std::int32_t number;
  std::string title, artist, brand, disc;
  std::int16_t pref;
  bool locked = false;
};

std::shared_ptr<const KioskSongList> Build(const std::vector<FixtureSong>& songs) {
  // Songs are added in vector order, which is the order added that SlotOfAdded maps back from.
  SongListBuilder b({});
  for (const FixtureSong& s : songs) {
    b.Add({.number = s.number, .title = s.title, .artist = s.artist, .makeid = s.brand,
           .disc_id = s.disc, .pref = s.pref, .locked = s.locked});
  }
  return b.Build();
}

// The small song book of the table: brands CB (preference 1), SC (2),
// others 100.
const std::vector<FixtureSong>& Songs() {
  // Three "My Way" and three "Crazy" songs differ only in brand and preference, which is what the
  // duplicate cases rely on; the locked song reuses number 1.
  static const std::vector<FixtureSong> songs = {
      {1, "My Way", "Dravio Kestrune", "CB", "CB100-01", 1},
      {2, "My Way", "Dravio Kestrune", "SC", "SC200-01", 2},
      {3, "My Way", "Dravio Kestrune", "DK", "DK300-01", 100},
      {4, "Find My Way", "Ulla Brisk", "SC", "SC201-02", 2},
      {5, "Always On My Mind", "Tom Arden", "DK", "DK301-03", 100},
      {6, "Way Down", "My Chemical Band", "SC", "SC202-04", 2},
      {7, "Kestrune, Dravio", "Various", "SC", "SC203-05", 2},
      {8, "Islands", "Kenna & Dolly (Duet)", "SC", "SC204-06", 2},
      {9, "Angel", "Shaggy", "SC", "SCDUET-07", 2},
      {10, "Say \"Hello\"", "Quoters", "CB", "CB101-08", 1},
      {11, "Mambo", "Lou", "CB", "CB102-09", 1},
      {12, "Moon River", "Andy", "SC", "SC205-10", 2},
      {13, "Crazy", "Patsy Line", "SC", "SC206-11", 2},
      {14, "Crazy", "Patsy Line", "CB", "CB103-12", 1},
      {15, "Crazy", "Patsy Line", "ZZ", "ZZ900-13", 100},
      {1, "Locked Song", "Catalog Artist", "OV", "OV500-01", 100, true},
      {16, "With Vocals", "Guide Track", "SC", "SC207-14", 2},
  };
  return songs;
}

struct SearchCase {
  // Also the generated test name, so each name must be unique and a valid identifier.
  std::string name;
  SearchQuery query;
  std::vector<std::string> expected;  // "title/artist/brand", in order
};

// Turns each found slot into "title/artist/makeid" in result order.
std::vector<std::string> Shown(const SearchOutcome& r) {
  std::vector<std::string> out;
  for (std::uint32_t slot : r.found) {
    SongView v = r.list->Song(slot);
    out.push_back(std::string(v.title) + "/" + std::string(v.artist) + "/" + std::string(v.makeid));
  }
  return out;
}

class SearchTableTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTableTest, FindsTheSongs) {
  // Static, so the list is built once and shared by every table case.
  static auto list = Build(Songs());
  const SearchCase& c = GetParam();
  EXPECT_EQ(Shown(SearchSongs(list, c.query)), c.expected) << "indexed";
  EXPECT_EQ(Shown(SearchSongs(list, c.query, SearchPath::kScan)), c.expected) << "scan";
}

SearchQuery Title(std::string_view text) { return {.search_by = "Title", .search_text = text}; }
SearchQuery Artist(std::string_view text) { return {.search_by = "Artist", .search_text = text}; }
template <typename F>
SearchQuery With(SearchQuery q, F f) {
  f(q);
  return q;
}

const std::string kMyWayCB = "My Way/Dravio Kestrune/CB";
const std::string kMyWaySC = "My Way/Dravio Kestrune/SC";
const std::string kMyWayDK = "My Way/Dravio Kestrune/DK";

// Results sort by upper-cased title, then artist, then brand by name, not by preference: DK comes
// before SC for "My Way" although SC is preferred. In "BroadTitle", "Always On My Mind" matches
// because "ALWAYS" contains "WAY", and "Way Down" matches because "MY" is in its artist. In
// "PowerUserHint", "CB" is found only in the CB song's brand, so the SC and DK songs fail.
// "Locked" shows that locked songs are found too.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchTableTest,
    ::testing::Values(
        // Broad: every word anywhere in title, artist or brand, one in the title.
        SearchCase{"BroadTitle", Title("My Way"),
                   {"Always On My Mind/Tom Arden/DK", "Find My Way/Ulla Brisk/SC", kMyWayCB,
                    kMyWayDK, kMyWaySC, "Way Down/My Chemical Band/SC"}},
        SearchCase{"BroadLowerCase", Title("my way"),
                   {"Always On My Mind/Tom Arden/DK", "Find My Way/Ulla Brisk/SC", kMyWayCB,
                    kMyWayDK, kMyWaySC, "Way Down/My Chemical Band/SC"}},
        SearchCase{"PhraseTitle", With(Title("My Way"), [](auto& q) { q.phrase_match = true; }),
                   {"Find My Way/Ulla Brisk/SC", kMyWayCB, kMyWayDK, kMyWaySC}},
        SearchCase{"QuotedWordsInOrder", Title("\"My Way\""),
                   {"Find My Way/Ulla Brisk/SC", kMyWayCB, kMyWayDK, kMyWaySC}},
        // One quoted word without a blank keeps its quotes.
        SearchCase{"QuotedSingleWord", Title("\"Hello\""), {"Say \"Hello\"/Quoters/CB"}},
        SearchCase{"OnlyQuotes", Title("\"\""), {}},
        SearchCase{"OnlyBlanks", Title("    "), {}},
        SearchCase{"Blank", Title(""), {}},
        // Artist and brand words narrow a title search.
        SearchCase{"PowerUserHint", Title("My Way Dravio CB"), {kMyWayCB}},
        SearchCase{"ArtistWordAloneByTitle", Title("Dravio"), {"Kestrune, Dravio/Various/SC"}},
        SearchCase{"ArtistWordOnlyInArtist", Title("Ulla"), {}},
        SearchCase{"BroadArtist", Artist("Dravio Kestrune"),
                   {kMyWayCB, kMyWayDK, kMyWaySC}},
        SearchCase{"PhraseArtist", With(Artist("trune"), [](auto& q) { q.phrase_match = true; }),
                   {kMyWayCB, kMyWayDK, kMyWaySC}},
        SearchCase{"PhraseKeepsAllBlanks", With(Title("My  Way"), [](auto& q) { q.phrase_match = true; }), {}},
        // Two blanks: only the first word is used.
        SearchCase{"TwoBlanks", Title("Crazy  Nothing"),
                   {"Crazy/Patsy Line/CB", "Crazy/Patsy Line/SC", "Crazy/Patsy Line/ZZ"}},
        SearchCase{"ElevenWords", Title("c r a z y p a t s y nothing"),
                   {"Crazy/Patsy Line/CB", "Crazy/Patsy Line/SC", "Crazy/Patsy Line/ZZ"}},
        // Duplicates: the most preferred brand is kept.
        SearchCase{"ElimDups", With(Title("Crazy"), [](auto& q) { q.elim_dups = true; }),
                   {"Crazy/Patsy Line/CB"}},
        SearchCase{"ElimDupsArtistOrder",
                   With(Title("Crazy"), [](auto& q) { q.elim_dups = true; q.artist_order = true; }),
                   {"Crazy/Patsy Line/CB"}},
        // The kept brand is the preferred one among those that passed.
        SearchCase{"ElimDupsAfterBrandWord", With(Title("Crazy ZZ"), [](auto& q) { q.elim_dups = true; }),
                   {"Crazy/Patsy Line/ZZ"}},
        SearchCase{"ElimDupsAfterExclusion",
                   With(Title("Crazy"), [](auto& q) { q.elim_dups = true; q.exclude_string = "cb103"; }),
                   {"Crazy/Patsy Line/SC"}},
        // Exclusions: title, artist or disc id; empty items hide nothing.
        SearchCase{"Excludes", With(SearchQuery{.search_by = "All"},
                                    [](auto& q) { q.exclude_string = "w/vocal;duet;vocals;;"; q.first_letter = 'A'; }),
                   {"Always On My Mind/Tom Arden/DK"}},
        SearchCase{"ExcludesTrimmedItems", With(Title("Islands"), [](auto& q) { q.exclude_string = "  duet  "; }), {}},
        SearchCase{"EmptyExcludeItems", With(Title("Islands"), [](auto& q) { q.exclude_string = ";;"; }),
                   {"Islands/Kenna & Dolly (Duet)/SC"}},
        // First letter of the title (title order) or the artist (artist order).
        SearchCase{"LetterM", With(SearchQuery{.search_by = "All"}, [](auto& q) { q.first_letter = 'M'; }),
                   {"Mambo/Lou/CB", "Moon River/Andy/SC", kMyWayCB, kMyWayDK, kMyWaySC}},
        SearchCase{"LetterPArtistOrder",
                   With(SearchQuery{.search_by = "All"}, [](auto& q) { q.first_letter = 'P'; q.artist_order = true; }),
                   {"Crazy/Patsy Line/CB", "Crazy/Patsy Line/SC", "Crazy/Patsy Line/ZZ"}},
        SearchCase{"AllArtistOrderElimDups",
                   With(SearchQuery{.search_by = "All"}, [](auto& q) { q.artist_order = true; q.elim_dups = true; q.first_letter = 'D'; }),
                   {kMyWayCB}},
        SearchCase{"LockedSelection", Title("Locked"), {"Locked Song/Catalog Artist/OV"}},
        SearchCase{"UnknownSearchBy", SearchQuery{.search_by = "", .search_text = "Crazy"}, {}}),
    [](const ::testing::TestParamInfo<SearchCase>& p) { return p.param.name; });

TEST(SongSearch, LongSearchTextIsCutAndNeverOverruns) {
  auto list = Build(Songs());
  std::string text(250, 'x');
  // 250 characters of one letter cannot match any song.
  EXPECT_TRUE(SearchSongs(list, Title(text)).found.empty());
  std::string phrase = "Crazy" + std::string(245, ' ');
  // Trailing blanks are clipped before phrase matching, so the phrase reduces to "Crazy" and finds
  // its three songs.
  EXPECT_EQ(SearchSongs(list, With(Title(phrase), [](auto& q) { q.phrase_match = true; })).found.size(), 3u);
  EXPECT_TRUE(SearchSongs(KioskSongList::Empty(), SearchQuery{.search_by = "All"}).found.empty());
  // A null list gives an empty result rather than a crash.
  EXPECT_TRUE(SearchSongs(nullptr, Title("x")).found.empty());
}

TEST(SongSearch, ALoneWordOfTwoCharactersAtTheEdgesOfShortTexts) {
  // Two characters as a whole title or artist, at its start or its end:
  // every place the index's grams must still find them.
  auto list = Build({{1, "Me", "", "SC", "D1", 2},
                     {2, "Xy", "Me", "SC", "D2", 2},
                     {3, "Home", "Zed", "SC", "D3", 2},
                     {4, "Mend", "Q", "SC", "D4", 2},
                     {5, "Q", "Amme", "SC", "D5", 2},
                     {6, "Other", "Band", "ME", "D6", 2}});
  struct Case {
    const char* by;
    std::vector<std::string> expected;
  };
  // By title, "Q/Amme" is not found: "ME" is only in its artist, and a word found only outside the
  // searched field never starts a match; by artist, "Home/Zed" fails the same way.
  for (const Case& c : {Case{"Title", {"Home/Zed/SC", "Me//SC", "Mend/Q/SC"}},
                        Case{"Artist", {"Q/Amme/SC", "Xy/Me/SC"}}}) {
    SearchQuery q{.search_by = c.by, .search_text = "me", .elim_dups = true};
    EXPECT_EQ(Shown(SearchSongs(list, q)), c.expected) << c.by;
    EXPECT_EQ(Shown(SearchSongs(list, q, SearchPath::kScan)), c.expected) << c.by;
  }
}

// The rules as written, done the plain way on the songs themselves: the
// yardstick for the engine on random song books.
std::vector<std::string> Reference(const std::vector<FixtureSong>& songs, const SearchQuery& q) {
  // One song with its title and artist cut to 40, clipped and upper-cased, plus its position in
  // the order added.
  struct E {
    const FixtureSong* s;
    std::string ut, ua;
    std::size_t added;
  };
  std::vector<E> list;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    list.push_back({&songs[i], Upper(Clip(std::string_view(songs[i].title).substr(0, 40))),
                    Upper(Clip(std::string_view(songs[i].artist).substr(0, 40))), i});
  }
  // The base order is title, artist, then preference, with ties left in the order added; equal
  // title and artist pairs end up next to each other, with the most preferred first.
  std::stable_sort(list.begin(), list.end(), [](const E& a, const E& b) {
    if (int c = ComparePadded(a.ut, b.ut)) return c < 0;
    if (int c = ComparePadded(a.ua, b.ua)) return c < 0;
    return a.s->pref < b.s->pref;
  });
  std::string by(Clip(q.search_by));
  // Search text beyond 80 characters is ignored.
  std::string text(q.search_text.substr(0, 80));
  std::vector<std::string> words = MatchWords(BuildSearchWords(text));
  std::vector<std::string> items;
  {
    // Splits the exclude string at each ';', trims and upper-cases every item and drops empty
    // ones; "w/vocal;duet;vocals;;" gives W/VOCAL, DUET and VOCALS.
    std::string_view rest = q.exclude_string;
    for (std::size_t cut; ; rest = rest.substr(cut + 1)) {
      cut = rest.find(';');
      std::string item = Upper(Trim(rest.substr(0, cut)));
      if (!item.empty()) items.push_back(item);
      if (cut == std::string_view::npos) break;
    }
  }
  std::vector<const E*> found;
  // Blank text finds nothing unless searching "All".
  if (!(Clip(text).empty() && by != "All")) {
    const E* last = nullptr;
    for (const E& e : list) {
      // Disc id, title and artist are joined without a separator, and an item found anywhere in
      // the joined text excludes the song; "cb103" hides the CB "Crazy" through its disc id
      // CB103-12.
      std::string joined = Upper(Trim(e.s->disc)) + std::string(Trim(e.ut)) + std::string(Trim(e.ua));
      bool excluded = false;
      for (const auto& item : items) excluded |= joined.find(item) != std::string::npos;
      if (excluded) continue;
      bool match = false;
      if (by == "All") {
        match = true;
      } else if ((by == "Title" || by == "Artist") && q.phrase_match) {
        // The whole clipped, upper-cased text must occur in the searched field, inner blanks
        // included, so "MY  WAY" never matches "MY WAY".
        match = (by == "Title" ? e.ut : e.ua).find(Upper(Clip(text))) != std::string::npos;
      } else if (by == "Title" || by == "Artist") {
        const std::string& mine = by == "Title" ? e.ut : e.ua;
        const std::string& other = by == "Title" ? e.ua : e.ut;
        std::string brand = Upper(e.s->brand);
        // Every word must occur in the searched field, the other field or the brand, and at least
        // one in the searched field; a word found nowhere resets the match and stops. With no
        // words, match stays false.
        for (const auto& w : words) {
          if (mine.find(w) != std::string::npos) {
            match = true;
          } else if (other.find(w) == std::string::npos && brand.find(w) == std::string::npos) {
            match = false;
            break;
          }
        }
      }
      if (!match) continue;
      // A blank letter means no letter filter; otherwise the upper-cased title, or the artist in
      // artist order, must begin with it.
      if (q.first_letter != ' ') {
        const std::string& f = q.artist_order ? e.ua : e.ut;
        if (f.empty() || f[0] != q.first_letter) continue;
      }
      // Compares only with the last song kept, after exclusions and filters, so the most preferred
      // among the songs that passed survives, as in "ElimDupsAfterExclusion".
      if (q.elim_dups && last && last->ut == e.ut && last->ua == e.ua) continue;
      last = &e;
      found.push_back(&e);
    }
  }
  // Final order: the chosen key field, then the other, then brand by name; the stable sort keeps
  // the base order for full ties.
  std::stable_sort(found.begin(), found.end(), [&q](const E* a, const E* b) {
    const std::string& a1 = q.artist_order ? a->ua : a->ut;
    const std::string& b1 = q.artist_order ? b->ua : b->ut;
    const std::string& a2 = q.artist_order ? a->ut : a->ua;
    const std::string& b2 = q.artist_order ? b->ut : b->ua;
    if (int c = ComparePadded(a1, b1)) return c < 0;
    if (int c = ComparePadded(a2, b2)) return c < 0;
    return ComparePadded(a->s->brand, b->s->brand) < 0;
  });
  std::vector<std::string> out;
  // Positions in the order added, which ids also produces from the engine's slots.
  for (const E* e : found) out.push_back(std::to_string(e->added));
  return out;
}

TEST(SongSearch, EngineAgreesWithThePlainRulesOnRandomBooks) {
  // A fixed seed makes every run draw the same books and queries.
  std::mt19937 rng(7);
  const char* words[] = {"my", "way", "love", "me", "you", "a", "the", "night", "crazy",
                         "dravio", "\"", "amor", "la", "on", "wayward", "o'neil",
                         // The first keystrokes of words: the index may keep bits of
                         // one or two letters, common or not, that they are found by.
                         "e", "y", "lo", "wa", "ht", "io", "av", "k", "cb",
                         // Digits and marks: characters the index cannot tell apart.
                         "1", "9", "0", "5", "-", "(", "99"};
  const char* brands[] = {"SC", "CB", "DK", "ZZ", ""};
  auto pick = [&rng](auto& arr) { return arr[rng() % std::size(arr)]; };
  // Joins lo to hi words, with two blanks in about one join in eight and the first letter
  // upper-cased for about a third of the words.
  auto phrase = [&](int lo, int hi) {
    std::string s;
    for (int n = lo + static_cast<int>(rng() % (hi - lo + 1)); n > 0; --n) {
      if (!s.empty()) s += rng() % 8 ? " " : "  ";
      std::string w = pick(words);
      if (rng() % 3 == 0 && !w.empty()) w[0] = static_cast<char>(UpperChar(w[0]));
      s += w;
    }
    return s;
  };
  for (int round = 0; round < 4; ++round) {
    std::vector<FixtureSong> songs;
    for (int i = 0; i < 400; ++i) {
      // A quarter of the songs after the first copy an earlier song with a new brand and
      // preference, so duplicates and repeated numbers are common.
      if (!songs.empty() && rng() % 4 == 0) {
        FixtureSong again = songs[rng() % songs.size()];
        again.brand = pick(brands);
        // Preference is 100 about a third of the time, otherwise 1 to 3.
        again.pref = static_cast<std::int16_t>(rng() % 3 == 0 ? 100 : 1 + rng() % 3);
        songs.push_back(again);
        continue;
      }
      std::string brand = pick(brands);
      // The disc id is the brand plus a number below 50, so different songs can share a disc id.
      songs.push_back({i, phrase(1, 4), phrase(1, 2), brand, brand + std::to_string(rng() % 50),
                       static_cast<std::int16_t>(rng() % 3 == 0 ? 100 : 1 + rng() % 3)});
    }
    auto list = Build(songs);
    auto ids = [&list](const SearchOutcome& r) {
      // The order added of each slot shown.
      std::vector<std::uint32_t> added_of(list->size());
      // Inverts SlotOfAdded so each slot maps back to its position in the order added.
      for (std::uint32_t i = 0; i < list->size(); ++i) added_of[list->SlotOfAdded(i)] = i;
      std::vector<std::string> out;
      for (std::uint32_t s : r.found) out.push_back(std::to_string(added_of[s]));
      return out;
    };
    for (int k = 0; k < 300; ++k) {
      // About one text in five begins with a quoted phrase followed by more words.
      std::string text = rng() % 5 == 0 ? "\"" + phrase(1, 2) + "\" " + phrase(1, 2) : phrase(1, 3);
      std::string excludes = rng() % 4 == 0 ? std::string(pick(words)) + ";" + pick(brands) : "";
      // About one query in five searches "All"; the rest split between "Title" and "Artist".
      SearchQuery q{.search_by = rng() % 5 == 0 ? "All" : rng() % 2 ? "Title" : "Artist",
                    .search_text = text,
                    .phrase_match = rng() % 3 == 0,
                    .exclude_string = excludes,
                    .elim_dups = rng() % 2 == 0,
                    .first_letter = rng() % 4 == 0 ? static_cast<char>('A' + rng() % 26) : ' ',
                    .artist_order = rng() % 2 == 0};
      auto expected = Reference(songs, q);
      ASSERT_EQ(ids(SearchSongs(list, q)), expected) << text << " by " << q.search_by;
      ASSERT_EQ(ids(SearchSongs(list, q, SearchPath::kScan)), expected) << text;
      // The first matches only: they begin the whole result, at least as
      // many as asked for, and the rest follows on request.
      const std::size_t first = 1 + rng() % 24;
      SearchOutcome part = SearchSongs(list, q, rng() % 4 ? SearchPath::kAuto : SearchPath::kScan, first);
      const std::vector<std::string> listed = ids(part);
      // At least the requested count, or all matches if there are fewer, must be listed; more may
      // be.
      ASSERT_GE(listed.size(), std::min(first, expected.size())) << text;
      // complete must be set exactly when nothing is left to list.
      ASSERT_EQ(part.complete, listed.size() == expected.size()) << text << " first " << first;
      ASSERT_TRUE(std::equal(listed.begin(), listed.end(), expected.begin())) << text;
      // Continues the partial outcome with the same query until it holds the whole result.
      ListRest(&part, q);
      ASSERT_TRUE(part.complete);
      ASSERT_EQ(ids(part), expected) << text << " first " << first;
    }
  }
}

}  // namespace
}  // namespace quillmar::kiosk
