// The phone results page "search.htm" over loopback, the whole road: a new
// connection, the request thread, the page and its search, the reply. Each
// request searches two terms (a word of a song's title and a word of its
// artist, as a performer who half remembers a song types them) in title
// order with duplicate elimination on. The same requests run with the
// search engine and with the plain scan (a sorted copy of the whole list
// walked from the top), with 1 and with 64 clients at once.
//
//   search_http_bench [songs...]     default: 10000 100000 500000
//
// Song books are generated into a temporary folder and removed afterwards.
// Binds 127.0.0.1 only.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/loopback_site.h"
#include "platform/text.h"
#include "platform/web/testing/http_client.h"
#include "server/data/data_files.h"
#include "server/globals.h"
#include "server/pages/search_blocks.h"
#include "server/songlist/song_list_loader.h"
#include "tools/standin/songbook_writer.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

struct Figures {
  int requests = 0;
  int failed = 0;
  double p50_ms = 0, p99_ms = 0;
  double per_second = 0;
};

// `clients` threads send the queries in turn until each has sent
// `per_client` or `budget` has passed, whichever comes first.
Figures Measure(std::uint16_t port, const std::vector<std::string>& queries, int clients,
                int per_client, Clock::duration budget) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      for (int i = 0; i < per_client && Clock::now() - start < budget; ++i) {
        const std::string& q = queries[static_cast<std::size_t>(c * per_client + i) % queries.size()];
        std::string request = "GET /search.htm?SearchText=" + q +
                              "&Page=1 HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
        auto t0 = Clock::now();
        web::testing::Client client(port, 120'000);
        std::string reply = client.connected() && client.Send(request) ? client.ReadReply() : std::string();
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || reply.find("</html>") == std::string::npos) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.requests = static_cast<int>(all.size());
  f.failed = failed;
  if (!all.empty()) {
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    f.per_second = static_cast<double>(all.size()) / seconds;
  }
  return f;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    if (blank != 0) out.emplace_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return out;
}

// The page's body, fetched once.
std::string Body(std::uint16_t port, const std::string& query) {
  return web::testing::ReplyBody(web::testing::Fetch(
      port, "GET /search.htm?SearchText=" + query + "&Page=1 HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10'000, 100'000, 500'000};

  const auto dir = std::filesystem::temp_directory_path() / ("search-http-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "run");
  ::setenv("QUILLMAR_RUN_DIR", (dir / "run").c_str(), 1);
  data::SetDataPaths(data::PathsForFolder(dir));
  server::UpdateSettings([](server::ServerSettings& s) {
    s.ELIMDUPS = 1;
    s.LOGINREQUIRED = 0;
  });

  bench::LoopbackSite loopback;
  if (!loopback.Listen()) return 1;
  const std::uint16_t port = loopback.port();

  struct Row {
    int songs;
    int clients;
    double rows_avg;
    Figures engine, scan;
  };
  std::vector<Row> rows;
  int exit_code = 0;
  for (int songs : sizes) {
    const auto book = dir / data::kSongListFileName;
    Status s = standin::GenerateSongBook(book, songs);
    if (!s.ok()) {
      std::fprintf(stderr, "cannot write the song book: %s\n", s.text().c_str());
      return 1;
    }
    auto list = songlist::LoadSongList("SC;CB", 0, {});
    data::DctKill();
    std::filesystem::remove(book);

    std::mt19937 rng(7);
    std::vector<std::string> queries;
    double rows_total = 0;
    for (int i = 0; i < 200; ++i) {
      const auto& e = list->entries()[rng() % list->size()];
      auto title = Words(FieldText(e.TITLE));
      auto artist = Words(FieldText(e.ARTIST));
      std::string q = Lower(title[rng() % title.size()]) + "+" + Lower(artist[rng() % artist.size()]);
      rows_total += static_cast<double>(
          songlist::SearchPhone(list, {q, 1, 0}, {.elim_dups = 1, .exclude_string = {}, .dont_show_brands = 0}).rows.size());
      queries.push_back(std::move(q));
    }
    songlist::PublishSongList(list);

    // The two ways must give the same page before their times mean anything.
    for (std::size_t i = 0; i < 5; ++i) {
      server::UsePageSearch(server::PageSearch::kEngine);
      std::string a = Body(port, queries[i]);
      server::UsePageSearch(server::PageSearch::kReferenceScan);
      std::string b = Body(port, queries[i]);
      if (a != b || a.find("SongListBrowseControl_tbl") == std::string::npos) {
        std::fprintf(stderr, "pages differ for %s\n", queries[i].c_str());
        exit_code = 1;
      }
    }

    for (int clients : {1, 64}) {
      Row row{songs, clients, rows_total / static_cast<double>(queries.size()), {}, {}};
      server::UsePageSearch(server::PageSearch::kEngine);
      (void)Measure(port, queries, clients, 10, std::chrono::seconds(5));  // warm up
      row.engine = Measure(port, queries, clients, clients == 1 ? 2000 : 100, std::chrono::seconds(20));
      server::UsePageSearch(server::PageSearch::kReferenceScan);
      row.scan = Measure(port, queries, clients, clients == 1 ? 400 : 10, std::chrono::seconds(20));
      loopback.site().WaitIdle();
      if (row.engine.failed || row.scan.failed) exit_code = 1;
      rows.push_back(row);
    }
    songlist::PublishSongList(songlist::SongList::Empty());
  }
  loopback.Stop();
  std::filesystem::remove_all(dir);

  std::printf("\nPhone results page \"search.htm\" over loopback: two terms, title order, duplicates\n"
              "eliminated, page 1; a new connection per request; milliseconds per request\n\n");
  std::printf("%8s %7s %8s | %28s | %28s | %7s\n", "songs", "clients", "rows avg",
              "search engine: p50  p99  req/s", "plain scan: p50  p99  req/s", "failed");
  for (const Row& r : rows) {
    std::printf("%8d %7d %8.1f | %6d %6.2f %6.2f %8.0f | %6d %6.1f %6.1f %8.1f | %7d\n", r.songs,
                r.clients, r.rows_avg, r.engine.requests, r.engine.p50_ms, r.engine.p99_ms,
                r.engine.per_second, r.scan.requests, r.scan.p50_ms, r.scan.p99_ms, r.scan.per_second,
                r.engine.failed + r.scan.failed);
  }
  std::printf("\n(each figure column: requests measured, median, 99th percentile, requests per second)\n");
  return exit_code;
}
