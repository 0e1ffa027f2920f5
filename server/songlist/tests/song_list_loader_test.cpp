/*
 * These tests cover loading the song book record file and the optional catalog text file into a
 * SongList. They check the fill rules for each field, brand preferences, error reporting through a
 * Status or a message box, split reading, catalog merging, FindSong and publishing the list across
 * threads. The fixture points the data paths at a scratch folder and installs scripted messages,
 * so the boxes the loader would show are collected instead. Each load passes a callback that
 * records the captions the loader reports.
 */
#include "server/songlist/song_list_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"
#include "server/data/data_files.h"
#include "server/songlist/tests/test_songs.h"

namespace quillmar::songlist {
namespace {

using data::SongListRecord;

// Clears the whole record by its layout first, so every field the tests do not set has a defined
// value.
SongListRecord Record(std::int32_t number, std::string_view title, std::string_view artist,
                      std::string_view disc, std::string_view brand, std::int32_t file_size) {
  SongListRecord r;
  ClearRecord(data::kSongListLayout, &r);
  r.SONGNUMBER = number;
  PutField(r.TITLE, title);
  PutField(r.ARTIST, artist);
  PutField(r.UNQDISKID, disc);
  PutField(r.MAKEID, brand);
  r.FILESIZE = file_size;
  return r;
}

class SongListLoaderTest : public ::testing::Test {
 protected:
  // The data paths must be set before any file is opened, because the loader and WriteSongBook
  // both resolve names under dir_.
  void SetUp() override {
    data::SetDataPaths(data::PathsForFolder(dir_));
    SetMessageProvider(&messages_);
  }
  // data::DctKill runs here, and between the cases of UnreadableSongBookIsReported, so each load
  // starts from the same data-file state.
  void TearDown() override {
    SetMessageProvider(nullptr);
    data::DctKill();
  }

  // The file is created if missing, and every record is added inside one batch. A failed ASSERT
  // here only returns from the helper.
  void WriteSongBook(const std::vector<SongListRecord>& records) {
    RecordFile f(data::kSongListLayout);
    ASSERT_TRUE(f.Open(dir_ / data::kSongListFileName, Access::ReadWrite, Create::IfMissing).ok());
    ASSERT_TRUE(f.BeginBatch().ok());
    for (const auto& r : records) ASSERT_TRUE(f.Add(&r).ok());
    ASSERT_TRUE(f.CommitBatch().ok());
  }
  // Binary mode keeps the catalog's "\r\n" line ends byte for byte.
  void WriteCatalog(const std::string& text) {
    std::ofstream(dir_ / data::kCatalogFileName, std::ios::binary) << text;
  }
  // Clears the captions first, so each Load shows only its own captions.
  std::shared_ptr<const SongList> Load(std::string_view pref_brands, std::int64_t include_vntq) {
    captions_.clear();
    return LoadSongList(pref_brands, include_vntq,
                        [this](std::string_view c) { captions_.emplace_back(c); });
  }

