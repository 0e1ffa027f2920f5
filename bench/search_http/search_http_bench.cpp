// The phone results page "search.htm" over loopback, the whole road: a new
// connection, the request thread, the page and its search, the reply. Each
// request searches two terms (a word of a song's title and a word of its
// artist, as a performer who half remembers a song types them) in title
// order with duplicate elimination on. Requests go to the server's site as
// the program runs it, joined to its main window (drawn off screen).
//
// First the road under many clients: 16 clients at once over a book of
// 500 000 songs fetch a static file of the web folder (the plain baseline:
// the road without a page), the phone's start page (a page without a
// search) and the results page; the ratios to the static file's rate show
// what the page and the search cost on top of the road. Beside them, taking
// turns with them, stand the floor under any server on this machine (a bare
// event-loop server on the same engine answering the file's bytes as one
// fixed reply) and the static file through the site alone, without the
// window.
//
// Then the search engine beside the plain scan (a sorted copy of the whole
// list walked from the top): the same requests with 1 and with 64 clients.
//
//   search_http_bench [--road] [--busy] [songs...]
//     --road   only the road under many clients
//     --busy   with one busy loop per processor at the lowest priority
//     songs    book sizes of the second table; default 10000 100000 500000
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

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench/common/loopback_site.h"
#include "bench/common/machine.h"
#include "bench/common/program_site.h"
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
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct Figures {
  int requests = 0;
  int failed = 0;
  double p50_ms = 0, p99_ms = 0;
  double per_second = 0;
};

std::string SearchRequest(const std::string& query) {
  return "GET /search.htm?SearchText=" + query + "&Page=1 HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
}

// `clients` threads send the requests in turn, each on a new connection,
// until each has sent `per_client` or `budget` has passed, whichever comes
// first. A reply counts when it is a 200 that ends in `tail`.
Figures MeasureRequests(std::uint16_t port, const std::vector<std::string>& requests, int clients,
                        int per_client, Clock::duration budget, std::string_view tail) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      for (int i = 0; i < per_client && Clock::now() - start < budget; ++i) {
        const std::string& request =
            requests[static_cast<std::size_t>(c * per_client + i) % requests.size()];
        auto t0 = Clock::now();
        web::testing::Client client(port, web::testing::kLongWaitMs);
        std::string reply = client.connected() && client.Send(request) ? client.ReadReply() : std::string();
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || reply.find(tail) == std::string::npos) ++failed;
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

// The results page for each query.
Figures Measure(std::uint16_t port, const std::vector<std::string>& queries, int clients,
                int per_client, Clock::duration budget) {
  std::vector<std::string> requests;
  for (const auto& q : queries) requests.push_back(SearchRequest(q));
  return MeasureRequests(port, requests, clients, per_client, budget, "</html>");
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
  return web::testing::ReplyBody(web::testing::Fetch(port, SearchRequest(query)));
}

// A loaded list and 200 two-term queries of songs it holds, with the
// average number of rows they find.
struct Book {
  std::shared_ptr<const songlist::SongList> list;
  std::vector<std::string> queries;
  double rows_avg = 0;
};

Book LoadBook(const std::filesystem::path& dir, int songs, Status* status) {
  Book book;
  const auto file = dir / data::kSongListFileName;
  *status = standin::GenerateSongBook(file, songs);
  if (!status->ok()) return book;
  book.list = songlist::LoadSongList("SC;CB", 0, {});
  data::DctKill();
  std::filesystem::remove(file);

  std::mt19937 rng(7);
  double rows_total = 0;
  for (int i = 0; i < 200; ++i) {
    const auto e = songlist::Entries(*book.list)[rng() % book.list->size()];
    auto title = Words(FieldText(e.TITLE));
    auto artist = Words(FieldText(e.ARTIST));
    std::string q = Lower(title[rng() % title.size()]) + "+" + Lower(artist[rng() % artist.size()]);
    rows_total += static_cast<double>(
        songlist::SearchPhone(book.list, {q, 1, 0}, {.elim_dups = 1, .exclude_string = {}, .dont_show_brands = 0})
            .rows.size());
    book.queries.push_back(std::move(q));
  }
  book.rows_avg = rows_total / static_cast<double>(book.queries.size());
  return book;
}

