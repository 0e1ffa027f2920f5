/*
 * Tests how a song book file becomes a KioskSongList: record order, cutting and upper-casing,
 * brand preferences, the optional merge of a CSV catalog, progress steps, failures on bad or
 * missing files, look-up by song number and the published current list. The fixture writes a book
 * with RecordFile into a scratch directory, and a catalog file beside it when needed. It then
 * calls LoadSongListFile with the preferred brands, the include flag and the catalog path, plus
 * callbacks that record progress steps and prompts. Message boxes go to a scripted provider
 * installed around each test, so a test can check what would have been shown.
 */
#include "kiosk/songlist/song_list_loader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace quillmar::kiosk {
namespace {

using data::SongListRecord;

// Clears the record through the layout first, so fields that are not set hold the layout's cleared
// value; every record gets the same PATH.
SongListRecord Record(std::int32_t number, std::string_view title, std::string_view artist,
                      std::string_view disc, std::string_view brand) {
  SongListRecord r;
  ClearRecord(data::kSongListLayout, &r);
  r.SONGNUMBER = number;
  PutField(r.TITLE, title);
  PutField(r.ARTIST, artist);
  PutField(r.UNQDISKID, disc);
  PutField(r.MAKEID, brand);
  PutField(r.PATH, "C:\\Karaoke\\song.zip");
  return r;
}

// A song as the test reads it back.
struct Seen {
  std::int32_t number;
  std::string title, artist, brand, disc;
  std::int16_t pref;
  bool locked;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of songs.
  bool operator==(const Seen&) const = default;
};
// Lets gtest print a failing song readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << s.number << " '" << s.title << "' '" << s.artist << "' " << s.brand << " " << s.disc
           << " pref " << s.pref << (s.locked ? " locked" : "");
}

// The songs in the order added.
std::vector<Seen> Added(const KioskSongList& list) {
  std::vector<Seen> out;
  // Walks the order added from 0 to size-1 and maps each one through SlotOfAdded, so the result
  // follows insertion order whatever order the list keeps its slots in.
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    SongView v = list.Song(list.SlotOfAdded(i));
    // Brand comes before disc here to match the field order of Seen.
    out.push_back({v.number, std::string(v.title), std::string(v.artist), std::string(v.makeid),
                   std::string(v.disc_id), v.pref, v.locked});
  }
  return out;
}

class LoaderTest : public ::testing::Test {
 protected:
  // Installed before each test so message boxes land in messages_ and can be asserted on.
  void SetUp() override { SetMessageProvider(&messages_); }
  // Removed again because messages_ is destroyed with the fixture.
  void TearDown() override { SetMessageProvider(nullptr); }

  std::filesystem::path book() const { return dir_ / data::kSongListFileName; }
  std::filesystem::path catalog() const { return dir_ / "OrvantaCatalog.csv"; }

  void WriteSongBook(const std::vector<SongListRecord>& records) {
    RecordFile f(data::kSongListLayout);
    // With Create::IfMissing an existing book is opened, not recreated; tests that need a fresh
    // book remove the file first.
    ASSERT_TRUE(f.Open(book(), Access::ReadWrite, Create::IfMissing).ok());
    ASSERT_TRUE(f.BeginBatch().ok());
    for (const auto& r : records) ASSERT_TRUE(f.Add(&r).ok());
    ASSERT_TRUE(f.CommitBatch().ok());
  }
  void WriteCatalog(const std::string& text) {
    // Binary mode writes the "\n" line endings exactly as given.
    std::ofstream(catalog(), std::ios::binary) << text;
  }
  std::shared_ptr<const KioskSongList> Load(std::string_view pref_brands, std::int64_t include_vntq) {
    std::shared_ptr<const KioskSongList> list;
    // The options carry the preferred brands, the catalog include flag and the catalog path; the
    // callbacks collect progress values into steps_ and prompt texts into prompts_.
    Status s = LoadSongListFile(book(), {pref_brands, include_vntq, catalog()},
                                {[this](int p) { steps_.push_back(p); },
                                 [this](std::string_view p) { prompts_.emplace_back(p); }},
                                &list);
    EXPECT_TRUE(s.ok()) << s.text();
    // Falls back to the empty list so callers can dereference the result even when loading
    // produced none.
    return list ? list : KioskSongList::Empty();
  }

