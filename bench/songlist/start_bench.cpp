// Whole-process start of both programs on one song book, measured from
// outside: the request server from its start until it answers its first
// search, the kiosk (its copy of the same book up to date, the server at
// its configured address) from its start until its first screen shows on
// a virtual X server. Beside the times: what each process keeps resident
// then and its peak, the resident bytes a song between two sizes, and
// whether the kiosk left its copy of the song book as it was.
//
//   songbook_start_bench [--bin DIR] [--keep DIR] [--runs N] [songs...]
//                                            default: 1000 500000
//
// DIR holds pellmont and cantavel (default: the folder of this program).
// Song books are generated with the record layer; with --keep they stay in
// DIR, one per size, and later runs reuse them. Both programs carry the
// peer link, so this runs in a network namespace of its own (scripts/bench
// does that as root).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/generated_song_book.h"
#include "platform/registry.h"
#include "platform/testing/xvfb.h"
#include "common/records/layouts.h"
#include "tools/standin/songbook_writer.h"

// Last: Xlib defines macros that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace quillmar;
using namespace quillmar::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 18080;
constexpr const char* kFrameTitle = "Cantavel SongBook Search and Request Submission System v.1.10.01";
// "SEARCH BY TITLE" on the start menu, in the frame's stage (under the menu
// bar), drawn blue: the first screen once the song list is loaded.
constexpr int kTitleButtonX = 312, kTitleButtonY = 410;

// A program started in a folder with its output in a log file.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
            const std::vector<std::pair<std::string, std::string>>& env, const fs::path& log) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0;
    for (const auto& [name, value] : env) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{program.string()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = folder.string();
  const std::string log_path = log.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool Running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// VmRSS and VmHWM of a process, in bytes.
struct Memory {
  long resident = 0;
  long peak = 0;
};
Memory MemoryOf(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.resident = std::atol(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) m.peak = std::atol(line.c_str() + 6) * 1024;
  }
  return m;
}

// One search of the phone pages; true once a whole page with results came
// back.
bool SearchAnswered() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /search.htm?SearchText=love HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      std::string reply;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
      ok = reply.rfind("HTTP/1.", 0) == 0 && reply.find(" 200 ") != std::string::npos &&
           reply.find("name=\"SongNumber\"") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

// The kiosk's frame on the X server, and whether its start menu shows.
class FirstScreen {
 public:
  explicit FirstScreen(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~FirstScreen() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  bool Shows() {
    Window frame = Find(DefaultRootWindow(d_));
    XWindowAttributes a{};
    if (!frame || !XGetWindowAttributes(d_, frame, &a) || a.map_state != IsViewable) return false;
    XImage* image = XGetImage(d_, frame, 0, 0, 1024, 768, AllPlanes, ZPixmap);
    if (!image) return false;
    auto at = [image](int x, int y) {
      unsigned long p = XGetPixel(image, x, y);
      return std::array<int, 3>{static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff),
                                static_cast<int>(p & 0xff)};
    };
    // The stage begins at the first dark row under the light menu bar.
    bool shows = false;
    for (int y = 0; y < 120; ++y) {
      auto c = at(8, y);
      if (c[0] < 60 && c[1] < 60 && c[2] < 100) {
        auto b = at(kTitleButtonX, y + kTitleButtonY);
        shows = b[2] > 150 && b[2] > b[0] + 80;
        break;
      }
    }
    XDestroyImage(image);
    return shows;
  }

 private:
  Window Find(Window w) {
    char* name = nullptr;
    if (XFetchName(d_, w, &name) && name) {
      bool match = std::string(name) == kFrameTitle;
      XFree(name);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = Find(children[i]);
    if (children) XFree(children);
    return found;
  }

  Display* d_;
};

// What tells a file's state: identity, size, times, and a checksum of its
// bytes (64-bit FNV-1a).
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::uint64_t checksum = 0;
  bool operator==(const FileState& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           checksum == o.checksum;
  }
};
FileState StateOf(const fs::path& path) {
  struct stat st {};
  FileState s;
  if (::stat(path.c_str(), &st) == 0) {
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
  }
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h = (h ^ static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)])) * 0x100000001b3ull;
    }
  }
  s.checksum = h;
  return s;
}

