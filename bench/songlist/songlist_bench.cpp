// Song list benchmark: how long the list takes to build from a song book,
// by the server's rules and by the kiosk's (called from a thread bound to
// one processor, as the kiosk binds itself to one), beside a plain read of
// the same file through the record layer, what it keeps resident, and how
// long one search takes with the index beside the plain ways of searching.
//
//   songlist_bench [--keep DIR] [songs...]     default: 10000 100000 500000
//
// Song books are generated with the record layer into a temporary folder
// and removed afterwards; with --keep they stay in DIR, one per size, and
// later runs reuse them.
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/generated_song_book.h"
#include "kiosk/songlist/song_list_loader.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"
#include "server/data/data_files.h"
#include "server/songlist/song_list_loader.h"
#include "server/songlist/song_search.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;
using namespace quillmar::bench;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median_us;
  double p99_us;
};

Figures Percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&us](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  };
  return {at(0.5), at(0.99)};
}

template <typename Search>
Figures Time(const std::vector<std::string>& queries, std::size_t runs, Search search) {
  std::vector<double> us;
  for (std::size_t i = 0; i < runs; ++i) {
    const std::string& q = queries[i % queries.size()];
    auto start = Clock::now();
    songlist::SearchResult r = search(q);
    us.push_back(Us(Clock::now() - start));
    if (r.rows.size() > 1000) std::abort();  // keeps the result alive until here
  }
  return Percentiles(us);
}

// Loads the song book by the kiosk's rules from a thread bound to one
// processor, as the kiosk's own load is started.
double KioskLoadMs(const std::filesystem::path& path, std::size_t* songs) {
  double ms = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    auto start = Clock::now();
    std::shared_ptr<const kiosk::KioskSongList> list;
    Status s = kiosk::LoadSongListFile(path, {"SC;CB", 0, {}}, {}, &list);
    ms = Ms(Clock::now() - start);
    *songs = s.ok() ? list->size() : 0;
  }).join();
  return ms;
}

}  // namespace

// Reads every record of the song book through the record layer and does
// nothing with it: what any reader of the file pays.
double PlainReadMs(const std::filesystem::path& path, std::int64_t* records) {
  auto start = Clock::now();
  RecordFile file(data::kSongListLayout);
  data::SongListRecord r;
  *records = 0;
  Status s = file.Open(path, Access::ReadOnly);
  if (s.ok()) s = file.Set();
  while (s.ok() && (s = file.Next(&r)).ok()) ++*records;
  return Ms(Clock::now() - start);
}

