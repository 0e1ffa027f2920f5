// Requests per second through the whole intake road: connection, request
// thread, page, one record added to "Remote.tps" (committed before the
// reply), the host program's signal, the reply. Clients connect anew for
// every request, as kiosks and phones do. Loopback only.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/loopback_site.h"
#include "platform/desktop_services.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "platform/web/testing/http_client.h"
#include "server/data/data_files.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

std::int64_t CountRecords(const std::filesystem::path& file) {
  RecordFile f(data::kRemoteLayout);
  std::int64_t n = -1;
  if (f.Open(file, Access::ReadOnly).ok()) (void)f.Records(&n);
  return n;
}

struct Result {
  int clients = 0;
  int requests = 0;
  int accepted = 0;
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0;
  std::int64_t records_added = 0;
};

Result Run(std::uint16_t port, const std::filesystem::path& remote, int clients, int per_client) {
  Result r;
  r.clients = clients;
  r.requests = clients * per_client;
  std::int64_t before = CountRecords(remote);
  std::atomic<int> accepted{0};
  std::vector<std::vector<double>> latencies(clients);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < per_client; ++i) {
        std::string request = "GET /postrequest.htm?Name=Bench+" + std::to_string(c) +
                              "&SongNumber=" + std::to_string(i + 1) +
                              "&Title=Song+Title&Artist=Some+Artist&Key=0 HTTP/1.1\r\nHost: b\r\n"
                              "Connection: close\r\n\r\n";
        auto t0 = Clock::now();
        web::testing::Client client(port, 60'000);
        std::string reply = client.connected() && client.Send(request) ? client.ReadReply() : std::string();
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (Upper(reply).find("YOUR REQUEST HAS BEEN SENT") != std::string::npos) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.accepted = accepted;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  r.records_added = CountRecords(remote) - before;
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
  {
    RecordFile f(data::kRemoteLayout);
    if (!f.Open(remote, Access::ReadWrite, Create::IfMissing).ok()) {
      std::fprintf(stderr, "cannot create %s\n", remote.c_str());
      return 1;
    }
  }
  // The host program's mailslot, read all the time as the host does.
  VUMAILSLOTCREATE("'Velmora1'");
  std::atomic<bool> stop{false};
  std::atomic<long> signals{0};
  std::thread host([&] {
    while (!stop) {
      if (VUMAILSLOTCHECK("'Velmora1'") > 0) {
        ++signals;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });

  bench::LoopbackSite loopback;
  if (!loopback.Listen()) return 1;
  std::uint16_t port = loopback.port();

  std::printf("Request intake over loopback (%s, journal DELETE, synchronous FULL)\n", dir.c_str());
  std::printf("%8s %9s %9s %9s %10s %9s %9s %9s %6s\n", "clients", "requests", "accepted", "seconds",
              "req/s", "p50 ms", "p99 ms", "records", "lost");
  int exit_code = 0;
  for (int clients : {1, 16, 256}) {
    int per_client = std::max(1, total / clients);
    if (clients == 1) per_client = std::max(1, total / 8);
    Result r = Run(port, remote, clients, per_client);
    loopback.site().WaitIdle();
    long lost = r.accepted - r.records_added;
    std::printf("%8d %9d %9d %9.2f %10.1f %9.2f %9.2f %9lld %6ld\n", r.clients, r.requests, r.accepted,
                r.seconds, r.accepted / r.seconds, r.p50_ms, r.p99_ms,
                static_cast<long long>(r.records_added), lost);
    if (lost != 0 || r.accepted != r.requests) exit_code = 1;
  }
  loopback.Stop();
  stop = true;
  host.join();
  std::printf("host signals received: %ld\n", signals.load());
  CloseAllMailslots();
  std::filesystem::remove_all(dir);
  return exit_code;
}
