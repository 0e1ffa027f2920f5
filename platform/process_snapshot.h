// A snapshot of the running processes, and their termination.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace quillmar {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent_pid = 0;
  uid_t uid = 0;
  std::uint32_t threads = 0;
  std::string exe_name;  // executable file name without its folder
  std::string cwd;       // working folder; empty when it cannot be read
};

// Every process this user may look at. An unreadable /proc gives an empty list.
std::vector<ProcessInfo> SnapshotProcesses();

// Asks the process to end and, when it has not ended after `grace_ms`,
// kills it.
Status TerminateProcess(pid_t pid, int grace_ms = 2000);

}  // namespace quillmar
