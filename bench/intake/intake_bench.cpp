// Requests per second through the whole intake road: connection, request
// thread, page, the record in "Remote.tps" (committed before the reply),
// the host program's signal, the reply. Clients connect anew for every
// request, as kiosks and phones do, each from a loopback address of its own.
// Loopback only.
//
// Every row runs twice: with one commit per request, as the server wrote
// before (the baseline), and with group commit; alone, and while a host
// process consumes the file the way the stand-in host does (woken by each
// signal, it takes every record out in one transaction). Beside them stands
// the disk's own sync rate in the same folder: a commit of the request file
// costs a few syncs, so one commit per request cannot pass a fraction of it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/loopback_site.h"
#include "platform/mailslot.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "platform/web/testing/http_client.h"
#include "server/data/data_files.h"
#include "server/data/request_file.h"
#include "tools/standin/host_session.h"
#include "tools/standin/songbook_writer.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Syncs per second of a small file in `dir`, rewritten before each sync.
double SyncRate(const std::filesystem::path& dir, bool data_only) {
  std::filesystem::path file = dir / "sync-probe";
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return 0;
  char byte[512] = {};
  int n = 0;
  auto start = Clock::now();
  while (Seconds(start) < 1.0) {
    if (::pwrite(fd, byte, sizeof byte, 0) != static_cast<ssize_t>(sizeof byte)) break;
    if ((data_only ? ::fdatasync(fd) : ::fsync(fd)) != 0) break;
    ++n;
  }
  double rate = n / Seconds(start);
  ::close(fd);
  std::filesystem::remove(file);
  return rate;
}

std::int64_t CountRecords(const std::filesystem::path& file) {
  RecordFile f(data::kRemoteLayout);
  std::int64_t n = -1;
  if (f.Open(file, Access::ReadOnly).ok()) (void)f.Records(&n);
  return n;
}

// What the host process and the benchmark share (an anonymous shared map).
struct HostShared {
  std::atomic<int> consume;     // 1: consume on every signal; 0: only read the signals
  std::atomic<int> stop;
  std::atomic<long> consumed;   // records taken out of the file
  std::atomic<long> signals;
  std::atomic<long> failures;   // rounds whose transaction failed
};

