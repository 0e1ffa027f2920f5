// What the benchmarks tell about the machine they ran on (its load and its
// processors), and a way to make it busy themselves: one busy loop per
// processor at the lowest priority, each a process of its own, as other
// programs of the same machine would keep it busy.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace quillmar::bench {

// The load average of the last minute.
inline double LoadAverage() {
  double load = 0;
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

inline unsigned Processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The thread that made it owns it.
class BusyMachine {
 public:
  BusyMachine() = default;
  ~BusyMachine() { Stop(); }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

  // One busy loop per processor, at nice 19; they end with this process.
  void Start() {
    const pid_t parent = ::getpid();
    for (unsigned i = 0; i < Processors(); ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(0);
        (void)::setpriority(PRIO_PROCESS, 0, 19);
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) loops_.push_back(pid);
    }
  }
  void Stop() {
    for (pid_t pid : loops_) ::kill(pid, SIGKILL);
    for (pid_t pid : loops_) ::waitpid(pid, nullptr, 0);
    loops_.clear();
  }
  bool busy() const { return !loops_.empty(); }

 private:
  std::vector<pid_t> loops_;
};

}  // namespace quillmar::bench