  ::quillmar::testing::ScratchDir scratch_{"songlist"};
  // This reference is initialised from scratch_, so it must stay declared after scratch_.
  const std::filesystem::path& dir_ = scratch_.path();
  ScriptedMessages messages_;
  std::vector<std::string> captions_;
};

// The string is split into two literals so that the hex escape ends after "e9" and does not absorb
// the following "bc". The Windows-1252 letter sits at index 10, and the whole text is 60 bytes.
const std::string k60 = "abcdefghij\xe9" "bcdefghijabcdefghijabcdefghijKLMNOPQRSTuvwxyz1234";
// 55 characters: longer than the 40-character TITLE but within the 60-character UPPERTITLE.
const std::string k55 = "The Longest Song Title Anybody Ever Wrote For A Karaoke";

// Records were written as 7, 3, 9, and the list keeps that order. TITLE holds only the first 40
// bytes while UPPERTITLE holds all 60, with the letter at index 10 upper-cased. The 45-character
// artist is cut the same way, and the disc id is padded with blanks to 20. Preferences follow
// "SC;CB": SC gets 1, CB gets 2, and the unlisted XY gets kNoPreference.
TEST_F(SongListLoaderTest, SongBookEntriesFollowTheFillRules) {
  ASSERT_EQ(k60.size(), 60u);
  WriteSongBook({Record(7, k60, "Artist Of A Quite Long Name, Forty Plus Chars", "SC8125-05", "SC", 4711),
                 Record(3, "second", "b", "CB1-2", "CB", 12),
                 Record(9, "third", "c", "XY", "XY", 0)});
  // Start-up leaves the song book open on this thread; the load reads
  // through that open and closes it.
  ASSERT_TRUE(data::Files().SongList.Open(Access::ReadOnly).ok());
  auto list = Load("SC;CB", 0);
  EXPECT_FALSE(data::Files().SongList.is_open());
  // include_vntq 0 skips the catalog, so only the initializing caption appears.
  EXPECT_EQ(captions_, std::vector<std::string>{kInitializingCaption});
  EXPECT_TRUE(messages_.shown().empty());

  ASSERT_EQ(list->size(), 3u);
  const SongListQueueEntry& e = Entries(*list)[0];
  EXPECT_EQ(+e.SONGNUMBER, 7);
  EXPECT_EQ(std::string_view(e.TITLE, 40), k60.substr(0, 40));
  EXPECT_EQ(std::string_view(e.UPPERTITLE, 60), Upper(k60));
  EXPECT_EQ(std::string_view(e.UPPERTITLE, 60).substr(10, 1), "\xc9");
  EXPECT_EQ(std::string_view(e.ARTIST, 40), "Artist Of A Quite Long Name, Forty Plus ");
  EXPECT_EQ(FieldText(e.UPPERARTIST), "ARTIST OF A QUITE LONG NAME, FORTY PLUS CHARS");
  EXPECT_EQ(std::string_view(e.UNQDISKID, 20), "SC8125-05           ");
  EXPECT_EQ(std::string_view(e.MAKEID, 2), "SC");
  EXPECT_EQ(+e.FILESIZE, 4711);
  // Entries read from the song book have ORVSELECTION 0, while merged catalog entries have 1.
  EXPECT_EQ(e.ORVSELECTION, 0);
  EXPECT_EQ(+e.PREF, 1);
  EXPECT_EQ(+Entries(*list)[1].SONGNUMBER, 3);
  EXPECT_EQ(+Entries(*list)[1].PREF, 2);
  EXPECT_EQ(+Entries(*list)[2].SONGNUMBER, 9);
  EXPECT_EQ(+Entries(*list)[2].PREF, kNoPreference);
  ASSERT_EQ(list->brand_prefs().size(), 2u);
}

// A missing song book gives an empty list and shows no message box.
TEST_F(SongListLoaderTest, MissingSongBookGivesAnEmptyList) {
  auto list = Load("", 1);
  EXPECT_EQ(list->size(), 0u);
  EXPECT_TRUE(messages_.shown().empty());
}

// 2000 records make the file run well past its first 8192 bytes. The cases share one file and run
// in order, so the damaging case has to come after the intact one.
TEST_F(SongListLoaderTest, UnreadableSongBookIsReported) {
  std::vector<SongListRecord> records;
  for (int i = 1; i <= 2000; ++i) records.push_back(Record(i, "Title", "Artist", "SC1-1", "SC", i));
  WriteSongBook(records);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
    bool ok;
  } cases[] = {
      {"whole", [](const std::filesystem::path&) {}, true},
      // The first page (the table's description) is intact, so the file
      // opens; the pages of records behind it are garbage.
      {"records overwritten",
       [](const std::filesystem::path& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(8192);
         // Every byte from offset 8192 to the end of the file is overwritten with 0xff.
         out << std::string(std::filesystem::file_size(f) - 8192, '\xff');
       },
       false},
  };
  for (const auto& c : cases) {
    c.spoil(dir_ / data::kSongListFileName);
    // The status starts as an error, so an OK result proves the loader wrote it.
    Status status = Status::System(EINVAL, "not set");
    auto list = LoadSongList("", 0, nullptr, &status);
    EXPECT_EQ(status.ok(), c.ok) << c.what << ": " << status.text();
    if (c.ok) {
      EXPECT_EQ(list->size(), 2000u) << c.what;
    } else {
      // On a read error the loader still returns the records it got before the error, together
      // with an error text.
      EXPECT_LT(list->size(), 2000u) << c.what;
      EXPECT_FALSE(status.text().empty()) << c.what;
    }
    data::DctKill();
  }
  Status missing;
  std::filesystem::remove(dir_ / data::kSongListFileName);
  EXPECT_EQ(LoadSongList("", 0, nullptr, &missing)->size(), 0u);
  // Once the file is removed the list is empty and the status reports not found, while the earlier
  // case reported an unreadable file.
  EXPECT_TRUE(missing.Is(FileError::kNotFound));
}

// Every third record is CB and the rest are SC. Deleting 8 of the 1000 records leaves 992.
TEST_F(SongListLoaderTest, ReadingInPartsGivesWhatOneWalkGives) {
  std::vector<SongListRecord> records;
  for (int i = 1; i <= 1000; ++i) {
    records.push_back(Record(i, "Title " + std::to_string(i), "Artist", "SC1-" + std::to_string(i),
                             i % 3 ? "SC" : "CB", i));
  }
  WriteSongBook(records);
  {
    // Removed records leave numbers unused, so the ranges of the parts
    // hold different counts; the last ones are gone too.
    RecordFile f(data::kSongListLayout);
    ASSERT_TRUE(f.Open(dir_ / data::kSongListFileName, Access::ReadWrite).ok());
    SongListRecord found;
    for (std::int64_t number : {1, 2, 3, 400, 401, 998, 999, 1000}) {
      ASSERT_TRUE(f.Get(Query{{{"SONGNUMBER", number}}, ""}, &found).ok());
      ASSERT_TRUE(f.Delete().ok());
    }
  }
  // The highest number given is lower than the file's: a record added
  // after it was found is still read, by the last part.
  auto read_in = [this](std::size_t parts, std::int64_t* read) {
    SongListBuilder list;
    Status s = songbook::ReadSongBook(dir_ / data::kSongListFileName, 900, parts,
                                      ServerLoadRules(BuildBrandPrefQueue("CB")), &list, read);
    EXPECT_TRUE(s.ok()) << s.text();
    return list.Build(1);
  };
  std::int64_t read_one = 0;
  auto one = read_in(1, &read_one);
  ASSERT_EQ(read_one, 992);
  ASSERT_EQ(one->size(), 992u);
  // 60 parts over about 900 numbers gives small ranges, and some of them, such as 1–3 or 400–401,
  // hold deleted records.
  for (std::size_t parts : {2u, 3u, 7u, 60u}) {
    std::int64_t read = 0;
    auto list = read_in(parts, &read);
    EXPECT_EQ(read, read_one) << parts;
    ASSERT_EQ(list->size(), one->size()) << parts;
    for (std::size_t i = 0; i < one->size(); ++i) {
      SongListQueueEntry a = Entries(*one)[i];
      SongListQueueEntry b = Entries(*list)[i];
      // Every byte of the two entries is compared, so fields not asserted elsewhere must agree
      // too.
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << parts << " parts, entry " << i;
    }
  }
}

// The setting is split on ';', and each item is cut to two characters without trimming or case
// folding. An empty item becomes a blank brand that still takes a position, so in "SC;;CB" CB is
// 3rd. A brand that matches no item gets 100.
TEST(BrandPrefQueueTest, PreferencesMatchTwoCharactersExactly) {
  struct Case {
    const char* setting;
    const char* brand;
    int pref;
  } cases[] = {
      {"SC;CB", "SC", 1},  {"SC;CB", "CB", 2},   {"SC;CB", "DK", 100},
      {"SC; CB", "CB", 100},  // the item is " CB", cut to " C"
      {"SC; CB", " C", 2},  {"sc", "SC", 100},   {"", "SC", 100},
      {"SC;;CB", "  ", 2},  {"SC;;CB", "CB", 3}, {"SCX;CB", "SC", 1},
      {"   ", "  ", 100},
  };
  for (const auto& c : cases) {
    auto prefs = BuildBrandPrefQueue(c.setting);
    // A two-byte field with no terminator: PutField writes the brand into it and BrandPreference
    // compares those two bytes.
    char brand[2];
    PutField(brand, c.brand);
    EXPECT_EQ(BrandPreference(prefs, brand), c.pref) << '"' << c.setting << "\" " << c.brand;
  }
  // A setting of only blanks gives an empty queue, so the blank brand gets 100 in the "   " case.
  EXPECT_TRUE(BuildBrandPrefQueue("").empty());
  EXPECT_TRUE(BuildBrandPrefQueue("    ").empty());
  auto prefs = BuildBrandPrefQueue("SC;;CB");
  ASSERT_EQ(prefs.size(), 3u);
  EXPECT_EQ(std::string_view(prefs[1].BRAND, 2), "  ");
  EXPECT_EQ(+prefs[2].PREF, 3);
}

// The song book holds two SC songs, and the catalog lines exercise the merge rules. A title and
// artist that differ only in case from an existing song on the same disc count as that song. The
// same song on another disc is added.
class CatalogMergeTest : public SongListLoaderTest {
 protected:
  void SetUp() override {
    SongListLoaderTest::SetUp();
    WriteSongBook({Record(1, "Love Me Tender", "Elvis Presley", "SC1001-01", "SC", 100),
                   Record(2, k55, "Somebody", "SC2002-02", "SC", 200)});
    WriteCatalog(
        "LOVE ME TENDER,elvis presley,,1,SC1001-01,Pop,,SC,0,,,,1\r\n"   // same song: dropped
        "\"" + k55 + "\",Somebody,,2,SC2002-02,,,SC,0,,,,2\r\n"          // 55 characters: added
        "Hound Dog,Elvis Presley,ALT,3,PH3003-03,,,PH,0,,,,3\r\n"        // added
        "Hound Dog,Elvis Presley,ALT,3,PH3003-03,,,PH,0,,,,3\r\n"        // repeated: dropped
        "Love Me Tender,Elvis Presley,,1,CB4004-04,,,CB,0,,,,1\r\n");    // other disc: added
  }
};

// Catalog additions follow the two song book entries in catalog order. Their UPPERTITLE comes from
// the 40-character cut and is padded with 20 blanks, unlike the song book's full 60. Their
// preferences use "CB;PH": CB gets 1, PH gets 2, and SC is unlisted.
TEST_F(CatalogMergeTest, AddsOnlySelectionsNotThereYet) {
  auto list = Load("CB;PH", 1);
  EXPECT_EQ(captions_, (std::vector<std::string>{kInitializingCaption, kLoadingCatalogCaption}));
  ASSERT_EQ(list->size(), 5u);
  Entries e(*list);
  EXPECT_EQ(FieldText(e[2].TITLE), k55.substr(0, 40));
  EXPECT_EQ(std::string_view(e[2].UPPERTITLE, 60), Upper(k55.substr(0, 40)) + std::string(20, ' '));
  EXPECT_EQ(FieldText(e[3].TITLE), "Hound Dog");
  EXPECT_EQ(FieldText(e[3].UPPERARTIST), "ELVIS PRESLEY");
  EXPECT_EQ(FieldText(e[3].UNQDISKID), "PH3003-03");
  EXPECT_EQ(std::string_view(e[3].MAKEID, 2), "PH");
  EXPECT_EQ(FieldText(e[4].UNQDISKID), "CB4004-04");
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(+e[i].SONGNUMBER, 1) << i;
    EXPECT_EQ(e[i].ORVSELECTION, 1) << i;
    EXPECT_EQ(+e[i].FILESIZE, 0) << i;
  }
  EXPECT_EQ(+e[2].PREF, kNoPreference);
  EXPECT_EQ(+e[3].PREF, 2);
  EXPECT_EQ(+e[4].PREF, 1);
}