// The host process: wakes for each signal on "'Velmora1'", reads every
// waiting signal and then, when asked to, consumes the file.
[[noreturn]] void HostMain(HostShared* shared, const std::filesystem::path& remote, int ready_fd) {
  MailslotReader slot;
  char ok = slot.Create("'Velmora1'").ok() ? 1 : 0;
  (void)!::write(ready_fd, &ok, 1);
  ::close(ready_fd);
  std::ostream discard(nullptr);  // the lines are built and dropped
  while (!shared->stop.load()) {
    pollfd p{slot.fd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    bool signalled = false;
    while (slot.Check()) {
      signalled = true;
      ++shared->signals;
    }
    if (!signalled || !shared->consume.load()) continue;
    int n = 0;
    if (standin::ConsumeRequests(remote, discard, &n).ok()) {
      shared->consumed += n;
    } else {
      ++shared->failures;
    }
  }
  ::_exit(0);
}

struct Result {
  int requests = 0;
  int accepted = 0;
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0;
  std::int64_t stored = 0;  // records in the file or consumed by the host
  GroupCommit::Counts groups;
};

Result Run(std::uint16_t port, const std::filesystem::path& remote, HostShared* host, int clients,
           int per_client) {
  Result r;
  r.requests = clients * per_client;
  std::int64_t file_before = CountRecords(remote);
  long consumed_before = host->consumed.load();
  GroupCommit::Counts groups_before = data::RequestWriter().counts();
  std::atomic<int> accepted{0};
  std::vector<std::vector<double>> latencies(clients);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::string from = "127.0." + std::to_string(c / 200 + 1) + "." + std::to_string(c % 200 + 2);
      for (int i = 0; i < per_client; ++i) {
        std::string request = "GET /postrequest.htm?Name=Bench+" + std::to_string(c) +
                              "&SongNumber=" + std::to_string(i + 1) +
                              "&Title=Song+Title&Artist=Some+Artist&Key=0 HTTP/1.1\r\nHost: b\r\n"
                              "Connection: close\r\n\r\n";
        auto t0 = Clock::now();
        web::testing::Client client(port, 60'000, from.c_str());
        std::string reply = client.connected() && client.Send(request) ? client.ReadReply() : std::string();
        latencies[c].push_back(Seconds(t0) * 1000);
        if (Upper(reply).find("YOUR REQUEST HAS BEEN SENT") != std::string::npos) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  r.seconds = Seconds(start);
  r.accepted = accepted;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  // The host consumes what it was signalled; wait until it has taken it all
  // (a nudge on its mailslot in case it stopped after a failed round).
  if (host->consume.load()) {
    auto waited = Clock::now();
    while (CountRecords(remote) > 0 && Seconds(waited) < 60) {
      (void)MailslotSend("'Velmora1'", "");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  r.stored = CountRecords(remote) - file_before + (host->consumed.load() - consumed_before);
  GroupCommit::Counts after = data::RequestWriter().counts();
  r.groups.groups = after.groups - groups_before.groups;
  r.groups.records = after.records - groups_before.records;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int total = argc > 1 ? std::atoi(argv[1]) : 2048;  // requests per row (rounded to the clients)
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("intake-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "run");
  ::setenv("QUILLMAR_RUN_DIR", (dir / "run").c_str(), 1);
  data::SetDataPaths(data::PathsForFolder(dir));
  std::filesystem::path remote = dir / "Remote.tps";
  if (!standin::CreateRequestFile(remote).ok()) {
    std::fprintf(stderr, "cannot create %s\n", remote.c_str());
    return 1;
  }
  double fdatasync_rate = SyncRate(dir, true);
  double fsync_rate = SyncRate(dir, false);

  // The host is a process of its own, as the hosting program is; it starts
  // before this process has any thread.
  auto* host = static_cast<HostShared*>(
      ::mmap(nullptr, sizeof(HostShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (host == MAP_FAILED) return 1;
  new (host) HostShared{};
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  pid_t host_pid = ::fork();
  if (host_pid < 0) return 1;
  if (host_pid == 0) {
    ::close(ready[0]);
    HostMain(host, remote, ready[1]);
  }
  ::close(ready[1]);
  char host_ok = 0;
  if (::read(ready[0], &host_ok, 1) != 1 || !host_ok) {
    std::fprintf(stderr, "the host process could not create its mailslot\n");
    return 1;
  }
  ::close(ready[0]);

  bench::LoopbackSite loopback;
  if (!loopback.Listen()) return 1;
  std::uint16_t port = loopback.port();

  std::printf("Request intake over loopback (%s, journal DELETE, synchronous FULL)\n", dir.c_str());
  std::printf("disk's own sync rate on a small file there: %.0f fdatasync/s, %.0f fsync/s\n",
              fdatasync_rate, fsync_rate);
  std::printf("%-9s %-5s %7s %8s %8s %7s %8s %8s %8s %7s %7s %5s\n", "commits", "host", "clients",
              "requests", "accepted", "seconds", "req/s", "p50 ms", "p99 ms", "groups", "per grp", "lost");
  int exit_code = 0;
  struct Row {
    int clients;
    bool consuming;
    double baseline_rate, group_rate, baseline_p99, group_p99;
  };
  std::vector<Row> rows;
  for (bool consuming : {false, true}) {
    host->consume = consuming ? 1 : 0;
    for (int clients : {1, 16, 256}) {
      int per_client = std::max(1, total / clients);
      if (clients == 1) per_client = std::max(1, total / 8);
      Row row{clients, consuming, 0, 0, 0, 0};
      for (bool group : {false, true}) {
        data::RequestWriter().set_max_group(group ? 0 : 1);
        Result r = Run(port, remote, host, clients, per_client);
        loopback.site().WaitIdle();
        long lost = r.accepted - static_cast<long>(r.stored);
        double rate = r.accepted / r.seconds;
        std::printf("%-9s %-5s %7d %8d %8d %7.2f %8.1f %8.2f %8.2f %7llu %7.1f %5ld\n",
                    group ? "group" : "each", consuming ? "yes" : "no", clients, r.requests, r.accepted,
                    r.seconds, rate, r.p50_ms, r.p99_ms, static_cast<unsigned long long>(r.groups.groups),
                    r.groups.groups ? static_cast<double>(r.groups.records) / r.groups.groups : 0.0, lost);
        std::fflush(stdout);
        (group ? row.group_rate : row.baseline_rate) = rate;
        (group ? row.group_p99 : row.baseline_p99) = r.p99_ms;
        if (lost != 0 || r.accepted != r.requests) exit_code = 1;
        // The next row starts from an empty file.
        int n = 0;
        std::ostream discard(nullptr);
        (void)standin::ConsumeRequests(remote, discard, &n);
      }
      rows.push_back(row);
    }
  }
  std::printf("\ngroup commit against one commit per request:\n");
  std::printf("%-5s %7s %10s %10s %7s %14s\n", "host", "clients", "each req/s", "group req/s", "ratio",
              "p99 ms e -> g");
  for (const Row& row : rows) {
    std::printf("%-5s %7d %10.1f %10.1f %6.1fx %6.1f -> %5.1f\n", row.consuming ? "yes" : "no",
                row.clients, row.baseline_rate, row.group_rate, row.group_rate / row.baseline_rate,
                row.baseline_p99, row.group_p99);
  }
  loopback.Stop();
  host->stop = true;
  int status = 0;
  ::waitpid(host_pid, &status, 0);
  std::printf("host: %ld signals, %ld records consumed, %ld failed rounds\n", host->signals.load(),
              host->consumed.load(), host->failures.load());
  std::filesystem::remove_all(dir);
  return exit_code;
}
