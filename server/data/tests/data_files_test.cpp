/*
 * Checks the per-thread data files against a scratch folder: which files Open creates,
 * case-insensitive lookup by label, the separation of record buffers and open state between
 * threads, full-width song titles, and CSV quoting in the export. Each test points the paths at
 * its own folder, and TearDown frees the test thread's managers, so every test starts with none.
 */
#include "server/data/data_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::data {
namespace {

class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataPaths paths = PathsForFolder(dir_);
    // PathsForFolder leaves export_file unset, so it is set here.
    paths.export_file = dir_ / "export.csv";
    SetDataPaths(paths);
  }
  void TearDown() override {
    // Without this, this thread's managers, possibly with files still open, would carry over into
    // the next test on the same thread.
    DctKill();
  }
  ::quillmar::testing::ScratchDir scratch_{"datafiles"};
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(DataFilesTest, CreationRules) {
  // The managers that may create their files do so on Open. Remote and SongList must fail with
  // kNotFound and leave no file behind.
  struct Case {
    const char* label;
    const char* file;
    bool created;
  } cases[] = {{"Users", "User.tps", true},     {"history", "History.tps", true},
               {"ExportFile", "export.csv", true}, {"Remote", "Remote.tps", false},
               {"SongList", "SongList.tps", false}};
  for (const auto& c : cases) {
    FileManager* m = FileByLabel(c.label);
    ASSERT_NE(m, nullptr) << c.label;
    Status s = m->Open(Access::ReadWrite);
    EXPECT_EQ(s.ok(), c.created) << c.label << ": " << s.text();
    EXPECT_EQ(std::filesystem::exists(dir_ / c.file), c.created) << c.label;
    if (!c.created) {
      EXPECT_TRUE(s.Is(FileError::kNotFound));
    }
    m->Close();
  }
}

TEST_F(DataFilesTest, FileByLabelIgnoresCaseOnly) {
  EXPECT_EQ(FileByLabel("SongList"), &Files().SongList);
  EXPECT_EQ(FileByLabel("SONGLIST"), &Files().SongList);
  EXPECT_EQ(FileByLabel("songlist"), &Files().SongList);
  EXPECT_EQ(FileByLabel("exportfile"), &Files().ExportFile);
  EXPECT_EQ(FileByLabel("user"), nullptr);
  EXPECT_EQ(FileByLabel("songlists"), nullptr);
}

TEST_F(DataFilesTest, EachThreadHasItsOwnFiles) {
  ASSERT_TRUE(Files().Users.Open(Access::ReadWrite).ok());
  PutField(Files().Users.record().SINGERNAME, "main thread");
  FileManager* other = nullptr;
  bool other_open = true;
  std::string other_name;
  // A new thread gets managers of its own: another address, not open, with an empty name field,
  // while the main thread's Users stays open.
  std::thread([&] {
    other = FileByLabel("Users");
    other_open = other->is_open();
    other_name = std::string(FieldText(Files().Users.record().SINGERNAME));
  }).join();
  EXPECT_NE(other, &Files().Users);
  EXPECT_FALSE(other_open);
  EXPECT_EQ(other_name, "");
  EXPECT_TRUE(Files().Users.is_open());
}

TEST_F(DataFilesTest, SixtyCharacterTitlesSurvive) {
  RecordFile creator(kSongListLayout);
  ASSERT_TRUE(creator.Open(dir_ / "SongList.tps", Access::ReadWrite, Create::IfMissing).ok());
  SongListRecord r{};
  std::memset(&r, ' ', sizeof r);
  std::string title(60, 'T');
  // The last character differs, so a title cut to 59 characters would fail the comparison.
  title[59] = 'Z';
  PutField(r.TITLE, title);
  r.SONGNUMBER = 7;
  r.DATEADDED = 0;
  r.DISKTRACKNO = 3;
  ASSERT_TRUE(creator.Add(&r).ok());
  creator.Close();
  auto& song_list = Files().SongList;
  ASSERT_TRUE(song_list.Open(Access::ReadOnly).ok());
  ASSERT_TRUE(song_list.file().Set().ok());
  ASSERT_TRUE(song_list.file().Next(&song_list.record()).ok());
  // Compares all 60 bytes directly instead of the trimmed field text.
  EXPECT_EQ(std::string(song_list.record().TITLE, 60), title);
  EXPECT_EQ(song_list.record().SONGNUMBER, 7);
}

TEST_F(DataFilesTest, ExportWritesOneQuotedLinePerAccount) {
  auto& exp = Files().ExportFile;
  ASSERT_TRUE(exp.Open(Access::ReadWrite).ok());
  PutField(exp.record().NAME, "Mary, Jo");
  PutField(exp.record().EMAIL, "mj@example.org");
  PutField(exp.record().PASSWORD, "x\"y");
  ASSERT_TRUE(exp.Add().ok());
  exp.Close();
  std::ifstream in(dir_ / "export.csv");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Every field is quoted, the comma in the name stays inside its field, the quote in the password
  // is doubled, and the line ends in CR LF.
  EXPECT_EQ(text, "\"Mary, Jo\",\"mj@example.org\",\"x\"\"y\"\r\n");
}

}  // namespace
}  // namespace quillmar::data
