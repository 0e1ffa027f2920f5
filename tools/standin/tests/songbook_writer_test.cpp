#include "tools/standin/songbook_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/records/layouts.h"
#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::standin {
namespace {

using namespace std::string_literals;

class CsvImportTest : public ::testing::Test {
 protected:
  std::filesystem::path Csv(const std::string& text) {
    const std::filesystem::path path = dir_ / "import.csv";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  ::quillmar::testing::ScratchDir scratch_{"csvimport"};
  const std::filesystem::path& dir_ = scratch_.path();
};

// Every accepted form reaches its field: dates both ways and empty, numbers
// with a sign and blanks around them, texts in UTF-8 up to their width,
// fields left out blank or 0, the header in any case and any order.
TEST_F(CsvImportTest, AcceptedFormsReachTheirFields) {
  const std::filesystem::path book = dir_ / "SongList.tps";
  std::int64_t count = 0;
  Status s = CsvToRecordFile(Csv("title,SongNumber,DATEADDED,UNQDISKID,DiskTrackNo,FLAGGED,ARTIST\r\n"
                                 "Caf\xc3\xa9 Song, 57 ,2026-02-28,SC1234-05,65535,1," +
                                     std::string(60, 'a') + "\r\n"
                                 "\r\n"
                                 "\"Two, with comma\",-3,2/29/2024,,,,\r\n"
                                 "Third,+4,,,,,\n"),
                             data::kSongListLayout, book, &count);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(count, 3);
  RecordFile f(data::kSongListLayout);
  ASSERT_TRUE(f.Open(book, Access::ReadOnly).ok());
  ASSERT_TRUE(f.Set().ok());
  data::SongListRecord r;  // packed: its numbers are compared as copies (+r.X)
  ASSERT_TRUE(f.Next(&r).ok());
  EXPECT_EQ(FieldText(r.TITLE), "Caf\xe9 Song");
  EXPECT_EQ(+r.SONGNUMBER, 57);
  EXPECT_EQ(UnpackDate(r.DATEADDED), DayNumber(2026, 2, 28));
  EXPECT_EQ(FieldText(r.MAKEID), "SC") << "the brand from the disc id";
  EXPECT_EQ(+r.DISKTRACKNO, 65535);
  EXPECT_EQ(+r.FLAGGED, 1);
  EXPECT_EQ(FieldText(r.ARTIST), std::string(60, 'a'));
  EXPECT_EQ(FieldText(r.GENRE), "") << "a field the header leaves out";
  ASSERT_TRUE(f.Next(&r).ok());
  EXPECT_EQ(FieldText(r.TITLE), "Two, with comma");
  EXPECT_EQ(+r.SONGNUMBER, -3);
  EXPECT_EQ(UnpackDate(r.DATEADDED), DayNumber(2024, 2, 29));
  ASSERT_TRUE(f.Next(&r).ok());
  EXPECT_EQ(+r.SONGNUMBER, 4);
  EXPECT_EQ(std::uint32_t{r.DATEADDED}, 0u) << "an empty date is none";
  EXPECT_TRUE(f.Next(&r).Is(FileError::kNoRecord));
}

// A file saved by a spreadsheet as UTF-8 starts with a byte-order mark,
// which is no part of the first field's name.
TEST_F(CsvImportTest, AByteOrderMarkIsSkipped) {
  const std::filesystem::path book = dir_ / "SongList.tps";
  std::int64_t count = 0;
  Status s = CsvToRecordFile(Csv("\xef\xbb\xbf\"SONGNUMBER\",TITLE\r\n57,Caf\xc3\xa9\r\n"),
                             data::kSongListLayout, book, &count);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(count, 1);
  RecordFile f(data::kSongListLayout);
  ASSERT_TRUE(f.Open(book, Access::ReadOnly).ok());
  ASSERT_TRUE(f.Set().ok());
  data::SongListRecord r;
  ASSERT_TRUE(f.Next(&r).ok());
  EXPECT_EQ(+r.SONGNUMBER, 57);
  EXPECT_EQ(FieldText(r.TITLE), "Caf\xe9");
}

// A header or value the import cannot take stops it whole, with a message
// that names the line of the file and the column; the song book or
// history already there stays as it was.
TEST_F(CsvImportTest, AValueOrHeaderItCannotReadStopsTheImport) {
  const std::string history_header = "NAME,DATE,TITLE,ARTIST,SONGNUMBER,KEYCHANGE,SHOWPIC\n";
  struct Case {
    const char* what;
    bool song_book;
    std::string csv;
    std::string message;  // after "<file>, "
  } cases[] = {
      {"a misspelt header", true, "SONGNUMBR,TITLE\n1,A\n",
       "line 1, column 1: \"SONGNUMBR\" is not a field of SongList; the header names fields among "
       "SONGNUMBER, TITLE, ARTIST"},
      {"a field named twice", true, "TITLE,SongNumber,title\nA,1,B\n",
       "line 1, column 3 (TITLE): the field is named in column 1 already"},
      {"a day/month/year date", true, "TITLE,DATEADDED\nA,2026-01-02\nB,31/12/2025\n",
       "line 3, column 2 (DATEADDED): \"31/12/2025\" is not a date written YYYY-MM-DD or M/D/YYYY, "
       "from 1801 to 9999"},
      {"a day that is not in its month", true, "TITLE,DATEADDED\nA,2025-02-29\n",
       "line 2, column 2 (DATEADDED): \"2025-02-29\" is not a date"},
      {"a date before the calendar", true, "TITLE,DATEADDED\nA,1800-12-31\n",
       "line 2, column 2 (DATEADDED): \"1800-12-31\" is not a date"},
      {"a history date with a time", false, history_header + "Mary,2026-03-01 20:15,A,B,1,0,0\n",
       "line 2, column 2 (DATE): \"2026-03-01 20:15\" is not a date"},
      {"a number with letters", true, "SONGNUMBER,TITLE\n12a,A\n",
       "line 2, column 1 (SONGNUMBER): \"12a\" is not a whole number from -2147483648 to 2147483647"},
      {"a number with a fraction", false, history_header + "Mary,,A,B,1,1.5,0\n",
       "line 2, column 6 (KEYCHANGE): \"1.5\" is not a whole number from -32768 to 32767"},
      {"a flag beyond a byte", true, "TITLE,FLAGGED\nA,256\n",
       "line 2, column 2 (FLAGGED): \"256\" is not a whole number from 0 to 255"},
      {"a negative track", true, "TITLE,DISKTRACKNO\nA,-1\n",
       "line 2, column 2 (DISKTRACKNO): \"-1\" is not a whole number from 0 to 65535"},
      {"a title longer than its field", false,
       history_header + "Mary,,Title" + std::string(40, 'x') + ",B,1,0,0\n",
       "line 2, column 3 (TITLE): \"Title" + std::string(40, 'x') +
           "\" is 45 characters long; the field holds 40"},
      {"a character Windows-1252 cannot hold", true, "TITLE\nArrow \xe2\x86\x92\n",
       "line 2, column 1 (TITLE): \"Arrow \xe2\x86\x92\" holds the character U+2192, which the record file "
       "cannot hold (Windows-1252)"},
      {"more values than columns", true, "SONGNUMBER,TITLE\n1,A,extra\n",
       "line 2, column 3: the line has 3 values, the header names 2 columns"},
      {"fewer values than columns", true, "SONGNUMBER,TITLE,ARTIST,DATEADDED\n1,A\n",
       "line 2, column 3 (ARTIST): the line has 2 values, the header names 4 columns"},
      // Broken quoting: read leniently, each of these gave a record the
      // writer never meant (the rest of the file swallowed into one title,
      // or a quote and what follows it kept as text).
      {"a quote never closed", true, "SONGNUMBER,TITLE,ARTIST,DATEADDED\n1,\"Angel,Shaggy,\n2,B,C,\n",
       "line 2, column 2 (TITLE): the quote that opens the value is never closed"},
      {"a quote never closed, opened after a value over two lines", true,
       "SONGNUMBER,TITLE,ARTIST\n1,\"Two\nLines\",\"Shaggy\n2,B,C\n",
       "line 3, column 3 (ARTIST): the quote that opens the value is never closed"},
      {"text after a closing quote", true, "SONGNUMBER,TITLE,ARTIST,DATEADDED\n1,\"Angel\"x,Shaggy,\n",
       "line 2, column 2 (TITLE): text follows the value's closing quote; a quote inside a quoted value is "
       "written twice"},
      {"a quote left open until the next value's quotes", true,
       "SONGNUMBER,TITLE,ARTIST\n1,\"Angel,Shaggy\n2,\"B\",C\n",
       "line 2, column 2 (TITLE): text follows the value's closing quote on line 3"},
      {"a quote inside a value that is not quoted", true, "SONGNUMBER,TITLE\n1,12\" Single\n",
       "line 2, column 2 (TITLE): the value holds a quote but does not begin with one"},
      {"a NUL byte inside a value", true, "SONGNUMBER,TITLE,ARTIST\n1,An\0gel,Shaggy\n"s,
       "line 2, column 2 (TITLE): the value holds a NUL byte"},
      {"a NUL byte inside a value after a value over two lines", false,
       history_header + "Mary,,\"Two\nLines\",\"Sha\0ggy\",1,0,0\n"s,
       "line 3, column 4 (ARTIST): the value holds a NUL byte"},
      // The mark is left out before the file is read: the header's quoted
      // first name is read as a name and the lines count as before.
      {"a bad value in a file that starts with a byte-order mark", true,
       "\xef\xbb\xbf\"SONGNUMBER\",TITLE\n1,A\nx,B\n",
       "line 3, column 1 (SONGNUMBER): \"x\" is not a whole number"},
      // Lines, not rows: a blank line and a quoted value over two lines
      // come before the bad value.
      {"a bad value after a blank line and a value over two lines", true,
       "SONGNUMBER,TITLE\r\n\r\n1,\"Two\r\nLines\"\r\nx,B\r\n",
       "line 5, column 1 (SONGNUMBER): \"x\" is not a whole number"},
  };
  for (const Case& c : cases) {
    const RecordLayout& layout = c.song_book ? data::kSongListLayout : data::kHistoryLayout;
    const std::filesystem::path target = dir_ / (c.song_book ? "SongList.tps" : "History.tps");
    std::int64_t count = 0;
    // A file already there, with one record.
    const std::string existing = std::string(c.song_book ? "TITLE\n" : "NAME\n") + "Kept\n";
    ASSERT_TRUE(CsvToRecordFile(Csv(existing), layout, target, &count).ok());
    const std::filesystem::path csv = Csv(c.csv);
    Status s = CsvToRecordFile(csv, layout, target, &count);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.text().rfind(csv.string() + ", " + c.message, 0), 0u) << c.what << "\n" << s.text();
    EXPECT_EQ(count, 0) << c.what;
    RecordFile f(layout);
    ASSERT_TRUE(f.Open(target, Access::ReadOnly).ok()) << c.what;
    std::int64_t kept = 0;
    ASSERT_TRUE(f.Records(&kept).ok());
    EXPECT_EQ(kept, 1) << c.what << ": the file already there is left as it was";
  }
}

}  // namespace
}  // namespace quillmar::standin
