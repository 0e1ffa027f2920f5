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

#include "platform/record_file.h"
#include "platform/text.h"
#include "server/data/data_files.h"
#include "server/data/layouts.h"
#include "server/songlist/song_list_loader.h"
#include "server/songlist/song_search.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

long ResidentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Words with a few very common ones and a long tail, as in song titles.
class Vocabulary {
 public:
  explicit Vocabulary(std::mt19937* rng) : rng_(*rng) {
    static const char* common[] = {"Love", "The", "You", "Me", "My", "I", "A", "Of", "In",
                                   "Heart", "Night", "Baby", "Girl", "Time", "Don't", "Be"};
    for (const char* w : common) words_.emplace_back(w);
    static const char* syllables[] = {"ka", "ro", "mi", "len", "dor", "sa", "ve", "tin", "bel",
                                      "ar", "quo", "ne", "lu", "stra", "fi", "gon", "he", "win",
                                      "cy", "pa", "mor", "el", "ri", "tha", "zo", "bri", "un"};
    std::uniform_int_distribution<int> syllable(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> count(1, 4);
    while (words_.size() < 20000) {
      std::string w;
      for (int n = count(rng_); n > 0; --n) w += syllables[syllable(rng_)];
      w[0] = static_cast<char>(w[0] - 32);
      words_.push_back(w);
    }
  }
  // Zipf-like: word i drawn with weight 1 / (i + 1).
  const std::string& Word() {
    double u = std::uniform_real_distribution<double>(0, std::log(words_.size() + 1.0))(rng_);
    auto i = static_cast<std::size_t>(std::exp(u)) - 1;
    return words_[std::min(i, words_.size() - 1)];
  }
  std::string Words(int lo, int hi) {
    std::string s;
    for (int n = std::uniform_int_distribution<int>(lo, hi)(rng_); n > 0; --n) {
      if (!s.empty()) s += ' ';
      s += Word();
    }
    return s;
  }

 private:
  std::mt19937& rng_;
  std::vector<std::string> words_;
};

struct Book {
  std::vector<std::pair<std::string, std::string>> songs;  // title, artist
};

// Writes a song book of `count` songs; a quarter are further brands of a
// song already there.
Book WriteSongBook(const std::filesystem::path& path, int count) {
  std::mt19937 rng(42);
  Vocabulary words(&rng);
  static const char* brands[] = {"SC", "CB", "DK", "PI", "SF", "ZM", "LG", "EK", "PH", "MM"};
  std::vector<std::string> artists;
  for (int i = 0; i < count / 8 + 1; ++i) artists.push_back(words.Words(1, 3));
  Book book;
  RecordFile file(data::kSongListLayout);
  Status s = file.Open(path, Access::ReadWrite, Create::IfMissing);
  if (s.ok()) s = file.BeginBatch();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
    std::exit(1);
  }
  data::SongListRecord r;
  for (int i = 0; i < count; ++i) {
    ClearRecord(data::kSongListLayout, &r);
    std::string title, artist;
    if (!book.songs.empty() && rng() % 4 == 0) {
      std::tie(title, artist) = book.songs[rng() % book.songs.size()];
    } else {
      title = words.Words(1, 5);
      artist = artists[rng() % artists.size()];
    }
    const char* brand = brands[rng() % std::size(brands)];
    r.SONGNUMBER = i + 1;
    PutField(r.TITLE, title);
    PutField(r.ARTIST, artist);
    PutField(r.MAKEID, brand);
    PutField(r.UNQDISKID, std::string(brand) + std::to_string(1000 + rng() % 9000) + "-" +
                              std::to_string(10 + rng() % 20));
    PutField(r.PATH, "C:\\Karaoke\\" + title + ".zip");
    r.FILESIZE = static_cast<std::int32_t>(1'000'000 + rng() % 5'000'000);
    s = file.Add(&r);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.text().c_str());
      std::exit(1);
    }
    book.songs.emplace_back(title, artist);
  }
  s = file.CommitBatch();
  file.Close();
  return book;
}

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
    Book book = WriteSongBook(path, songs);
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
