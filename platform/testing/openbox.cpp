#include "platform/testing/openbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace quillmar::testing {

Openbox::Openbox(const std::string& display) {
  // Openbox runs its start-up command once it manages the screen; the
  // command writes a line into a pipe of this folder, which says so.
  char folder[] = "/tmp/openbox-ready-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  const std::string fifo = std::string(folder) + "/ready";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    rmdir(folder);
    error_ = "mkfifo failed";
    return;
  }
  // Not blocked by the missing writer; until a writer comes, it reads as
  // not ready rather than as ended.
  const int ready = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Built before the fork: the child of a threaded test only execs.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) entries.emplace_back(*e);
  }
  entries.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string startup = "sh -c 'echo > " + fifo + "'";
  const char* argv[] = {"openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};

  if (ready >= 0) pid_ = fork();
  if (pid_ == 0) {
    execvpe("openbox", const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  if (pid_ > 0) {
    // Polled in steps, so a window manager that ends at once (none
    // installed) is seen; the cap only ends one that hangs.
    for (int step = 0; step < 600 && !ready_; ++step) {
      pollfd p{ready, POLLIN, 0};
      char c;
      if (poll(&p, 1, 100) > 0 && read(ready, &c, 1) == 1) ready_ = true;
      if (!ready_ && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
    }
  }
  if (ready >= 0) close(ready);
  unlink(fifo.c_str());
  rmdir(folder);
  if (!ready_) error_ = "openbox did not start (is the package openbox installed?)";
}

Openbox::~Openbox() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace quillmar::testing