int main(int argc, char** argv) {
  const BookArgs args = ParseBookArgs(argc, argv);
  const std::vector<int>& sizes = args.sizes;
  const std::filesystem::path& keep = args.keep;

  auto dir = std::filesystem::temp_directory_path() / ("songlist-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  data::SetDataPaths(data::PathsForFolder(dir));
  const songlist::PhoneSettings settings{1, {}, 0};  // duplicates eliminated

  struct Row {
    int songs;
    double write_s, plain_ms, load_ms, kiosk_ms, first_search_ms;
    double resident_per_song, held_per_song;
    double match_avg;
    Figures index, scan, reference, artist;
  };
  std::vector<Row> rows;
  for (int songs : sizes) {
    Row row{};
    row.songs = songs;
    auto path = dir / data::kSongListFileName;
    std::filesystem::remove(path);
    auto start = Clock::now();
    PlaceSongBook(path, songs, PathStyle::kTitle, keep);
    row.write_s = Ms(Clock::now() - start) / 1000;

    // Plain reads and loads by turns, the best of each: the machine is
    // shared, and the first read warms the page cache for both.
    std::int64_t records = 0;
    row.plain_ms = row.load_ms = row.kiosk_ms = row.first_search_ms = 1e300;
    std::size_t kiosk_songs = 0;
    std::shared_ptr<const songlist::SongList> list;
    for (int turn = 0; turn < 3; ++turn) {
      row.plain_ms = std::min(row.plain_ms, PlainReadMs(path, &records));
      list.reset();
      malloc_trim(0);
      long before = ResidentBytes();
      start = Clock::now();
      list = songlist::LoadSongList("SC;CB", 0, {});
      row.load_ms = std::min(row.load_ms, Ms(Clock::now() - start));
      start = Clock::now();
      auto first = songlist::SearchPhone(list, {"love+you", 1, 0}, settings);
      row.first_search_ms = std::min(row.first_search_ms, Ms(Clock::now() - start));
      malloc_trim(0);
      row.resident_per_song = static_cast<double>(ResidentBytes() - before) / songs;
      data::DctKill();
      row.kiosk_ms = std::min(row.kiosk_ms, KioskLoadMs(path, &kiosk_songs));
    }
    if (records != songs || list->size() != static_cast<std::size_t>(songs) ||
        kiosk_songs != static_cast<std::size_t>(songs)) {
      std::fprintf(stderr, "read %lld records, listed %zu, of %d\n", static_cast<long long>(records),
                   list->size(), songs);
      return 1;
    }
    row.held_per_song = static_cast<double>(list->MemoryBytes()) / songs;

    // Two terms: a word of a song's title and a word of its artist, as a
    // performer who half remembers a song types them.
    std::mt19937 rng(7);
    std::vector<std::string> queries;
    auto word_of = [&rng](std::string_view text) {
      std::vector<std::string> w;
      std::size_t from = 0;
      while (from <= text.size()) {
        std::size_t blank = text.find(' ', from);
        w.emplace_back(text.substr(from, blank - from));
        if (blank == std::string::npos) break;
        from = blank + 1;
      }
      return Lower(w[rng() % w.size()]);
    };
    for (int i = 0; i < 1000; ++i) {
      const songlist::SongEntry& song = list->song(rng() % list->size());
      queries.push_back(word_of(list->Title(song)) + "+" + word_of(list->Artist(song)));
    }
    double matches = 0;
    for (const auto& q : queries) {
      matches += static_cast<double>(
          songlist::SearchPhone(list, {q, 1, 0}, settings).rows.size());
    }
    row.match_avg = matches / static_cast<double>(queries.size());

    auto phone = [&](songlist::SearchPath how, std::int64_t sortfield) {
      return [&, how, sortfield](const std::string& q) {
        return songlist::SearchPhone(list, {q, 1, sortfield}, settings, how);
      };
    };
    row.index = Time(queries, 5000, phone(songlist::SearchPath::kAuto, 0));
    row.artist = Time(queries, 5000, phone(songlist::SearchPath::kAuto, 1));
    row.scan = Time(queries, songs >= 500'000 ? 200 : 1000, phone(songlist::SearchPath::kScan, 0));
    row.reference = Time(queries, songs >= 100'000 ? 10 : 50, [&](const std::string& q) {
      return songlist::ReferenceSearchPhone(list, {q, 1, 0}, settings);
    });
    rows.push_back(row);
    list.reset();
  }
  std::filesystem::remove_all(dir);

  std::printf("\nSong list build: the song book read through the record layer into the list,\n"
              "catalog off, beside a plain read of every record of the same file (best of 3);\n"
              "the kiosk's load by its rules, called from a thread bound to one processor as\n"
              "the kiosk's own thread is\n");
  std::printf("%10s | %8s | %10s | %10s | %6s | %15s | %15s | %13s | %10s | %12s\n", "songs",
              "write s", "plain ms", "load ms", "ratio", "first search ms", "resident B/song",
              "held B/song", "kiosk ms", "kiosk/server");
  for (const Row& r : rows) {
    std::printf("%10d | %8.1f | %10.1f | %10.1f | %6.2f | %15.2f | %15.0f | %13.0f | %10.1f | %12.2f\n",
                r.songs, r.write_s, r.plain_ms, r.load_ms, r.load_ms / r.plain_ms,
                r.first_search_ms, r.resident_per_song, r.held_per_song, r.kiosk_ms,
                r.kiosk_ms / r.load_ms);
  }
  std::printf("goals at 500 000 songs: load and first search under 600 ms, under 150 bytes a song;\n"
              "the kiosk's load within twice the server's\n");
  std::printf("\nPhone search, two terms, duplicates eliminated, first page (microseconds)\n");
  std::printf("%10s | %8s | %19s | %19s | %19s | %19s\n", "songs", "rows avg",
              "index title med/p99", "index artist med/p99", "scan title med/p99",
              "plain sort+scan med/p99");
  for (const Row& r : rows) {
    std::printf("%10d | %8.1f | %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f | %9.0f %9.0f\n", r.songs,
                r.match_avg, r.index.median_us, r.index.p99_us, r.artist.median_us,
                r.artist.p99_us, r.scan.median_us, r.scan.p99_us, r.reference.median_us,
                r.reference.p99_us);
  }
  std::printf("\nindex: the engine as the pages use it; scan: the same walk over the prebuilt\n"
              "order without the text index; plain sort+scan: order a copy of the list per\n"
              "search, then walk it (the reference the tests hold the engine to).\n");
  return 0;
}
