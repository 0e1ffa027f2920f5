/*
 * Walks /proc for numeric entries and builds a ProcessInfo for each. Parent, uid and thread count
 * come from status, the file name from the exe link (or comm), and the working folder from the cwd
 * link. TerminateProcess sends SIGTERM and polls Alive every 10 ms up to the grace time, then
 * sends SIGKILL.
 */
#include "platform/process_snapshot.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillmar {
namespace {

std::string ReadLink(const std::string& path) {
  char buf[4096];
  // readlink adds no terminator, so its returned length builds the string; a failed read gives an
  // empty one.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

bool Alive(pid_t pid) {
  // A child that ended but was not reaped still answers kill(0).
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter sits two places past the last ')', which holds even when the command name
  // contains ')': "42 (a) b) Z 1" gives 'Z'.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

std::vector<ProcessInfo> SnapshotProcesses() {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that parse wholly as a positive number are processes; "self" leaves end at its
    // first letter.
    if (*end != '\0' || pid <= 0) continue;
    std::string base = "/proc/" + std::string(e->d_name);
    ProcessInfo info;
    info.pid = static_cast<pid_t>(pid);
    std::ifstream status(base + "/status");
    std::string line;
    bool have_uid = false;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "PPid:") fields >> info.parent_pid;
      if (key == "Uid:") {
        fields >> info.uid;
        have_uid = true;
      }
      if (key == "Threads:") fields >> info.threads;
    }
    if (!have_uid) continue;  // ended while we looked
    std::string exe = ReadLink(base + "/exe");
    // A deleted executable's link ends in " (deleted)", ten characters, which are cut before the
    // name is taken.
    if (exe.size() > 10 && exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (exe.empty()) {
      std::ifstream comm(base + "/comm");
      std::getline(comm, exe);
    }
    std::size_t slash = exe.rfind('/');
    info.exe_name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    info.cwd = ReadLink(base + "/cwd");
    out.push_back(std::move(info));
  }
  ::closedir(dir);
  return out;
}

Status TerminateProcess(pid_t pid, int grace_ms) {
  if (::kill(pid, SIGTERM) != 0) {
    return Status::System(errno, "Unable to end process " + std::to_string(pid) + ": " + std::strerror(errno));
  }
  for (int waited = 0; waited < grace_ms; waited += 10) {
    if (!Alive(pid)) return Status::Ok();
    timespec ts{0, 10'000'000};
    ::nanosleep(&ts, nullptr);
  }
  // ESRCH means the process ended between the last look and this kill, so it counts as ended.
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
    return Status::System(errno, "Unable to kill process " + std::to_string(pid) + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

}  // namespace quillmar
