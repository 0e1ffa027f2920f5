// Requests per second through the whole intake road: connection, request
// thread, page, the record in "Remote.tps" (committed before the reply),
// the host program's signal, the reply. The server is the site as the
// program runs it, joined to its main window (drawn off screen), which
// counts and logs every request. Loopback only.
//
// The first table sets group commit against one commit per request, as the
// server wrote before (the baseline): clients connect anew for every request,
// as kiosks and phones do, each from a loopback address of its own, with 1,
// 16 and 256 clients, alone and while a host process consumes the file the
// way the stand-in host does (woken by each signal, it takes every record
// out in one transaction). Beside them stands the disk's own sync rate in the
// same folder: a commit of the request file costs a sync, so one commit per
// request cannot pass it.
//
// The second table is the venue at its busiest: 256 clients with the host
// consuming, new connections and kept-alive ones, each client from an
// address of its own and all from one address (phones behind one router),
// beside the rate of a static file of the web folder with 256 clients in the
// same run. It runs on the machine as it is, then again with one busy loop
// per processor at the lowest priority.
//
//   intake_bench [--venue] [requests]
//     --venue   only the second table
//     requests  requests per row of the first table (default 2048)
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
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/machine.h"
#include "bench/common/program_site.h"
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
  std::atomic<long> signal_count;
  std::atomic<long> failures;   // rounds whose transaction failed
  std::atomic<long> rounds;     // transactions that took records out
  std::atomic<long> round_us;   // their time, lock waits and syncs included
};

