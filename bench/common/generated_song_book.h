// A generated song book for the benchmarks: words with a few very common
// ones and a long tail, artists shared by several songs, a quarter of the
// songs again under another brand, written through the record layer.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/record_file.h"
#include "platform/text.h"
#include "common/records/layouts.h"

namespace quillmar::bench {

inline double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline long ResidentBytes() {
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

// How the generated PATH field reads: the title alone, or a folder per brand
// with "artist - title" in it.
enum class PathStyle { kTitle, kBrandArtistTitle };

struct Book {
  std::vector<std::pair<std::string, std::string>> songs;  // title, artist
};

// Writes a song book of `count` songs; a quarter are further brands of a
// song already there.
inline Book WriteSongBook(const std::filesystem::path& path, int count, PathStyle style) {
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
    PutField(r.PATH, style == PathStyle::kTitle
                         ? "C:\\Karaoke\\" + title + ".zip"
                         : "C:\\Karaoke\\" + std::string(brand) + "\\" + artist + " - " + title + ".zip");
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

// The titles and artists of a song book written before, in record order.
inline Book ReadBook(const std::filesystem::path& path) {
  Book book;
  RecordFile file(data::kSongListLayout);
  data::SongListRecord r;
  Status s = file.Open(path, Access::ReadOnly);
  if (s.ok()) s = file.Set();
  while (s.ok() && (s = file.Next(&r)).ok()) {
    book.songs.emplace_back(std::string(FieldText(r.TITLE)), std::string(FieldText(r.ARTIST)));
  }
  return book;
}

// Puts the generated song book of `songs` songs at `path`. With a folder to
// keep books in, a book kept there before is copied instead of written again
// (writing 500 000 songs takes longer than what is measured), and a book
// written is kept there. `book`, when given, receives its titles and artists.
inline void PlaceSongBook(const std::filesystem::path& path, int songs, PathStyle style,
                          const std::filesystem::path& keep, Book* book = nullptr) {
  const std::string name = style == PathStyle::kTitle ? "SongList-" : "KioskSongList-";
  const auto kept = keep / (name + std::to_string(songs) + ".tps");
  if (!keep.empty() && std::filesystem::exists(kept)) {
    std::filesystem::copy_file(kept, path);
    if (book) *book = ReadBook(path);
    return;
  }
  Book written = WriteSongBook(path, songs, style);
  if (!keep.empty()) std::filesystem::copy_file(path, kept);
  if (book) *book = std::move(written);
}

// The command line of the song-book benchmarks: [--keep DIR] [songs...],
// the sizes 10 000, 100 000 and 500 000 when none is given.
struct BookArgs {
  std::vector<int> sizes;
  std::filesystem::path keep;
};

inline BookArgs ParseBookArgs(int argc, char** argv) {
  BookArgs args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep" && i + 1 < argc) {
      args.keep = argv[++i];
    } else {
      args.sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (args.sizes.empty()) args.sizes = {10'000, 100'000, 500'000};
  if (!args.keep.empty()) std::filesystem::create_directories(args.keep);
  return args;
}

}  // namespace quillmar::bench