// A bare event-loop server on the same engine: accepts, reads a request
// with Beast, writes one fixed reply and closes. The floor under any HTTP
// server on this machine: what our road costs on top of it is ours.
class BareServer {
 public:
  explicit BareServer(std::string body)
      : reply_("HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body) {
    engine_.Start();
    acceptor_.emplace(engine_.context(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    engine_.Post([this] { Accept(); });
  }
  ~BareServer() {
    engine_.Post([this] { acceptor_->close(); });
    engine_.Stop();
  }
  std::uint16_t port() const { return acceptor_->local_endpoint().port(); }

 private:
  struct Exchange {
    explicit Exchange(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
  };
  void Accept() {
    acceptor_->async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto x = std::make_shared<Exchange>(std::move(socket));
      http::async_read(x->stream, x->buffer, x->request, [this, x](boost::system::error_code read_ec, std::size_t) {
        if (read_ec) return;
        net::async_write(x->stream, net::buffer(reply_), [x](boost::system::error_code, std::size_t) {
          boost::system::error_code ignored;
          x->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          x->stream.close();
        });
      });
      Accept();
    });
  }
  const std::string reply_;
  NetEngine engine_;
  std::optional<tcp::acceptor> acceptor_;
};

struct RoadRow {
  const char* what;
  std::vector<Figures> rounds;
  // Medians over the rounds.
  double per_second() const { return Median([](const Figures& f) { return f.per_second; }); }
  double p50_ms() const { return Median([](const Figures& f) { return f.p50_ms; }); }
  double p99_ms() const { return Median([](const Figures& f) { return f.p99_ms; }); }
  int requests() const {
    int n = 0;
    for (const Figures& f : rounds) n += f.requests;
    return n;
  }
  int failed() const {
    int n = 0;
    for (const Figures& f : rounds) n += f.failed;
    return n;
  }
  template <typename F>
  double Median(F f) const {
    std::vector<double> v;
    for (const Figures& r : rounds) v.push_back(f(r));
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

// The median over the rounds of the ratio of two rows measured side by side.
double MedianRatio(const RoadRow& a, const RoadRow& b) {
  std::vector<double> v;
  for (std::size_t i = 0; i < a.rounds.size() && i < b.rounds.size(); ++i) {
    if (b.rounds[i].per_second > 0) v.push_back(a.rounds[i].per_second / b.rounds[i].per_second);
  }
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The road under many clients, each kind for `budget` in every round, the
// kinds taking turns so that each round sees the machine alike: the bare
// server, the static file through the program's site and through the site
// alone (without the main window), the start page and the results page.
std::vector<RoadRow> MeasureRoad(std::uint16_t program_port, std::uint16_t alone_port,
                                 std::uint16_t bare_port, const Book& book, int clients,
                                 Clock::duration budget, int rounds) {
  constexpr int kUnbounded = 1'000'000;
  const std::vector<std::string> file = {
      "GET /styles/all.css HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"};
  const std::vector<std::string> page = {
      "GET /index.htm HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"};
  std::vector<std::string> search;
  for (const auto& q : book.queries) search.push_back(SearchRequest(q));
  struct Kind {
    const char* what;
    std::uint16_t port;
    const std::vector<std::string>* requests;
    std::string_view tail;
  } kinds[] = {{"bare server", bare_port, &file, ""},
               {"static file", program_port, &file, ""},
               {"  site alone", alone_port, &file, ""},
               {"start page", program_port, &page, "</html>"},
               {"search page", program_port, &search, "</html>"}};
  std::vector<RoadRow> rows;
  for (const Kind& k : kinds) {
    rows.push_back({k.what, {}});
    (void)MeasureRequests(k.port, *k.requests, clients, kUnbounded, std::chrono::seconds(1), k.tail);
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
      const Kind& k = kinds[i];
      rows[i].rounds.push_back(MeasureRequests(k.port, *k.requests, clients, kUnbounded, budget, k.tail));
    }
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  bool road_only = false;
  bool busy = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--road") {
      road_only = true;
    } else if (std::string_view(argv[i]) == "--busy") {
      busy = true;
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty() && !road_only) sizes = {10'000, 100'000, 500'000};

  // First, before any thread starts: it holds the process's window system.
  bench::ProgramSite program;
  bench::BusyMachine busy_loops;
  if (busy) busy_loops.Start();

  const auto dir = std::filesystem::temp_directory_path() / ("search-http-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "run");
  ::setenv("QUILLMAR_RUN_DIR", (dir / "run").c_str(), 1);
  data::SetDataPaths(data::PathsForFolder(dir));
  server::UpdateSettings([](server::ServerSettings& s) {
    s.ELIMDUPS = 1;
    s.LOGINREQUIRED = 0;
  });

  constexpr int kRoadSongs = 500'000;
  constexpr int kRoadClients = 16;
  constexpr int kRoadRounds = 3;
  Status s;
  Book road_book = LoadBook(dir, kRoadSongs, &s);
  if (!s.ok()) {
    std::fprintf(stderr, "cannot write the song book: %s\n", s.text().c_str());
    return 1;
  }
  if (!program.Open([&] { songlist::PublishSongList(road_book.list); })) return 1;
  server::WebSite& site = program.site();
  const std::uint16_t port = program.port();
  int exit_code = 0;

  // The road under many clients, beside the bare server and the site alone.
  server::UsePageSearch(server::PageSearch::kEngine);
  const std::string file_body =
      web::testing::ReplyBody(web::testing::Fetch(port, "GET /styles/all.css HTTP/1.1\r\nHost: b\r\n\r\n"));
  std::vector<RoadRow> road;
  const double load_before = bench::LoadAverage();
  {
    BareServer bare(file_body);
    bench::LoopbackSite alone;
    if (!alone.Listen()) return 1;
    road = MeasureRoad(port, alone.port(), bare.port(), road_book, kRoadClients, std::chrono::seconds(3),
                       kRoadRounds);
    alone.Stop();
  }
  const double load_after = bench::LoadAverage();
  site.WaitIdle();
  for (const RoadRow& r : road) {
    if (r.failed()) exit_code = 1;
  }
  songlist::PublishSongList(songlist::SongList::Empty());
  road_book = {};

  struct Row {
    int songs;
    int clients;
    double rows_avg;
    Figures engine, scan;
  };
  std::vector<Row> rows;
  for (int songs : sizes) {
    Book book = LoadBook(dir, songs, &s);
    if (!s.ok()) {
      std::fprintf(stderr, "cannot write the song book: %s\n", s.text().c_str());
      return 1;
    }
    songlist::PublishSongList(book.list);
    const std::vector<std::string>& queries = book.queries;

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
      Row row{songs, clients, book.rows_avg, {}, {}};
      server::UsePageSearch(server::PageSearch::kEngine);
      (void)Measure(port, queries, clients, 10, std::chrono::seconds(5));  // warm up
      row.engine = Measure(port, queries, clients, clients == 1 ? 2000 : 100, std::chrono::seconds(20));
      server::UsePageSearch(server::PageSearch::kReferenceScan);
      row.scan = Measure(port, queries, clients, clients == 1 ? 400 : 10, std::chrono::seconds(20));
      site.WaitIdle();
      if (row.engine.failed || row.scan.failed) exit_code = 1;
      rows.push_back(row);
    }
    songlist::PublishSongList(songlist::SongList::Empty());
  }
  program.Stop();
  busy_loops.Stop();
  std::filesystem::remove_all(dir);

  std::printf("\nThe road under %d clients over loopback, a new connection per request, a book of %d\n"
              "songs (results page: two terms, title order, duplicates eliminated, page 1), through the\n"
              "server's site as the program runs it (its main window counts, shows and logs every\n"
              "request); beside it a bare event-loop server on the same engine (Beast reads the request,\n"
              "one fixed reply of the same file's bytes) and the site alone, without the window.\n"
              "%d rounds of %d s, the kinds taking turns; medians of the rounds.\n"
              "%u processors, load average %.2f before, %.2f after%s\n\n",
              kRoadClients, kRoadSongs, kRoadRounds, 3, bench::Processors(), load_before, load_after,
              busy ? " (the benchmark's own busy loops, one per processor at nice 19, running)" : "");
  std::printf("%-12s %8s %8s %8s %9s %8s %9s %7s\n", "reply", "requests", "p50 ms", "p99 ms", "req/s",
              "/ bare", "/ static", "failed");
  const RoadRow& bare_row = road[0];
  const RoadRow& static_row = road[1];
  for (const RoadRow& r : road) {
    std::printf("%-12s %8d %8.2f %8.2f %9.0f %8.2f %8.0f%% %7d\n", r.what, r.requests(), r.p50_ms(), r.p99_ms(),
                r.per_second(), MedianRatio(r, bare_row), 100.0 * MedianRatio(r, static_row), r.failed());
  }
  std::printf("\nstatic file against the bare server, per round:");
  for (std::size_t i = 0; i < static_row.rounds.size(); ++i) {
    std::printf(" %.2f", static_row.rounds[i].per_second / std::max(1.0, bare_row.rounds[i].per_second));
  }
  std::printf(" (goal: at least 0.5)\n");
  if (rows.empty()) return exit_code;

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
