/*
 * Checks how ReadServerSettings turns values stored under the LocalMachine settings key of a
 * folder-backed Registry into ServerSettings fields. It also checks how the process-wide settings
 * are shared between threads through PublishSettings, CurrentSettings and UpdateSettings.
 * SettingsTest writes each value with Put and reads it back with Read, and each of these opens its
 * own Registry, so only the folder carries state between them. SettingsSnapshotTest works on the
 * global settings instead and resets them after each test.
 */
#include "server/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace quillmar::server {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that happen at the same time apart, and removing the folder
    // first drops anything an earlier crashed run left behind.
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
  // Zero, empty and non-numeric text all fall back to 80, while 70000 is kept as it is, so the
  // value is not limited to a 16-bit port.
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
  // 257 is 0x101, so only the low byte 1 is kept; "yes" holds no number and gives 0.
  EXPECT_EQ(s.DIAGMODE, 1);
  EXPECT_EQ(s.ELIMDUPS, 0);
  EXPECT_EQ(s.DONTSHOWBRANDS, 0) << "absent";
  EXPECT_EQ(s.INCLUDEVNTQ, 1);
}

TEST_F(SettingsTest, TextsAreCutOrPadded) {
  Put("PrefBrands", std::string(130, 'X'));
  Put("ORVWarningText", std::string("Locked"));
  ServerSettings s = Read();
  // The 130 characters are cut to the field's 128, and an absent text comes back as 128 spaces.
  EXPECT_EQ(std::string(s.PREFBRANDS, 128), std::string(128, 'X'));
  EXPECT_EQ(FieldText(s.ORVWARNINGTEXT), "Locked");
  EXPECT_EQ(std::string(s.EXCLUDESTRING, 128), std::string(128, ' ')) << "absent is blank";
}

// The settings the request threads read while the setup window replaces
// them: a snapshot stays as it was taken, a swap is seen whole or not at
// all, and edits from two threads are both kept.
class SettingsSnapshotTest : public ::testing::Test {
 protected:
  // Resets the shared settings so one test's values do not reach the next.
  void TearDown() override { PublishSettings(ServerSettings()); }
  // Settings whose fields all tell the same number, so a reader can tell a
  // torn value from a whole one.
  static ServerSettings Numbered(int n) {
    ServerSettings s;
    s.LISTENPORT = n;
    s.DIAGMODE = static_cast<std::uint8_t>(n);
    PutField(s.PREFBRANDS, std::to_string(n));
    PutField(s.ORVWARNINGTEXT, "warning " + std::to_string(n));
    return s;
  }
  static bool Whole(const ServerSettings& s) {
    const int n = s.LISTENPORT;
    return s.DIAGMODE == static_cast<std::uint8_t>(n) &&
           FieldText(s.PREFBRANDS) == std::to_string(n) &&
           FieldText(s.ORVWARNINGTEXT) == "warning " + std::to_string(n);
  }
};

TEST_F(SettingsSnapshotTest, HeldSnapshotIsUnchangedBySwaps) {
  PublishSettings(Numbered(1));
  std::promise<void> taken, swapped;
  // The future is shared so that the reader thread can wait on it while the main thread sets it.
  std::shared_future<void> swapped_done = swapped.get_future().share();
  std::future<std::string> seen = std::async(std::launch::async, [&] {
    std::shared_ptr<const ServerSettings> held = CurrentSettings();
    taken.set_value();
    swapped_done.wait();
    std::string out =
        std::to_string(held->LISTENPORT) + " " + std::string(FieldText(held->PREFBRANDS));
    return out + " / now " + std::to_string(CurrentSettings()->LISTENPORT);
  });
  // Swapping only after the reader holds its snapshot lets the test show that the held pointer
  // keeps version 1 while CurrentSettings already gives 3.
  taken.get_future().wait();
  PublishSettings(Numbered(2));
  UpdateSettings([](ServerSettings& s) { s = Numbered(3); });
  swapped.set_value();
  EXPECT_EQ(seen.get(), "1 1 / now 3");
}

TEST_F(SettingsSnapshotTest, ReadersSeeEverySwapWhole) {
  constexpr int kLast = 2000;
  PublishSettings(Numbered(0));
  std::vector<std::future<int>> readers;
  for (int r = 0; r < 4; ++r) {
    readers.push_back(std::async(std::launch::async, [] {
      int faults = 0, previous = 0;
      while (true) {
        std::shared_ptr<const ServerSettings> s = CurrentSettings();
        // A snapshot counts as a fault when its fields disagree or its number is lower than the
        // last one seen. Each reader stops only once it sees kLast, so the last publish must
        // become visible.
        if (!Whole(*s) || s->LISTENPORT < previous) ++faults;
        previous = s->LISTENPORT;
        if (previous == kLast) return faults;
      }
    }));
  }
  for (int n = 1; n <= kLast; ++n) PublishSettings(Numbered(n));
  for (auto& r : readers) EXPECT_EQ(r.get(), 0);
}

TEST_F(SettingsSnapshotTest, EditsFromTwoThreadsAreBothKept) {
  constexpr int kEach = 1000;
  PublishSettings(Numbered(0));
  auto editor = [] {
    for (int i = 0; i < kEach; ++i)
      UpdateSettings([](ServerSettings& s) { s = Numbered(s.LISTENPORT + 1); });
  };
  std::thread a(editor), b(editor);
  a.join();
  b.join();
  std::shared_ptr<const ServerSettings> s = CurrentSettings();
  // Two threads of 1000 increments each reach 2000 only if no update is lost to an interleaved
  // read and write.
  EXPECT_EQ(s->LISTENPORT, 2 * kEach);
  EXPECT_TRUE(Whole(*s));
}

}  // namespace
}  // namespace quillmar::server
