// The fast searches against the plain scan, on generated song lists: many
// duplicates, shared words, texts past 40 and 60 characters, Windows-1252
// letters, quotes and separators inside titles.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/songlist/song_search.h"
#include "server/songlist/tests/test_songs.h"

namespace quillmar::songlist {
namespace {

// A seeded generator builds random song lists, search texts, exclusion settings and page numbers.
// For each seed the test builds one list and then runs 60 queries. Each query is answered once by
// the reference phone search and once by the reference desktop search. Every search path must then
// return the same result as those references. A fixed std::mt19937 seed makes each failure
// repeatable, and the message for each query names the seed and every request value.
const std::vector<std::string> kWords = {
    "love", "Me", "TENDER", "the", "a", "kids", "Rock", "dog", "caf\xe9", "CAF\xc9", "x",
    "\"quoted\"", "+plus", "semi;colon", "of", "you", "YOU", "ski", "ds", "an", "and",
    "extraordinarilylongwordthatgoeson", "z", "oo", "ooo"};

// Every random choice comes from one engine, so a seed always yields the same lists and queries.
// Adding, removing or reordering a call here changes what every seed produces.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Both bounds are inclusive: Int(0, 2) returns 0, 1 or 2.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Draws 1 to 100 and compares it with percent, so Chance(30) is true for 30 of the 100 values.
  // Chance(0) is never true.
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  const std::string& Word() { return kWords[static_cast<std::size_t>(Int(0, static_cast<int>(kWords.size()) - 1))]; }

  // Zero words gives "" or, 5% of the time, a lone blank. One time in ten a word is joined to the
  // previous one with no blank, which makes run-together texts.
  std::string Text(int max_words) {
    std::string s = Chance(5) ? " " : "";
    int words = Int(0, max_words);
    for (int i = 0; i < words; ++i) {
      if (i) s += Chance(90) ? " " : "";
      s += Word();
    }
    return s;
  }

  // 30% of songs repeat an earlier title and artist under a random brand, so duplicate elimination
  // has work to do. The brands include a blank brand and a lower-case "sc" to exercise exact
  // two-character preference matching. The value 100 appears twice in prefs, so it is drawn 2
  // times in 5.
  std::vector<SongListQueueEntry> Songs(int count) {
    static const char* brands[] = {"SC", "CB", "ZZ", "  ", "sc", "PH"};
    static const std::int16_t prefs[] = {1, 2, 3, 100, 100};
    std::vector<SongListQueueEntry> songs;
    for (int i = 0; i < count; ++i) {
      testing::SongSpec spec;
      std::string title, artist;
      if (!songs.empty() && Chance(30)) {
        // Another brand of a song already there, maybe in other letter case.
        const auto& other = songs[static_cast<std::size_t>(Int(0, static_cast<int>(songs.size()) - 1))];
        // Copies come from the upper-case fields, so a repeated song is all upper case, or all
        // lower case after the next line.
        title = std::string(FieldText(other.UPPERTITLE));
        artist = std::string(FieldText(other.UPPERARTIST));
        if (Chance(50)) title = Lower(title);
      } else {
        title = Text(Chance(10) ? 12 : 4);
        artist = Text(Chance(10) ? 8 : 3);
      }
      spec.title = title;
      spec.artist = artist;
      spec.brand = brands[Int(0, 5)];
      spec.pref = prefs[Int(0, 4)];
      // Song numbers are the loop index, so numbers are unique within a list.
      spec.number = i;
      spec.locked = Chance(10);
      SongListQueueEntry e = testing::Song(spec);
      // For half of the locked songs, the upper-case fields are rebuilt from only the first 40
      // bytes of TITLE and ARTIST. Text past character 40 is then missing from UPPERTITLE and
      // UPPERARTIST for those songs.
      if (spec.locked && Chance(50)) {
        // Catalog selections take their upper case from the 40-character cut.
        PutField(e.UPPERTITLE, Upper(std::string_view(e.TITLE, 40)));
        PutField(e.UPPERARTIST, Upper(std::string_view(e.ARTIST, 40)));
      }
      songs.push_back(e);
    }
    return songs;
  }

  // 25% of the time the term is a vocabulary word. Otherwise it is a 1 to 12 byte slice of one
  // song's title, a blank and its artist, so most terms hit at least one song and some cross the
  // blank. substr stops at the end, so a slice starting near the end is shorter.
  std::string Term(const std::vector<SongListQueueEntry>& songs) {
    if (songs.empty() || Chance(25)) return Word();
    const auto& e = songs[static_cast<std::size_t>(Int(0, static_cast<int>(songs.size()) - 1))];
    std::string hay = std::string(FieldText(e.TITLE)) + " " + std::string(FieldText(e.ARTIST));
    if (hay.size() < 2) return Word();
    int start = Int(0, static_cast<int>(hay.size()) - 1);
    int length = Int(1, 12);
    std::string t = hay.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    if (Chance(30)) t = Upper(t);
    return t;
  }

