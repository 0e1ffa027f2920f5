// Start-up and shutdown of the server program, run as a real process in a
// scratch data folder with its own registry and runtime folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop_services.h"
#include "platform/mailslot.h"
#include "platform/record_file.h"
#include "platform/testing/private_network.h"
#include "platform/testing/wait_until.h"
#include "platform/web/testing/http_client.h"
#include "common/records/layouts.h"
#include "tools/standin/songbook_writer.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLMAR_REQUIRE_PRIVATE_NETWORK();
    root_ = fs::temp_directory_path() /
            ("startup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    ::setenv("QUILLMAR_RUN_DIR", (root_ / "run").c_str(), 1);
    ::setenv("QUILLMAR_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseAllMailslots();
    fs::remove_all(root_);
  }

  void Start(std::vector<std::string> args) {
    std::string err = (root_ / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir((root_ / "data").c_str()) != 0) _exit(126);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>(PELLMONT_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(PELLMONT_PATH, argv.data());
      _exit(127);
    }
  }

  // The exit code, or -1 when the server still runs after `ms` (a cap for
  // a server that hangs, not a time the server must keep).
  int Wait(int ms = 60000) {
    for (int waited = 0; waited <= ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string Stderr() {
    std::ifstream in(root_ / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // The port of the address the server shows once it listens; 0 when it
  // shows none.
  std::uint16_t WaitForPort() {
    const std::string url_line = "Brevatine Server Address (URL): http://127.0.0.1:";
    if (!testing::WaitUntil([&] { return Stderr().find(url_line) != std::string::npos; })) return 0;
    const std::string err = Stderr();
    return static_cast<std::uint16_t>(std::stoi(err.substr(err.find(url_line) + url_line.size())));
  }

  fs::path root_;
  pid_t pid_ = -1;
};

TEST_F(StartupTest, WithoutTheLaunchSwitchOnlyTheMessageIsShown) {
  ASSERT_TRUE(standin::GenerateSongBook(root_ / "data" / "SongList.tps", 5).ok());
  Start({});
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(Stderr().find("[ERROR] ERROR: The Brevatine Server MUST be launched from within "
                          "Velmora v.1.86.07 or later! Select \"Options->Activate Brevatines\" "
                          "from Velmora's Main Menu"),
            std::string::npos)
      << Stderr();
  // Nothing was opened or created: no user file, no mailslot, no lock.
  EXPECT_FALSE(fs::exists(root_ / "data" / "User.tps"));
  EXPECT_FALSE(fs::exists(root_ / "run" / "Pellmont.lock"));
}

TEST_F(StartupTest, MissingSongBookIsReportedWithTheFileError) {
  Start({"/fromvm"});
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(Stderr().find("ERROR: Unable to open Songlist.tps for processing.File Not Found ("),
            std::string::npos)
      << Stderr();
}

TEST_F(StartupTest, ForeignSongBookIsReportedNotCrashedOn) {
  std::ofstream(root_ / "data" / "SongList.tps") << "not a record file";
  Start({"/FROMVM"});
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(Stderr().find("ERROR: Unable to open Songlist.tps for processing."), std::string::npos)
      << Stderr();
}

TEST_F(StartupTest, SecondInstanceEndsAtOnceAndSilently) {
  ASSERT_TRUE(standin::GenerateSongBook(root_ / "data" / "SongList.tps", 5).ok());
  ASSERT_EQ(VUISRUNNING("Pellmont"), 0) << "this test process plays the running server";
  Start({"/fromvm"});
  EXPECT_EQ(Wait(), 0);
  std::string err = Stderr();
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

TEST_F(StartupTest, RunsUntilTheHostSaysRemote1) {
  ASSERT_TRUE(standin::GenerateSongBook(root_ / "data" / "SongList.tps", 5).ok());
  Start({"/fromvm"});
  // The server creates its mailslots when its window opens.
  for (int i = 0; i < 6000 && !fs::exists(root_ / "run" / "'Remote1'"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(root_ / "run" / "'Remote1'")) << Stderr();
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "still running";
  ASSERT_TRUE(MailslotSend("'Remote1'", "").ok());
  EXPECT_EQ(Wait(), 0) << Stderr();
}

// The host's quit ends the server whatever signals wait for a host that
// reads its mailslot no more (each used to wait two seconds for room), and
// the closed request file stands alone: a copy of it holds every request
// and is a rollback-journal file.
TEST_F(StartupTest, TheHostsQuitLeavesNoSignalToWaitForAndTheRequestFileWhole) {
  ASSERT_TRUE(standin::GenerateSongBook(root_ / "data" / "SongList.tps", 5).ok());
  ASSERT_TRUE(standin::CreateRequestFile(root_ / "data" / "Remote.tps").ok());
  MailslotReader host;  // the host's mailslot, which it never reads
  ASSERT_TRUE(host.Create("'Velmora1'").ok());
  Start({"/fromvm"});
  const std::uint16_t port = WaitForPort();
  ASSERT_NE(port, 0) << Stderr();

  constexpr int kRequests = 300;
  for (int i = 1; i <= kRequests; ++i) {
    std::string reply = web::testing::Fetch(
        port, "GET /postrequest.htm?Name=Singer&SongNumber=" + std::to_string(i) +
                  "&Title=A&Artist=B&Key=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_NE(reply.find("Your Request Has Been Sent!"), std::string::npos) << i << ": " << reply;
  }
  ASSERT_TRUE(MailslotSend("'Remote1'", "").ok());
  EXPECT_EQ(Wait(), 0) << Stderr();
  EXPECT_EQ(Stderr().find("write-ahead"), std::string::npos) << Stderr();

  fs::create_directories(root_ / "copy");
  fs::copy_file(root_ / "data" / "Remote.tps", root_ / "copy" / "Remote.tps");
  RecordFile copy(data::kRemoteLayout);
  ASSERT_TRUE(copy.Open(root_ / "copy" / "Remote.tps", Access::ReadOnly).ok());
  std::int64_t count = 0;
  ASSERT_TRUE(copy.Records(&count).ok());
  EXPECT_EQ(count, kRequests);
  copy.Close();
  std::ifstream header(root_ / "copy" / "Remote.tps", std::ios::binary);
  char bytes[20] = {};
  header.read(bytes, sizeof bytes);
  // Bytes 18 and 19 of the file's header: 1 for a rollback journal, 2 for a
  // write-ahead log.
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(bytes[19], 1);
  EXPECT_FALSE(fs::exists(root_ / "data" / "Remote.tps-wal"));
}

// Without a display the operator has only the terminal: every log line of
// the window reaches standard error, secrets masked, one line per entry,
// and Qt finds a private runtime folder instead of warning about it (nor
// about the off-screen window's size hints).
TEST_F(StartupTest, WithoutAWindowTheLogReachesTheTerminal) {
  ASSERT_TRUE(standin::GenerateSongBook(root_ / "data" / "SongList.tps", 5).ok());
  ::unsetenv("XDG_RUNTIME_DIR");
  Start({"/fromvm"});
  const std::uint16_t port = WaitForPort();
  ASSERT_NE(port, 0) << Stderr();

  web::testing::Fetch(port, "GET /login.html?Name=Mary&Password=secret HTTP/1.1\r\nHost: x\r\n\r\n");
  // No "Remote.tps": the host program has not made it, so the request fails
  // and the operator reads why.
  web::testing::Fetch(port, "GET /postrequest.htm?Name=Bo&SongNumber=1&Title=A&Artist=B&Key=0 "
                            "HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string failure = "ERROR: Request not stored in Remote.tps: ";
  ASSERT_TRUE(testing::WaitUntil([&] { return Stderr().find(failure) != std::string::npos; }))
      << Stderr();
  ASSERT_TRUE(MailslotSend("'Remote1'", "").ok());
  EXPECT_EQ(Wait(), 0);

  const std::string out = Stderr();
  EXPECT_NE(out.find(" GET /login.html?Name=Mary&Password=*** HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n 127.0.0.1\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("QStandardPaths"), std::string::npos) << out;
  EXPECT_EQ(out.find("propagateSizeHints"), std::string::npos) << "off-screen noise" << out;
  EXPECT_TRUE(fs::exists(root_ / "run" / "xdg")) << "Qt's runtime folder beside the mailslots";
}

}  // namespace
}  // namespace quillmar
