#include "server/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/text.h"

namespace quillmar::server {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Put(const char* name, RegistryValue value) {
    ASSERT_TRUE(Registry(dir_).Set(Hive::LocalMachine, kSettingsKey, name, value).ok());
  }
  ServerSettings Read() { return ReadServerSettings(Registry(dir_)); }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, ListeningPortFallsBackTo80) {
  EXPECT_EQ(Read().LISTENPORT, 80) << "absent";
  struct Case {
    const char* stored;
    int port;
  } cases[] = {{"", 80}, {"0", 80}, {"http", 80}, {"8080", 8080}, {"70000", 70000}};
  for (const auto& c : cases) {
    Put("ListeningPort", std::string(c.stored));
    EXPECT_EQ(Read().LISTENPORT, c.port) << c.stored;
  }
}

TEST_F(SettingsTest, BytesKeepTheLowBitsOfTheNumber) {
  Put("LoginRequired", std::string("2"));
  Put("DiagMode", std::string("257"));
  Put("ElimDups", std::string("yes"));
  Put("IncludeVNTQ", std::uint32_t{1});  // a dword written by hand still reads
  ServerSettings s = Read();
  EXPECT_EQ(s.LOGINREQUIRED, 2);
  EXPECT_EQ(s.DIAGMODE, 1);
  EXPECT_EQ(s.ELIMDUPS, 0);
  EXPECT_EQ(s.DONTSHOWBRANDS, 0) << "absent";
  EXPECT_EQ(s.INCLUDEVNTQ, 1);
}

TEST_F(SettingsTest, TextsAreCutOrPadded) {
  Put("PrefBrands", std::string(130, 'X'));
  Put("ORVWarningText", std::string("Locked"));
  ServerSettings s = Read();
  EXPECT_EQ(std::string(s.PREFBRANDS, 128), std::string(128, 'X'));
  EXPECT_EQ(FieldText(s.ORVWARNINGTEXT), "Locked");
  EXPECT_EQ(std::string(s.EXCLUDESTRING, 128), std::string(128, ' ')) << "absent is blank";
}

}  // namespace
}  // namespace quillmar::server
