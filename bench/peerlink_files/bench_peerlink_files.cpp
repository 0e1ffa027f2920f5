// The song book through the file service: books of 100 000 and 500 000
// songs go from a request server's NetFileServer to a kiosk's NetGetFile
// over loopback, each side a process of its own that found the other by
// discovery. Beside each, the same file over one plain TCP connection.
// Each transfer runs several times, the two kinds taking turns; prints the
// median run's seconds and MB/s, the slowest and fastest speeds, the ratio
// of the median speeds and the peak memory of both sides.
//
// Runs in a private network namespace of its own (root needed).
//   bench_peerlink_files [--runs=N] [songs ...]   (N runs each, default 5)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/codes.h"
#include "peerlink/file_client.h"
#include "peerlink/file_server.h"
#include "peerlink/link.h"
#include "peerlink/owner_loop.h"
#include "peerlink/peer_net.h"
#include "peerlink/peer_objects.h"
#include "platform/registry.h"
#include "platform/testing/private_network.h"
#include "platform/text.h"
#include "tools/standin/songbook_writer.h"

using namespace quillmar;
using namespace quillmar::peerlink;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr const char* kService = "NetFileTransfervmKiosk";
constexpr const char* kBook = "SongList.tps";
constexpr const char* kTemp = "SongListTemp.tps";

// What a child process reports to the parent through a pipe.
struct Report {
  double seconds = 0;
  long long bytes = 0;
  long peak_kb = 0;  // peak resident memory
  int ok = 0;
};

long PeakKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Send(int fd, const Report& r) {
  if (::write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) std::_Exit(3);
}