TEST_F(CatalogMergeTest, MergedOnlyWhenIncludeVntqIsOne) {
  // Only the exact value 1 merges the catalog. 257 is included because its low byte alone would
  // read as 1.
  for (std::int64_t setting : {0, 2, -1, 257}) {
    auto list = Load("", setting);
    EXPECT_EQ(list->size(), 2u) << setting;
    EXPECT_EQ(captions_, std::vector<std::string>{kInitializingCaption}) << setting;
  }
  std::filesystem::remove(dir_ / data::kCatalogFileName);
  // A missing catalog is skipped without any message or loading caption.
  EXPECT_EQ(Load("", 1)->size(), 2u);
  EXPECT_TRUE(messages_.shown().empty());
}

// A folder of the same name makes the catalog fail to open. Exactly one information box is shown,
// the loading caption is never reported, and the song book entries are still returned.
TEST_F(CatalogMergeTest, UnopenableCatalogIsReportedAndSkipped) {
  std::filesystem::remove(dir_ / data::kCatalogFileName);
  std::filesystem::create_directory(dir_ / data::kCatalogFileName);
  auto list = Load("", 1);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(captions_, std::vector<std::string>{kInitializingCaption});
  ASSERT_EQ(messages_.shown().size(), 1u);
  const MessageRequest& m = messages_.shown()[0];
  EXPECT_EQ(m.text.rfind("ERROR: Unable to open Orvanta Catalog File:Access Denied", 0), 0u) << m.text;
  EXPECT_EQ(m.caption, "ERROR!");
  EXPECT_EQ(m.icon, MessageIcon::Information);
}

