// The account export: its file names, an empty export, and the export of
// accounts made by the kiosk endpoints read back by CSV readers.
#include <QPushButton>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/csv_file.h"
#include "platform/message_box.h"
#include "server/tests/web/account_pages_fixture.h"
#include "server/windows/edit_users.h"
#include "server/windows/export_users.h"

namespace quillmar::server {
namespace {

using testing::Marker;

TEST(ExportFileNameTest, CsvIsAddedOnlyWhenTheNameHasNone) {
  struct Case {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"accounts", "accounts.csv"},
      {"Accounts.CSV", "Accounts.CSV"},
      {"data.csv.bak", "data.csv.bak"},
      {"/tmp/x/list.Csv", "/tmp/x/list.Csv"},
      {"accounts  ", "accounts.csv"},
      {"my.csvfile", "my.csvfile"},
      {"a.txt", "a.txt.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportFileName(c.chosen), c.written) << c.chosen;
}

class ExportUsersTest : public testing::AccountPagesFixture {
 protected:
  void SetUp() override {
    AccountPagesFixture::SetUp();
    SetMessageProvider(&messages_);
  }
  void TearDown() override {
    SetMessageProvider(nullptr);
    AccountPagesFixture::TearDown();
  }
  // Exports through the list window's button, answering the save dialog
  // with `chosen`; the starting name the dialog was given.
  std::string ExportAs(std::optional<std::string> chosen) {
    EditUsersWindow window(nullptr);
    EXPECT_TRUE(window.Open());
    std::string start;
    window.set_file_chooser([&](const std::string& s) {
      start = s;
      return chosen;
    });
    window.button("E&xport")->click();
    return start;
  }
  static std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ScriptedMessages messages_;
};

TEST_F(ExportUsersTest, EmptyFileGivesAnEmptyExportWithoutAMessage) {
  ExportAs((dir_ / "accounts").string());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "accounts.csv"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "accounts.csv"), 0u);
  EXPECT_TRUE(messages_.shown().empty());
  // The next export starts from the name chosen before.
  EXPECT_EQ(ExportAs(std::nullopt), (dir_ / "accounts.csv").string());
}

TEST_F(ExportUsersTest, ExistingFileIsReplacedAndCancelWritesNothing) {
  const auto file = dir_ / "old.csv";
  std::ofstream(file) << "left over from before\r\n";
  WriteAccounts({{"Solo", "pw", 0, "solo@x"}});
  ExportAs(std::nullopt);
  EXPECT_EQ(ReadAll(file), "left over from before\r\n");
  ExportAs(file.string());
  EXPECT_EQ(ReadAll(file), "\"Solo\",\"solo@x\",\"\"\r\n");
  EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(ExportUsersTest, FileThatCannotBeMadeIsTold) {
  WriteAccounts({{"Solo", "pw"}});
  ExportAs((dir_ / "no-such-folder" / "list.csv").string());
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_EQ(messages_.shown()[0].text.rfind("ERROR:Unable to create Export File: ", 0), 0u)
      << messages_.shown()[0].text;
}

TEST_F(ExportUsersTest, KioskAccountsExportAsThreeColumnsThatReadBack) {
  // Accounts made the way kiosks make them; names with commas and quotes.
  const char* const adds[] = {
      "Name=Smith,+John&Password=pw1&Email=john@example.com",
      "Name=Say+%22Hi%22&Password=pw2&Email=hi@example.com",
      "Name=Tom+%26+Jerry&Password=pw3&Email=",
      "Name=adam&Password=pw4&Email=a,b@example.com",
  };
  for (const char* add : adds) {
    ASSERT_NE(BodyOf(Run(Get(std::string("/adduser.html?") + add))).find(Marker("USER ADDED")),
              std::string::npos)
        << add;
  }
  const auto file = dir_ / "Accounts.CSV";
  ExportAs(file.string());
  EXPECT_TRUE(messages_.shown().empty());

  // In name order, password column empty: only hashes are kept, and they
  // stay on the server.
  const std::vector<std::vector<std::string>> expected = {
      {"adam", "a,b@example.com", ""},
      {"Say \"Hi\"", "hi@example.com", ""},
      {"Smith, John", "john@example.com", ""},
      {"Tom & Jerry", "", ""},
  };
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ReadCsvFile(file, &rows).ok());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(ReadAll(file).find("$y$"), std::string::npos) << "no hash leaves the server";

  // A spreadsheet's reader: Python's csv module, where the system has one.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3 to read it with";
  std::string command =
      "/usr/bin/python3 -c 'import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"cp1252\")):\n"
      "    print(len(row), \"|\".join(row))' " +
      file.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
  ASSERT_EQ(::pclose(pipe), 0) << printed;
  EXPECT_EQ(printed,
            "3 adam|a,b@example.com|\n"
            "3 Say \"Hi\"|hi@example.com|\n"
            "3 Smith, John|john@example.com|\n"
            "3 Tom & Jerry||\n");
}

}  // namespace
}  // namespace quillmar::server
