// Building a song list from a song book ("SongList.tps") and, when the
// operator includes them, the locked selections of the catalog export: the
// one load both programs run. What differs between them (how much of a
// title the list keeps, the disc ids' case, a selection's preference) is
// given as the program's rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "platform/record_file_stamp.h"
#include "platform/status.h"
#include "common/records/catalog_file.h"
#include "common/records/layouts.h"
#include "common/songbook/song_list.h"

namespace quillmar::songbook {

// How a program fills its list.
struct LoadRules {
  // Characters of a song book's title and artist that the list keeps and
  // compares by (up to 60); a catalog line gives 40 at most.
  std::size_t text_width = kTextWidth;
  // Song-book disc ids upper-cased (a catalog's are taken as they are).
  bool upper_disc_ids = false;
  // PREF of a brand (MAKEID as the record holds it).
  std::function<std::int16_t(std::string_view makeid)> preference;
  // A catalog selection's PREF: its brand's (true), or 100 (false).
  bool catalog_by_brand = false;
  // The preferred brands, kept with the list.
  std::vector<std::string> brand_prefs;
  // The load runs its parts on every processor the process was started
  // with, even when the calling thread is bound to fewer (the kiosk binds
  // itself to one).
  bool every_processor = false;
  // The index keeps the bits of common letters and letter pairs
  // (SearchIndex::letter_bits), which the kiosk's browser searches by.
  bool letter_bits = false;
};

// What the caller shows while the list loads; each may be empty. They run
// on the loading thread, `step` under a lock, each step once and in order.
struct LoadProgress {
  std::function<void()> book;             // the song book is about to be read
  std::function<void(int percent)> step;  // records read, in hundredths of the total: 0 to 100
  std::function<void()> catalog;          // the catalog is about to be merged
};

// The steps of a load's progress: hundredths of `total` records, each step
// once and in order, whichever thread counts the record that reaches it.
// Any thread.
class ProgressSteps {
 public:
  // Calls step(0) now.
  ProgressSteps(std::int64_t total, std::function<void(int percent)> step);
  // One record more.
  void Count();

 private:
  std::function<void(int)> step_;
  std::int64_t every_;
  std::atomic<std::int64_t> records_{0};
  Mutex mutex_;
  int stepped_ GUARDED_BY(mutex_) = 0;
};

// What the list takes of one song-book record: texts clipped, not yet cut
// to their fields' widths.
struct BookSong {
  std::int32_t number;
  std::string_view title;
  std::string_view artist;
  std::string_view disc_id;
  std::string_view makeid;
  std::int32_t file_size;
};
// Adds one song of the song book to the list being built.
void AddSongBookSong(const BookSong& song, const LoadRules& rules, SongListBuilder* list);
// Adds the catalog selections, in file order, each unless an entry with the
// same disc id, upper-case title and upper-case artist is there already
// (song book or catalog).
void MergeCatalog(std::span<const data::CatalogFileRecord> catalog, const LoadRules& rules,
                  SongListBuilder* list);

// Reads the song book at `path` into `list` in record order, as `parts`
// walks over neighbouring ranges of record numbers (up to `highest`, the
// last range open at its end) that run at once, each on a connection of
// its own. A walk that fails ends the list where one walk over the whole
// file would have stopped, and gives the error. `read` gets the number of
// records added; `counted` (when given) is called after each record, from
// the walks' threads.
Status ReadSongBook(const std::filesystem::path& path, std::int64_t highest, std::size_t parts,
                    const LoadRules& rules, SongListBuilder* list, std::int64_t* read,
                    const std::function<void()>& counted = {});

struct BookLoad {
  std::shared_ptr<const SongList> list;  // never null
  Status book;                           // the song book's open and read
  std::int64_t read = 0;                 // song-book records in the list
  // The file was not written while it was read, and this is its stamp:
  // `read` is its count of records while the stamp stays.
  bool unchanged = false;
  RecordFileStamp stamp;
};

// Loads a list: the song book at `book` in record order (at most `most`
// records, all when negative; a large book is read in parts at once), then
// the catalog at `catalog` unless that is empty or missing. An unreadable
// song book gives the songs read so far and its error in the result; a
// catalog that cannot be opened is reported to the operator ("ERROR: Unable
// to open Orvanta Catalog File:") and left out. Blocks for the whole load,
// so never on a GUI thread; one thread at a time.
BookLoad LoadSongBook(const std::filesystem::path& book, std::int64_t most,
                      const std::filesystem::path& catalog, const LoadRules& rules,
                      const LoadProgress& progress = {});

}  // namespace quillmar::songbook
