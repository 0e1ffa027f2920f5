#include "common/terminate_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quillmar {
namespace {

TEST(LastPosition, FindsTheLastOccurrence) {
  struct Case {
    const char* text;
    const char* part;
    std::size_t pos;
  } cases[] = {{"a\\b\\c", "\\", 4}, {"abcde", "\\", 0}, {"ab ab   ", "ab", 4},
               {"a b ", " ", 4},     {"ab", "abc", 0},  {"", "x", 0}};
  for (const auto& c : cases) EXPECT_EQ(LastPosition(c.text, c.part), c.pos) << c.text;
}

TEST(FindProcessByName, OnlyExactNameSameUserSameFolder) {
  ProcessInfo self{100, 1, 1000, 1, "pellmont", "/data"};
  std::vector<ProcessInfo> procs = {
      self,
      {101, 1, 1000, 1, "xpellmont", "/data"},   // name merely ends with it
      {102, 1, 1000, 1, "pellmont", "/other"},   // another data folder
      {103, 1, 0, 1, "pellmont", "/data"},       // another user
      {104, 1, 1000, 1, "PELLMONT", "/data"},    // the same program
      {105, 1, 1000, 1, "pellmont", "/data"},
  };
  EXPECT_EQ(FindProcessByName("pellmont", procs, self), 104);
  EXPECT_EQ(FindProcessByName("C:\\Program Files\\pellmont", procs, self), 104);
  EXPECT_EQ(FindProcessByName("pellmont", procs, self, {104}), 105);
  EXPECT_EQ(FindProcessByName("pellmont", procs, self, {104, 105}), 0) << "never itself";
  EXPECT_EQ(FindProcessByName("mont", procs, self), 0) << "no partial names";
  ProcessInfo no_cwd = self;
  no_cwd.cwd.clear();
  EXPECT_EQ(FindProcessByName("pellmont", procs, no_cwd), 0);
}

TEST(TerminateProcessesByName, EndsTwinsButNotOthers) {
  auto dir = std::filesystem::temp_directory_path() / ("term-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto twin = dir / "term-twin";
  std::filesystem::copy_file("/bin/sleep", twin, std::filesystem::copy_options::overwrite_existing);
  // Starts `exe` in `cwd` and returns once it runs as `exe`: the child's
  // end of a close-on-exec pipe closes at its exec, and only a failure
  // writes into it.
  auto start = [&](const std::filesystem::path& exe, const std::filesystem::path& cwd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return pid_t{-1};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::chdir(cwd.c_str()) == 0) ::execl(exe.c_str(), exe.filename().c_str(), "600", nullptr);
      char failed = 1;
      (void)!::write(fds[1], &failed, 1);
      _exit(2);
    }
    ::close(fds[1]);
    char failed = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    return n == 0 ? pid : pid_t{-1};
  };
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t same = start(twin, dir);
  pid_t elsewhere = start(twin, "/");
  ASSERT_GT(same, 0);
  ASSERT_GT(elsewhere, 0);
  // Pretend to be a "term-twin" by name: the call ends the twin in our
  // folder and leaves the one in "/" alone.
  TerminateProcessesByName("term-twin");
  int status = 0;
  int reaped = ::waitpid(same, &status, WNOHANG);
  EXPECT_TRUE(reaped == same || (reaped < 0 && errno == ECHILD)) << "the twin has ended";
  EXPECT_EQ(::waitpid(elsewhere, &status, WNOHANG), 0);
  ::kill(elsewhere, SIGKILL);
  ::waitpid(elsewhere, &status, 0);
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmar
