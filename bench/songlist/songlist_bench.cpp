// Song list benchmark: how long the list takes to build from a song book
// and what it keeps resident, and how long one search takes with the index
// beside the plain ways of searching.
//
//   songlist_bench [songs...]     default: 10000 100000 500000
//
// Song books are generated with the record layer into a temporary folder
// and removed afterwards.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/generated_song_book.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "server/data/data_files.h"
#include "server/data/layouts.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10'000, 100'000, 500'000};

  auto dir = std::filesystem::temp_directory_path() / ("songlist-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  data::SetDataPaths(data::PathsForFolder(dir));
  const songlist::PhoneSettings settings{1, {}, 0};  // duplicates eliminated

  struct Row {
    int songs;
    double write_s, load_ms, index_ms;
    double bytes_per_song;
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
    Book book = WriteSongBook(path, songs, PathStyle::kTitle);
    row.write_s = Ms(Clock::now() - start) / 1000;

    malloc_trim(0);
    long before = ResidentBytes();
    start = Clock::now();
    auto list = songlist::LoadSongList("SC;CB", 0, {});
    row.load_ms = Ms(Clock::now() - start);
    malloc_trim(0);
    row.bytes_per_song = static_cast<double>(ResidentBytes() - before) / songs;
    {
      std::vector<songlist::SongListQueueEntry> copy(list->entries().begin(), list->entries().end());
      start = Clock::now();
      auto again = songlist::SongList::Create(std::move(copy), {});
      row.index_ms = Ms(Clock::now() - start);
    }

    // Two terms: a word of a song's title and a word of its artist, as a
    // performer who half remembers a song types them.
    std::mt19937 rng(7);
    std::vector<std::string> queries;
    auto word_of = [&rng](const std::string& text) {
      std::vector<std::string> w;
      std::size_t from = 0;
      while (from <= text.size()) {
        std::size_t blank = text.find(' ', from);
        w.push_back(text.substr(from, blank - from));
        if (blank == std::string::npos) break;
        from = blank + 1;
      }
      return Lower(w[rng() % w.size()]);
    };
    for (int i = 0; i < 1000; ++i) {
      const auto& [title, artist] = book.songs[rng() % book.songs.size()];
      queries.push_back(word_of(title) + "+" + word_of(artist));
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
    data::DctKill();
  }
  std::filesystem::remove_all(dir);

  std::printf("\nSong list build (song book read through the record layer, catalog off)\n");
  std::printf("%10s | %10s | %10s | %14s | %14s\n", "songs", "write s", "load ms",
              "of which index", "resident B/song");
  for (const Row& r : rows) {
    std::printf("%10d | %10.1f | %10.1f | %11.1f ms | %14.0f\n", r.songs, r.write_s, r.load_ms,
                r.index_ms, r.bytes_per_song);
  }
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
