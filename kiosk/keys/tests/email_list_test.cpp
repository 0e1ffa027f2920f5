/*
 * Checks the e-mail list's storage: EmailListField turns values into plain text, and
 * AppendEmailListRecord writes one CRLF-ended CSV line per record that ReadCsvFile reads back,
 * failing when the file cannot be written.
 */
#include "kiosk/keys/email_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/csv_file.h"
#include "platform/testing/scratch_dir.h"

namespace quillmar::kiosk {
namespace {

// A leading = + - or @ gets an apostrophe, while '=' elsewhere is kept. CR and LF become blanks,
// and values are cut to 80 characters.
TEST(EmailList, FieldsAreStoredAsText) {
  struct Case {
    std::string value, stored;
  } cases[] = {
      {"Mary Jo", "Mary Jo"},
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
      {"+1", "'+1"},
      {"-DJ", "'-DJ"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"a=b", "a=b"},
      {"line\r\nbreak", "line  break"},
      {std::string(90, 'x'), std::string(80, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(EmailListField(c.value), c.stored) << c.value;
}

TEST(EmailList, EachRecordIsOneLine) {
  ::quillmar::testing::ScratchDir dir("email-list");
  auto path = dir / kEmailListFileName;
  ASSERT_TRUE(AppendEmailListRecord(path, "Jo, \"the Voice\"", "jo@example.com").ok());
  ASSERT_TRUE(AppendEmailListRecord(path, "=cmd", "b@example.org").ok());
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Both fields are quoted and inner quotes are doubled, so the name's comma and quotes stay
  // inside one field.
  EXPECT_EQ(text.str(),
            "\"Jo, \"\"the Voice\"\"\",\"jo@example.com\"\r\n"
            "\"'=cmd\",\"b@example.org\"\r\n");
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ReadCsvFile(path, &rows).ok());
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Jo, \"the Voice\"", "jo@example.com"},
                                                          {"'=cmd", "b@example.org"}}));
}

TEST(EmailList, AFailedWriteIsAnError) {
  ::quillmar::testing::ScratchDir dir("email-list");
  // The scratch directory has no "missing" subdirectory, so the file cannot be opened.
  EXPECT_FALSE(AppendEmailListRecord(dir / "missing" / kEmailListFileName, "a", "b@c.d").ok());
}

}  // namespace
}  // namespace quillmar::kiosk
