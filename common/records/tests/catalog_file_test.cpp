/*
 * Checks ReadCatalogFile against a small catalog written into a scratch folder. It covers quoted
 * columns holding commas and doubled quotes, all 13 columns in order, a short line padded with
 * blanks, a blank line that yields no record, and the error text for a missing file.
 */
#include "common/records/catalog_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::data {
namespace {

class CatalogFileTest : public ::testing::Test {
 protected:
  void WriteCatalog(const std::string& text) {
    // The temporary stream writes in binary, so the "\n" endings reach the file unchanged, and it
    // closes at the end of the statement, before any read.
    std::ofstream(dir_ / kCatalogFileName, std::ios::binary) << text;
  }

  ::quillmar::testing::ScratchDir scratch_{"catalog"};
  // Declared after scratch_, so the reference binds only once the folder exists.
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(CatalogFileTest, ColumnsAreReadInOrder) {
  WriteCatalog("\"Hello, Goodbye\",\"The \"\"Fab\"\" Four\",AL,12,SC9-1,Rock,D,SC,77,MT,2020,DK,65535\n"
               "Short Line,Someone\n"
               "\n");
  std::vector<CatalogFileRecord> records;
  ASSERT_TRUE(ReadCatalogFile(dir_ / kCatalogFileName, &records).ok());
  ASSERT_EQ(records.size(), 2u);
  const CatalogFileRecord& r = records[0];
  EXPECT_EQ(FieldText(r.TITLE), "Hello, Goodbye");
  EXPECT_EQ(FieldText(r.ARTIST), "The \"Fab\" Four");
  EXPECT_EQ(FieldText(r.ALTDISKID), "AL");
  EXPECT_EQ(+r.DISKTRACKNO, 12);
  EXPECT_EQ(FieldText(r.UNQDISKID), "SC9-1");
  EXPECT_EQ(FieldText(r.GENRE), "Rock");
  EXPECT_EQ(FieldText(r.DUET), "D");
  EXPECT_EQ(std::string_view(r.SBKMAKEID, 2), "SC");
  EXPECT_EQ(+r.MAKEID, 77);
  EXPECT_EQ(FieldText(r.MAKETYPE), "MT");
  EXPECT_EQ(FieldText(r.DATEADDED), "2020");
  EXPECT_EQ(FieldText(r.DISKID), "DK");
  // 65535 is the largest uint16_t, so this TRACKNO column fits without wrapping.
  EXPECT_EQ(+r.TRACKNO, 65535);
  EXPECT_EQ(FieldText(records[1].UNQDISKID), "");
  // A line without this column gets two blanks, not zero bytes.
  EXPECT_EQ(std::string_view(records[1].SBKMAKEID, 2), "  ");

  std::vector<CatalogFileRecord> none;
  Status missing = ReadCatalogFile(dir_ / "nothing.csv", &none);
  EXPECT_FALSE(missing.ok());
  // rfind at position 0 tests that the text begins with the not-found wording.
  EXPECT_EQ(missing.text().rfind("File Not Found", 0), 0u) << missing.text();
}

}  // namespace
}  // namespace quillmar::data
