// velmora-standin run as a program, as the demo and a person run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/wait_until.h"

namespace quillmar::standin {
namespace {

namespace fs = std::filesystem;

class StandinProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    ASSERT_EQ(::setenv("QUILLMAR_RUN_DIR", (dir_ / "run").c_str(), 1), 0);
  }
  void TearDown() override {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("QUILLMAR_RUN_DIR");
  }

  // Starts the program with `args`; its standard input is a pipe the test
  // writes to, its standard error goes to a file.
  void Start(const std::vector<std::string>& args) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const std::string err = (dir_ / "stderr.txt").string();
    std::vector<std::string> argv_store{STANDIN_PATH};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Stderr() {
    std::ifstream in(dir_ / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  ::quillmar::testing::ScratchDir scratch_{"standin-program"};
  const fs::path& dir_ = scratch_.path();
  pid_t pid_ = -1;
  int input_ = -1;
};

// Typing "stop" in the demo tells the server to stop requests and says so
// on the terminal.
TEST_F(StandinProgramTest, TypingStopSaysThatRequestsStopped) {
  const fs::path server = dir_ / "server.sh";  // a server that only waits
  std::ofstream(server) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(server, fs::perms::owner_all);
  MailslotReader remote2;  // the server's mailslot
  ASSERT_TRUE(remote2.Create("'Remote2'").ok());
  Start({"run", (dir_ / "data").string(), "--server", server.string()});
  ASSERT_EQ(::write(input_, "stop\n", 5), 5);
  const std::string said = "velmora-standin: requests stopped: the server refuses every request until it is "
                           "started again\n";
  EXPECT_TRUE(::quillmar::testing::WaitUntil([&] { return Stderr().find(said) != std::string::npos; }))
      << Stderr();
  EXPECT_TRUE(remote2.Check()) << "the message went to the server";
}

// An import it cannot make ends the program with a failure and the reason.
TEST_F(StandinProgramTest, AnImportItCannotMakeFails) {
  const fs::path csv = dir_ / "songs.csv";
  std::ofstream(csv) << "SONGNUMBER,TITLE,DATEADDED\n1,Angel,2026-01-02\n2,Rain,13/01/2026\n";
  Start({"songbook", (dir_ / "data").string(), "--csv", csv.string()});
  EXPECT_EQ(Wait(), 1);
  EXPECT_NE(Stderr().find("velmora-standin: " + csv.string() +
                          ", line 3, column 3 (DATEADDED): \"13/01/2026\" is not a date written YYYY-MM-DD or "
                          "M/D/YYYY"),
            std::string::npos)
      << Stderr();
  EXPECT_FALSE(fs::exists(dir_ / "data" / "SongList.tps"));
}

}  // namespace
}  // namespace quillmar::standin