Report Receive(int fd) {
  Report r;
  if (::read(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = 0;
  return r;
}

// Runs `body` in a child process; returns its pid.
template <typename F>
pid_t Child(F body) {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  return pid;
}

void Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// One link instance with an owner thread, as a program sets it up.
struct Instance {
  Instance(const fs::path& registry_dir, const std::string& host) {
    loop.RunAndWait([&] {
      registry.emplace(registry_dir);
      LinkConfig config;
      config.registry = &*registry;
      config.host_name = host;
      link = std::make_unique<PeerLink>(std::move(config));
      link->DLLStartUp();
      net = std::make_unique<PeerNet>(*link);
      target = std::make_unique<OwnerLoopTarget>(loop, [this](std::int32_t e) {
        if (object) object->TakeEvent(e);
      });
      net->AttachThread(target.get());
    });
  }
  ~Instance() {
    loop.RunAndWait([&] { object.reset(); });
    net.reset();
    link.reset();
    loop.Stop();
  }
  TaskLoop loop;
  std::optional<Registry> registry;
  std::unique_ptr<PeerLink> link;
  std::unique_ptr<PeerNet> net;
  std::unique_ptr<OwnerLoopTarget> target;
  std::unique_ptr<NetServer> object;
};

// The kiosk's side: the kiosk's own download object, into its temporary
// file.
class Download : public NetGetFile {
 public:
  using NetGetFile::NetGetFile;
  void TransferDone(bool failed) override { finished.set_value(!failed); }
  std::promise<bool> finished;
};

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// The link: a server process and a kiosk process.
std::pair<Report, Report> LinkTransfer(const fs::path& dir) {
  int to_parent[2], stop_server[2], server_report[2], server_ready[2];
  if (::pipe(to_parent) || ::pipe(stop_server) || ::pipe(server_report) || ::pipe(server_ready)) {
    std::abort();
  }
  const pid_t server = Child([&] {
    Instance s(dir / "registry", "SERVER");
    s.loop.RunAndWait([&] {
      auto files = std::make_unique<NetFileServer>(*s.net, dir / "server",
                                                   std::vector<std::string>{kBook});
      files->Init(kService, 17);
      files->Announce(true);
      s.object = std::move(files);
    });
    (void)!::write(server_ready[1], "x", 1);
    char c;
    (void)!::read(stop_server[0], &c, 1);
    Report r;
    r.ok = 1;
    r.peak_kb = PeakKb();
    Send(server_report[1], r);
  });
  const pid_t kiosk = Child([&] {
    char c;
    (void)!::read(server_ready[0], &c, 1);
    Instance k(dir / "registry", "KIOSK");
    Download* d = nullptr;
    k.loop.RunAndWait([&] {
      auto download = std::make_unique<Download>(*k.net);
      d = download.get();
      download->Init(kService, 25);
      download->Announce(true);
      k.object = std::move(download);
    });
    Report r;
    for (int i = 0; i < 500; ++i) {
      bool found = false;
      k.loop.RunAndWait([&] {
        d->GetServers();
        found = !d->servers().empty();
      });
      if (found) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::future<bool> finished = d->finished.get_future();
    const auto start = Steady::now();
    k.loop.RunAndWait([&] { d->Ask(dir / "kiosk" / kTemp, kBook); });
    const bool ok = finished.get();
    r.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    k.loop.RunAndWait([&] {
      r.bytes = d->file_position();
      r.ok = ok && d->file_position() == d->file_size();
    });
    r.peak_kb = PeakKb();
    Send(to_parent[1], r);
  });
  const Report k = Receive(to_parent[0]);
  (void)!::write(stop_server[1], "x", 1);
  const Report s = Receive(server_report[0]);
  Wait(kiosk);
  Wait(server);
  return {s, k};
}

// The same file over one TCP connection, read and written in 64 KB pieces.
std::pair<Report, Report> TcpCopy(const fs::path& dir) {
  constexpr std::uint16_t kPort = 5998;
  int ready[2], report_s[2], report_k[2];
  if (::pipe(ready) || ::pipe(report_s) || ::pipe(report_k)) std::abort();
  const pid_t receiver = Child([&] {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(kPort);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) || ::listen(l, 1)) std::_Exit(2);
    (void)!::write(ready[1], "x", 1);
    const int fd = ::accept(l, nullptr, nullptr);
    const auto start = Steady::now();
    std::FILE* out = std::fopen((dir / "kiosk" / "copy.tps").c_str(), "wb");
    std::vector<char> buf(1 << 16);
    Report r;
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out);
      r.bytes += n;
    }
    std::fclose(out);
    r.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    r.ok = 1;
    r.peak_kb = PeakKb();
    Send(report_k[1], r);
  });
  char c;
  (void)!::read(ready[0], &c, 1);
  const pid_t sender = Child([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(kPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) std::_Exit(2);
    const int in = ::open((dir / "server" / kBook).c_str(), O_RDONLY);
    std::vector<char> buf(1 << 16);
    Report r;
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n <= 0) break;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(fd, buf.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) std::_Exit(2);
        sent += w;
      }
      r.bytes += n;
    }
    ::close(in);
    ::close(fd);
    r.ok = 1;
    r.peak_kb = PeakKb();
    Send(report_s[1], r);
  });
  const Report s = Receive(report_s[0]);
  const Report k = Receive(report_k[0]);
  Wait(sender);
  Wait(receiver);
  return {s, k};
}

// What one kind of transfer did over several runs: the median run by
// speed, the slowest and fastest speeds, and the peaks over all runs.
struct Runs {
  std::vector<std::pair<Report, Report>> runs;  // server, kiosk
  bool ok() const {
    for (const auto& [s, k] : runs) {
      if (!s.ok || !k.ok) return false;
    }
    return !runs.empty();
  }
  // Bytes a second of each run, slowest first.
  std::vector<double> Rates() const {
    std::vector<double> rates;
    for (const auto& [s, k] : runs) rates.push_back(k.seconds > 0 ? k.bytes / k.seconds : 0.0);
    std::sort(rates.begin(), rates.end());
    return rates;
  }
  double Median() const {
    const std::vector<double> r = Rates();
    return r.empty() ? 0.0 : r[r.size() / 2];
  }
};

