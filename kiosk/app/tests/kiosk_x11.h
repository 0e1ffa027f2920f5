// What the kiosk's X11 tests share: the kiosk program run on a test's own X
// server (killed when a test ends early), the frame's title, the wait for
// what the X server shows, and finding a window by its name.
// The test's own thread only.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/wait_until.h"

#ifndef CANTAVEL_PATH
#error "an X11 test names the kiosk program it starts in CANTAVEL_PATH"
#endif

// Last: Xlib defines macros that clash with names in other headers.
#include <X11/Xlib.h>

namespace quillmar::kiosk::testing {

inline constexpr const char* kFrameTitle = "Cantavel SongBook Search and Request Submission System v.1.10.01";

// Waits for what the kiosk brings about on the X server. The cap only ends
// a hung test.
inline bool WaitFor(const std::function<bool()>& done) {
  return quillmar::testing::WaitUntil(done, std::chrono::seconds(90), std::chrono::milliseconds(20));
}

// The kiosk program in a process of its own.
class KioskProcess {
 public:
  KioskProcess() = default;
  KioskProcess(const KioskProcess&) = delete;
  KioskProcess& operator=(const KioskProcess&) = delete;
  ~KioskProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the kiosk in `folder` on X display `display`, with the test's
  // environment and `env` on top; Qt's platform is the X server's, whatever
  // the test runs with. False when it could not be started.
  bool Start(const std::filesystem::path& folder, const std::string& display,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // Everything the child needs is made here: between fork and exec only
    // calls that are safe in a copy of a threaded process are made.
    std::vector<std::pair<std::string, std::string>> set = env;
    set.emplace_back("DISPLAY", display);
    auto overridden = [&](const char* entry) {
      if (std::strncmp(entry, "QT_QPA_PLATFORM=", 16) == 0) return true;
      for (const auto& [name, value] : set) {
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
      }
      return false;
    };
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) entries.emplace_back(*e);
    }
    for (const auto& [name, value] : set) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = folder.string();
    char* const argv[] = {const_cast<char*>("cantavel"), nullptr};

    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      ::execve(CANTAVEL_PATH, argv, envp.data());
      _exit(127);
    }
    return pid_ > 0;
  }

  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Asks the kiosk to end, as a session that ends does (SIGTERM), and waits
  // for it: its wait status, or -1 when there was nothing to wait for.
  int Terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool waited = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return waited ? status : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The window below `w` (or `w` itself) whose WM_NAME is `title`, or 0.
inline Window FindWindowNamed(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindWindowNamed(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace quillmar::kiosk::testing
