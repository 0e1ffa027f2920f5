#include "common/terminate_processes.h"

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
  auto start = [&](const std::filesystem::path& exe, const std::filesystem::path& cwd) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) _exit(3);
      ::execl(exe.c_str(), exe.filename().c_str(), "30", nullptr);
      _exit(2);
    }
    return pid;
  };
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t same = start(twin, dir);
  pid_t elsewhere = start(twin, "/");
  ::usleep(200'000);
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