  ::quillmar::testing::ScratchDir scratch_{"kiosk-songlist"};
  // Declared after scratch_, so scratch_ is constructed before this reference binds to its path.
  const std::filesystem::path& dir_ = scratch_.path();
  ScriptedMessages messages_;
  std::vector<int> steps_;
  std::vector<std::string> prompts_;
};

struct PrefCase {
  std::string pref_brands;
  // Expected BrandPref entries in order, each BRAND being 4 characters padded with blanks.
  std::vector<std::pair<std::string, std::int16_t>> queue;  // BRAND (4, padded), PREF
  std::int16_t cb, sc, dk;                                  // PREF of songs of these brands
};

class BrandPrefTest : public ::testing::TestWithParam<PrefCase> {};

TEST_P(BrandPrefTest, QueueAndPreferences) {
  const PrefCase& c = GetParam();
  std::vector<BrandPref> prefs = BuildBrandPrefs(c.pref_brands);
  std::vector<std::pair<std::string, std::int16_t>> seen;
  // BRAND is read as exactly 4 characters, so padding blanks are part of the compared text.
  for (const BrandPref& p : prefs) seen.emplace_back(std::string(p.BRAND, 4), p.PREF);
  EXPECT_EQ(seen, c.queue);
  // PREF is the item's position counting from 1, and a brand matching no item gets 100; for
  // example "CB;SC" gives CB 1, SC 2 and DK 100.
  EXPECT_EQ(BrandPreference(prefs, "CB"), c.cb);
  EXPECT_EQ(BrandPreference(prefs, "SC"), c.sc);
  EXPECT_EQ(BrandPreference(prefs, "DK"), c.dk);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BrandPrefTest,
    ::testing::Values(
        PrefCase{"CB;SC", {{"CB  ", 1}, {"SC  ", 2}}, 1, 2, 100},
        // A blank after the separator belongs to the item: " SC" matches no song.
        PrefCase{"CB; SC", {{"CB  ", 1}, {" SC ", 2}}, 1, 100, 100},
        PrefCase{"", {}, 100, 100, 100},
        PrefCase{"   ", {}, 100, 100, 100},
        // No case folding; longer items never equal a two-letter brand.
        PrefCase{"cb;SCX;DK", {{"cb  ", 1}, {"SCX ", 2}, {"DK  ", 3}}, 100, 100, 3},
        // An empty item is an entry too.
        PrefCase{"CB;;DK", {{"CB  ", 1}, {"    ", 2}, {"DK  ", 3}}, 1, 100, 3},
        PrefCase{"SC;SC", {{"SC  ", 1}, {"SC  ", 2}}, 100, 1, 100}));