void Row(const char* what, const Runs& runs) {
  constexpr double kMb = 1024.0 * 1024.0;
  const std::vector<double> rates = runs.Rates();
  const double median = runs.Median();
  long server_peak = 0, kiosk_peak = 0;
  for (const auto& [s, k] : runs.runs) {
    server_peak = std::max(server_peak, s.peak_kb);
    kiosk_peak = std::max(kiosk_peak, k.peak_kb);
  }
  const double mb = runs.runs.empty() ? 0.0 : runs.runs.front().second.bytes / kMb;
  std::printf("| %-22s | %9.0f | %8.2f | %8.1f | %7.0f-%-7.0f | %14.1f | %14.1f | %s\n", what, mb,
              median > 0 ? mb * kMb / median : 0.0, median / kMb,
              rates.empty() ? 0.0 : rates.front() / kMb, rates.empty() ? 0.0 : rates.back() / kMb,
              server_peak / 1024.0, kiosk_peak / 1024.0, runs.ok() ? "" : "FAILED");
}

// One book: the link and the plain copy `repeat` times each, taking turns
// so that both meet the same spells of a busy machine; one row each with
// the median run and the ratio of the medians.
bool RunBook(const fs::path& dir, int songs, int repeat) {
  fs::remove_all(dir);
  fs::create_directories(dir / "server");
  fs::create_directories(dir / "kiosk");
  fs::create_directories(dir / "registry");
  // The book is written by a process of its own, so neither side's peak
  // memory carries it.
  Wait(Child([&] {
    const Status st = standin::GenerateSongBook(dir / "server" / kBook, songs);
    if (!st.ok()) {
      std::fprintf(stderr, "could not write the song book: %s\n", st.text().c_str());
      std::_Exit(1);
    }
  }));
  const auto book_size = fs::exists(dir / "server" / kBook) ? fs::file_size(dir / "server" / kBook) : 0;
  std::printf("Song book: %d songs, %.1f MB; each transfer %d times, the median shown\n\n", songs,
              static_cast<double>(book_size) / (1024.0 * 1024.0), repeat);
  std::printf("| %-22s | %9s | %8s | %8s | %15s | %14s | %14s |\n", "transfer", "MB", "seconds", "MB/s",
              "MB/s min-max", "server peak MB", "kiosk peak MB");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(11, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(17, '-').c_str(),
              std::string(16, '-').c_str(), std::string(16, '-').c_str());
  Runs link, tcp;
  bool link_same = true, tcp_same = true;
  for (int i = 0; i < repeat; ++i) {
    fs::remove(dir / "kiosk" / kTemp);
    link.runs.push_back(LinkTransfer(dir));
    link_same = SameFiles(dir / "server" / kBook, dir / "kiosk" / kTemp) && link_same;
    fs::remove(dir / "kiosk" / "copy.tps");
    tcp.runs.push_back(TcpCopy(dir));
    tcp_same = SameFiles(dir / "server" / kBook, dir / "kiosk" / "copy.tps") && tcp_same;
  }
  Row("file service (link)", link);
  Row("plain TCP copy", tcp);
  const double link_rate = link.Median();
  const double tcp_rate = tcp.Median();
  std::printf("\nLink speed / plain copy speed (medians): %.2f (goal: at least 0.6 at both sizes)\n",
              tcp_rate > 0 ? link_rate / tcp_rate : 0.0);
  std::printf("Copies identical: link %s, TCP %s\n\n", link_same ? "yes" : "NO", tcp_same ? "yes" : "NO");
  fs::remove_all(dir);
  return link_same && tcp_same;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!quillmar::testing::EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "needs a private network namespace: %s\n", why.c_str());
    return 1;
  }
  std::vector<int> books;
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      repeat = std::max(1, std::atoi(arg.c_str() + 7));
    } else {
      books.push_back(std::atoi(arg.c_str()));
    }
  }
  if (books.empty()) books = {100000, 500000};
  const fs::path dir = fs::temp_directory_path() / ("bench-peerlink-files-" + std::to_string(::getpid()));
  bool all_same = true;
  for (int songs : books) all_same = RunBook(dir, songs, repeat) && all_same;
  return all_same ? 0 : 1;
}
