// The compact list against what it stands for: a song book loaded through
// the record layer gives the very queue entries the fill rules describe,
// and every way of searching a generated book or a large list agrees with
// the plain scan, across the list's 65536-song blocks and for pairs too
// long to rank in a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "server/data/data_files.h"
#include "server/data/record_count.h"
#include "common/songbook/search_index.h"
#include "server/songlist/song_list_loader.h"
#include "server/songlist/song_search.h"
#include "server/songlist/tests/test_songs.h"

namespace quillmar::songlist {
namespace {

// Words in several letter cases, with bytes above 127, apostrophes and one-letter words, to test
// upper-casing, matching and short terms.
const char* const kListWords[] = {"Love", "me", "TENDER", "caf\xe9", "CAF\xc9", ("\xff" "a"), "Rock",
                              "kids", "of", "the", "Night", "o'", "x", "don't", "quiet"};

std::string Words(std::mt19937& rng, int most) {
  std::string s;
  // Picks 1 to `most` words, blank separated; with most 4, between one and four words.
  for (int n = 1 + static_cast<int>(rng() % most); n > 0; --n) {
    if (!s.empty()) s += ' ';
    s += kListWords[rng() % std::size(kListWords)];
  }
  return s;
}

// Searches every way and holds them to the plain scan.
void ExpectSameSearches(const std::shared_ptr<const SongList>& list,
                        const std::vector<std::string>& queries,
                        const std::vector<std::int64_t>& pages,
                        const std::vector<PhoneSettings>& settings) {
  // Each query, page and sort order is held to the reference search, for desktop and for every
  // phone setting, on all three search paths.
  for (const std::string& q : queries) {
    for (std::int64_t page : pages) {
      for (std::int64_t sortfield : {0, 1}) {
        SearchRequest request{q, page, sortfield};
        std::string what = q + " page " + std::to_string(page) + " sort " + std::to_string(sortfield);
        SearchResult desktop = ReferenceSearchDesktop(list, request);
        for (SearchPath path : {SearchPath::kAuto, SearchPath::kIndex, SearchPath::kScan}) {
          SearchResult got = SearchDesktop(list, request, path);
          // SearchRow equality compares entry and list pointers, so both searches must point at
          // the same song of the same list.
          ASSERT_EQ(got.rows, desktop.rows) << "desktop " << what;
          ASSERT_EQ(got.more, desktop.more) << "desktop " << what;
        }
        for (const PhoneSettings& s : settings) {
          SearchResult want = ReferenceSearchPhone(list, request, s);
          for (SearchPath path : {SearchPath::kAuto, SearchPath::kIndex, SearchPath::kScan}) {
            SearchResult got = SearchPhone(list, request, s, path);
            ASSERT_EQ(got.rows, want.rows) << "phone " << what << " elim " << s.elim_dups;
            ASSERT_EQ(got.more, want.more) << "phone " << what << " elim " << s.elim_dups;
          }
        }
      }
    }
  }
}

class CompactListTest : public ::testing::Test {
 protected:
  // Data paths point at the scratch folder, so the loader finds the song book written there.
  void SetUp() override { data::SetDataPaths(data::PathsForFolder(dir_)); }
  void TearDown() override { data::DctKill(); }