// Drops the indexes of a record file and compacts it.
bool WithoutIndexes(const fs::path& path) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  std::vector<std::string> names;
  sqlite3_stmt* stmt = nullptr;
  if (ok && sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='index'", -1, &stmt,
                               nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
  }
  sqlite3_finalize(stmt);
  for (const std::string& name : names) {
    ok = ok && sqlite3_exec(db, ("DROP INDEX \"" + name + "\"").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ok = ok && sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) std::fprintf(stderr, "cannot drop the indexes of %s\n", path.c_str());
  return ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  int songs = 0;
  double server_ms = 0, kiosk_ms = 0;
  Memory server, kiosk;
  bool copy_untouched = true;
  bool ok = true;
};

// Only loopback: both programs broadcast on every interface they find.
bool OnlyLoopback() {
  // This process's network namespace: its interfaces, one a line after
  // two lines of headings.
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int lines = 0;
  bool only = true;
  while (std::getline(dev, line)) {
    if (++lines <= 2) continue;
    const std::size_t name = line.find_first_not_of(' ');
    only = only && line.compare(name, 3, "lo:") == 0;
  }
  return lines > 2 && only;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OnlyLoopback()) {
    std::fprintf(stderr,
                 "both programs broadcast on the peer link: run this in a network namespace with\n"
                 "only loopback, e.g. unshare -n sh -c 'ip link set lo up && %s'\n", argv[0]);
    return 2;
  }
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  fs::path keep;
  int runs = 3;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bin" && i + 1 < argc) {
      bin = argv[++i];
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1'000, 500'000};
  const fs::path pellmont = bin / "pellmont";
  const fs::path cantavel = bin / "cantavel";
  if (!fs::exists(pellmont) || !fs::exists(cantavel)) {
    std::fprintf(stderr, "no pellmont or cantavel in %s\n", bin.c_str());
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("start-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (!keep.empty()) fs::create_directories(keep);
  const fs::path registry_dir = dir / "registry";
  const fs::path run_dir = dir / "run";
  fs::create_directories(run_dir);
  {
    Registry registry(registry_dir);
    const char* server_key = R"(SOFTWARE\Quillmar\Pellmont\1.0\Settings)";
    const char* kiosk_key = R"(SOFTWARE\Quillmar\Brevatine)";
    bool set = registry.Set(Hive::LocalMachine, server_key, "ListeningPort", std::to_string(kPort)).ok() &&
               registry.Set(Hive::LocalMachine, server_key, "PrefBrands", "SC;CB").ok() &&
               registry.Set(Hive::LocalMachine, kiosk_key, "KeyMethod", "0").ok() &&
               registry.Set(Hive::LocalMachine, kiosk_key, "UAC", "0").ok() &&
               registry.Set(Hive::LocalMachine, kiosk_key, "AutoIP", "2").ok() &&
               registry.Set(Hive::LocalMachine, kiosk_key, "ServerIP",
                            "http://127.0.0.1:" + std::to_string(kPort)).ok() &&
               registry.Set(Hive::LocalMachine, kiosk_key, "PrefBrands", "SC;CB").ok() &&
               registry.Set(Hive::LocalMachine, kiosk_key, "ResetTime", "3000").ok();
    if (!set) {
      std::fprintf(stderr, "cannot write the settings in %s\n", registry_dir.c_str());
      return 1;
    }
  }
  quillmar::testing::Xvfb xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "%s\n", xvfb.error().c_str());
    return 1;
  }
  const std::vector<std::pair<std::string, std::string>> common = {
      {"QUILLMAR_REGISTRY_DIR", registry_dir.string()}, {"QUILLMAR_RUN_DIR", run_dir.string()}};
  auto server_env = common;
  server_env.emplace_back("QT_QPA_PLATFORM", "offscreen");
  auto kiosk_env = common;
  kiosk_env.emplace_back("DISPLAY", xvfb.display());
  // Waits are bounded only so that a hung program ends the benchmark.
  constexpr auto kGiveUp = std::chrono::seconds(120);

  std::vector<Row> rows;
  for (int songs : sizes) {
    Row row;
    row.songs = songs;
    const fs::path server_dir = dir / ("server-" + std::to_string(songs));
    const fs::path kiosk_dir = dir / ("kiosk-" + std::to_string(songs));
    fs::create_directories(server_dir);
    fs::create_directories(kiosk_dir);
    const fs::path book = server_dir / data::kSongListFileName;
    PlaceSongBook(book, songs, PathStyle::kTitle, keep);
    if (!standin::CreateRequestFile(server_dir / data::kRemoteFileName).ok()) return 1;
    // The book as a writer that knows only the table leaves it: no indexes.
    if (!WithoutIndexes(book)) return 1;
    const fs::path copy = kiosk_dir / data::kSongListFileName;

    std::vector<double> server_ms, kiosk_ms;
    for (int run = 0; run < runs && row.ok; ++run) {
      auto start = Clock::now();
      pid_t server = Spawn(pellmont, {"/fromvm"}, server_dir, server_env, dir / "pellmont.log");
      bool answered = false;
      while (!(answered = SearchAnswered()) && Running(server) && Clock::now() - start < kGiveUp) {
        ::usleep(1000);
      }
      if (!answered) {
        std::fprintf(stderr, "%d songs: the server gave no search page (see %s)\n", songs,
                     (dir / "pellmont.log").c_str());
        row.ok = false;
        Stop(server);
        break;
      }
      server_ms.push_back(Ms(Clock::now() - start));
      row.server = MemoryOf(server);

      // Each start finds the copy as the download left it.
      fs::copy_file(book, copy, fs::copy_options::overwrite_existing);
      const FileState copy_before = StateOf(copy);
      FirstScreen screen(xvfb.display());
      start = Clock::now();
      pid_t kiosk = Spawn(cantavel, {}, kiosk_dir, kiosk_env, dir / "cantavel.log");
      bool shown = false;
      while (screen.ok() && !(shown = screen.Shows()) && Running(kiosk) &&
             Clock::now() - start < kGiveUp) {
        ::usleep(1000);
      }
      if (shown) {
        kiosk_ms.push_back(Ms(Clock::now() - start));
        row.kiosk = MemoryOf(kiosk);
      } else {
        std::fprintf(stderr, "%d songs: the kiosk showed no first screen (see %s)\n", songs,
                     (dir / "cantavel.log").c_str());
        row.ok = false;
      }
      Stop(kiosk);
      Stop(server);
      row.copy_untouched = row.copy_untouched && StateOf(copy) == copy_before;
    }
    row.server_ms = Median(server_ms);
    row.kiosk_ms = Median(kiosk_ms);
    rows.push_back(row);
  }
  bool all_ok = true;
  for (const Row& r : rows) all_ok = all_ok && r.ok;
  if (all_ok) {
    fs::remove_all(dir);
  } else {
    std::fprintf(stderr, "the programs' output is kept in %s\n", dir.c_str());
  }

  auto mib = [](long bytes) { return static_cast<double>(bytes) / (1 << 20); };
  std::printf("\nWhole-process start, median of %d runs: the server until it answers its first\n"
              "search, the kiosk until its first screen shows (its copy up to date)\n", runs);
  std::printf("%10s | %10s | %10s | %6s | %21s | %21s | %9s\n", "songs", "server ms", "kiosk ms",
              "ratio", "server RSS / peak", "kiosk RSS / peak", "copy kept");
  for (const Row& r : rows) {
    std::printf("%10d | %10.0f | %10.0f | %6.2f | %7.1f / %5.1f MiB | %7.1f / %5.1f MiB | %9s\n",
                r.songs, r.server_ms, r.kiosk_ms, r.server_ms > 0 ? r.kiosk_ms / r.server_ms : 0,
                mib(r.server.resident), mib(r.server.peak), mib(r.kiosk.resident),
                mib(r.kiosk.peak), !r.ok ? "failed" : r.copy_untouched ? "yes" : "NO");
  }
  if (rows.size() >= 2 && rows.front().ok && rows.back().ok) {
    const Row& a = rows.front();
    const Row& b = rows.back();
    const double songs = b.songs - a.songs;
    auto per_song = [songs](long x, long y) { return static_cast<double>(y - x) / songs; };
    std::printf("\nBytes a song between %d and %d songs (RSS difference / songs):\n", a.songs, b.songs);
    std::printf("  server: resident %.0f, peak %.0f\n", per_song(a.server.resident, b.server.resident),
                per_song(a.server.peak, b.server.peak));
    std::printf("  kiosk:  resident %.0f, peak %.0f\n", per_song(a.kiosk.resident, b.kiosk.resident),
                per_song(a.kiosk.peak, b.kiosk.peak));
  }
  std::printf("copy kept: after every start the kiosk's copy has the same file, size, modification\n"
              "time and checksum as before it\n");
  std::printf("goals at 500 000 songs: kiosk within twice the server's time, its copy kept;\n"
              "under 150 resident bytes a song for both, the server's peak under 200\n");
  return 0;
}
