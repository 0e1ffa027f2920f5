/*
 * Ends the other processes of this program's own executable that share the caller's user and
 * working folder. TerminateProcessesByName first fills `self` from a snapshot, then loops: each
 * pass takes a fresh snapshot, FindProcessByName returns one match not yet tried, and that pid is
 * recorded before termination is requested, so the loop stops once no untried match remains.
 */
#include "common/terminate_processes.h"

#include <unistd.h>

#include <algorithm>

#include "platform/text.h"

namespace quillmar {

std::size_t LastPosition(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  // Example: text "ab ab   ", part "ab": the search starts at 5, where "b " fails, then at 4,
  // where "ab" matches, so 4 is returned.
  std::size_t start = part == " " ? text.size() : Clip(text).size();
  for (std::size_t pos = start; pos >= 1; --pos) {
    if (pos - 1 + part.size() <= text.size() && text.substr(pos - 1, part.size()) == part) {
      return pos;
    }
  }
  return 0;
}

pid_t FindProcessByName(std::string_view name, const std::vector<ProcessInfo>& processes,
                        const ProcessInfo& self, const std::vector<pid_t>& skip) {
  std::string_view wanted = Trim(name);
  // Windows callers may name the file with a folder in front of it.
  for (std::string_view sep : {"\\", "/"}) {
    // The 1-based position of the separator is also the 0-based index just after it: in
    // "C:\Program Files\pellmont" the last "\" is at 17, leaving "pellmont".
    if (std::size_t pos = LastPosition(wanted, sep)) wanted = wanted.substr(pos);
  }
  if (wanted.empty()) return 0;
  for (const auto& p : processes) {
    if (p.pid == self.pid || p.uid != self.uid) continue;
    // An empty own folder matches nothing, so no process is picked.
    if (self.cwd.empty() || p.cwd != self.cwd) continue;
    if (!EqualsNoCase(p.exe_name, wanted)) continue;
    if (std::find(skip.begin(), skip.end(), p.pid) != skip.end()) continue;
    return p.pid;
  }
  return 0;
}

int TerminateProcessesByName(std::string_view name) {
  ProcessInfo self;
  self.pid = ::getpid();
  self.uid = ::getuid();
  for (const auto& p : SnapshotProcesses()) {
    // When the snapshot lacks this pid, cwd stays empty and nothing is ever ended.
    if (p.pid == self.pid) self = p;
  }
  std::vector<pid_t> tried;
  for (;;) {
    pid_t pid = FindProcessByName(name, SnapshotProcesses(), self, tried);
    if (pid == 0) break;
    tried.push_back(pid);  // a process that will not end is not tried again
    (void)TerminateProcess(pid);
  }
  return 0;
}

}  // namespace quillmar