  ::quillmar::testing::ScratchDir scratch_{"compactlist"};
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(CompactListTest, LoadedBookGivesTheQueueEntriesOfTheFillRules) {
  std::mt19937 rng(11);
  std::vector<data::SongListRecord> records;
  // Blank and lower-case brands never equal "SC" or "CB" exactly, so their songs get PREF 100.
  const char* brands[] = {"SC", "CB", "ZZ", "  ", "sc"};
  for (int i = 0; i < 1500; ++i) {
    data::SongListRecord r;
    ClearRecord(data::kSongListLayout, &r);
    std::string title = Words(rng, rng() % 8 == 0 ? 14 : 4);
    std::string artist = Words(rng, rng() % 8 == 0 ? 12 : 3);
    // About a third of the songs repeat an earlier title and artist, making duplicate pairs for
    // duplicate elimination.
    if (!records.empty() && rng() % 3 == 0) {
      // The same song again, under another brand, maybe in other letter case.
      const auto& other = records[rng() % records.size()];
      title = std::string(FieldText(other.TITLE));
      artist = std::string(FieldText(other.ARTIST));
      if (rng() % 2) title = Upper(title);
    }
    // 42 letters and a blank put the blank past the 40 shown characters, where only the upper-case
    // tail holds it.
    if (rng() % 20 == 0) title = std::string(42, 'a') + " " + title;  // a blank past 40
    r.SONGNUMBER = i + 1;
    PutField(r.TITLE, title);
    PutField(r.ARTIST, artist);
    PutField(r.MAKEID, brands[rng() % std::size(brands)]);
    PutField(r.UNQDISKID, "D" + std::to_string(rng() % 50));
    r.FILESIZE = static_cast<std::int32_t>(rng() % 100000);
    records.push_back(r);
  }
  {
    RecordFile f(data::kSongListLayout);
    ASSERT_TRUE(f.Open(dir_ / data::kSongListFileName, Access::ReadWrite, Create::IfMissing).ok());
    ASSERT_TRUE(f.BeginBatch().ok());
    for (const auto& r : records) ASSERT_TRUE(f.Add(&r).ok());
    ASSERT_TRUE(f.CommitBatch().ok());
  }
  // Clears any remembered count, so the one checked below comes from this load.
  data::SongBookCount().Forget();
  // include_vntq 0 leaves the catalog out; there is no caption sink.
  auto list = LoadSongList("SC;CB", 0, nullptr);
  ASSERT_EQ(list->size(), records.size());

  auto prefs = BuildBrandPrefQueue("SC;CB");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const data::SongListRecord& r = records[i];
    SongListQueueEntry want;
    want.SONGNUMBER = r.SONGNUMBER;
    std::memcpy(want.TITLE, r.TITLE, sizeof want.TITLE);
    std::memcpy(want.ARTIST, r.ARTIST, sizeof want.ARTIST);
    std::memcpy(want.MAKEID, r.MAKEID, sizeof want.MAKEID);
    // The expected upper texts are the record's first 60 bytes, upper-cased byte by byte.
    for (std::size_t k = 0; k < 60; ++k) want.UPPERTITLE[k] = UpperChar(r.TITLE[k]);
    for (std::size_t k = 0; k < 60; ++k) want.UPPERARTIST[k] = UpperChar(r.ARTIST[k]);
    want.FILESIZE = r.FILESIZE;
    want.PREF = BrandPreference(prefs, r.MAKEID);
    want.ORVSELECTION = 0;
    PutField(want.UNQDISKID, std::string_view(r.UNQDISKID, sizeof r.UNQDISKID));
    SongListQueueEntry got = Entries(*list)[i];
    // The struct is packed, so all 233 bytes are fields and memcmp compares the entire entry.
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "entry " << i;
    // Looking a song up by number and file size must return the same song as position i.
    EXPECT_EQ(list->FindSong(r.SONGNUMBER, r.FILESIZE), &list->song(i));
  }

  // The load read every record of an unchanged file: the kiosk's count
  // needs no scan.
  std::int64_t count = 0;
  int scans = 0;
  // The scan callback counts its calls and fails, so the count must come from what the load
  // remembered.
  ASSERT_TRUE(data::SongBookCount()
                  .Count(data::GetDataPaths()->song_book,
                         [&scans](std::int64_t*) {
                           ++scans;
                           return Status(FileError::kSystem, "counted");
                         },
                         &count)
                  .ok());
  EXPECT_EQ(count, 1500);
  EXPECT_EQ(scans, 0);

