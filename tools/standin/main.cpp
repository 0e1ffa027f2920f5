// velmora-standin: plays the host program's part for a request server.
//
//   velmora-standin songbook FOLDER --generate N | --csv FILE
//   velmora-standin history  FOLDER --generate SINGERS SONGS | --csv FILE
//   velmora-standin remote   FOLDER
//   velmora-standin run      FOLDER [--server PATH] [-- SERVER-ARGS...]
//   velmora-standin consume  FOLDER
//   velmora-standin send     remote1|remote2
//
// "run" starts the server with "/fromvm" in FOLDER (creating an empty
// "Remote.tps" first), prints every request it stores as one line on
// standard output and consumes it. Lines typed on standard input: "stop"
// sends "'Remote2'" (requests stop), "quit" sends "'Remote1'" (the server
// ends). Ctrl-C does the same as "quit".
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "common/records/layouts.h"
#include "tools/standin/host_session.h"
#include "tools/standin/songbook_writer.h"

namespace fs = std::filesystem;
using namespace quillmar;

namespace {

volatile sig_atomic_t g_interrupted = 0;

int Usage() {
  std::cerr << "usage:\n"
               "  velmora-standin songbook FOLDER --generate N | --csv FILE\n"
               "  velmora-standin history  FOLDER --generate SINGERS SONGS | --csv FILE\n"
               "  velmora-standin remote   FOLDER\n"
               "  velmora-standin run      FOLDER [--server PATH] [-- SERVER-ARGS...]\n"
               "  velmora-standin consume  FOLDER\n"
               "  velmora-standin send     remote1|remote2\n";
  return 2;
}

int Fail(const Status& s) {
  std::cerr << "velmora-standin: " << s.text() << "\n";
  return 1;
}

fs::path DefaultServer(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) self = argv0;
  for (const fs::path& candidate : {self.parent_path() / "pellmont"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "pellmont";
}

int Run(const fs::path& folder, const fs::path& server, const std::vector<std::string>& args) {
  Status s = standin::CreateRequestFile(folder / data::kRemoteFileName);
  if (!s.ok()) return Fail(s);
  standin::HostSession session;
  s = session.Start(server, folder, args);
  if (!s.ok()) return Fail(s);
  std::signal(SIGINT, [](int) { g_interrupted = 1; });
  std::signal(SIGTERM, [](int) { g_interrupted = 1; });
  std::cerr << "velmora-standin: server started in " << folder.string()
            << " (type \"stop\" to stop requests, \"quit\" to end)" << std::endl;
  std::string pending;
  bool asked_to_end = false;
  bool input_open = true;
  while (session.ServerRunning()) {
    int consumed = 0;
    s = session.Poll(std::cout, &consumed);
    if (!s.ok()) std::cerr << "velmora-standin: " << s.text() << std::endl;
    if (g_interrupted && !asked_to_end) {
      asked_to_end = true;
      s = session.EndServer();
      if (!s.ok()) std::cerr << "velmora-standin: " << s.text() << std::endl;
    }
    // After the end of input only the signals wake the loop (a negative fd
    // is left out of the poll).
    pollfd fds[2] = {{input_open ? STDIN_FILENO : -1, POLLIN, 0}, {session.signal_fd(), POLLIN, 0}};
    if (::poll(fds, 2, 20) > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        input_open = false;  // end of input: keep serving until the server ends
      } else {
        pending.append(buf, static_cast<std::size_t>(n));
      }
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line == "stop" || line == "remote2") {
          s = session.StopRequests();
          if (s.ok()) {
            std::cerr << "velmora-standin: requests stopped: the server refuses every request until it "
                         "is started again"
                      << std::endl;
          }
        } else if (line == "quit" || line == "remote1") {
          s = session.EndServer();
        } else {
          continue;
        }
        if (!s.ok()) std::cerr << "velmora-standin: " << s.text() << std::endl;
      }
    }
  }
  // Requests the server stored before it ended.
  int consumed = 0;
  s = standin::ConsumeRequests(folder / data::kRemoteFileName, std::cout, &consumed);
  if (!s.ok()) std::cerr << "velmora-standin: " << s.text() << std::endl;
  int code = session.WaitForServer(0);
  std::cerr << "velmora-standin: the server ended (" << code << ")" << std::endl;
  return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return Usage();
  const std::string& cmd = a[0];
  if (cmd == "send") {
    if (a.size() != 2 || (a[1] != "remote1" && a[1] != "remote2")) return Usage();
    Status s = MailslotSend(a[1] == "remote1" ? "'Remote1'" : "'Remote2'", "");
    return s.ok() ? 0 : Fail(s);
  }
  if (a.size() < 2) return Usage();
  fs::path folder = a[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (cmd == "songbook" || cmd == "history") {
    const RecordLayout& layout = cmd == "songbook" ? data::kSongListLayout : data::kHistoryLayout;
    fs::path target = folder / (cmd == "songbook" ? data::kSongListFileName : data::kHistoryFileName);
    Status s;
    if (a.size() == 4 && a[2] == "--csv") {
      std::int64_t count = 0;
      s = standin::CsvToRecordFile(a[3], layout, target, &count);
      if (s.ok()) std::cerr << count << " records written to " << target.string() << "\n";
    } else if (cmd == "songbook" && a.size() == 4 && a[2] == "--generate") {
      s = standin::GenerateSongBook(target, std::stoi(a[3]));
    } else if (cmd == "history" && a.size() == 5 && a[2] == "--generate") {
      s = standin::GenerateHistory(folder / data::kSongListFileName, target, std::stoi(a[3]),
                                   std::stoi(a[4]));
    } else {
      return Usage();
    }
    return s.ok() ? 0 : Fail(s);
  }
  if (cmd == "remote") {
    Status s = standin::CreateRequestFile(folder / data::kRemoteFileName);
    return s.ok() ? 0 : Fail(s);
  }
  if (cmd == "consume") {
    int consumed = 0;
    Status s = standin::ConsumeRequests(folder / data::kRemoteFileName, std::cout, &consumed);
    return s.ok() ? 0 : Fail(s);
  }
  if (cmd == "run") {
    fs::path server = DefaultServer(argv[0]);
    std::vector<std::string> args;
    for (std::size_t i = 2; i < a.size(); ++i) {
      if (a[i] == "--server" && i + 1 < a.size()) {
        server = a[++i];
      } else if (a[i] == "--") {
        args.assign(a.begin() + static_cast<long>(i) + 1, a.end());
        break;
      } else {
        return Usage();
      }
    }
    return Run(fs::weakly_canonical(fs::absolute(folder)), server, args);
  }
  return Usage();
}