TEST(SongListTest, FindSongMatchesNumberAndFileSize) {
  using testing::Song;
  // FindSong(5, 1005) finding song 0 below shows the file size these specs give for number 5.
  std::vector<SongListQueueEntry> entries = {Song({"a", "x", "SC", 100, 5}),
                                             Song({"b", "x", "SC", 100, 3}),
                                             Song({"c", "x", "SC", 100, 5})};
  // Entries 0 and 2 now share both number and size, and FindSong returns the earlier one, song(0).
  // Both the number and the size must match: 3 with 1004, or 4 with 1003, finds nothing.
  entries[2].FILESIZE = entries[0].FILESIZE;  // same number and size twice
  auto list = CreateSongList(entries, {});
  EXPECT_EQ(list->FindSong(5, 1005), &list->song(0));
  EXPECT_EQ(list->FindSong(3, 1003), &list->song(1));
  EXPECT_EQ(list->FindSong(3, 1004), nullptr);
  EXPECT_EQ(list->FindSong(4, 1003), nullptr);
  EXPECT_EQ(SongList::Empty()->FindSong(0, 0), nullptr);
}

// CurrentSongList is never null, not even before anything is published. A list published on one
// thread is seen by another. Publishing nullptr installs an empty list.
TEST(SongListTest, PublishedListReachesEveryThread) {
  ASSERT_NE(CurrentSongList(), nullptr);
  auto list = CreateSongList({testing::Song({"a", "b"})}, {});
  PublishSongList(list);
  std::shared_ptr<const SongList> seen;
  std::thread([&] { seen = CurrentSongList(); }).join();
  EXPECT_EQ(seen, list);
  PublishSongList(nullptr);
  ASSERT_NE(CurrentSongList(), nullptr);
  EXPECT_EQ(CurrentSongList()->size(), 0u);
  EXPECT_EQ(seen->size(), 1u);  // a search holding the old list keeps it
}

}  // namespace
}  // namespace quillmar::songlist
