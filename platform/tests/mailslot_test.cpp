#include "platform/mailslot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/desktop_services.h"

namespace quillmar {
namespace {

class MailslotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("mailslot-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ::setenv("QUILLMAR_RUN_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    CloseAllMailslots();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(MailslotTest, EachMessageIsReportedOnce) {
  char buffer[510];
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 0) << "not created yet";
  VUMAILSLOTCREATE("'Remote1'");
  VUMAILSLOTCREATE("'Remote2'");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "'Remote1'"));
  EXPECT_EQ(std::filesystem::status(dir_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 0);
  VUMAILSLOTSEND("'Remote1'", "", 1);
  VUMAILSLOTSEND("'Remote1'", "hello", 1);
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote2'", buffer, sizeof buffer), 0) << "mailslots are apart";
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "") << "an empty message counts";
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(VUMAILSLOTCHECK("'Remote1'", buffer, sizeof buffer), 0);
}

TEST_F(MailslotTest, SendingToNobodyFailsQuietly) {
  EXPECT_FALSE(MailslotSend("'Velmora1'", "").ok());
  VUMAILSLOTSEND("'Velmora1'", "", 1);  // must not crash or raise SIGPIPE
}

TEST_F(MailslotTest, SecondInstanceIsSeenAcrossProcesses) {
  EXPECT_EQ(VUISRUNNING("Pellmont"), 0) << "this process registers";
  pid_t child = ::fork();
  if (child == 0) _exit(VUISRUNNING("Pellmont") == 1 && VUISRUNNING("Other") == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quillmar