TEST_F(LoaderTest, SongBookFillsTheListInRecordOrder) {
  // A 60-byte title, with one byte outside ASCII among the first 40, which the loader must cut to
  // its first 40 bytes.
  const std::string k60 = "abcdefghij\xe9" "bcdefghijabcdefghijabcdefghijKLMNOPQRSTuvwxyz1234";
  ASSERT_EQ(k60.size(), 60u);
  WriteSongBook({Record(7, k60, "Someone", "sc8125-05", "SC"),
                 Record(3, "Second", "B", "CB1-2", "CB"),
                 Record(9, "Third", "C", "XY", "XY")});
  // With "CB;SC", SC songs get preference 2, CB songs 1 and the XY song 100; the book's disc id
  // "sc8125-05" comes back upper-cased.
  auto list = Load("CB;SC", 0);
  EXPECT_EQ(Added(*list),
            (std::vector<Seen>{{7, k60.substr(0, 40), "Someone", "SC", "SC8125-05", 2, false},
                               {3, "Second", "B", "CB", "CB1-2", 1, false},
                               {9, "Third", "C", "XY", "XY", 100, false}}));
  SongView first = list->Song(list->SlotOfAdded(0));
  // upper_title is the upper-cased form of the title after it has been cut to 40.
  EXPECT_EQ(first.upper_title, Upper(k60.substr(0, 40)));
  EXPECT_EQ(list->brand_prefs().size(), 2u);
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(LoaderTest, ProgressMovesOneStepPerHundredthOfTheBook) {
  std::vector<SongListRecord> records;
  for (int i = 1; i <= 250; ++i) records.push_back(Record(i, "T" + std::to_string(i), "A", "D", "SC"));
  WriteSongBook(records);
  // No preferred brands and include 0 keep the load to the book alone, so every step comes from
  // the 250 records.
  Load("", 0);
  ASSERT_EQ(steps_.size(), 101u);  // 0, then a step for every two songs up to 100
  EXPECT_EQ(steps_.front(), 0);
  EXPECT_EQ(steps_.back(), 100);
}

TEST_F(LoaderTest, CatalogMergeSkipsSelectionsAlreadyThere) {
  const std::string k55 = "The Longest Song Title Anybody Ever Wrote For A Karaoke";
  WriteSongBook({Record(1, "My Way", "Dravio Kestrune", "SC100-1", "SC"),
                 Record(2, k55, "Band", "CB7-7", "CB")});
  WriteCatalog(
      // same disc, title and artist after upper-casing: not added
      "MY WAY,dravio kestrune,,0,SC100-1,,,SC,0,,,,0\n"
      // another disc: added
      "My Way,Dravio Kestrune,,0,OV200-2,,,OV,0,,,,0\n"
      // the same line again: added once
      "My Way,Dravio Kestrune,,0,OV200-2,,,OV,0,,,,0\n"
      // a disc id in lower case is not upper-cased, so it is another disc
      "My Way,Dravio Kestrune,,0,sc100-1,,,SC,0,,,,0\n"
      // a long title is cut to 40 on both sides: the same selection
      "\"" + k55 + "\",Band,,0,CB7-7,,,CB,0,,,,0\n");
  // Include 1 makes the loader read the catalog; SC is the only preferred brand.
  auto list = Load("SC", 1);
  // Catalog songs come back locked, with number 1 and preference 100, even the SC one while SC is
  // preferred; a catalog line is skipped only when disc id, upper-cased title and upper-cased
  // artist all equal a song already there.
  EXPECT_EQ(Added(*list),
            (std::vector<Seen>{{1, "My Way", "Dravio Kestrune", "SC", "SC100-1", 1, false},
                               {2, k55.substr(0, 40), "Band", "CB", "CB7-7", 100, false},
                               {1, "My Way", "Dravio Kestrune", "OV", "OV200-2", 100, true},
                               {1, "My Way", "Dravio Kestrune", "SC", "sc100-1", 100, true}}));
  // The catalog prompt is passed to the prompt callback exactly once.
  EXPECT_EQ(prompts_, std::vector<std::string>{kLoadingCatalogPrompt});
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(LoaderTest, CatalogOnlyWhenIncludedAndPresent) {
  WriteSongBook({Record(1, "A", "B", "D1", "SC")});
  // Include values 0 and 2 both leave the catalog out; only 1 reads it.
  for (std::int64_t include : {0, 2}) {
    WriteCatalog("X,Y,,0,OV1,,,OV,0,,,,0\n");
    EXPECT_EQ(Load("", include)->size(), 1u) << include;
  }
  std::filesystem::remove(catalog());
  // A missing catalog with include 1 is skipped without any message box or prompt.
  EXPECT_EQ(Load("", 1)->size(), 1u);
  EXPECT_TRUE(messages_.shown().empty());
  EXPECT_TRUE(prompts_.empty());
}

TEST_F(LoaderTest, UnopenableCatalogIsReportedAndLeftOut) {
  WriteSongBook({Record(1, "A", "B", "D1", "SC")});
  // A directory at the catalog path cannot be opened as a file.
  std::filesystem::create_directory(catalog());
  EXPECT_EQ(Load("", 1)->size(), 1u);
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_EQ(messages_.shown()[0].caption, "ERROR!");
  // rfind with position 0 checks that the text starts with this prefix.
  EXPECT_EQ(messages_.shown()[0].text.rfind("ERROR: Unable to open Orvanta Catalog File:", 0), 0u);
}

TEST_F(LoaderTest, EmptyTruncatedOrForeignBooksNeverCrash) {
  // Empty song book: an empty list.
  WriteSongBook({});
  EXPECT_EQ(Load("", 0)->size(), 0u);

  // A count larger than the records there: the songs read.
  WriteSongBook({Record(1, "A", "B", "D1", "SC")});
  {
    RecordFile copy(data::kSongListLayout);
    ASSERT_TRUE(copy.Open(book(), Access::ReadOnly).ok());
    // Asking for 50 records when the file holds one still yields that one song, and the loader
    // closes the file it was given.
    auto list = LoadSongList(&copy, 50, {});
    EXPECT_EQ(list->size(), 1u);
    EXPECT_FALSE(copy.is_open());
  }
  // A copy that is not open: an empty list.
  {
    RecordFile copy(data::kSongListLayout);
    // A RecordFile that was never opened gives an empty list rather than a failure.
    EXPECT_EQ(LoadSongList(&copy, 10, {})->size(), 0u);
  }

  std::shared_ptr<const KioskSongList> list;
  // Cut short in the middle of a download.
  std::vector<SongListRecord> many;
  for (int i = 0; i < 2000; ++i) many.push_back(Record(i, "Title " + std::to_string(i), "A", "D", "SC"));
  std::filesystem::remove(book());
  WriteSongBook(many);
  // Halving the file leaves a broken tail; either outcome is accepted as long as the load does not
  // crash and a failure carries a message.
  std::filesystem::resize_file(book(), std::filesystem::file_size(book()) / 2);
  Status s = LoadSongListFile(book(), {}, {}, &list);
  if (s.ok()) {
    EXPECT_LE(list->size(), 2000u);
  } else {
    EXPECT_FALSE(s.text().empty());
  }

  // Not a song book: a database of something else, and plain text.
  std::filesystem::remove(book());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(book().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "create table Other(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Reset first so the check below proves a failed load leaves the out-parameter null.
  list = nullptr;
  EXPECT_FALSE(LoadSongListFile(book(), {}, {}, &list).ok());
  EXPECT_EQ(list, nullptr);
  std::filesystem::remove(book());
  // A plain text file at the book path must also fail to load.
  std::ofstream(book()) << "TITLE,ARTIST\nMy Way,Dravio\n";
  EXPECT_FALSE(LoadSongListFile(book(), {}, {}, &list).ok());
  // Missing.
  std::filesystem::remove(book());
  EXPECT_FALSE(LoadSongListFile(book(), {}, {}, &list).ok());
}

TEST_F(LoaderTest, SongNumberLookUpTakesTheFirstInRecordOrder) {
  WriteSongBook({Record(5, "Zed", "A", "D1", "SC"), Record(5, "Alpha", "A", "D2", "SC"),
                 Record(2, "Mid", "A", "D3", "SC")});
  WriteCatalog("Catalog,X,,0,OV1,,,OV,0,,,,0\n");
  // The catalog line becomes song number 1, which the book itself lacks.
  auto list = Load("", 1);
  auto title_of = [&list](std::int32_t n) -> std::string {
    auto slot = list->FindSongNumber(n);
    return slot ? std::string(list->Song(*slot).title) : "none";
  };
  // Both songs numbered 5 exist; the look-up returns the first in record order ("Zed"), not the
  // first by title ("Alpha").
  EXPECT_EQ(title_of(5), "Zed");
  EXPECT_EQ(title_of(2), "Mid");
  EXPECT_EQ(title_of(1), "Catalog");
  // A number with no song gives no slot.
  EXPECT_EQ(title_of(3), "none");
}

TEST(SongListSnapshot, AHeldListOutlivesANewerOne) {
  SongListBuilder first({});
  first.Add({.number = 1, .title = "Old", .artist = "A"});
  PublishSongList(first.Build());
  // Holding the shared pointer keeps this snapshot alive after a newer list is published.
  std::shared_ptr<const KioskSongList> held = CurrentSongList();

  SongListBuilder second({});
  second.Add({.number = 2, .title = "New", .artist = "B"});
  second.Add({.number = 3, .title = "Newer", .artist = "B"});
  PublishSongList(second.Build());

  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->Song(0).title, "Old");
  EXPECT_EQ(CurrentSongList()->size(), 2u);
  PublishSongList(nullptr);
  // Publishing null leaves CurrentSongList returning an empty list, not a null pointer.
  EXPECT_EQ(CurrentSongList()->size(), 0u);
}

}  // namespace
}  // namespace quillmar::kiosk
