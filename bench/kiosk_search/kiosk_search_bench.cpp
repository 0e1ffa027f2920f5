// Kiosk song search benchmark: one search per keystroke-sized query over a
// loaded song list, as the song browser makes it when it opens (its first
// two pages), then listing every match, beside a plain scan of every song;
// and what the loaded list keeps resident.
//
//   kiosk_search_bench [--keep DIR] [songs...]     default: 10000 100000 500000
//
// Song books are generated with the record layer into a temporary folder
// and removed afterwards; with --keep they stay in DIR, one per size, and
// later runs reuse them.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kiosk/songlist/result_pages.h"
#include "kiosk/songlist/song_list_loader.h"
#include "kiosk/songlist/song_search.h"
#include "bench/common/generated_song_book.h"
#include "platform/record_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;
using namespace quillmar::bench;


// CPU time of this thread: on a shared machine the wall clock also counts
// the time other programs held the processor.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Figures {
  double median_ms = 0, p99_ms = 0, cpu_median_ms = 0, cpu_p99_ms = 0, results = 0;
};

// Runs the queries round robin `runs` times, each listing its first
// `first` matches (results: the matches listed).
Figures Time(const std::vector<kiosk::SearchQuery>& queries, int runs,
             const std::shared_ptr<const kiosk::KioskSongList>& list, kiosk::SearchPath path,
             std::size_t first = kiosk::kEveryMatch) {
  std::vector<double> ms, cpu;
  double results = 0;
  for (int i = 0; i < runs; ++i) {
    const kiosk::SearchQuery& q = queries[static_cast<std::size_t>(i) % queries.size()];
    double cpu_start = ThreadCpuMs();
    auto start = Clock::now();
    kiosk::SearchOutcome r = kiosk::SearchSongs(list, q, path, first);
    ms.push_back(Ms(Clock::now() - start));
    cpu.push_back(ThreadCpuMs() - cpu_start);
    results += static_cast<double>(r.found.size());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  auto at = [](const std::vector<double>& v, double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  return {at(ms, 0.5), at(ms, 0.99), at(cpu, 0.5), at(cpu, 0.99), results / runs};
}

}  // namespace

int main(int argc, char** argv) {
  const BookArgs args = ParseBookArgs(argc, argv);
  const std::vector<int>& sizes = args.sizes;
  const std::filesystem::path& keep = args.keep;

  auto dir = std::filesystem::temp_directory_path() /
             ("kiosk-search-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  struct Kind {
    const char* name;
    std::vector<kiosk::SearchQuery> queries;
    std::vector<std::string> texts;  // the queries' texts live here
    Figures shown, whole, scan;
  };
  struct Row {
    int songs;
    double load_ms, bytes_per_song, held_per_song;
    std::vector<Kind> kinds;
  };
  std::vector<Row> rows;
  for (int songs : sizes) {
    Row row{};
    row.songs = songs;
    auto path = dir / data::kSongListFileName;
    std::filesystem::remove(path);
    Book book;
    PlaceSongBook(path, songs, PathStyle::kBrandArtistTitle, keep, &book);

    malloc_trim(0);
    long before = ResidentBytes();
    auto start = Clock::now();
    std::shared_ptr<const kiosk::KioskSongList> list;
    Status s = kiosk::LoadSongListFile(path, {"SC;CB", 0, {}}, {}, &list);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.text().c_str());
      return 1;
    }
    row.load_ms = Ms(Clock::now() - start);
    malloc_trim(0);
    row.bytes_per_song = static_cast<double>(ResidentBytes() - before) / songs;
    row.held_per_song = static_cast<double>(list->HeldBytes()) / songs;

    std::mt19937 rng(7);
    auto song = [&]() -> const std::pair<std::string, std::string>& {
      return book.songs[rng() % book.songs.size()];
    };
    row.kinds.resize(7);
    row.kinds[0].name = "common word";
    row.kinds[0].texts = {"love", "night", "baby", "heart", "time"};
    row.kinds[1].name = "rare two-word title";
    row.kinds[2].name = "an artist";
    row.kinds[3].name = "matches nothing";
    row.kinds[3].texts = {"qzxv", "love qzxv", "karo zzyzx"};
    row.kinds[4].name = "All, artist order";
    row.kinds[4].texts = {""};
    // The first keystrokes of a word: the most songs to list.
    row.kinds[5].name = "one or two letters";
    row.kinds[5].texts = {"a", "e", "s", "lo", "th", "me"};
    // The letter bar over the whole list.
    row.kinds[6].name = "All, letter bar";
    row.kinds[6].texts = {"", "", ""};
    // Titles of two words of the tail, as typed whole.
    while (row.kinds[1].texts.size() < 50) {
      const auto& [title, artist] = song();
      if (std::count(title.begin(), title.end(), ' ') == 1 && title.size() >= 12) {
        row.kinds[1].texts.push_back(Lower(title));
      }
    }
    for (int i = 0; i < 50; ++i) row.kinds[2].texts.push_back(Lower(song().second));
    for (std::size_t k = 0; k < row.kinds.size(); ++k) {
      Kind& kind = row.kinds[k];
      for (const std::string& t : kind.texts) {
        kiosk::SearchQuery q{.search_by = k == 2 ? "Artist" : k == 4 || k == 6 ? "All" : "Title",
                             .search_text = t,
                             .elim_dups = true,
                             .artist_order = k == 4};
        if (k == 6) q.first_letter = "MSB"[kind.queries.size()];
        kind.queries.push_back(q);
      }
      kind.shown = Time(kind.queries, 300, list, kiosk::SearchPath::kAuto,
                        kiosk::ResultPages::kFirstEntries);
      kind.whole = Time(kind.queries, 300, list, kiosk::SearchPath::kAuto);
      kind.scan = Time(kind.queries, songs >= 500'000 ? 20 : 60, list, kiosk::SearchPath::kScan);
    }
    rows.push_back(std::move(row));
    list.reset();
    malloc_trim(0);
  }
  std::filesystem::remove_all(dir);

  std::printf("\nKiosk song list (song book through the record layer, catalog off)\n");
  std::printf("%10s | %10s | %17s | %17s\n", "songs", "load ms", "resident B/song", "held B/song");
  for (const Row& r : rows) {
    std::printf("%10d | %10.0f | %17.0f | %17.0f\n", r.songs, r.load_ms, r.bytes_per_song,
                r.held_per_song);
  }
  std::printf("\nKiosk search, duplicates eliminated (milliseconds; results = every match)\n");
  std::printf("%10s | %-20s | %9s | %35s | %17s | %17s\n", "songs", "query", "results",
              "first pages med / p99 / cpu med / p99", "every match med/p99", "plain scan med/p99");
  for (const Row& r : rows) {
    for (const Kind& k : r.kinds) {
      std::printf("%10d | %-20s | %9.0f | %8.3f %8.3f %8.3f %8.3f | %8.3f %8.3f | %8.3f %8.3f\n",
                  r.songs, k.name, k.whole.results, k.shown.median_ms, k.shown.p99_ms,
                  k.shown.cpu_median_ms, k.shown.cpu_p99_ms, k.whole.median_ms, k.whole.p99_ms,
                  k.scan.median_ms, k.scan.p99_ms);
    }
  }
  std::printf("goal at 500 000 songs: every query median under 2 ms, p99 under 10 ms, in both columns\n");
  std::printf("\nfirst pages: the search the song browser waits for when it opens, its first\n"
              "%zu matches and whether more follow; every match: the whole list, which the\n"
              "browser makes when the performer pages past them; plain scan: every song of\n"
              "the walk order checked against the words. med and p99 are wall clock; cpu is\n"
              "the searching thread's own processor time, which a busy machine does not\n"
              "inflate.\n",
              kiosk::ResultPages::kFirstEntries);
  return 0;
}