  // Queries include a quoted term with "+", single letters, bytes above 127, three terms and one
  // that matches nothing.
  std::vector<std::string> queries = {"love", "caf\xe9", "CAF\xc9+rock", "\"me+tender\"", "o'",
                                      "a", "x+the", "aaaa", "\xff", "quiet+kids+night", "zzz"};
  // Pages 1, 2 and 40, under plain settings and under elimination with exclusion "kid;" and hidden
  // brands.
  ExpectSameSearches(list, queries, {1, 2, 40}, {{0, {}, 0}, {1, "kid;", 1}});
}

TEST_F(CompactListTest, LargeListsAndLongPairsSearchLikeThePlainScan) {
  // More songs than one 65536-song block, and one song under 300 brands:
  // too many for a rank of one byte.
  std::mt19937 rng(5);
  std::vector<SongListQueueEntry> entries;
  for (int i = 0; i < 66000; ++i) {
    testing::SongSpec spec;
    spec.number = i;
    // Songs 0, 220, ..., 65780 share one pair: 300 copies in all.
    if (i % 220 == 0) {
      spec.title = "Same Old Song";
      spec.artist = "The Many";
    } else {
      spec.title = Words(rng, 4);
      spec.artist = Words(rng, 2);
    }
    // PREF is 100 for about a third of the songs, else 1 to 3.
    spec.pref = static_cast<std::int16_t>(rng() % 3 == 0 ? 100 : 1 + rng() % 3);
    spec.brand = rng() % 2 ? "SC" : "CB";
    entries.push_back(testing::Song(spec));
  }
  // No brand preferences and the default number of parts.
  auto list = CreateSongList(entries, {});
  ASSERT_EQ(list->size(), entries.size());
  ExpectSameSearches(list, {"same+old", "rock+love"}, {1, 40}, {{1, "kid;", 1}});
}

TEST_F(CompactListTest, ABuildInPartsGivesTheListOfABuildInOne) {
  // Three 65536-song blocks: in two parts one part takes two blocks, in
  // eight each block is a part of its own and some parts have none.
  std::mt19937 rng(17);
  std::vector<SongListQueueEntry> entries;
  // 140000 songs are two full blocks of 65536 plus 8928.
  for (int i = 0; i < 140000; ++i) {
    testing::SongSpec spec;
    // Song numbers repeat, so lookups are compared by slot offset, not by entry.
    spec.number = static_cast<std::int32_t>(rng() % 50000);  // song numbers repeat
    spec.title = i % 500 == 0 ? "Same Old Song" : Words(rng, 3);
    spec.artist = i % 500 == 0 ? "The Many" : Words(rng, 2);
    spec.pref = static_cast<std::int16_t>(rng() % 3 == 0 ? 100 : 1 + rng() % 3);
    spec.disc = "D" + std::to_string(rng() % 1000);
    entries.push_back(testing::Song(spec));
  }
  // The list built in one part is the baseline for every other part count.
  auto one = CreateSongList(entries, {}, 1);
  ASSERT_EQ(one->size(), entries.size());
  for (std::size_t parts : {2u, 3u, 8u}) {
    auto list = CreateSongList(entries, {}, parts);
    ASSERT_EQ(list->size(), one->size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SongListQueueEntry a = Entries(*one)[i];
      SongListQueueEntry b = Entries(*list)[i];
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << parts << " parts, entry " << i;
      // FindSong must resolve to the same slot offset in both lists.
      ASSERT_EQ(list->FindSong(a.SONGNUMBER, a.FILESIZE) - &list->slot_songs()[0],
                one->FindSong(a.SONGNUMBER, a.FILESIZE) - &one->slot_songs()[0])
          << parts << " parts, entry " << i;
    }
    // Every index array must equal the one-part build exactly, so the part count never changes the
    // index.
    const songbook::SearchIndex& x = list->index();
    const songbook::SearchIndex& y = one->index();
    EXPECT_TRUE(x.artist_slot_at == y.artist_slot_at) << parts;
    EXPECT_TRUE(x.artist_position_of == y.artist_position_of) << parts;
    EXPECT_TRUE(x.pair_first == y.pair_first) << parts;
    EXPECT_TRUE(x.artist_pair_first == y.artist_pair_first) << parts;
    EXPECT_TRUE(x.pair_rank == y.pair_rank) << parts;
    EXPECT_TRUE(x.text_masks == y.text_masks) << parts;
    EXPECT_TRUE(x.letter_text_of == y.letter_text_of) << parts;
    EXPECT_TRUE(x.letter_bits == y.letter_bits) << parts;
    EXPECT_TRUE(x.gram_keys == y.gram_keys) << parts;
    EXPECT_TRUE(x.block_start == y.block_start) << parts;
    EXPECT_TRUE(x.postings == y.postings) << parts;
  }
}

}  // namespace
}  // namespace quillmar::songlist