  // kind 0–4 gives an empty text. kind 5–7 gives up to 300 leading '+' before a term. kind 8–9
  // gives 250 to 10000 'o', past any width. The remaining 90% build 1 to 3 terms, or 9 to 14 terms
  // one time in ten to pass the term limit. These terms are joined by '+' or, 10% of the time, by
  // "++", which leaves an empty slot.
  std::string Query(const std::vector<SongListQueueEntry>& songs) {
    int kind = Int(0, 99);
    if (kind < 5) return "";
    if (kind < 8) return std::string(static_cast<std::size_t>(Int(1, 300)), '+') + Term(songs);
    if (kind < 10) return std::string(static_cast<std::size_t>(Int(250, 10000)), 'o');
    std::string q = Chance(10) ? "+" : "";
    int terms = Chance(10) ? Int(9, 14) : Int(1, 3);
    for (int i = 0; i < terms; ++i) {
      if (i) q += Chance(90) ? "+" : "++";
      std::string t = Term(songs);
      // 15% of terms are quoted with their blanks turned to '+'. A fifth of those quotes is left
      // unclosed.
      if (Chance(15)) {
        for (char& c : t) if (c == ' ') c = '+';
        q += "\"" + t + (Chance(80) ? "\"" : "");
      } else {
        for (char& c : t) if (c == ' ' && Chance(70)) c = '+';
        q += t;
      }
    }
    return q;
  }

  // 60% of the time there is no setting. Otherwise 1 to 3 phrases are joined by ';', sometimes
  // with a leading ';' that makes an empty first phrase. Each phrase is either a whole word padded
  // with blanks or a 1 to 4 character prefix of a word. substr clamps that prefix for short words
  // such as "x".
  std::string Excludes() {
    if (Chance(60)) return "";
    std::string s;
    int phrases = Int(1, 3);
    for (int i = 0; i < phrases; ++i) {
      if (i || Chance(20)) s += ";";
      s += Chance(20) ? " " + Word() + " " : Word().substr(0, static_cast<std::size_t>(Int(1, 4)));
    }
    return s;
  }

  // 1 is listed three times so the first page is drawn most often. The list also covers 0, a
  // negative page, the int64 maximum for overflow, and 400, which is far past the last page.
  std::int64_t Page() {
    static const std::int64_t pages[] = {0, 1, 1, 1, 2, 3, 5, -1, 0x7fffffffffffffffLL, 400};
    return pages[Int(0, 9)];
  }

 private:
  std::mt19937 rng_;
};

// ASSERT ends this helper at the first difference, and the row index in the message locates it.
// Only rows, more, searched, next_page and previous_enabled are compared here.
void ExpectSame(const SearchResult& got, const SearchResult& want, const std::string& what) {
  ASSERT_EQ(got.rows.size(), want.rows.size()) << what;
  for (std::size_t i = 0; i < got.rows.size(); ++i) {
    ASSERT_EQ(got.rows[i], want.rows[i]) << what << " row " << i;
  }
  ASSERT_EQ(got.more, want.more) << what;
  ASSERT_EQ(got.searched, want.searched) << what;
  ASSERT_EQ(got.next_page, want.next_page) << what;
  ASSERT_EQ(got.previous_enabled, want.previous_enabled) << what;
}

TEST(SearchPropertyTest, FastPathsEqualThePlainScan) {
  int compared = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Generator g(seed);
    // Seeds 10, 20, 30 and 40 get 1500 to 3000 songs. Seeds 7, 14, 21, 28 and 35 get an empty
    // list. Every other seed gets 1 to 300 songs.
    int size = seed % 10 == 0 ? g.Int(1500, 3000) : seed % 7 == 0 ? 0 : g.Int(1, 300);
    std::vector<SongListQueueEntry> songs = g.Songs(size);
    auto list = CreateSongList(songs, {});
    for (int q = 0; q < 60; ++q) {
      std::string text = g.Query(songs);
      std::string excludes = g.Excludes();
      // Sortfield 2 lies outside 0 and 1. elim_dups is drawn from 0 to 2, and the last setting
      // from 0 to 1.
      SearchRequest request{text, g.Page(), g.Int(0, 2)};
      PhoneSettings settings{g.Int(0, 2), excludes, g.Int(0, 1)};
      std::string what = "seed " + std::to_string(seed) + " text [" + text + "] page " +
                         std::to_string(request.page) + " sort " +
                         std::to_string(request.sortfield) + " elim " +
                         std::to_string(settings.elim_dups) + " excludes [" + excludes + "]";
      // Each reference is computed once per query and compared against all three paths.
      SearchResult phone = ReferenceSearchPhone(list, request, settings);
      SearchResult desktop = ReferenceSearchDesktop(list, request);
      for (SearchPath path : {SearchPath::kAuto, SearchPath::kIndex, SearchPath::kScan}) {
        std::string how = what + " path " + std::to_string(static_cast<int>(path));
        ExpectSame(SearchPhone(list, request, settings, path), phone, "phone " + how);
        ExpectSame(SearchDesktop(list, request, path), desktop, "desktop " + how);
        // A failed ASSERT only leaves ExpectSame, so this check stops the whole test at the first
        // mismatch instead of reporting thousands more.
        if (::testing::Test::HasFatalFailure()) return;
      }
      // Counts queries whose reference phone result listed at least one song. Of the 40 × 60 =
      // 2400 queries, more than 300 must do so.
      compared += !phone.rows.empty();
    }
  }
  // The generator must produce searches that list songs, not only empty pages.
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace quillmar::songlist