// The host process: wakes for each signal on "'Velmora1'", reads every
// waiting signal and then, when asked to, consumes the file.
[[noreturn]] void HostMain(HostShared* shared, const std::filesystem::path& remote, int ready_fd) {
  MailslotReader slot;
  char ok = slot.Create("'Velmora1'").ok() ? 1 : 0;
  (void)!::write(ready_fd, &ok, 1);
  ::close(ready_fd);
  std::ostream discard(nullptr);  // the lines are built and dropped
  standin::RequestConsumer requests(remote);
  while (!shared->stop.load()) {
    pollfd p{slot.fd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    bool signalled = false;
    while (slot.Check()) {
      signalled = true;
      ++shared->signal_count;
    }
    if (!signalled || !shared->consume.load()) continue;
    int n = 0;
    auto t0 = Clock::now();
    if (requests.Consume(discard, &n).ok()) {
      shared->consumed += n;
      if (n > 0) {
        ++shared->rounds;
        shared->round_us += static_cast<long>(Seconds(t0) * 1e6);
      }
    } else {
      ++shared->failures;
    }
  }
  ::_exit(0);
}

// How the clients reach the server.
struct Shape {
  const char* name;
  bool keep_alive;   // one connection per client for all its requests
  bool one_address;  // every client from one address
};

// The one address of a measurement whose clients share one: an address not
// used before in this run. The machine keeps a closed connection's address
// and port pair for a minute, and a new connection that comes upon one of
// those waits a second for its retry: the pairs one measurement leaves
// behind would hold up the next one's first connections.
std::string SharedAddress() {
  static int next = 0;
  ++next;
  return "127.0." + std::to_string(200 + next / 250) + "." + std::to_string(next % 250 + 2);
}

std::string ClientAddress(const Shape& shape, const std::string& shared, int client) {
  if (shape.one_address) return shared;
  return "127.0." + std::to_string(client / 200 + 1) + "." + std::to_string(client % 200 + 2);
}

std::string Intake(int client, int i, bool keep_alive) {
  return "GET /postrequest.htm?Name=Bench+" + std::to_string(client) + "&SongNumber=" + std::to_string(i + 1) +
         "&Title=Song+Title&Artist=Some+Artist&Key=0 HTTP/1.1\r\nHost: b\r\n" +
         (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
}

struct Result {
  int requests = 0;
  int accepted = 0;  // thank-you pages
  int refused = 0;   // other replies
  int cut = 0;       // no reply at all
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0;
  std::int64_t stored = 0;  // records in the file or consumed by the host
  GroupCommit::Counts groups;
  long host_rounds = 0;
  double host_round_ms = 0;

  double rate() const { return seconds > 0 ? accepted / seconds : 0; }
  long lost() const { return accepted - static_cast<long>(stored); }
};

// `clients` threads send requests, each until it has sent `per_client` or
// `budget` has passed; `request` makes the request for client c's i-th
// one, `ok` tells a right reply.
template <typename MakeRequest, typename Ok>
Result Drive(std::uint16_t port, const Shape& shape, int clients, int per_client, Clock::duration budget,
             MakeRequest request, Ok ok) {
  Result r;
  std::atomic<int> accepted{0}, refused{0}, cut{0};
  std::vector<std::vector<double>> latencies(clients);
  const std::string shared = SharedAddress();
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string from = ClientAddress(shape, shared, c);
      std::unique_ptr<web::testing::Client> kept;
      for (int i = 0; i < per_client && Clock::now() - start < budget; ++i) {
        auto t0 = Clock::now();
        std::unique_ptr<web::testing::Client> fresh;
        web::testing::Client* client;
        if (shape.keep_alive) {
          if (!kept) kept = std::make_unique<web::testing::Client>(port, web::testing::kLongWaitMs, from.c_str());
          client = kept.get();
        } else {
          fresh = std::make_unique<web::testing::Client>(port, web::testing::kLongWaitMs, from.c_str());
          client = fresh.get();
        }
        std::string reply =
            client->connected() && client->Send(request(c, i)) ? client->ReadReply() : std::string();
        latencies[c].push_back(Seconds(t0) * 1000);
        if (reply.empty()) {
          ++cut;
          kept.reset();  // the next request goes on a new connection
        } else if (ok(reply)) {
          ++accepted;
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  r.seconds = Seconds(start);
  r.accepted = accepted;
  r.refused = refused;
  r.cut = cut;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  r.requests = static_cast<int>(all.size());
  if (!all.empty()) {
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return r;
}

bool Thanked(const std::string& reply) {
  return Upper(reply).find("YOUR REQUEST HAS BEEN SENT") != std::string::npos;
}

Result RunIntakes(std::uint16_t port, const std::filesystem::path& remote, HostShared* host, const Shape& shape,
                  int clients, int per_client, Clock::duration budget) {
  std::int64_t file_before = CountRecords(remote);
  long consumed_before = host->consumed.load();
  long rounds_before = host->rounds.load(), round_us_before = host->round_us.load();
  GroupCommit::Counts groups_before = data::RequestWriter().counts();
  Result r = Drive(
      port, shape, clients, per_client, budget,
      [&](int c, int i) { return Intake(c, i, shape.keep_alive); }, Thanked);
  GroupCommit::Counts after = data::RequestWriter().counts();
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
  r.groups.groups = after.groups - groups_before.groups;
  r.groups.records = after.records - groups_before.records;
  r.groups.write_us = after.write_us - groups_before.write_us;
  r.host_rounds = host->rounds.load() - rounds_before;
  long round_us = host->round_us.load() - round_us_before;
  r.host_round_ms = r.host_rounds ? round_us / 1000.0 / r.host_rounds : 0;
  return r;
}

Result RunStatic(std::uint16_t port, bool one_address, int clients, Clock::duration budget) {
  const Shape fresh{"", false, one_address};
  return Drive(
      port, fresh, clients, 1'000'000, budget,
      [](int, int) { return std::string("GET /styles/all.css HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"); },
      [](const std::string& reply) { return reply.compare(0, 12, "HTTP/1.1 200") == 0; });
}

// Empties the request file between rows.
void EmptyFile(const std::filesystem::path& remote) {
  int n = 0;
  std::ostream discard(nullptr);
  (void)standin::ConsumeRequests(remote, discard, &n);
}

// The first table: group commit against one commit per request.
int CommitTable(std::uint16_t port, server::WebSite& site, const std::filesystem::path& remote,
                HostShared* host, int total) {
  std::printf("%-9s %-5s %7s %8s %8s %7s %8s %8s %8s %7s %7s %5s\n", "commits", "host", "clients",
              "requests", "accepted", "seconds", "req/s", "p50 ms", "p99 ms", "groups", "per grp", "lost");
  int exit_code = 0;
  struct Row {
    int clients;
    bool consuming;
    double baseline_rate, group_rate, baseline_p99, group_p99;
  };
  std::vector<Row> rows;
  const Shape shape{"new connections, an address each", false, false};
  for (bool consuming : {false, true}) {
    host->consume = consuming ? 1 : 0;
    for (int clients : {1, 16, 256}) {
      int per_client = std::max(1, total / clients);
      if (clients == 1) per_client = std::max(1, total / 8);
      Row row{clients, consuming, 0, 0, 0, 0};
      for (bool group : {false, true}) {
        data::RequestWriter().set_max_group(group ? 0 : 1);
        Result r = RunIntakes(port, remote, host, shape, clients, per_client, std::chrono::hours(1));
        site.WaitIdle();
        std::printf("%-9s %-5s %7d %8d %8d %7.2f %8.1f %8.2f %8.2f %7llu %7.1f %5ld\n",
                    group ? "group" : "each", consuming ? "yes" : "no", clients, r.requests, r.accepted,
                    r.seconds, r.rate(), r.p50_ms, r.p99_ms, static_cast<unsigned long long>(r.groups.groups),
                    r.groups.groups ? static_cast<double>(r.groups.records) / r.groups.groups : 0.0, r.lost());
        std::fflush(stdout);
        (group ? row.group_rate : row.baseline_rate) = r.rate();
        (group ? row.group_p99 : row.baseline_p99) = r.p99_ms;
        if (r.lost() != 0 || r.accepted != r.requests) exit_code = 1;
        EmptyFile(remote);
      }
      rows.push_back(row);
    }
  }
  data::RequestWriter().set_max_group(0);
  std::printf("\ngroup commit against one commit per request:\n");
  std::printf("%-5s %7s %10s %10s %7s %14s\n", "host", "clients", "each req/s", "group req/s", "ratio",
              "p99 ms e -> g");
  for (const Row& row : rows) {
    std::printf("%-5s %7d %10.1f %10.1f %6.1fx %6.1f -> %5.1f\n", row.consuming ? "yes" : "no",
                row.clients, row.baseline_rate, row.group_rate, row.group_rate / row.baseline_rate,
                row.baseline_p99, row.group_p99);
  }
  return exit_code;
}

// The second table: the venue at its busiest, beside the static rate.
int VenueTable(std::uint16_t port, server::WebSite& site, const std::filesystem::path& remote, HostShared* host,
               bool busy) {
  constexpr int kClients = 256;
  const auto budget = std::chrono::seconds(8);
  const Shape shapes[] = {
      {"new connections, an address each", false, false},
      {"new connections, one address", false, true},
      {"kept alive, an address each", true, false},
      {"kept alive, one address", true, true},
  };
  host->consume = 1;
  const double load_before = bench::LoadAverage();
  // The static rate of each address shape before and after the intakes;
  // the mean of the two is the measure for the intakes of that shape.
  Result static_rates[2][2];  // [one address][after]
  (void)RunStatic(port, false, kClients, std::chrono::seconds(1));
  for (bool one : {false, true}) static_rates[one][0] = RunStatic(port, one, kClients, budget);
  std::vector<Result> results;
  for (const Shape& shape : shapes) {
    results.push_back(RunIntakes(port, remote, host, shape, kClients, 1'000'000, budget));
    site.WaitIdle();
    EmptyFile(remote);
  }
  for (bool one : {false, true}) static_rates[one][1] = RunStatic(port, one, kClients, budget);
  site.WaitIdle();
  const double load_after = bench::LoadAverage();
  // Kept alive or not, the intakes are held against the static file with
  // new connections from an address each: new connections from one address
  // are held back by the machine's own connection table (closed connections
  // keep their address and port pair for a minute), which the static file
  // shows as much as the intakes.
  const double static_rate = (static_rates[0][0].rate() + static_rates[0][1].rate()) / 2;
  const double disk_syncs = SyncRate(remote.parent_path(), true);

  std::printf("\n%d clients, the host consuming, group commit; %u processors, load average %.2f before, "
              "%.2f after%s\n",
              kClients, bench::Processors(), load_before, load_after,
              busy ? "; one busy loop per processor at nice 19 running" : "");
  std::printf("the disk's sync rate after the intakes: %.0f fdatasync/s\n", disk_syncs);
  for (bool one : {false, true}) {
    std::printf("static file, new connections, %s: %.0f req/s before the intakes, %.0f after "
                "(p99 %.1f and %.1f ms)\n",
                one ? "one address" : "an address each", static_rates[one][0].rate(), static_rates[one][1].rate(),
                static_rates[one][0].p99_ms, static_rates[one][1].p99_ms);
  }
  std::printf("\n%-34s %8s %8s %8s %8s %8s %9s %5s %4s %4s %6s %7s %8s %8s\n", "intake", "requests", "thanked",
              "req/s", "p50 ms", "p99 ms", "/ static", "lost", "503", "cut", "groups", "per grp", "grp ms",
              "host ms");
  int exit_code = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    const double base = static_rate;
    std::printf("%-34s %8d %8d %8.0f %8.2f %8.2f %9.2f %5ld %4d %4d %6llu %7.1f %8.1f %8.1f\n", shapes[i].name,
                r.requests, r.accepted, r.rate(), r.p50_ms, r.p99_ms, base > 0 ? r.rate() / base : 0, r.lost(),
                r.refused, r.cut, static_cast<unsigned long long>(r.groups.groups),
                r.groups.groups ? static_cast<double>(r.groups.records) / r.groups.groups : 0.0,
                r.groups.groups ? r.groups.write_us / 1000.0 / r.groups.groups : 0.0, r.host_round_ms);
    if (r.lost() != 0 || r.accepted != r.requests) exit_code = 1;
  }
  std::printf("\none address against an address each: new connections %.2f, kept alive %.2f (goal: within 20%%)\n",
              results[1].rate() / std::max(1.0, results[0].rate()),
              results[3].rate() / std::max(1.0, results[2].rate()));
  std::printf("(/ static: against the static file with new connections from an address each; goal: at least\n"
              "0.5 with p99 under 100 ms; grp ms: a group's write, the wait for the host's lock included;\n"
              "host ms: one consuming round of the host, its lock wait included)\n");
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  bool venue_only = false;
  int total = 2048;  // requests per row of the first table (rounded to the clients)
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--venue") {
      venue_only = true;
    } else {
      total = std::atoi(argv[i]);
    }
  }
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

  bench::ProgramSite program;
  if (!program.Open()) return 1;
  std::uint16_t port = program.port();

  std::printf("Request intake over loopback (%s; the request file in WAL mode, synchronous FULL)\n", dir.c_str());
  std::printf("disk's own sync rate on a small file there: %.0f fdatasync/s, %.0f fsync/s\n", fdatasync_rate,
              fsync_rate);
  std::fflush(stdout);
  int exit_code = 0;
  if (!venue_only) exit_code |= CommitTable(port, program.site(), remote, host, total);
  exit_code |= VenueTable(port, program.site(), remote, host, false);
  {
    bench::BusyMachine busy;
    busy.Start();
    exit_code |= VenueTable(port, program.site(), remote, host, true);
  }
  program.Stop();
  host->stop = true;
  int status = 0;
  ::waitpid(host_pid, &status, 0);
  std::printf("host: %ld signals, %ld records consumed, %ld failed rounds\n", host->signal_count.load(),
              host->consumed.load(), host->failures.load());
  std::filesystem::remove_all(dir);
  return exit_code;
}
